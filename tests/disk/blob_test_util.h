// A table's BLOB side without a table object: a field list (an integer, a BLOB field and a
// memo), the BLOB manager over a page manager, and short ways to give a field a value through
// the local BLOB stream, store the record's values, read them back and see which pages of the
// file are in use.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/memory_stream.h"
#include "engine/disk/disk_blob_manager.h"
#include "engine/tables/field_manager.h"
#include "engine/tables/record_layout.h"
#include "platform/os/endian.h"
#include "tests/storage/disk_fixture.h"

namespace veltra::blob_test {

constexpr int32_t kIdField = 0;
constexpr int32_t kDataField = 1;
constexpr int32_t kMemoField = 2;

struct FieldCompression {
  TZDBCompressionAlgorithm Algorithm = acaNone;
  uint8_t Mode = 0;
  int32_t BlockSize = 4096;
};

inline std::unique_ptr<TZDBBaseFieldManager> MakeFields(FieldCompression data = {},
                                                        FieldCompression memo = {},
                                                        bool with_blobs = true) {
  auto fields = std::make_unique<TZDBBaseFieldManager>(nullptr);
  TZDBFieldDefs& defs = fields->FieldDefs();
  auto add = [&](const char* name, TZDBAdvancedFieldType type, const FieldCompression& c) {
    TZDBFieldDef* f = defs.AddCreated();
    f->SetName(name);
    f->SetFieldDefDataType(type, 0);
    f->SetBLOBCompressionAlgorithm(c.Algorithm);
    f->SetBLOBCompressionMode(c.Mode);
    f->SetBLOBBlockSize(c.BlockSize);
  };
  add("ID", aftInteger, {});
  add("DATA", with_blobs ? aftBlob : aftInteger, data);
  add("MEMO", with_blobs ? aftMemo : aftInteger, memo);
  fields->RecalcFieldOffsets();
  return fields;
}

inline std::string RandomBytes(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// Text that compresses well.
inline std::string Compressible(size_t n, uint32_t seed = 1) {
  std::string s;
  s.reserve(n);
  uint32_t x = seed;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    s += "riga " + std::to_string((x >> 16) % 97) + " del registro; ";
  }
  s.resize(n);
  return s;
}

class BlobTable {
 public:
  explicit BlobTable(TZDBPageManager* pm, std::unique_ptr<TZDBBaseFieldManager> fields,
                     TZDBBaseRecordManager* records = nullptr)
      : LPM(pm), FFields(std::move(fields)) {
    FBlobs = std::make_unique<TZDBDiskBlobManager>(pm, FFields.get(), records);
  }
  ~BlobTable() {
    if (FBlobs) {
      EXPECT_EQ(FBlobs->CacheEntryCount(), 0) << "cache entries left behind";
    }
  }

  TZDBDiskBlobManager& Blobs() { return *FBlobs; }
  TZDBBaseFieldManager& Fields() { return *FFields; }
  int32_t RecordSize() const { return FFields->FieldDefs().GetMemoryRecordBufferSize(); }

  // A new record: every field NULL, every byte zero.
  ZDBMemPtr NewRecord() {
    ZDBMemPtr r = NewRecordBuffer(RecordSize());
    for (int32_t i = 0; i < FFields->FieldDefs().GetCount(); ++i) SetNullFlag(Bytes(r), i, true);
    return r;
  }
  // The record as it comes back from the file: the stored form made a record buffer again
  // (no cache references).
  ZDBMemPtr Stored(const uint8_t* record) {
    ZDBMemPtr disk = NewRecordBuffer(FFields->FieldDefs().GetDiskRecordBufferSize());
    FFields->MemRecordBufferToDiskRecordBuffer(record, Bytes(disk));
    ZDBMemPtr back = NewRecordBuffer(RecordSize());
    FFields->DiskRecordBufferToMemRecordBuffer(Bytes(disk), Bytes(back));
    return back;
  }
  uint8_t* Slot(uint8_t* record, int32_t field) {
    return record + FFields->FieldDefs().GetFieldDef(field)->MemoryOffset();
  }
  TZDBPageItemID SlotID(uint8_t* record, int32_t field) {
    return TZDBDiskBlobManager::ReadSlotID(Slot(record, field));
  }

  // Gives the field a value the way a cursor does: written through its local BLOB stream.
  void Give(uint8_t* record, int32_t field, const std::string& value) {
    auto stream = FBlobs->CreateBlobStream(kSession, record, field, bomWrite, true, nullptr);
    if (!value.empty()) {
      ASSERT_EQ(stream->Write(value.data(), static_cast<int64_t>(value.size())),
                static_cast<int64_t>(value.size()));
    } else {
      stream->SetSize(0);
    }
    FBlobs->CopyBlobFromStreamToRecordBuffer(record, field, *stream);
  }
  // The field's value read through its local BLOB stream; the entry it took is released.
  std::string Take(uint8_t* record, int32_t field, int32_t session = kSession) {
    auto stream = FBlobs->CreateBlobStream(session, record, field, bomRead, true, nullptr);
    std::string out(static_cast<size_t>(stream->Size()), '\0');
    int64_t got = 0;
    while (got < stream->Size()) {
      const int64_t n = stream->Read(out.data() + got, stream->Size() - got);
      if (n <= 0) break;
      got += n;
    }
    EXPECT_EQ(got, stream->Size());
    FBlobs->ClearBlobInRecordBuffer(record, field, false);
    return out;
  }
  // Gives a value and stores it at once (as inserting or updating a record does).
  void Put(uint8_t* record, int32_t field, const std::string& value) {
    Give(record, field, value);
    FBlobs->WriteBlobs(kSession, record);
  }

  static constexpr int32_t kSession = 1;

 private:
  TZDBPageManager* LPM;
  std::unique_ptr<TZDBBaseFieldManager> FFields;
  std::unique_ptr<TZDBDiskBlobManager> FBlobs;
};

// What a large value's first page and page list say.
struct LargeLayout {
  int64_t DataSize = 0;
  int32_t ListPageNo = -1;
  int32_t ListOffset = -1;
  int32_t ListCount = 0;
  std::vector<int32_t> DataPages;
  std::vector<int32_t> ListPages;
};

inline LargeLayout ReadLayout(TZDBPageManager& pm, int32_t first, int32_t session = 1) {
  LargeLayout l;
  {
    TZDBPageHolder p(&pm, pm.GetPage(session, first, ptTableBlob));
    const uint8_t* d = p->PageData();
    l.DataSize = LoadLE<int64_t>(d + 6);
    l.ListPageNo = LoadLE<int32_t>(d + 22);
    l.ListOffset = LoadLE<uint16_t>(d + 26);
    l.ListCount = LoadLE<int32_t>(d + 28);
  }
  int32_t page = l.ListPageNo;
  int64_t offset = l.ListOffset;
  while (static_cast<int32_t>(l.DataPages.size()) < l.ListCount) {
    TZDBPageHolder p(&pm, pm.GetPage(session, page, ptTableBlob));
    l.ListPages.push_back(page);
    for (;
         offset + 4 <= p->PageDataSize() && static_cast<int32_t>(l.DataPages.size()) < l.ListCount;
         offset += 4)
      l.DataPages.push_back(LoadLE<int32_t>(p->PageData() + offset));
    page = p->NextPageNo();
    offset = 0;
  }
  return l;
}

// Pages of the file marked in use, free space maps left out (the file may shrink when its
// last pages are freed, maps and all).
inline std::set<int32_t> UsedPages(TZDBDiskPageManager& pm) {
  std::set<int32_t> used;
  TZDBDatabaseFreeSpaceManager* fsm = pm.FreeSpaceManager();
  for (int32_t p = 0; p < fsm->TotalPageCount(); ++p)
    if (!fsm->IsMapPage(p) && fsm->GetPageUsageFromPFS(p)) used.insert(p);
  return used;
}

}  // namespace veltra::blob_test
