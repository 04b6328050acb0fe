/*
 * Converts the 40-byte page header between page bytes and TZDBDiskPageHeader field by field at
 * fixed offsets, in little-endian order, and gives page types display names for error messages.
 * Load and Store mirror each other field for field, so a header stored and then loaded back
 * compares equal. CheckPageType raises the caller's error code naming both types when they differ.
 */
#include "engine/storage/page_header.h"

#include <cstring>

#include "engine/core/zdb_exception.h"
#include "platform/os/endian.h"

namespace veltra {

std::string PageTypeName(uint16_t page_type) {
  static const char* const kNames[] = {"Unknown Page",
                                       "Empty Page",
                                       "EAM Page",
                                       "PFS Page",
                                       "FileSystemDirectory Page",
                                       "ActiveSessionList Page",
                                       "TableList Page",
                                       "TableLocks Page",
                                       "TableMetaData Page",
                                       "TableMostUpdated Page",
                                       "TableRecord Page",
                                       "TableBlob Page",
                                       "TableIndex Page"};
  // Guards the 13-entry table: kAnyPageType (255) or any type above 12 raises 30382 instead of
  // reading past kNames.
  if (page_type > ptTableIndex) {
    throw EZDBException(30382, "Unknown Page Type: (%d)", {static_cast<int>(page_type)});
  }
  return kNames[page_type];
}

void CheckPageType(uint16_t found, uint16_t expected, int32_t error_code) {
  // When `found` is above 12, building the message raises 30382, which then replaces `error_code`.
  if (found == expected) return;
  throw EZDBException(error_code, "Wrong page type. Found '%s', but expecting: '%s'",
                      {PageTypeName(found), PageTypeName(expected)});
}

TZDBDiskPageHeader TZDBDiskPageHeader::Load(const uint8_t* page) {
  TZDBDiskPageHeader h;
  h.Signature = LoadU32(page);
  h.State = LoadI32(page + kStateOffset);
  h.PageType = LoadU16(page + kPageTypeOffset);
  h.NextPageNo = LoadI32(page + kNextPageNoOffset);
  h.CRC32 = LoadU32(page + kCRC32Offset);
  // Single-byte fields are copied as they are, with no byte order.
  h.CRCType = page[kCRCTypeOffset];
  h.HashType = page[kHashTypeOffset];
  h.Cipherype = page[kCipherypeOffset];
  h.MACType = page[kMACTypeOffset];
  h.ObjectID = LoadI32(page + kObjectIDOffset);
  h.RecordID.PageNo = LoadI32(page + kRecordIDOffset);
  // PageItemNo follows the 4-byte PageNo at bytes 30..31, ending just before Reserved at 32.
  h.RecordID.PageItemNo = LoadU16(page + kRecordIDOffset + 4);
  // Reserved is copied raw, so a header that is loaded and stored again keeps its reserved bytes
  // unchanged.
  std::memcpy(h.Reserved, page + kReservedOffset, sizeof h.Reserved);
  return h;
}

void TZDBDiskPageHeader::Store(uint8_t* page) const {
  StoreU32(page, Signature);
  StoreI32(page + kStateOffset, State);
  StoreU16(page + kPageTypeOffset, PageType);
  StoreI32(page + kNextPageNoOffset, NextPageNo);
  StoreU32(page + kCRC32Offset, CRC32);
  page[kCRCTypeOffset] = CRCType;
  page[kHashTypeOffset] = HashType;
  page[kCipherypeOffset] = Cipherype;
  page[kMACTypeOffset] = MACType;
  StoreI32(page + kObjectIDOffset, ObjectID);
  StoreI32(page + kRecordIDOffset, RecordID.PageNo);
  StoreU16(page + kRecordIDOffset + 4, RecordID.PageItemNo);
  std::memcpy(page + kReservedOffset, Reserved, sizeof Reserved);
}

}  // namespace veltra
