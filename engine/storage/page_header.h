// The 40-byte header at the start of every page of a database file, the page types, and the
// item identifier (page number, slot) shared by the record and BLOB layers. The header is
// decoded from and encoded to page bytes explicitly in little-endian order.
//
// Layout: 0 Signature "ZDBP" | 4 State i32 | 8 PageType u16 | 10 NextPageNo i32 |
// 14 CRC32 u32 | 18 CRCType u8 | 19 HashType u8 | 20 Cipherype u8 | 21 MACType u8 |
// 22 ObjectID i32 | 26 RecordID (PageNo i32, PageItemNo u16) | 32 Reserved 8 bytes.
#pragma once

#include <cstdint>
#include <string>

namespace veltra {

enum TZDBPageType : uint16_t {
  ptUnknownPage = 0,
  ptEmpty = 1,
  ptEAM = 2,
  ptPFS = 3,
  ptFileSystemDirectory = 4,
  ptActiveSessionList = 5,
  ptTableList = 6,
  ptTableLocks = 7,
  ptTableMetaData = 8,
  ptTableMostUpdated = 9,
  ptTableRecord = 10,
  ptTableBlob = 11,
  ptTableIndex = 12,
};

// Page type argument of GetPage that accepts a page of any type.
inline constexpr uint16_t kAnyPageType = 255;

// Display name of a page type ("TableRecord Page"); a type above 12 raises 30382.
std::string PageTypeName(uint16_t page_type);

// Raises `error_code` with "Wrong page type. Found '%s', but expecting: '%s'" when the types
// differ.
void CheckPageType(uint16_t found, uint16_t expected, int32_t error_code);

// A record (page and slot) or a stored BLOB; (-1, 0xFFFF) means none.
struct TZDBPageItemID {
  int32_t PageNo = -1;
  uint16_t PageItemNo = 0xFFFF;
  friend bool operator==(const TZDBPageItemID&, const TZDBPageItemID&) = default;
};

// No record and no stored BLOB (what a default TZDBPageItemID holds).
inline constexpr TZDBPageItemID kNoPageItem{-1, 0xFFFF};

// Page state stamp of a freed page or of a page whose read failed.
inline constexpr int32_t kPageStateInvalid = 0x7FFFFFFF;

struct TZDBDiskPageHeader {
  static constexpr uint16_t kSize = 40;
  static constexpr uint32_t kSignature = 0x5042445Au;  // "ZDBP" read as little-endian

  // Byte offsets of the fields inside the page.
  static constexpr int kStateOffset = 4;
  static constexpr int kPageTypeOffset = 8;
  static constexpr int kNextPageNoOffset = 10;
  static constexpr int kCRC32Offset = 14;
  static constexpr int kCRCTypeOffset = 18;
  static constexpr int kHashTypeOffset = 19;
  static constexpr int kCipherypeOffset = 20;
  static constexpr int kMACTypeOffset = 21;
  static constexpr int kObjectIDOffset = 22;
  static constexpr int kRecordIDOffset = 26;
  static constexpr int kReservedOffset = 32;

  uint32_t Signature = kSignature;
  int32_t State = 0;
  uint16_t PageType = ptUnknownPage;
  int32_t NextPageNo = -1;
  uint32_t CRC32 = 0;
  uint8_t CRCType = 0;
  uint8_t HashType = 0;
  uint8_t Cipherype = 0;
  uint8_t MACType = 0;
  int32_t ObjectID = -1;
  TZDBPageItemID RecordID{-1, 0};
  uint8_t Reserved[8] = {};

  // Decodes the first 40 bytes of `page`.
  static TZDBDiskPageHeader Load(const uint8_t* page);
  // Encodes into the first 40 bytes of `page`.
  void Store(uint8_t* page) const;

  friend bool operator==(const TZDBDiskPageHeader&, const TZDBDiskPageHeader&) = default;
};

}  // namespace veltra
