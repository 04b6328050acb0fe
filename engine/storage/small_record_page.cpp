/*
 * Keeps fixed-size records in numbered slots of one page: the data area starts with a bitmap of
 * used slots, one bit per slot, rounded up to whole bytes, followed by the slots themselves.
 * MaxRecordsOnPage and MakeLayout size that layout, and the constructor raises 20140 for one that
 * does not fit the page. Adding takes the lowest free slot. Deleting only clears its bit. The
 * first, last, next and prior records are found by scanning the bitmap up or down. A record's
 * number on the page is the count of used slots below its slot, and GetRecordID inverts that.
 */
#include "engine/storage/small_record_page.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "engine/core/zdb_exception.h"
#include "platform/os/endian.h"

namespace veltra {

namespace {

// Set bits of a word. Without the population count instruction in the target, std::popcount
// is a call into the compiler's runtime; this is a dozen inline instructions.
inline int32_t PopCount64(uint64_t x) {
#if defined(__POPCNT__)
  // With the instruction available the standard call compiles to it directly.
  return std::popcount(x);
#else
  // Counts bits in pairs, then nibbles, then bytes; the multiply sums all eight byte counts into
  // the top byte.
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int32_t>((x * 0x0101010101010101ull) >> 56);
#endif
}

}  // namespace

int32_t TZDBSmallRecordPage::MaxRecordsOnPage(int32_t PageDataSize, int32_t RecordBufferSize) {
  // Non-positive sizes yield 0, which MakeLayout then rejects.
  if (RecordBufferSize < 1 || PageDataSize < 1) return 0;
  // Each record costs its buffer plus one eighth of a bitmap byte; the 1 reserves the rounding of
  // the bitmap. Example: 4096 data bytes and 100-byte records give trunc(4095 / 100.125) = 40
  // records, needing 5 + 4000 bytes.
  const double n = std::trunc((static_cast<double>(PageDataSize) - 1.0) /
                              (static_cast<double>(RecordBufferSize) + 0.125));
  return n < 1.0 ? 0 : static_cast<int32_t>(n);
}

TZDBSmallRecordPage::TLayout TZDBSmallRecordPage::MakeLayout(uint16_t PageHeaderSize,
                                                             int32_t PageDataSize,
                                                             int32_t RecordBufferSize,
                                                             int32_t MaxRecordsOnPage) {
  TLayout layout;
  layout.RecordBufferSize = RecordBufferSize;
  layout.MaxRecordsOnPage = MaxRecordsOnPage;
  // The bitmap takes whole bytes: 40 slots need 5 bytes, 41 need 6.
  layout.RecordDataOffset = MaxRecordsOnPage > 0 ? (MaxRecordsOnPage + 7) / 8 : 0;
  layout.PageHeaderSize = PageHeaderSize;
  // Computed in 64 bits so a large count times buffer size cannot overflow before the comparison.
  const int64_t needed =
      int64_t{layout.RecordDataOffset} + int64_t{MaxRecordsOnPage} * int64_t{RecordBufferSize};
  if (RecordBufferSize < 1 || MaxRecordsOnPage < 1 || needed > PageDataSize) RaiseInvalidPage();
  return layout;
}

void TZDBSmallRecordPage::RaiseInvalidPage() {
  throw EZDBException(20140, "Invalid number of records on page");
}

TZDBSmallRecordPage::TZDBSmallRecordPage(TZDBPage* Page, int32_t RecordBufferSize,
                                         int32_t MaxRecordsOnPage)
    : TZDBPageController(Page), FRecordBufferSize(0), FMaxRecordsOnPage(0), FRecordDataOffset(0) {
  if (Page == nullptr || Page->PageBuffer() == nullptr) RaiseInvalidPage();
  const TLayout layout =
      MakeLayout(Page->PageHeaderSize(), Page->PageDataSize(), RecordBufferSize, MaxRecordsOnPage);
  FRecordBufferSize = layout.RecordBufferSize;
  FMaxRecordsOnPage = layout.MaxRecordsOnPage;
  FRecordDataOffset = layout.RecordDataOffset;
  // FData points at the bitmap; slot data begins FRecordDataOffset bytes later.
  FData = Page->PageData();
}

void TZDBSmallRecordPage::SetSlotUsed(int32_t Slot, bool Used) {
  // Example: slot 10 is bit 2 of bitmap byte 1.
  uint8_t& b = FData[Slot >> 3];
  const uint8_t bit = static_cast<uint8_t>(1u << (Slot & 7));
  b = Used ? static_cast<uint8_t>(b | bit) : static_cast<uint8_t>(b & ~bit);
}

int32_t TZDBSmallRecordPage::FindSlotUp(int32_t From, bool Used) const {
  if (From < 0) From = 0;
  int32_t byte_no = From >> 3;
  // The word skip runs only from a byte boundary, so no bits below From need masking inside it.
  if ((From & 7) == 0) {
    // Eight bytes at a time over bytes whose slots all exist, while none of them has a slot of
    // the kind looked for (a filling page has a long run of used slots before its first free).
    const int32_t whole_bytes = FMaxRecordsOnPage >> 3;
    // Stays within bytes whose eight slots all exist, so inverted bits of nonexistent slots are
    // never taken as free here.
    while (byte_no + 8 <= whole_bytes) {
      uint64_t word;
      // memcpy reads the eight bytes without any alignment requirement.
      std::memcpy(&word, FData + byte_no, sizeof word);
      if (!Used) word = ~word;
      if (word != 0) break;
      byte_no += 8;
    }
  }
  for (; byte_no < FRecordDataOffset; ++byte_no) {
    uint8_t b = BitmapByte(byte_no);
    if (!Used) b = static_cast<uint8_t>(~b);
    // Bits below From in its own byte do not count.
    if (byte_no == (From >> 3)) b &= static_cast<uint8_t>(0xFFu << (From & 7));
    if (b == 0) continue;
    const int32_t slot = byte_no * 8 + std::countr_zero(b);
    // After inversion the unused bits past the last slot read as free, so a hit there means no
    // slot was found.
    return slot < FMaxRecordsOnPage ? slot : -1;
  }
  return -1;
}

int32_t TZDBSmallRecordPage::FindUsedSlotDown(int32_t From) const {
  // From is clamped to the last slot; a negative From skips the loop and answers -1.
  if (From >= FMaxRecordsOnPage) From = FMaxRecordsOnPage - 1;
  for (int32_t byte_no = From >> 3; byte_no >= 0 && From >= 0; --byte_no) {
    uint8_t b = BitmapByte(byte_no);
    // Example: From 10 keeps bits 0 to 2 of byte 1 (mask 0x07), i.e. slots 8 to 10.
    if (byte_no == (From >> 3)) b &= static_cast<uint8_t>(0xFFu >> (7 - (From & 7)));
    if (b == 0) continue;
    // Example: byte 1 masked to 0x05 has 5 leading zeros, giving slot 8 + 7 - 5 = 10.
    return byte_no * 8 + 7 - std::countl_zero(b);
  }
  return -1;
}

int32_t TZDBSmallRecordPage::CountUsedBelow(int32_t Slot) const {
  // A Slot past the end counts every slot, which is how GetRecordCount uses it.
  if (Slot > FMaxRecordsOnPage) Slot = FMaxRecordsOnPage;
  if (Slot <= 0) return 0;
  int32_t count = 0;
  // Bitmap bytes below Slot's byte hold only slots that exist: eight bytes at a time.
  int32_t byte_no = 0;
  // Example: Slot 70 counts bytes 0 to 7 here (slots 0 to 63), leaving 6 bits for below.
  for (; (byte_no + 8) * 8 <= Slot; byte_no += 8) count += PopCount64(LoadU64(FData + byte_no));
  // The fewer than 64 bits left, from one load of eight bytes where the bitmap and the slots
  // after it are that long (a page of fewer tiny records is read byte by byte).
  const int32_t bits = Slot - byte_no * 8;
  if (bits > 0) {
    // Bytes left from byte_no to the end of the last slot; when at least 8, one load stays inside
    // the layout, and the mask drops any slot-data bits it picks up.
    const int64_t room =
        int64_t{FRecordDataOffset} + int64_t{FMaxRecordsOnPage} * FRecordBufferSize - byte_no;
    uint64_t word = 0;
    if (room >= 8) {
      word = LoadU64(FData + byte_no);
    } else {
      for (int64_t k = 0; k < room; ++k) word |= uint64_t{FData[byte_no + k]} << (8 * k);
    }
    count += PopCount64(word & ((uint64_t{1} << bits) - 1u));
  }
  return count;
}

void TZDBSmallRecordPage::AddRecord(const uint8_t* RecordBuffer, TZDBPageItemID& RecordID) {
  // Always the lowest free slot, so freed slots are reused before higher ones.
  const int32_t slot = FindSlotUp(0, false);
  if (slot < 0) throw EZDBException(20141, "Cannot add record to page. Page is full");
  SetSlotUsed(slot, true);
  std::memcpy(SlotData(slot), RecordBuffer, static_cast<size_t>(FRecordBufferSize));
  SetIsDirty(true);
  RecordID = IDOf(slot);
}

bool TZDBSmallRecordPage::DeleteRecord(const TZDBPageItemID& RecordID) {
  if (!IsRecordPresent(RecordID)) return false;
  SetSlotUsed(RecordID.PageItemNo, false);
  SetIsDirty(true);
  return true;
}

bool TZDBSmallRecordPage::GetRecordBuffer(const TZDBPageItemID& RecordID,
                                          uint8_t* RecordBuffer) const {
  if (!IsRecordPresent(RecordID)) return false;
  std::memcpy(RecordBuffer, SlotData(RecordID.PageItemNo), static_cast<size_t>(FRecordBufferSize));
  return true;
}

void TZDBSmallRecordPage::GetFirstRecordID(TZDBPageItemID& RecordID) const {
  const int32_t slot = FindSlotUp(0, true);
  if (slot < 0)
    throw EZDBException(20143, "Record not found. PageNo=%d, PageRecordCount=%d",
                        {PageNo(), GetRecordCount()});
  RecordID = IDOf(slot);
}

void TZDBSmallRecordPage::GetLastRecordID(TZDBPageItemID& RecordID) const {
  // Scans down from the last slot, so the search covers the whole bitmap.
  const int32_t slot = FindUsedSlotDown(FMaxRecordsOnPage - 1);
  if (slot < 0) throw EZDBException(20144, "Record not found");
  RecordID = IDOf(slot);
}

bool TZDBSmallRecordPage::GetNextRecordID(TZDBPageItemID& RecordID) const {
  const int32_t from = RecordID.PageItemNo;
  // The last slot has no successor; answering false here keeps From + 1 inside the slot range.
  if (from + 1 >= FMaxRecordsOnPage) return false;
  const int32_t slot = FindSlotUp(from + 1, true);
  if (slot < 0) return false;
  RecordID = IDOf(slot);
  return true;
}

bool TZDBSmallRecordPage::GetPriorRecordID(TZDBPageItemID& RecordID) const {
  const int32_t from = RecordID.PageItemNo;
  // Slot 0 has no predecessor; this avoids scanning from -1.
  if (from == 0) return false;
  const int32_t slot = FindUsedSlotDown(from - 1);
  if (slot < 0) return false;
  RecordID = IDOf(slot);
  return true;
}

void TZDBSmallRecordPage::GetRecordID(int32_t RecNoOnPage, TZDBPageItemID& RecordID) const {
  if (RecNoOnPage >= 0) {
    int32_t left = RecNoOnPage;
    // Whole bytes are skipped by their counts until the byte holding the wanted record is reached.
    for (int32_t byte_no = 0; byte_no < FRecordDataOffset; ++byte_no) {
      uint8_t b = BitmapByte(byte_no);
      const int32_t in_byte = PopCount64(b);
      if (left >= in_byte) {
        left -= in_byte;
        continue;
      }
      // Example: RecNoOnPage 2 in byte 0 = 0b1011 clears two bits, leaving 0b1000, so slot 3.
      for (; left > 0; --left) b &= static_cast<uint8_t>(b - 1);  // drop the lowest set bits
      RecordID = IDOf(byte_no * 8 + std::countr_zero(b));
      return;
    }
  }
  // Also reached when RecNoOnPage is at least the number of used slots.
  throw EZDBException(20146, "Record not found");
}

void TZDBSmallRecordPage::GetRecNoOnPage(const TZDBPageItemID& RecordID,
                                         int32_t& RecNoOnPage) const {
  // The zero-based rank among used slots; this holds whether or not the slot itself is used.
  RecNoOnPage = CountUsedBelow(RecordID.PageItemNo);
}

int32_t TZDBSmallRecordPage::GetRecordCount() const { return CountUsedBelow(FMaxRecordsOnPage); }

}  // namespace veltra
