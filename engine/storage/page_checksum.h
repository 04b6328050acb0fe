// Page and database-header checksums of a database file that keeps them. A database created
// by this engine marks its header (byte 44, in the reserved area) to say that every page it
// writes carries checksums: the CRC32 field of the page header holds the checksum of the
// page's plain data (as an encrypted page always did), and the first four reserved bytes of
// the page header (offset 32) hold a checksum of the header fields and the page number, so a
// zeroed, misplaced or damaged header is noticed too. The state stamp (offset 4) is left out:
// it is rewritten in place when a page is freed. The database header itself carries its
// checksum in its last four reserved bytes (offset 72). When such a file grows, its new pages
// are written as sealed empty pages at once, so that a page of zeros inside the file is always
// damage. Files without the mark are read as before, without any of these checks. Pure
// functions.
#pragma once

#include <cstdint>

namespace veltra {

inline constexpr int kZDBChecksumMarkOffset = 44;
inline constexpr uint8_t kZDBChecksumMark = 0x43;
inline constexpr int kZDBDBHeaderChecksumOffset = 72;
inline constexpr int kZDBPageHeaderChecksumOffset = 32;

// Whether a stored 76-byte database header carries the mark.
bool ZDBHasChecksumMark(const uint8_t* db_header);
// Stores / checks the database header's own checksum (bytes 0..71).
void ZDBSealDBHeader(uint8_t* db_header);
bool ZDBDBHeaderChecksumOk(const uint8_t* db_header);

// Checksum of a page's data, the value of its CRC32 field.
uint32_t ZDBPageDataChecksum(const uint8_t* data, int32_t size);
// Stores / checks the page header checksum of a page whose number is `page_no`. Seal after
// every other header field (CRC32 included) is final.
void ZDBSealPageHeader(uint8_t* page, int32_t page_no);
bool ZDBPageHeaderChecksumOk(const uint8_t* page, int32_t page_no);

}  // namespace veltra
