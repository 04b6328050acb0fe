// TZDBSmallRecordPage: the view of one record page (page type 10) of a stored table. The page
// data holds a presence bitmap of ceil(N / 8) bytes (bit i, least significant first, is 1 when
// slot i holds a record) followed by N slots of R bytes, R being the table's stored record size.
// The view is made for one operation on a page the caller has taken (and releases); it owns
// nothing, and keeps where the page's data lies (the page's buffer must not move while it
// lives). Slot numbers outside 0 .. N - 1 are never read or written: such an identifier is
// simply not a record. Used under the database's lock.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/storage/page.h"
#include "engine/storage/page_header.h"

namespace veltra {

class TZDBSmallRecordPage : public TZDBPageController {
 public:
  // Records of RecordBufferSize bytes one page data area of PageDataSize bytes holds:
  // trunc((PageDataSize - 1) / (RecordBufferSize + 0.125)), computed in floating point; 0 when
  // not even one fits (or for a record size below 1).
  static int32_t MaxRecordsOnPage(int32_t PageDataSize, int32_t RecordBufferSize);

  // The shape of one table's record pages in one page manager, checked once: a view made
  // with it has nothing left to check but the page itself.
  struct TLayout {
    int32_t RecordBufferSize = 0;
    int32_t MaxRecordsOnPage = 0;
    int32_t RecordDataOffset = 0;
    uint16_t PageHeaderSize = 0;
  };
  // Raises 20140 "Invalid number of records on page" when the bitmap and the slots would not
  // fit in the page data (or for a record size or record count below 1).
  static TLayout MakeLayout(uint16_t PageHeaderSize, int32_t PageDataSize, int32_t RecordBufferSize,
                            int32_t MaxRecordsOnPage);

  // Raises 20140 as MakeLayout does, and for a page without a buffer.
  TZDBSmallRecordPage(TZDBPage* Page, int32_t RecordBufferSize, int32_t MaxRecordsOnPage);
  // A view of a page of the page manager the layout was made for; 20140 for a page without a
  // buffer or an empty layout (one never made).
  TZDBSmallRecordPage(TZDBPage* Page, const TLayout& Layout)
      : TZDBPageController(Page),
        FRecordBufferSize(Layout.RecordBufferSize),
        FMaxRecordsOnPage(Layout.MaxRecordsOnPage),
        FRecordDataOffset(Layout.RecordDataOffset) {
    if (Page == nullptr || Page->PageBuffer() == nullptr || Layout.MaxRecordsOnPage < 1)
      RaiseInvalidPage();
    FData = Page->PageBuffer() + Layout.PageHeaderSize;
  }

  // Copies the record into the lowest free slot and marks the page dirty; 20141 when the page
  // is full.
  void AddRecord(const uint8_t* RecordBuffer, TZDBPageItemID& RecordID);
  // False (nothing changed) when the slot holds no record.
  bool UpdateRecord(const uint8_t* RecordBuffer, const TZDBPageItemID& RecordID) {
    if (!IsRecordPresent(RecordID)) return false;
    std::memcpy(SlotData(RecordID.PageItemNo), RecordBuffer,
                static_cast<size_t>(FRecordBufferSize));
    LPage->SetIsDirty(true);
    return true;
  }
  bool DeleteRecord(const TZDBPageItemID& RecordID);
  bool GetRecordBuffer(const TZDBPageItemID& RecordID, uint8_t* RecordBuffer) const;
  // The stored record in the page (valid while the page is held); null when the slot holds
  // none. Readers convert from it without copying it first.
  const uint8_t* RecordData(const TZDBPageItemID& RecordID) const {
    return IsRecordPresent(RecordID) ? SlotData(RecordID.PageItemNo) : nullptr;
  }
  // True when the slot holds a record.
  bool IsRecordPresent(const TZDBPageItemID& RecordID) const {
    return SlotInRange(RecordID.PageItemNo) && IsSlotUsed(RecordID.PageItemNo);
  }

  // Visit(record identifier, stored record) for every occupied slot at or above From, in slot
  // order; the stored record is valid while the page is held. A walk over the bitmap, for a
  // pass that meets every record of the page.
  template <class F>
  void ForEachRecordFrom(int32_t From, F&& Visit) const {
    if (From < 0) From = 0;
    for (int32_t byte_no = From >> 3; byte_no < FRecordDataOffset; ++byte_no) {
      uint32_t bits = BitmapByte(byte_no);
      if (byte_no == (From >> 3)) bits &= 0xFFu << (From & 7);
      while (bits != 0) {
        const int32_t slot = byte_no * 8 + std::countr_zero(bits);
        bits &= bits - 1;
        Visit(IDOf(slot), static_cast<const uint8_t*>(SlotData(slot)));
      }
    }
  }

  // The lowest occupied slot (20143 when the page holds none) and the highest (20144).
  void GetFirstRecordID(TZDBPageItemID& RecordID) const;
  void GetLastRecordID(TZDBPageItemID& RecordID) const;
  // The lowest occupied slot above RecordID's / the highest below it; false when there is none.
  // Both set the page number.
  bool GetNextRecordID(TZDBPageItemID& RecordID) const;
  bool GetPriorRecordID(TZDBPageItemID& RecordID) const;
  // The occupied slot whose rank among the occupied slots (from 0) is RecNoOnPage; 20146 when
  // there is none.
  void GetRecordID(int32_t RecNoOnPage, TZDBPageItemID& RecordID) const;
  // The number of occupied slots below the record's slot.
  void GetRecNoOnPage(const TZDBPageItemID& RecordID, int32_t& RecNoOnPage) const;
  // Occupied slots.
  int32_t GetRecordCount() const;

  int32_t RecordBufferSize() const { return FRecordBufferSize; }
  int32_t MaxRecordsOnPageCount() const { return FMaxRecordsOnPage; }
  int32_t RecordDataOffset() const { return FRecordDataOffset; }

 private:
  [[noreturn]] static void RaiseInvalidPage();
  bool SlotInRange(int64_t Slot) const { return Slot >= 0 && Slot < FMaxRecordsOnPage; }
  bool IsSlotUsed(int32_t Slot) const { return ((FData[Slot >> 3] >> (Slot & 7)) & 1) != 0; }
  void SetSlotUsed(int32_t Slot, bool Used);
  uint8_t* SlotData(int32_t Slot) const {
    return FData + FRecordDataOffset + int64_t{Slot} * FRecordBufferSize;
  }
  // The bitmap byte with the bits past the last slot cleared (a damaged page may set them).
  uint8_t BitmapByte(int32_t ByteNo) const {
    uint8_t b = FData[ByteNo];
    const int32_t bits_in_byte = FMaxRecordsOnPage - ByteNo * 8;
    if (bits_in_byte < 8) b &= static_cast<uint8_t>((1u << bits_in_byte) - 1u);
    return b;
  }
  // Lowest occupied (Used) or free (!Used) slot at or above From; -1 when none.
  int32_t FindSlotUp(int32_t From, bool Used) const;
  // Highest occupied slot at or below From; -1 when none.
  int32_t FindUsedSlotDown(int32_t From) const;
  // Occupied slots below Slot (0 .. N).
  int32_t CountUsedBelow(int32_t Slot) const;
  TZDBPageItemID IDOf(int32_t Slot) const {
    return TZDBPageItemID{LPage->PageNo(), static_cast<uint16_t>(Slot)};
  }

  int32_t FRecordBufferSize;
  int32_t FMaxRecordsOnPage;
  int32_t FRecordDataOffset;
  uint8_t* FData = nullptr;  // the page data (after the header) of the page viewed
};

}  // namespace veltra
