#include "engine/storage/page_checksum.h"

#include "engine/core/block_crc32.h"
#include "engine/storage/page_header.h"
#include "platform/os/endian.h"

namespace veltra {
namespace {

// Seeds that are not 0, so that a block of zero bytes never carries a matching zero checksum.
constexpr uint32_t kDBHeaderSeed = 0x5A444248u;
constexpr uint32_t kPageHeaderSeed = 0x5A444250u;

uint32_t PageHeaderChecksum(const uint8_t* page, int32_t page_no) {
  uint8_t number[4];
  StoreI32(number, page_no);
  uint32_t crc = ZDBBlockCrc32(kPageHeaderSeed, number, sizeof number);
  // Signature, then everything from the page type to the end of the record identifier; the
  // state stamp and the reserved bytes holding this checksum are left out.
  crc = ZDBBlockCrc32(crc, page, TZDBDiskPageHeader::kStateOffset);
  return ZDBBlockCrc32(crc, page + TZDBDiskPageHeader::kPageTypeOffset,
                       TZDBDiskPageHeader::kReservedOffset - TZDBDiskPageHeader::kPageTypeOffset);
}

}  // namespace

bool ZDBHasChecksumMark(const uint8_t* db_header) {
  return db_header[kZDBChecksumMarkOffset] == kZDBChecksumMark;
}

void ZDBSealDBHeader(uint8_t* db_header) {
  StoreU32(db_header + kZDBDBHeaderChecksumOffset,
           ZDBBlockCrc32(kDBHeaderSeed, db_header, kZDBDBHeaderChecksumOffset));
}

bool ZDBDBHeaderChecksumOk(const uint8_t* db_header) {
  return LoadU32(db_header + kZDBDBHeaderChecksumOffset) ==
         ZDBBlockCrc32(kDBHeaderSeed, db_header, kZDBDBHeaderChecksumOffset);
}

uint32_t ZDBPageDataChecksum(const uint8_t* data, int32_t size) {
  return ZDBBlockCrc32(0, data, static_cast<size_t>(size));
}

void ZDBSealPageHeader(uint8_t* page, int32_t page_no) {
  StoreU32(page + kZDBPageHeaderChecksumOffset, PageHeaderChecksum(page, page_no));
}

bool ZDBPageHeaderChecksumOk(const uint8_t* page, int32_t page_no) {
  return LoadU32(page) == TZDBDiskPageHeader::kSignature &&
         LoadU32(page + kZDBPageHeaderChecksumOffset) == PageHeaderChecksum(page, page_no);
}

}  // namespace veltra
