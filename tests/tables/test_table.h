// A minimal storage kind for tests of the table object and record indexes: records kept in a
// vector (a slot per record, never reused, so identifiers stay unique), a database over memory
// page managers, and a cursor whose restricted view is a predicate on records. Test-only.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/zdb_exception.h"
#include "engine/storage/memory_page_manager.h"
#include "engine/tables/base_cursor.h"
#include "engine/tables/base_record_manager.h"
#include "engine/tables/constraint_def.h"
#include "engine/tables/constraint_manager.h"
#include "engine/tables/database_data.h"
#include "engine/tables/field_manager.h"
#include "engine/tables/index.h"
#include "engine/tables/index_manager.h"
#include "engine/tables/record_bitmap.h"
#include "engine/tables/record_layout.h"
#include "engine/tables/table_data.h"
#include "tests/support/native_error.h"

namespace veltra::test_support {

inline int CodeOf(const std::function<void()>& f) { return test_support::NativeErrorOf(f); }

// Records per "page" of the identifiers the store hands out.
constexpr int32_t kSlotsPerPage = 16;

// Slot 37 maps to page 2, item 5, and SlotOf gives 2 * 16 + 5 = 37 back, so slots, bit numbers and
// identifiers convert both ways.
inline TZDBPageItemID SlotID(int64_t slot) {
  return TZDBPageItemID{static_cast<int32_t>(slot / kSlotsPerPage),
                        static_cast<uint16_t>(slot % kSlotsPerPage)};
}
inline int64_t SlotOf(const TZDBPageItemID& id) {
  return int64_t{id.PageNo} * kSlotsPerPage + id.PageItemNo;
}

// Every record owns one slot of slots_, appended on insert and emptied on delete; an empty slot
// means deleted, so live records need a positive FRecordBufferSize. FRecordCount counts live
// slots, and every change calls IncTableState.
class TTestRecordStore : public TZDBBaseRecordManager {
 public:
  // Unlike delete, this drops the slots themselves, so identifiers start again at slot 0 after
  // emptying.
  bool Empty(int32_t) override {
    slots_.clear();
    FRecordCount = 0;
    NoteEmptied();
    IncTableState();
    return true;
  }
  // Copies FRecordBufferSize bytes into a new last slot; the identifier is that slot's number, so
  // the third insert gets page 0, item 2.
  bool AddRecord(int32_t, const uint8_t* RecordBuffer, TZDBPageItemID& RecordID) override {
    slots_.emplace_back(RecordBuffer, RecordBuffer + FRecordBufferSize);
    RecordID = SlotID(static_cast<int64_t>(slots_.size()) - 1);
    ++FRecordCount;
    IncTableState();
    return true;
  }
  // Fails for a deleted, out-of-range or negative-page identifier; otherwise overwrites the slot
  // in place, keeping the identifier.
  bool UpdateRecord(int32_t, const uint8_t* RecordBuffer, TZDBPageItemID RecordID) override {
    auto* slot = Live(RecordID);
    if (!slot) return false;
    slot->assign(RecordBuffer, RecordBuffer + FRecordBufferSize);
    IncTableState();
    return true;
  }
  // Clearing the slot instead of removing it keeps later identifiers valid; deleting the same
  // identifier twice answers false the second time.
  bool DeleteRecord(int32_t, TZDBPageItemID& RecordID) override {
    auto* slot = Live(RecordID);
    if (!slot) return false;
    slot->clear();
    --FRecordCount;
    NoteRecordDeleted();
    IncTableState();
    return true;
  }
  // Counts each call in reads. grmCurrent copies the live slot or answers grrError. Other modes go
  // forward only for grmNext, backward otherwise: the start slot comes from the end flags or sits
  // next to RecordID, and deleted slots are skipped. With slots [A, deleted, C] and RecordID on A,
  // grmNext tries slot 1, skips it and returns C.
  void GetRecordBuffer(int32_t, TZDBNavigationInfo& nav) override {
    ++reads;
    if (nav.GetRecordMode == grmCurrent) {
      auto* slot = Live(nav.RecordID);
      if (!slot) {
        nav.GetRecordResult = grrError;
        return;
      }
      std::memcpy(nav.RecordBuffer, slot->data(), slot->size());
      nav.GetRecordResult = grrOK;
      return;
    }
    const bool forward = nav.GetRecordMode == grmNext;
    int64_t s;
    if (forward) {
      s = nav.FirstPosition ? 0 : (nav.LastPosition ? Size() : SlotOf(nav.RecordID) + 1);
      while (s < Size() && slots_[s].empty()) ++s;
    } else {
      s = nav.LastPosition ? Size() - 1 : (nav.FirstPosition ? -1 : SlotOf(nav.RecordID) - 1);
      while (s >= 0 && slots_[s].empty()) --s;
    }
    if (s < 0 || s >= Size()) {
      nav.GetRecordResult = forward ? grrEOF : grrBOF;
      // Running off an end answers grrEOF or grrBOF and sets the flag of that end, so a following
      // call in the other direction starts from the last or first slot.
      nav.LastPosition = forward;
      nav.FirstPosition = !forward;
      return;
    }
    nav.RecordID = SlotID(s);
    nav.FirstPosition = nav.LastPosition = false;
    std::memcpy(nav.RecordBuffer, slots_[s].data(), slots_[s].size());
    nav.GetRecordResult = grrOK;
  }
  // Exact rather than approximate here: the rank among live slots plus one.
  int64_t GetApproximateRecNo(int32_t, const TZDBPageItemID& RecordID) override {
    return RankOf(SlotOf(RecordID)) + 1;
  }

  int64_t Size() const { return static_cast<int64_t>(slots_.size()); }
  bool IsLive(int64_t s) const { return s >= 0 && s < Size() && !slots_[s].empty(); }
  // Counts live slots below `slot` in a linear scan, so a deleted slot gets the number of the next
  // live record; with slots [A, deleted, C], C has rank 1.
  int64_t RankOf(int64_t slot) const {
    int64_t r = 0;
    for (int64_t i = 0; i < slot && i < Size(); ++i) r += slots_[i].empty() ? 0 : 1;
    return r;
  }
  int64_t reads = 0;

 private:
  std::vector<uint8_t>* Live(const TZDBPageItemID& id) {
    const int64_t s = SlotOf(id);
    if (id.PageNo < 0 || s >= Size() || slots_[s].empty()) return nullptr;
    return &slots_[s];
  }
  std::vector<std::vector<uint8_t>> slots_;
};

class TTestTableData : public TZDBTableData {
 public:
  TTestTableData(TZDBDatabaseData* db, TZDBPageManager* pm, TZDBPageManager* temp_pm)
      : TZDBTableData(db) {
    CreateManagers(pm, temp_pm);
    CreateRecordManager();
  }
  void CreateRecordManager() override { FRecordManager = std::make_unique<TTestRecordStore>(); }
  // The static_cast holds only because CreateRecordManager installs a TTestRecordStore.
  TTestRecordStore& Store() { return static_cast<TTestRecordStore&>(*FRecordManager); }

  // The test store keeps no BLOB values: tables with BLOB fields use a real storage kind.
  [[noreturn]] static void NoBlobs() { throw std::logic_error("the test store keeps no BLOBs"); }
  // All four BLOB entry points end in the std::logic_error of NoBlobs, so a test that reaches one
  // fails at once.
  void WriteBLOBFieldToRecordBuffer(TZDBBaseCursor*, int32_t, TZDBTableBLOBStream&) override {
    NoBlobs();
  }
  std::unique_ptr<TZDBTableBLOBStream> InternalCreateBlobStream(TZDBBaseCursor*, bool, int32_t,
                                                                TZDBBLOBOpenMode) override {
    NoBlobs();
  }
  void GetDirectBlobData(TZDBBaseCursor*, int32_t, const uint8_t*,
                         TZDBPartialTemporaryBLOBDescriptor&, ZDBMemPtr&) override {
    NoBlobs();
  }
  void SetDirectBlobData(TZDBBaseCursor*, int32_t, uint8_t*,
                         const TZDBPartialTemporaryBLOBDescriptor&, const uint8_t*) override {
    NoBlobs();
  }

  void CreateTable(TZDBBaseCursor* Cursor, TZDBFieldDefs& FieldDefs, TZDBIndexDefs& IndexDefs,
                   TZDBConstraintDefs& ConstraintDefs) override {
    TZDBTableLock lock(this);
    CreateFieldDefs(FieldDefs);
    CreateIndexDefs(IndexDefs);
    FIndexManager->CreateIndexesByIndexDefs(Cursor);
    CreateConstraintDefs(ConstraintDefs);
  }
  void EmptyTable(TZDBBaseCursor* Cursor) override {
    TZDBTableLock lock(this);
    TZDBTableData::EmptyTable(Cursor);
    FRecordManager->Empty(SessionOf(Cursor));
  }
  // The bitmap covers every slot, deleted ones included, so a bit number is simply the slot
  // number.
  int64_t GetBitmapSize(int32_t) override { return Store().Size(); }
  int64_t RecordIDToBitNo(const TZDBPageItemID& RecordID) override { return SlotOf(RecordID); }
  TZDBPageItemID BitNoToRecordID(int64_t BitNo) override { return SlotID(BitNo); }
  // The cursor's current record buffer is stored; its identifier goes to the cursor.
  bool InsertRecord(TZDBBaseCursor* Cursor) override {
    TZDBTableLock lock(this);
    FRecordManager->AddRecord(Cursor->SessionID(), Cursor->CurrentRecordBuffer(),
                              Cursor->CurrentRecordID);
    FIndexManager->InsertRecord(Cursor);
    return true;
  }
  // Index entries go before the record itself; the answer is the store's, false for an identifier
  // already deleted.
  bool DeleteRecord(TZDBBaseCursor* Cursor) override {
    TZDBTableLock lock(this);
    FIndexManager->DeleteRecord(Cursor);
    return FRecordManager->DeleteRecord(Cursor->SessionID(), Cursor->CurrentRecordID);
  }
  // The edit buffer holds the record as stored, the current buffer the new values.
  bool UpdateRecord(TZDBBaseCursor* Cursor) override {
    TZDBTableLock lock(this);
    FIndexManager->UpdateRecord(Cursor, true);
    FRecordManager->UpdateRecord(Cursor->SessionID(), Cursor->CurrentRecordBuffer(),
                                 Cursor->CurrentRecordID);
    FIndexManager->UpdateRecord(Cursor, false);
    return true;
  }
  // Walks slots counting live ones until the RecNo-th, 1-based; RecNo 0 or past the count leaves
  // the cursor as it was. With slots [A, deleted, C], RecNo 2 lands on C in slot 2.
  void InternalSetRecNo(TZDBBaseCursor* Cursor, int64_t RecNo) override {
    int64_t seen = 0;
    for (int64_t s = 0; s < Store().Size(); ++s) {
      if (Store().IsLive(s) && ++seen == RecNo) {
        Cursor->CurrentRecordID = SlotID(s);
        Cursor->FirstPosition = Cursor->LastPosition = false;
        ReadCurrent(Cursor, Cursor->CurrentRecordBuffer());
        return;
      }
    }
  }
  int64_t InternalGetRecNo(TZDBBaseCursor* Cursor) override {
    return Store().RankOf(SlotOf(Cursor->CurrentRecordID)) + 1;
  }
  int64_t InternalGetRecordCount(TZDBBaseCursor*) override { return FRecordManager->RecordCount(); }
};

// Tables get the page manager installed here and the separate temporary one held as a member; all
// tables share both.
class TTestDatabase : public TZDBDatabaseData {
 public:
  explicit TTestDatabase(uint16_t page_size = 1024, const std::string& name = "TESTDB")
      : TZDBDatabaseData(name), temp_pm_(page_size) {
    SetPageManager(std::make_unique<TZDBMemoryPageManager>(page_size));
  }
  // Each new table gets the database's page managers and takes its name from the cursor;
  // AddTableData takes ownership and answers the table.
  TZDBTableData* CreateTableData(TZDBBaseCursor* Cursor) override {
    auto table = std::make_unique<TTestTableData>(this, PageManager(), &temp_pm_);
    table->SetTableName(Cursor->FTableName);
    return AddTableData(std::move(table));
  }
  TZDBMemoryPageManager& TempPageManager() { return temp_pm_; }

 private:
  TZDBMemoryPageManager temp_pm_;
};

// A cursor whose view may be restricted by a predicate on the record buffer.
class TTestCursor : public TZDBBaseCursor {
 public:
  using Filter = std::function<bool(const uint8_t*)>;

  bool IsViewRestricted() const override { return static_cast<bool>(filter); }
  // Without a filter the base class builds the view. Otherwise every record is read through the
  // store into a local buffer, and each match is shown by identifier or, for an index-based
  // bitmap, by its index position; a match whose position is not found stays hidden. The bitmap is
  // then made active.
  void BuildRecordBitmap(TZDBTableData* TableData) override {
    if (!filter) return TZDBBaseCursor::BuildRecordBitmap(TableData);
    TZDBRecordBitmap& bitmap = *FRecordBitmap;
    TZDBBaseRecordManager* rm = TableData->RecordManager();
    std::vector<uint8_t> record(static_cast<size_t>(rm->RecordBufferSize()));
    TZDBNavigationInfo nav;
    nav.GetRecordMode = grmNext;
    // FirstPosition is true for the first read only and cleared after each pass, so each later
    // read continues after nav.RecordID.
    nav.FirstPosition = true;
    nav.RecordBuffer = record.data();
    for (;;) {
      rm->GetRecordBuffer(SessionID(), nav);
      if (nav.GetRecordResult != grrOK) break;
      if (filter(record.data())) {
        if (bitmap.IndexBased()) {
          TZDBKeyPath pos;
          TZDBIndex* index = TableData->IndexManager()->OpenIndex(bitmap.IndexID());
          if (index->GetIndexPosition(SessionID(), nav.RecordID, record.data(), pos))
            bitmap.ShowRecord(bitmap.IndexID(), pos);
        } else {
          bitmap.ShowRecord(nav.RecordID);
        }
      }
      nav.FirstPosition = false;
    }
    bitmap.SetActive(true);
  }
  // Forgets the view so that it is built again.
  void DisableRecordBitmap() {
    if (FRecordBitmap) FRecordBitmap->Clear();
  }
  Filter filter;
};

// --- Record values ---------------------------------------------------------------------------

inline const TZDBFieldDef& Field(TZDBTableData* t, const std::string& name) {
  // Unknown names throw runtime_error here, while FieldNo answers whatever GetDefNumberByName
  // gives for them.
  const TZDBFieldDef* f = t->FieldManager()->FieldDefs().GetFieldDefByName(name);
  if (!f) throw std::runtime_error("no field " + name);
  return *f;
}
inline int32_t FieldNo(TZDBTableData* t, const std::string& name) {
  return t->FieldManager()->FieldDefs().GetDefNumberByName(name);
}
inline void SetNull(TZDBTableData* t, uint8_t* rec, const std::string& name) {
  SetNullFlag(rec, FieldNo(t, name), true);
}
inline void SetInt(TZDBTableData* t, uint8_t* rec, const std::string& name, int32_t v) {
  // Four bytes go at the field's place, then the null flag is cleared; the value alone would leave
  // a field that Insert marked null still null.
  WriteFieldData(rec, Field(t, name), &v, 4);
  SetNullFlag(rec, FieldNo(t, name), false);
}
inline void SetText(TZDBTableData* t, uint8_t* rec, const std::string& name, const std::string& v) {
  // Size + 1 writes the terminating zero, which GetText relies on to find the end.
  WriteFieldData(rec, Field(t, name), v.c_str(), static_cast<int64_t>(v.size() + 1));
  SetNullFlag(rec, FieldNo(t, name), false);
}
inline bool IsNull(TZDBTableData* t, const uint8_t* rec, const std::string& name) {
  return IsNullFlagSet(rec, FieldNo(t, name));
}
inline int32_t GetInt(TZDBTableData* t, const uint8_t* rec, const std::string& name) {
  int32_t v;
  std::memcpy(&v, rec + Field(t, name).MemoryOffset(), 4);
  return v;
}
inline std::string GetText(TZDBTableData* t, const uint8_t* rec, const std::string& name) {
  return std::string(reinterpret_cast<const char*>(rec + Field(t, name).MemoryOffset()));
}

// A database with one table, a session and cursors over it.
class TableFixture {
 public:
  explicit TableFixture(uint16_t page_size = 1024) : db(page_size) { db.ConnectSession(&session); }
  ~TableFixture() {
    for (auto& c : cursors) table->CloseTable(c.get());
  }

  // The cursor is named T, the table's name, and uses the fixture's session unless given one. It
  // is laid out, given buffers and opened only when the table exists; the fixture keeps ownership
  // and closes it on destruction.
  TTestCursor* NewCursor(TZDBDatabaseSession* s = nullptr) {
    auto c = std::make_unique<TTestCursor>();
    c->FTableName.assign(1, 'T');
    c->FSession = s ? s : &session;
    if (table) {
      table->InitCursorRecordLayout(c.get());
      c->AllocateRecordBuffers(c->FRecordSize);
      table->OpenTable(c.get());
    }
    cursors.push_back(std::move(c));
    return cursors.back().get();
  }

  // Creates table T with the fields; the first cursor is `cursor`.
  void Create(TZDBFieldDefs& fields, TZDBIndexDefs* indexes = nullptr,
              TZDBConstraintDefs* constraints = nullptr) {
    // The probe only supplies the name T; the cast holds since TTestDatabase creates
    // TTestTableData.
    TTestCursor probe;
    probe.FTableName.assign(1, 'T');
    table = static_cast<TTestTableData*>(db.FindOrCreateTableData(&probe));
    TZDBIndexDefs no_indexes;
    TZDBConstraintDefs no_constraints;
    cursor = NewCursor();
    table->CreateTable(cursor, fields, indexes ? *indexes : no_indexes,
                       constraints ? *constraints : no_constraints);
    // Repeated because NewCursor laid out the cursor before CreateTable made the fields.
    table->InitCursorRecordLayout(cursor);
    cursor->AllocateRecordBuffers(cursor->FRecordSize);
  }

  // Fills the cursor's current buffer through `fill` and inserts it; answers its identifier.
  TZDBPageItemID Insert(const std::function<void(uint8_t*)>& fill, TTestCursor* c = nullptr) {
    c = c ? c : cursor;
    std::memset(c->CurrentRecordBuffer(), 0, static_cast<size_t>(c->FRecordBufferSize));
    // Every field starts null, so `fill` only sets the fields it needs; SetInt and SetText clear
    // their own flags.
    for (int32_t i = 0; i < table->FieldManager()->FieldDefs().Count(); ++i)
      SetNullFlag(c->CurrentRecordBuffer(), i, true);
    fill(c->CurrentRecordBuffer());
    table->InsertRecord(c);
    return c->CurrentRecordID;
  }
  // Reads the record into the cursor and deletes it.
  void Delete(const TZDBPageItemID& id, TTestCursor* c = nullptr) {
    c = c ? c : cursor;
    c->CurrentRecordID = id;
    table->DeleteRecord(c);
  }
  // Changes a stored record through `change`.
  void Update(const TZDBPageItemID& id, const std::function<void(uint8_t*)>& change,
              TTestCursor* c = nullptr) {
    c = c ? c : cursor;
    c->CurrentRecordID = id;
    // End flags are cleared so grmCurrent reads `id`; the stored copy goes to the edit buffer and
    // `change` edits the current one, the pair UpdateRecord expects.
    c->FirstPosition = c->LastPosition = false;
    if (table->GetRecordBuffer(c, grmCurrent) != grrOK)
      throw std::runtime_error("record to update not found");
    std::memcpy(c->EditRecordBuffer(), c->CurrentRecordBuffer(),
                static_cast<size_t>(c->FRecordBufferSize));
    change(c->CurrentRecordBuffer());
    table->UpdateRecord(c);
  }

  TTestDatabase db;
  TZDBDatabaseSession session;
  TTestTableData* table = nullptr;
  TTestCursor* cursor = nullptr;
  std::vector<std::unique_ptr<TTestCursor>> cursors;
};

// Appends a created definition and sets its name, then its type with `size`, which defaults to 0.
inline TZDBFieldDef* AddField(TZDBFieldDefs& defs, const std::string& name,
                              TZDBAdvancedFieldType type, int32_t size = 0) {
  TZDBFieldDef* def = defs.AddCreated();
  def->SetName(name);
  def->SetFieldDefDataType(type, size);
  return def;
}

// Index columns written as "Name", "Name DESC", "Name NO_CASE", "Name/20" (MaxIndexedSize).
inline void AddIndexDef(TZDBIndexDef& def, const std::string& name,
                        const std::vector<std::string>& columns, bool unique = false,
                        bool primary = false) {
  // Each spec is searched anywhere for " DESC" and " NO_CASE"; the digits after '/' give
  // MaxIndexedSize through stoi, which throws when no number follows; the field name ends at the
  // first space or slash. "NAME/20 DESC" gives NAME, 20, descending.
  def.SetName(name);
  def.SetUnique(unique);
  def.SetPrimary(primary);
  def.SetColumnCount(static_cast<int32_t>(columns.size()));
  for (size_t i = 0; i < columns.size(); ++i) {
    TZDBIndexColumn& c = def.GetIndexColumn(static_cast<int32_t>(i));
    std::string spec = columns[i];
    c.Descending = spec.find(" DESC") != std::string::npos;
    c.CaseInsensitive = spec.find(" NO_CASE") != std::string::npos;
    c.MaxIndexedSize = 0;
    const auto slash = spec.find('/');
    if (slash != std::string::npos) c.MaxIndexedSize = std::stoi(spec.substr(slash + 1));
    c.FieldName = spec.substr(0, std::min(spec.find(' '), slash));
  }
}

}  // namespace veltra::test_support
