// A stored table's records for tests: a field manager with a 100-byte stored record (an integer
// key, a BLOB slot whose memory form is longer than its stored form, and a text field), the
// record manager over a disk page manager, and short ways to make, read and walk records and to
// keep the state the table object would keep in its metadata and most-updated files.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/memory_stream.h"
#include "engine/disk/disk_record_manager.h"
#include "engine/tables/field_manager.h"
#include "platform/os/endian.h"

namespace veltra::disk_test {

// What the table object keeps outside the record pages.
struct SavedState {
  std::vector<uint8_t> metadata;
  std::vector<uint8_t> most_updated;
};

class RecordTable {
 public:
  static constexpr int32_t kTextSize = 88;  // stored record: 1 + 4 + 6 + 89 = 100 bytes

  RecordTable(TZDBDiskPageManager* pm, int32_t table_id) : fields_(nullptr) {
    AddField("ID", aftInteger, 0);
    AddField("DOC", aftBlob, 0);
    AddField("NOTE", aftChar, kTextSize);
    fields_.RecalcFieldOffsets();
    records_ = std::make_unique<TZDBDiskRecordManager>(pm, &fields_, table_id);
    records_->Init(MemorySize(), DiskSize());
  }

  TZDBDiskRecordManager& records() { return *records_; }
  TZDBDiskRecordManager* operator->() { return records_.get(); }
  int32_t MemorySize() const { return fields_.FieldDefs().GetMemoryRecordBufferSize(); }
  int32_t DiskSize() const { return fields_.FieldDefs().GetDiskRecordBufferSize(); }

  // A memory record for key `id`: every byte of the BLOB slot set (only 6 are stored).
  std::vector<uint8_t> Record(int32_t id) const {
    std::vector<uint8_t> rec(static_cast<size_t>(MemorySize()), 0);
    StoreI32(rec.data() + Offset(0), id);
    std::memset(rec.data() + Offset(1), 0xB0 + (id & 0x0F), 10);
    const std::string note = "note " + std::to_string(id);
    std::memcpy(rec.data() + Offset(2), note.data(), note.size());
    return rec;
  }
  // The record as it comes back: the BLOB slot's unstored bytes are zero.
  std::vector<uint8_t> Expected(int32_t id) const {
    std::vector<uint8_t> rec = Record(id);
    std::memset(rec.data() + Offset(1) + 6, 0, 4);
    return rec;
  }
  int32_t IdOf(const uint8_t* rec) const { return LoadI32(rec + Offset(0)); }

  // Adds the record for `id`; fails the test when the manager refuses.
  TZDBPageItemID Add(int32_t session, int32_t id) {
    TZDBPageItemID rid;
    const std::vector<uint8_t> rec = Record(id);
    EXPECT_TRUE(records_->AddRecord(session, rec.data(), rid)) << "record " << id;
    return rid;
  }
  bool Update(int32_t session, TZDBPageItemID rid, int32_t id) {
    const std::vector<uint8_t> rec = Record(id);
    return records_->UpdateRecord(session, rec.data(), rid);
  }

  // Reads one record in the given mode; the result, and the key read (or -1).
  TZDBGetRecordResult Read(int32_t session, TZDBNavigationInfo& nav, int32_t& id) {
    std::vector<uint8_t> buffer(static_cast<size_t>(MemorySize()), 0xEE);
    nav.RecordBuffer = buffer.data();
    records_->GetRecordBuffer(session, nav);
    nav.RecordBuffer = nullptr;
    id = -1;
    if (nav.GetRecordResult == grrOK) {
      id = IdOf(buffer.data());
      EXPECT_EQ(buffer, Expected(id)) << "record " << id << " read back differently";
    }
    return nav.GetRecordResult;
  }
  TZDBGetRecordResult ReadFrom(int32_t session, TZDBPageItemID from, TZDBGetRecordMode mode,
                               int32_t& id, TZDBPageItemID* at = nullptr) {
    TZDBNavigationInfo nav;
    nav.GetRecordMode = mode;
    nav.RecordID = from;
    const TZDBGetRecordResult r = Read(session, nav, id);
    if (at != nullptr) *at = nav.RecordID;
    return r;
  }

  // Every record in physical order (or backwards), with identifiers; the walk must end at EOF
  // (BOF).
  std::vector<std::pair<TZDBPageItemID, int32_t>> Walk(int32_t session, bool forward) {
    std::vector<std::pair<TZDBPageItemID, int32_t>> out;
    TZDBNavigationInfo nav;
    nav.GetRecordMode = forward ? grmNext : grmPrior;
    nav.FirstPosition = forward;
    nav.LastPosition = !forward;
    const int64_t limit = records_->RecordCount() + 10;
    for (int64_t i = 0; i <= limit; ++i) {
      int32_t id = -1;
      if (Read(session, nav, id) != grrOK) break;
      out.emplace_back(nav.RecordID, id);
    }
    if (records_->RecordCount() > 0) {
      EXPECT_EQ(nav.GetRecordResult, forward ? grrEOF : grrBOF);
    }
    return out;
  }
  std::vector<int32_t> Keys(int32_t session, bool forward = true) {
    std::vector<int32_t> keys;
    for (const auto& [rid, id] : Walk(session, forward)) keys.push_back(id);
    return keys;
  }

  SavedState Save() const {
    SavedState s;
    TZDBMemoryStream stream;
    records_->SaveMetadata(stream);
    s.metadata.assign(stream.Memory(), stream.Memory() + stream.Size());
    s.most_updated.assign(TZDBDiskRecordManager::kMostUpdatedSize, 0);
    int64_t offset = 0;
    records_->SaveMostUpdated(s.most_updated.data(), static_cast<int64_t>(s.most_updated.size()),
                              offset);
    return s;
  }
  // What opening the table does: metadata, then Init, then the most-updated data.
  void Load(const SavedState& s) {
    TZDBMemoryStream stream;
    stream.Write(s.metadata.data(), static_cast<int64_t>(s.metadata.size()));
    stream.SetPosition(0);
    records_->LoadMetadata(stream);
    records_->Init(MemorySize(), DiskSize());
    LoadMostUpdated(s);
  }
  void LoadMostUpdated(const SavedState& s) {
    int64_t offset = 0;
    records_->LoadMostUpdated(s.most_updated.data(), static_cast<int64_t>(s.most_updated.size()),
                              offset);
  }

 private:
  void AddField(const std::string& name, TZDBAdvancedFieldType type, int32_t size) {
    TZDBFieldDef* def = fields_.FieldDefs().AddCreated();
    def->SetName(name);
    def->SetFieldDefDataType(type, size);
  }
  int32_t Offset(int32_t field) const {
    return fields_.FieldDefs().GetFieldDef(field)->MemoryOffset();
  }

  TZDBBaseFieldManager fields_;
  std::unique_ptr<TZDBDiskRecordManager> records_;
};

// Physical order of record identifiers, for ordered containers.
struct IdLess {
  bool operator()(const TZDBPageItemID& a, const TZDBPageItemID& b) const {
    return a.PageNo != b.PageNo ? a.PageNo < b.PageNo : a.PageItemNo < b.PageItemNo;
  }
};

}  // namespace veltra::disk_test
