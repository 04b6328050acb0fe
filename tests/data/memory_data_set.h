// A small concrete dataset over an in-memory vector of records, for the framework's tests only.
// Records have fixed layouts (a null byte and the native value per field) and an identifier
// that serves as bookmark; BLOB values live beside the record. The position is an index into
// the records (-1 before the first, size() after the last). OnFilterRecord restricts the view
// while Filtered is set. FailNextPost makes the next InternalPost raise.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/data/data_set.h"
#include "platform/data/db_error.h"
#include "platform/text/collation.h"

namespace veltra::test_support {

// One column: Size is the declared length for sized types and Required goes to the field
// definition. Columns become field defs in order, so FieldNo() - 1 indexes FColumns, FOffsets and
// each record's blob vector alike.
struct TColumn {
  std::string Name;
  TFieldType Type;
  int32_t Size = 0;
  bool Required = false;
};

class TMemoryDataSet : public TDataSet {
 public:
  explicit TMemoryDataSet(std::vector<TColumn> columns, TComponent* owner = nullptr)
      : TDataSet(owner), FColumns(std::move(columns)) {}
  // Closing here, not in the base destructor, means any virtual calls Close makes still reach this
  // class's overrides, which calls from a base destructor would not.
  ~TMemoryDataSet() override { Close(); }

  bool ReadOnly = false;
  // One-shot: InternalPost resets it before raising, so only the next post fails.
  bool FailNextPost = false;
  TDataSource* MasterSource = nullptr;
  // Counts every GetRecord call so tests can check how many fetches an operation makes.
  int GetRecordCalls = 0;

  size_t StoredCount() const { return FRecords.size(); }

  // Only records the filter accepts can match; on a match the cursor moves to that index and the
  // buffers are resynced around it, otherwise the position is left as it was.
  bool Locate(const std::string& key_fields, const std::vector<Variant>& key_values,
              TLocateOptions options) override {
    CheckBrowseMode();
    int found = FindMatch(key_fields, key_values, options);
    if (found < 0) return false;
    FCur = found;
    Resync(rmExact | rmCenter);
    DoAfterScroll();
    return true;
  }

  // Reads the match into a scratch buffer, leaving the cursor alone, and returns one null per
  // result field when nothing matches. FillBuffer adds a blob entry under the scratch buffer's
  // address, so it is erased before the buffer is freed.
  std::vector<Variant> Lookup(const std::string& key_fields, const std::vector<Variant>& key_values,
                              const std::string& result_fields) override {
    std::vector<TField*> results = GetFieldList(result_fields);
    int found = FindMatch(key_fields, key_values, 0);
    if (found < 0) return std::vector<Variant>(results.size(), Variant::Null());
    std::vector<uint8_t> buffer(BufferSize());
    FillBuffer(buffer.data(), found);
    std::vector<Variant> values = FieldValuesOf(buffer.data(), results, true);
    FBlobs.erase(buffer.data());
    return values;
  }

  bool BookmarkValid(const TBookmark& bookmark) override { return IndexOfId(IdOf(bookmark)) >= 0; }
  // Orders by the records' current positions, not by id; an id no longer stored gets index -1 and
  // sorts first.
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override {
    int ia = IndexOfId(IdOf(a));
    int ib = IndexOfId(IdOf(b));
    return ia < ib ? -1 : (ia > ib ? 1 : 0);
  }
  TDataSource* GetDataSource() const override { return MasterSource; }

 protected:
  int32_t RecordSize() const { return FRecordSize; }
  // Each buffer holds the record bytes, the calculated fields, an 8-byte record id used as
  // bookmark and one flag byte, hence the 9. Two integer columns, for example, give a record of 2
  // × (1 + 4) = 10 bytes, so the id starts at 10 plus the calculated size.
  size_t BufferSize() const { return static_cast<size_t>(FRecordSize + CalcFieldsSize()) + 9; }
  int32_t BookmarkOffset() const { return FRecordSize + CalcFieldsSize(); }

  TRecordBuffer AllocRecordBuffer() override {
    auto* b = new uint8_t[BufferSize()]();
    return b;
  }
  void FreeRecordBuffer(TRecordBuffer& buffer) override {
    // The blob map is keyed by address, which a later allocation may reuse, so its entry must go
    // before the delete.
    FBlobs.erase(buffer);
    delete[] buffer;
    buffer = nullptr;
  }

  // gmCurrent only checks the current index: below 0 gives BOF, at or past the end EOF, and a
  // record the filter now rejects an error. gmNext and gmPrior skip rejected records and park FCur
  // at n or -1 when they run off an end. The third argument is not used.
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool) override {
    ++GetRecordCalls;
    const int n = static_cast<int>(FRecords.size());
    switch (mode) {
      case gmCurrent:
        if (FCur < 0) return grBOF;
        if (FCur >= n) return grEOF;
        if (!Accepted(FCur)) return grError;
        break;
      case gmNext: {
        int i = FCur + 1;
        while (i < n && !Accepted(i)) ++i;
        if (i >= n) {
          FCur = n;
          return grEOF;
        }
        FCur = i;
        break;
      }
      case gmPrior: {
        // After an EOF FCur equals n, so min makes the first step land on n - 1: with 3 records
        // and FCur 3, the search starts at 2.
        int i = std::min(FCur, n) - 1;
        while (i >= 0 && !Accepted(i)) --i;
        if (i < 0) {
          FCur = -1;
          return grBOF;
        }
        FCur = i;
        break;
      }
    }
    FillBuffer(buffer, FCur);
    GetCalcFields(buffer);
    return grOK;
  }

  void InternalInitRecord(TRecordBuffer buffer) override {
    // Only the record bytes are cleared, making every field null; the calculated and bookmark
    // bytes stay, and every column gets an empty blob.
    std::memset(buffer, 0, static_cast<size_t>(FRecordSize));
    FBlobs[buffer].assign(FColumns.size(), std::string());
  }
  // First and Last park the cursor just outside the records, so the next GetRecord steps onto the
  // first or last accepted one.
  void InternalFirst() override { FCur = -1; }
  void InternalLast() override { FCur = static_cast<int>(FRecords.size()); }
  void InternalSetToRecord(TRecordBuffer buffer) override {
    int i = IndexOfId(IdAt(buffer));
    if (i >= 0) FCur = i;
  }
  void InternalGotoBookmark(const TBookmark& bookmark) override {
    int i = IndexOfId(IdOf(bookmark));
    if (i < 0) DatabaseError(data_texts::kBookmarkNotFound, this);
    FCur = i;
  }
  void GetBookmarkData(TRecordBuffer buffer, TBookmark& bookmark) override {
    bookmark.assign(buffer + BookmarkOffset(), buffer + BookmarkOffset() + 8);
  }
  void SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) override {
    std::memcpy(buffer + BookmarkOffset(), bookmark.data(), 8);
  }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override {
    return static_cast<TBookmarkFlag>(buffer[BookmarkOffset() + 8]);
  }
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override {
    buffer[BookmarkOffset() + 8] = flag;
  }

  void InternalInitFieldDefs() override {
    for (const TColumn& c : FColumns) FieldDefs().Add(c.Name, c.Type, c.Size, c.Required);
  }
  void InternalOpen() override {
    OpenFields();
    FOffsets.clear();
    FRecordSize = 0;
    for (int i = 0; i < FieldDefs().Count(); ++i) {
      FOffsets.push_back(FRecordSize);
      // Native size of the type: taken from a field of that type made for the purpose.
      std::unique_ptr<TField> probe =
          CreateFieldOfType(FieldDefs()[i]->DataType, FieldDefs()[i]->Size);
      // Each column takes a null byte plus the native size, so an integer column adds 1 + 4 = 5
      // bytes, and a type for which no field is made adds only the null byte.
      FRecordSize += 1 + (probe ? probe->DataSize() : 0);
    }
    FBookmarkSize = 8;
    FCur = -1;
    FOpen = true;
  }
  void InternalClose() override {
    CloseFields();
    FOpen = false;
  }
  bool IsCursorOpen() const override { return FOpen; }

  void InternalPost() override {
    // The base post runs before the failure check, and the raise comes before anything is copied,
    // so a refused post leaves FRecords as it was.
    TDataSet::InternalPost();
    if (FailNextPost) {
      FailNextPost = false;
      DatabaseError("Post refused", this);
    }
    TRecordBuffer buffer = ActiveBuffer();
    Stored record{std::vector<uint8_t>(buffer, buffer + FRecordSize), FBlobs[buffer], 0};
    if (State() == dsInsert) {
      // Ids come from FLastId, which only grows, so a deleted record's id is never issued again
      // and id 0 never names a record.
      record.Id = ++FLastId;
      const int n = static_cast<int>(FRecords.size());
      // The new record goes at the cursor, pushing that record down; it is appended when the
      // buffer is flagged EOF or the cursor is outside 0..n. With 3 records and FCur 1 it lands at
      // index 1.
      int at = GetBookmarkFlag(buffer) == bfEOF || FCur < 0 || FCur > n ? n : FCur;
      FRecords.insert(FRecords.begin() + at, std::move(record));
      FCur = at;
    } else {
      record.Id = FRecords[static_cast<size_t>(FCur)].Id;
      FRecords[static_cast<size_t>(FCur)] = std::move(record);
    }
  }
  // FCur is left unchanged, so it now indexes the record that followed the deleted one, or n after
  // the last.
  void InternalDelete() override { FRecords.erase(FRecords.begin() + FCur); }

  bool InternalGetFieldData(TField* field, TRecordBuffer record, void* buffer) override {
    const uint8_t* p = record + FOffsets[static_cast<size_t>(field->FieldNo() - 1)];
    // A zero null byte means null; a null buffer asks only whether a value is present.
    if (p[0] == 0) return false;
    if (buffer != nullptr) std::memcpy(buffer, p + 1, static_cast<size_t>(field->DataSize()));
    return true;
  }
  void InternalSetFieldData(TField* field, TRecordBuffer record, const void* buffer) override {
    uint8_t* p = record + FOffsets[static_cast<size_t>(field->FieldNo() - 1)];
    const auto size = static_cast<size_t>(field->DataSize());
    // An empty text is stored as null, as the engine stores it.
    const bool empty_text = buffer != nullptr &&
                            (field->DataType() == ftString || field->DataType() == ftFixedChar) &&
                            static_cast<const char*>(buffer)[0] == '\0';
    if (buffer == nullptr || empty_text) {
      p[0] = 0;
      std::memset(p + 1, 0, size);
    } else {
      p[0] = 1;
      std::memcpy(p + 1, buffer, size);
    }
  }
  bool InternalGetBlobData(TField* field, TRecordBuffer record, std::string& data) override {
    auto it = FBlobs.find(record);
    if (it == FBlobs.end()) return false;
    data = it->second[static_cast<size_t>(field->FieldNo() - 1)];
    // An empty blob, like a missing entry, reads as null.
    return !data.empty();
  }
  void InternalSetBlobData(TField* field, TRecordBuffer record, std::string_view data) override {
    auto& blobs = FBlobs[record];
    blobs.resize(FColumns.size());
    blobs[static_cast<size_t>(field->FieldNo() - 1)] = std::string(data);
    // The null byte follows the blob, so an empty blob makes the field null.
    record[FOffsets[static_cast<size_t>(field->FieldNo() - 1)]] = data.empty() ? 0 : 1;
  }
  int32_t GetCalcFieldsOffset() const override { return FRecordSize; }
  int64_t GetRecordCount() override {
    int64_t count = 0;
    for (int i = 0; i < static_cast<int>(FRecords.size()); ++i) count += Accepted(i) ? 1 : 0;
    return count;
  }
  int64_t GetRecNo() override {
    // Numbers are 1-based among accepted records up to the active one: with the filter rejecting
    // index 1, the record at index 2 is number 2. While inserting or when empty the result is -1.
    if (State() == dsInsert || IsEmpty()) return -1;
    int target = IndexOfId(IdAt(ActiveBuffer()));
    int64_t no = 0;
    for (int i = 0; i <= target; ++i) no += Accepted(i) ? 1 : 0;
    return no;
  }
  bool GetCanModify() const override { return !ReadOnly; }
  void DoSetFiltered(bool value) override {
    TDataSet::DoSetFiltered(value);
    // Changing the filter rewinds an open dataset to its first accepted record.
    if (Active()) First();
  }
  bool FindRecord(bool restart, bool go_forward) override {
    CheckBrowseMode();
    const int n = static_cast<int>(FRecords.size());
    int i = restart ? (go_forward ? 0 : n - 1)
                    : IndexOfId(IdAt(ActiveBuffer())) + (go_forward ? 1 : -1);
    // FForceFilter makes Accepted apply OnFilterRecord even while Filtered is off, so the search
    // uses the filter without enabling it; it is reset before the cursor moves.
    FForceFilter = true;
    for (; i >= 0 && i < n; i += go_forward ? 1 : -1) {
      if (Accepted(i)) break;
    }
    FForceFilter = false;
    if (i < 0 || i >= n) return false;
    FCur = i;
    Resync(rmExact | rmCenter);
    return true;
  }

 private:
  struct Stored {
    std::vector<uint8_t> Data;
    std::vector<std::string> Blobs;
    int64_t Id;
  };

  static int64_t IdOf(const TBookmark& bookmark) {
    int64_t id = 0;
    // A bookmark of any other length yields 0, which no record has since ids start at 1.
    if (bookmark.size() == 8) std::memcpy(&id, bookmark.data(), 8);
    return id;
  }
  int64_t IdAt(TRecordBuffer buffer) const {
    int64_t id;
    std::memcpy(&id, buffer + BookmarkOffset(), 8);
    return id;
  }
  int IndexOfId(int64_t id) const {
    for (size_t i = 0; i < FRecords.size(); ++i) {
      if (FRecords[i].Id == id) return static_cast<int>(i);
    }
    return -1;
  }
  void FillBuffer(TRecordBuffer buffer, int index) {
    const Stored& r = FRecords[static_cast<size_t>(index)];
    std::memcpy(buffer, r.Data.data(), static_cast<size_t>(FRecordSize));
    std::memcpy(buffer + BookmarkOffset(), &r.Id, 8);
    buffer[BookmarkOffset() + 8] = bfCurrent;
    // The record's blobs are copied into the map under this buffer's address; callers passing a
    // scratch buffer erase that entry afterwards.
    FBlobs[buffer] = r.Blobs;
  }
  bool Accepted(int index) {
    // Without a filter in force or without a handler, every record is accepted and no buffer is
    // built.
    if (!(Filtered() || FForceFilter) || !OnFilterRecord()) return true;
    std::vector<uint8_t> buffer(BufferSize());
    FillBuffer(buffer.data(), index);
    bool ok = FilterRecordAccepted(buffer.data());
    FBlobs.erase(buffer.data());
    return ok;
  }
  // The first record in order whose key fields equal the values (text comparison).
  int FindMatch(const std::string& key_fields, const std::vector<Variant>& values,
                TLocateOptions options) {
    std::vector<TField*> keys = GetFieldList(key_fields);
    std::vector<uint8_t> buffer(BufferSize());
    int found = -1;
    for (int i = 0; i < static_cast<int>(FRecords.size()) && found < 0; ++i) {
      if (!Accepted(i)) continue;
      FillBuffer(buffer.data(), i);
      std::vector<Variant> have = FieldValuesOf(buffer.data(), keys, false);
      bool match = true;
      for (size_t k = 0; k < keys.size() && match; ++k) {
        const Variant& want = k < values.size() ? values[k] : Variant::Null();
        // A null or empty key matches only a null or empty value, in either direction.
        if (want.IsEmptyOrNull() || have[k].IsEmptyOrNull()) {
          match = want.IsEmptyOrNull() && have[k].IsEmptyOrNull();
          continue;
        }
        std::string a = have[k].AsString();
        std::string b = want.AsString();
        // A partial key compares only the leading part: a stored abcdef matches the key abc.
        if ((options & loPartialKey) != 0 && a.size() > b.size()) a.resize(b.size());
        match = (options & loCaseInsensitive) != 0 ? AnsiSameText(a, b) : a == b;
      }
      if (match) found = i;
    }
    FBlobs.erase(buffer.data());
    return found;
  }

  std::vector<TColumn> FColumns;
  std::vector<Stored> FRecords;
  std::vector<int32_t> FOffsets;
  std::map<TRecordBuffer, std::vector<std::string>> FBlobs;
  int32_t FRecordSize = 0;
  int64_t FLastId = 0;
  int FCur = -1;
  bool FOpen = false;
  bool FForceFilter = false;
};

}  // namespace veltra::test_support
