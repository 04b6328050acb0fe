/*
 * Implements the in-memory table. Each edit runs under the table lock and checks the record and
 * its BLOB handles first. It then changes the indexes and the record manager in an order that can
 * be undone, and calls ApplyChanges last with the cursor's session and transaction state. BLOB
 * values go through three steps. OwnRecordBLOBs makes every handle a record holds its own before a
 * store. CommitRecordBLOBs marks them stored afterwards and frees the old record's dropped values.
 * The pending-value checks in the BLOB writers and CancelRecordBLOBs free values an edit made but
 * never stored. Record numbers and bitmap bits map to record-manager slots, which are the PageNo
 * of a record identifier.
 */
#include "engine/tables/memory_table_data.h"

#include <algorithm>
#include <cstring>

#include "engine/core/scope_guard.h"
#include "engine/core/zdb_exception.h"
#include "engine/tables/base_cursor.h"
#include "engine/tables/constraint_def.h"
#include "engine/tables/constraint_manager.h"
#include "engine/tables/database_data.h"
#include "engine/tables/field_manager.h"
#include "engine/tables/index_changes.h"
#include "engine/tables/index_manager.h"
#include "engine/tables/record_layout.h"
#include "platform/os/endian.h"

namespace veltra {

namespace {

// Operations that come without a cursor act for the engine session.
int32_t SessionIDOf(const TZDBBaseCursor* Cursor) {
  return Cursor ? Cursor->SessionID() : kEngineSessionID;
}

}  // namespace

TZDBMemoryTableData::TZDBMemoryTableData(TZDBDatabaseData* aDatabaseData, int32_t AllocRecordsBy,
                                         uint16_t PageSize)
    : TZDBTableData(aDatabaseData),
      FAllocRecordsBy(AllocRecordsBy),
      FMemoryPageManager(std::make_unique<TZDBMemoryPageManager>(PageSize)) {
  FDisableTempFiles = true;
  // FPageManager points at the page manager this object owns, so the base class works on the same
  // pages the indexes use.
  FPageManager = FMemoryPageManager.get();
}

TZDBMemoryTableData::~TZDBMemoryTableData() {
  // The index objects use the page manager while they close, and the page manager is a member
  // of this class: close them before the members go.
  // A destructor cannot raise.
  BestEffort([&] { FreeAll(); });
  FIndexManager.reset();
}

// Empties the BLOB store and the records. The record manager is absent when the table was never
// created, hence the check.
void TZDBMemoryTableData::FreeAll() {
  FBlobs.Clear();
  if (FRecordManager) FRecordManager->Empty(kEngineSessionID);
}

TZDBMemoryRecordManager* TZDBMemoryTableData::MemoryRecordManager() const {
  // CreateRecordManager builds FRecordManager as a TZDBMemoryRecordManager, which this static_cast
  // relies on.
  return static_cast<TZDBMemoryRecordManager*>(FRecordManager.get());
}

bool TZDBMemoryTableData::InTransaction(const TZDBBaseCursor* Cursor) const {
  // No cursor, or a cursor without a session, counts as outside a transaction. The result only
  // feeds ApplyChanges.
  return Cursor && Cursor->Session() ? Cursor->Session()->InTransaction() : false;
}

void TZDBMemoryTableData::CreateRecordManager() {
  // The record size comes from the field defs, so this must run after CreateFieldDefs, as
  // CreateTable does.
  FRecordManager = std::make_unique<TZDBMemoryRecordManager>(
      FFieldManager->FieldDefs().GetMemoryRecordBufferSize(), FAllocRecordsBy);
}

void TZDBMemoryTableData::CreateConstraintDefs(TZDBConstraintDefs& ConstraintDefs) {
  // Every definition is checked before the base creates any, so a refused list reaches no further.
  // Foreign keys and any type ordered after ctCheck are refused.
  for (int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
    const TZDBConstraintType type = ConstraintDefs.GetConstraintDef(i)->ConstraintType();
    if (type == ctFK || type > ctCheck) throw EZDBException(30040, "Not implemented yet");
  }
  TZDBTableData::CreateConstraintDefs(ConstraintDefs);
}

void TZDBMemoryTableData::CreateTable(TZDBBaseCursor* Cursor, TZDBFieldDefs& FieldDefs,
                                      TZDBIndexDefs& IndexDefs,
                                      TZDBConstraintDefs& ConstraintDefs) {
  TZDBTableLock lock(this);
  if (FieldDefs.Count() == 0)
    throw EZDBException(10025, "Error creating table - no fields were specified");
  // Without a cursor the table keeps the name it already had.
  if (Cursor) FTableName = Cursor->FTableName;
  // The order is fixed: managers with the memory page manager as storage, then field, index and
  // constraint defs, then the record manager (it needs the field sizes), the cursor's layout, and
  // only then the indexes themselves.
  CreateManagers(FMemoryPageManager.get(), nullptr);
  CreateFieldDefs(FieldDefs);
  CreateIndexDefs(IndexDefs);
  CreateConstraintDefs(ConstraintDefs);
  CreateRecordManager();
  if (Cursor) InitCursorRecordLayout(Cursor);
  FIndexManager->CreateIndexesByIndexDefs(Cursor);
  ApplyChanges(SessionIDOf(Cursor), InTransaction(Cursor));
}

void TZDBMemoryTableData::DeleteTable(TZDBBaseCursor* Cursor, bool DesignMode) {
  TZDBTableLock lock(this);
  TZDBTableData::DeleteTable(Cursor, DesignMode);
}

void TZDBMemoryTableData::EmptyTable(TZDBBaseCursor* Cursor) {
  TZDBTableLock lock(this);
  TZDBTableData::EmptyTable(Cursor);
  // After the base empties the table, the BLOB values and records go. The changes are applied for
  // the engine session outside any transaction, whichever cursor asked.
  FBlobs.Clear();
  FRecordManager->Empty(kEngineSessionID);
  ApplyChanges(kEngineSessionID, false);
}

void TZDBMemoryTableData::OpenTable(TZDBBaseCursor* Cursor) {
  TZDBTableLock lock(this);
  // The name is taken from the cursor before the base opens the table.
  FTableName = Cursor->FTableName;
  TZDBTableData::OpenTable(Cursor);
}

void TZDBMemoryTableData::AddIndex(TZDBIndexDef& IndexDef, TZDBBaseCursor* Cursor) {
  TZDBTableLock lock(this);
  TZDBTableData::AddIndex(IndexDef, Cursor);
  ApplyChanges(SessionIDOf(Cursor), InTransaction(Cursor));
}

void TZDBMemoryTableData::DeleteIndex(int32_t IndexID, TZDBBaseCursor* Cursor) {
  TZDBTableLock lock(this);
  TZDBTableData::DeleteIndex(IndexID, Cursor);
  ApplyChanges(SessionIDOf(Cursor), InTransaction(Cursor));
}

int64_t TZDBMemoryTableData::GetBitmapSize(int32_t) { return FRecordManager->RecordCount(); }

int64_t TZDBMemoryTableData::RecordIDToBitNo(const TZDBPageItemID& RecordID) {
  // Bits are slot numbers, and BitNoToRecordID maps them back. For example, bit 7 gives record
  // identifier (7, 0).
  return RecordID.PageNo;
}

TZDBPageItemID TZDBMemoryTableData::BitNoToRecordID(int64_t BitNo) {
  return TZDBPageItemID{static_cast<int32_t>(BitNo), 0};
}

// --- BLOB ownership of records ---------------------------------------------------------------

uint32_t TZDBMemoryTableData::HandleOf(const uint8_t* RecordBuffer, int32_t FieldNo) const {
  // A NULL field reads as kNoHandle whatever bytes sit at its offset. Otherwise the handle is read
  // at the field's memory offset.
  if (IsNullFlagSet(RecordBuffer, FieldNo)) return TZDBMemoryBlobManager::kNoHandle;
  const TZDBFieldDef* f = FFieldManager->FieldDefs().GetFieldDef(FieldNo);
  return ReadBlobHandle(RecordBuffer + f->MemoryOffset());
}

bool TZDBMemoryTableData::OwnRecordBLOBs(uint8_t* RecordBuffer, const uint8_t* Stored) {
  const TZDBFieldDefs& fields = FFieldManager->FieldDefs();
  // The first pass only checks, so a false return leaves the buffer untouched. A kNoHandle in a
  // field not flagged NULL, or a handle the store does not know, refuses the whole record.
  for (int32_t i = 0; i < fields.Count(); ++i) {
    if (!fields.GetFieldDef(i)->IsBlob()) continue;
    const uint32_t h = HandleOf(RecordBuffer, i);
    if (h == TZDBMemoryBlobManager::kNoHandle) {
      if (!IsNullFlagSet(RecordBuffer, i)) return false;
      continue;
    }
    if (!FBlobs.IsValid(h)) return false;
  }
  // The second pass copies only values that are already stored, not pending, and that the record
  // did not hold before. A pending value was made for this edit, and a handle equal to Stored's is
  // the record's own value kept unchanged.
  for (int32_t i = 0; i < fields.Count(); ++i) {
    if (!fields.GetFieldDef(i)->IsBlob()) continue;
    const uint32_t h = HandleOf(RecordBuffer, i);
    if (h == TZDBMemoryBlobManager::kNoHandle || FBlobs.IsPending(h)) continue;
    if (Stored != nullptr && HandleOf(Stored, i) == h) continue;
    // Another record's value: this record gets its own copy.
    const uint32_t copy = FBlobs.Duplicate(h, 10118);
    // The buffer now names the copy, which CommitRecordBLOBs commits after the store like any
    // other handle.
    WriteBlobHandle(RecordBuffer + fields.GetFieldDef(i)->MemoryOffset(), copy);
  }
  return true;
}

void TZDBMemoryTableData::CommitRecordBLOBs(const uint8_t* RecordBuffer, const uint8_t* Stored) {
  const TZDBFieldDefs& fields = FFieldManager->FieldDefs();
  for (int32_t i = 0; i < fields.Count(); ++i) {
    if (!fields.GetFieldDef(i)->IsBlob()) continue;
    const uint32_t h = HandleOf(RecordBuffer, i);
    if (h != TZDBMemoryBlobManager::kNoHandle) FBlobs.Commit(h);
    // For an update, each field's old handle is freed when the new record names a different one. A
    // handle kept unchanged stays.
    if (Stored != nullptr) {
      const uint32_t old = HandleOf(Stored, i);
      if (old != h) FBlobs.Free(old);
    }
  }
}

void TZDBMemoryTableData::FreeRecordBLOBs(const uint8_t* RecordBuffer) {
  const TZDBFieldDefs& fields = FFieldManager->FieldDefs();
  for (int32_t i = 0; i < fields.Count(); ++i)
    if (fields.GetFieldDef(i)->IsBlob()) FBlobs.Free(HandleOf(RecordBuffer, i));
}

void TZDBMemoryTableData::CancelRecordBLOBs(uint8_t* RecordBuffer) {
  TZDBTableLock lock(this);
  const TZDBFieldDefs& fields = FFieldManager->FieldDefs();
  for (int32_t i = 0; i < fields.Count(); ++i) {
    if (!fields.GetFieldDef(i)->IsBlob()) continue;
    const uint32_t h = HandleOf(RecordBuffer, i);
    // Only pending values are freed: a stored value the buffer still names belongs to the stored
    // record and must stay. Each freed field turns NULL, so the buffer names no freed handle.
    if (h != TZDBMemoryBlobManager::kNoHandle && FBlobs.IsPending(h)) {
      FBlobs.Free(h);
      WriteBlobHandle(RecordBuffer + fields.GetFieldDef(i)->MemoryOffset(),
                      TZDBMemoryBlobManager::kNoHandle);
      SetNullFlag(RecordBuffer, i, true);
    }
  }
}

// --- Editing ---------------------------------------------------------------------------------

bool TZDBMemoryTableData::InsertRecord(TZDBBaseCursor* Cursor) {
  TZDBTableLock lock(this);
  if (!FRecordManager) throw EZDBException(10010, "Nil pointer occured");
  if (Cursor->CurrentRecordBuffer() == nullptr) throw EZDBException(10018, "Nil pointer occured");
  const int32_t session = Cursor->SessionID();
  uint8_t* record = Cursor->CurrentRecordBuffer();
  // BLOB handles are checked and made the record's own before the record is added, so a refusal
  // here adds nothing.
  if (!OwnRecordBLOBs(record, nullptr)) return false;
  TZDBPageItemID id;
  if (!FRecordManager->AddRecord(session, record, id)) return false;
  // The position is saved before the cursor moves to the new record, so a failed index insert can
  // put it back.
  const TZDBCursorPosition before = Cursor->SavePosition();
  Cursor->CurrentRecordID = id;
  Cursor->ForgetDeletedCurrentRecord();
  try {
    InsertIntoIndexes(*FIndexManager, Cursor);
  } catch (...) {
    // An index that throws undoes the add: the record is removed and the cursor restored before
    // the exception goes on.
    FRecordManager->DeleteRecord(session, id);
    Cursor->RestorePosition(before);
    throw;
  }
  // BLOB values are committed only once the record and every index hold it.
  CommitRecordBLOBs(record, nullptr);
  // The new record is current, so the cursor is at neither end and any cached index position is
  // stale.
  Cursor->FirstPosition = false;
  Cursor->LastPosition = false;
  Cursor->FIndexPositionCache.Invalidate();
  ApplyChanges(session, InTransaction(Cursor));
  return true;
}

bool TZDBMemoryTableData::DeleteRecord(TZDBBaseCursor* Cursor) {
  TZDBTableLock lock(this);
  if (!FRecordManager) throw EZDBException(10013, "Nil pointer occured");
  const int32_t session = Cursor->SessionID();
  const int32_t size = FRecordManager->RecordBufferSize();
  // The record as stored; a slot that holds none is refused before anything changes.
  ZDBMemPtr stored(ZDBMemoryManager().AllocMem(size));
  // A cursor before the first or after the last record has no current record to delete.
  if (Cursor->FirstPosition || Cursor->LastPosition || ReadCurrent(Cursor, Bytes(stored)) != grrOK)
    return false;
  const TZDBPageItemID id = Cursor->CurrentRecordID;

  // The neighbour in the cursor's own order, found without moving the cursor for good.
  TZDBCursorPosition neighbour;
  const bool have_neighbour = FindDeleteNeighbour(Cursor, id, neighbour);
  // The buffer is overwritten with the stored record, so the indexes delete the keys actually
  // stored and not edits the cursor may hold.
  std::memcpy(Cursor->CurrentRecordBuffer(), Bytes(stored), static_cast<size_t>(size));
  Cursor->FIndexPositionCache.Invalidate();

  DeleteFromIndexes(*FIndexManager, Cursor);
  TZDBPageItemID victim = id;
  if (!FRecordManager->DeleteRecord(session, victim)) {
    // When the record manager refuses, the keys go back into the indexes and the table is as
    // before.
    InsertIntoIndexes(*FIndexManager, Cursor);
    return false;
  }
  // Only now is the record gone: its BLOB values can go too.
  FreeRecordBLOBs(Bytes(stored));
  // The cursor moves only after the record is gone, to the neighbour found before the index keys
  // were removed.
  MoveToDeleteNeighbour(Cursor, have_neighbour, neighbour);
  ApplyChanges(session, InTransaction(Cursor));
  return true;
}

bool TZDBMemoryTableData::UpdateRecord(TZDBBaseCursor* Cursor) {
  TZDBTableLock lock(this);
  if (!FRecordManager) throw EZDBException(10014, "Nil pointer occured");
  if (Cursor->CurrentRecordBuffer() == nullptr) throw EZDBException(10017, "Nil pointer occured");
  const int32_t session = Cursor->SessionID();
  const int32_t size = FRecordManager->RecordBufferSize();
  ZDBMemPtr stored(ZDBMemoryManager().AllocMem(size));
  if (Cursor->FirstPosition || Cursor->LastPosition || ReadCurrent(Cursor, Bytes(stored)) != grrOK)
    return false;
  uint8_t* record = Cursor->CurrentRecordBuffer();
  // With Stored given, handles the record keeps unchanged are not copied. A refusal here happens
  // before any index or record changes.
  if (!OwnRecordBLOBs(record, Bytes(stored))) return false;
  // The indexes must drop the keys that are stored, whatever the edit buffer held.
  std::memcpy(Cursor->EditRecordBuffer(), Bytes(stored), static_cast<size_t>(size));
  Cursor->FIndexPositionCache.Invalidate();

  // Steps run in order: drop the stored keys from the indexes, write the record, add the new keys.
  // Each later step that fails undoes the ones before it.
  UpdateIndexesBefore(*FIndexManager, Cursor);
  if (!FRecordManager->UpdateRecord(session, record, Cursor->CurrentRecordID)) {
    UndoUpdateIndexesBefore(*FIndexManager, Cursor);
    return false;
  }
  try {
    UpdateIndexesAfter(*FIndexManager, Cursor);
  } catch (...) {
    // The stored bytes are written back and the old keys restored, then the exception goes on.
    FRecordManager->UpdateRecord(session, Bytes(stored), Cursor->CurrentRecordID);
    UndoUpdateIndexesBefore(*FIndexManager, Cursor);
    throw;
  }
  // Only now are the new BLOB values committed and the values the record dropped freed.
  CommitRecordBLOBs(record, Bytes(stored));
  ApplyChanges(session, InTransaction(Cursor));
  return true;
}

// --- Record numbers --------------------------------------------------------------------------

void TZDBMemoryTableData::InternalSetRecNo(TZDBBaseCursor* Cursor, int64_t RecNo) {
  TZDBTableLock lock(this);
  if (!FRecordManager) throw EZDBException(10074, "Nil pointer occured");
  // RecNo is a 1-based rank among live slots. With slots 0 and 2 live and slot 1 deleted, RecNo 2
  // gives slot 2.
  const int64_t slot = MemoryRecordManager()->SlotOfRecNo(RecNo);
  // A RecNo with no live record leaves the cursor where it was.
  if (slot < 0) return;
  Cursor->CurrentRecordID = TZDBPageItemID{static_cast<int32_t>(slot), 0};
  Cursor->FirstPosition = false;
  Cursor->LastPosition = false;
  // The chosen record's bytes are loaded into the cursor's current buffer.
  ReadCurrent(Cursor, Cursor->CurrentRecordBuffer());
}

int64_t TZDBMemoryTableData::InternalGetRecNo(TZDBBaseCursor* Cursor) {
  TZDBTableLock lock(this);
  if (!FRecordManager) throw EZDBException(10033, "Nil pointer occured");
  // The slot is the PageNo of the record identifier. A slot beyond the allocated ones gives -1.
  return MemoryRecordManager()->RecNoOfSlot(Cursor->CurrentRecordID.PageNo);
}

int64_t TZDBMemoryTableData::InternalGetRecordCount(TZDBBaseCursor*) {
  TZDBTableLock lock(this);
  if (!FRecordManager) throw EZDBException(10009, "Nil pointer occured");
  return FRecordManager->RecordCount();
}

// --- BLOB values -----------------------------------------------------------------------------

std::unique_ptr<TZDBTableBLOBStream> TZDBMemoryTableData::InternalCreateBlobStream(
    TZDBBaseCursor* Cursor, bool, int32_t FieldNo, TZDBBLOBOpenMode OpenMode) {
  TZDBTableLock lock(this);
  const TZDBFieldDef* field = FFieldManager->FieldDefs().GetFieldDef(FieldNo);
  if (field->BLOBBlockSize() == 0)
    throw EZDBException(10420, "Stream block size = 0 is not allowed");
  TZDBBLOBDescriptor descriptor;
  descriptor.BlockSize = field->BLOBBlockSize();
  descriptor.CompressionAlgorithm = field->BLOBCompressionAlgorithm();
  descriptor.CompressionMode = field->BLOBCompressionMode();
  // The value is read into a temporary stream that the BLOB stream takes over.
  auto data = std::make_unique<TZDBTemporaryStream>(true);
  const uint8_t* record = Cursor ? Cursor->CurrentRecordBuffer() : nullptr;
  // bomWrite starts empty because the stream will replace the value. A missing buffer and a NULL
  // field also start empty.
  const bool empty = OpenMode == bomWrite || record == nullptr || IsNullFlagSet(record, FieldNo);
  if (!empty) {
    const uint32_t h = ReadBlobHandle(record + field->MemoryOffset());
    const uint8_t* block = FBlobs.Block(h, 10112);
    const int64_t block_size = FBlobs.BlockSize(h, 10112);
    // A block shorter than its header cannot hold the block count and size, so it is treated as a
    // missing value.
    if (block_size < TZDBMemoryBlobManager::kBlockHeaderSize)
      throw EZDBException(10112, "Nil pointer occured");
    // Block layout: a little-endian int32 block count at offset 0, an int64 uncompressed size at
    // offset 4, then the compressed chain from kBlockHeaderSize. A block of kBlockHeaderSize + 300
    // bytes holds a 300-byte chain.
    descriptor.NumBlocks = LoadLE<int32_t>(block);
    descriptor.UncompressedSize = LoadLE<int64_t>(block + 4);
    const int64_t chain = block_size - TZDBMemoryBlobManager::kBlockHeaderSize;
    if (data->Write(block + TZDBMemoryBlobManager::kBlockHeaderSize, chain) != chain)
      throw EZDBException(10117,
                          "Cannot read from stream. Position = %d, Stream size = %d, Block size "
                          "= %d, Bytes Read = %d",
                          {int64_t{0}, chain, chain, int64_t{0}});
    // Rewound so the BLOB stream reads the chain from its start.
    data->SetPosition(0);
  }
  return std::make_unique<TZDBTableBLOBStream>(std::move(data), descriptor, empty, Cursor, OpenMode,
                                               FieldNo);
}

void TZDBMemoryTableData::WriteBLOBFieldToRecordBuffer(TZDBBaseCursor* Cursor, int32_t FieldNo,
                                                       TZDBTableBLOBStream& BLOBStream) {
  TZDBTableLock lock(this);
  // An unmodified stream leaves the record and its handle alone.
  if (!BLOBStream.Modified()) return;
  const TZDBFieldDef* field = FFieldManager->FieldDefs().GetFieldDef(FieldNo);
  uint8_t* record = Cursor->CurrentRecordBuffer();
  uint8_t* slot = record + field->MemoryOffset();
  const uint32_t old = HandleOf(record, FieldNo);
  TZDBCompressedBLOBStream& compressed = BLOBStream.Compressed();
  uint32_t fresh = TZDBMemoryBlobManager::kNoHandle;
  // An empty value allocates nothing, and the field becomes NULL below.
  if (compressed.Size() > 0) {
    const int64_t chain = compressed.CompressedSize();
    // The new block is filled before the record's handle changes. A short read frees it and leaves
    // the record as it was.
    fresh = FBlobs.Allocate(TZDBMemoryBlobManager::kBlockHeaderSize + chain);
    uint8_t* block = FBlobs.Block(fresh, 10117);
    StoreLE<int32_t>(block, static_cast<int32_t>(compressed.NumBlocks()));
    StoreLE<int64_t>(block + 4, compressed.Size());
    TZDBStream& data = BLOBStream.Data();
    data.SetPosition(0);
    const int64_t got = data.Read(block + TZDBMemoryBlobManager::kBlockHeaderSize, chain);
    if (got != chain) {
      FBlobs.Free(fresh);
      throw EZDBException(10117,
                          "Cannot read from stream. Position = %d, Stream size = %d, Block size "
                          "= %d, Bytes Read = %d",
                          {int64_t{0}, data.Size(), chain, got});
    }
  }
  // A value made earlier in this edit is nobody else's: it goes now. The stored record's value
  // stays until the update is stored (or the edit is cancelled).
  if (old != TZDBMemoryBlobManager::kNoHandle && FBlobs.IsPending(old)) FBlobs.Free(old);
  WriteBlobHandle(slot, fresh);
  SetNullFlag(record, FieldNo, fresh == TZDBMemoryBlobManager::kNoHandle);
  // Cleared so writing the same stream again does nothing.
  BLOBStream.SetModified(false);
}

void TZDBMemoryTableData::ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo) {
  TZDBTableLock lock(this);
  const TZDBFieldDef* field = FFieldManager->FieldDefs().GetFieldDef(FieldNo);
  // Non-BLOB fields and fields already NULL are left alone.
  if (!field->IsBlob() || IsNullFlagSet(RecordBuffer, FieldNo)) return;
  const uint32_t h = ReadBlobHandle(RecordBuffer + field->MemoryOffset());
  if (!FBlobs.IsValid(h)) throw EZDBException(10118, "Nil pointer occured");
  // A stored value is not freed here. It stays with the stored record until the update's
  // CommitRecordBLOBs drops it, because the new handle is kNoHandle.
  if (FBlobs.IsPending(h)) FBlobs.Free(h);
  WriteBlobHandle(RecordBuffer + field->MemoryOffset(), TZDBMemoryBlobManager::kNoHandle);
  SetNullFlag(RecordBuffer, FieldNo, true);
}

void TZDBMemoryTableData::GetDirectBlobData(TZDBBaseCursor*, int32_t FieldNo,
                                            const uint8_t* RecordBuffer,
                                            TZDBPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                            ZDBMemPtr& pBlobData) {
  TZDBTableLock lock(this);
  // Outputs are reset first, so a NULL field returns an empty descriptor and no data.
  BLOBDescriptor = TZDBPartialTemporaryBLOBDescriptor{};
  pBlobData.reset();
  if (IsNullFlagSet(RecordBuffer, FieldNo)) return;
  const TZDBFieldDef* field = FFieldManager->FieldDefs().GetFieldDef(FieldNo);
  const uint32_t h = ReadBlobHandle(RecordBuffer + field->MemoryOffset());
  const uint8_t* block = FBlobs.Block(h, 10511);
  // The compressed size is the block size less its header.
  const int64_t chain = FBlobs.BlockSize(h, 10511) - TZDBMemoryBlobManager::kBlockHeaderSize;
  BLOBDescriptor.NumBlocks = LoadLE<int32_t>(block);
  BLOBDescriptor.UncompressedSize = LoadLE<int64_t>(block + 4);
  BLOBDescriptor.CompressedSize = chain;
  // An empty chain gets no copy buffer.
  if (chain > 0) {
    pBlobData.reset(ZDBMemoryManager().GetMem(chain));
    std::memcpy(pBlobData.get(), block + TZDBMemoryBlobManager::kBlockHeaderSize,
                static_cast<size_t>(chain));
  }
}

void TZDBMemoryTableData::SetDirectBlobData(TZDBBaseCursor*, int32_t FieldNo, uint8_t* RecordBuffer,
                                            const TZDBPartialTemporaryBLOBDescriptor& Descriptor,
                                            const uint8_t* pBlobData) {
  TZDBTableLock lock(this);
  const TZDBFieldDef* field = FFieldManager->FieldDefs().GetFieldDef(FieldNo);
  uint8_t* slot = RecordBuffer + field->MemoryOffset();
  const uint32_t old = HandleOf(RecordBuffer, FieldNo);
  uint32_t fresh = TZDBMemoryBlobManager::kNoHandle;
  // The chain is copied into a new block with the same header layout that
  // WriteBLOBFieldToRecordBuffer writes.
  if (Descriptor.CompressedSize > 0) {
    fresh = FBlobs.Allocate(TZDBMemoryBlobManager::kBlockHeaderSize + Descriptor.CompressedSize);
    uint8_t* block = FBlobs.Block(fresh, 10511);
    StoreLE<int32_t>(block, Descriptor.NumBlocks);
    StoreLE<int64_t>(block + 4, Descriptor.UncompressedSize);
    std::memcpy(block + TZDBMemoryBlobManager::kBlockHeaderSize, pBlobData,
                static_cast<size_t>(Descriptor.CompressedSize));
  }
  // As in WriteBLOBFieldToRecordBuffer, only a value pending for this edit is freed. The stored
  // record's value waits for the update.
  if (old != TZDBMemoryBlobManager::kNoHandle && FBlobs.IsPending(old)) FBlobs.Free(old);
  WriteBlobHandle(slot, fresh);
  SetNullFlag(RecordBuffer, FieldNo, fresh == TZDBMemoryBlobManager::kNoHandle);
}

}  // namespace veltra
