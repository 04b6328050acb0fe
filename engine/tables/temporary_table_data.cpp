/*
 * Builds temporary tables on the shared table machinery, using its own page, record and BLOB
 * stores. CreateTable wires a TZDBTemporaryPageManager and a TZDBTemporaryRecordManager sized from
 * the field definitions. Records are only appended, so deletes and updates answer false, and
 * record numbers, bitmap bits and record identifiers are one number. A BLOB field's slot in the
 * record holds a position in FBLOBFile, or -1 with the null flag set. Each public entry takes the
 * table lock.
 */
#include "engine/tables/temporary_table_data.h"

#include <algorithm>
#include <cstring>

#include "engine/core/zdb_exception.h"
#include "engine/tables/base_cursor.h"
#include "engine/tables/database_data.h"
#include "engine/tables/field_manager.h"
#include "engine/tables/index_changes.h"
#include "engine/tables/index_manager.h"
#include "engine/tables/record_layout.h"

namespace veltra {

namespace {

// Calls without a cursor run as the engine session.
int32_t SessionIDOf(const TZDBBaseCursor* Cursor) {
  return Cursor ? Cursor->SessionID() : kEngineSessionID;
}

// The slot value stored for a null or empty BLOB.
constexpr int64_t kNoPosition = -1;

}  // namespace

TZDBTemporaryTableData::TZDBTemporaryTableData(TZDBDatabaseData* aDatabaseData,
                                               int32_t RecordsPerPage, int32_t AllocRecordsBy,
                                               Env* env)
    : TZDBTableData(aDatabaseData),
      FRecordsPerPage(RecordsPerPage),
      FAllocRecordsBy(AllocRecordsBy),
      LEnv(env) {}

TZDBTemporaryTableData::~TZDBTemporaryTableData() {
  // The index objects use the page manager while they close: close them first.
  FIndexManager.reset();
  FRecordManager.reset();
}

TZDBTemporaryRecordManager* TZDBTemporaryTableData::TemporaryRecordManager() const {
  // FRecordManager is created by CreateRecordManager as a TZDBTemporaryRecordManager, which makes
  // this cast hold.
  return static_cast<TZDBTemporaryRecordManager*>(FRecordManager.get());
}

bool TZDBTemporaryTableData::InTransaction(const TZDBBaseCursor* Cursor) const {
  return Cursor && Cursor->Session() ? Cursor->Session()->InTransaction() : false;
}

bool TZDBTemporaryTableData::HasBlobFields() const {
  const TZDBFieldDefs& fields = FFieldManager->FieldDefs();
  for (int32_t i = 0; i < fields.Count(); ++i)
    if (fields.GetFieldDef(i)->IsBlob()) return true;
  return false;
}

// Replacing the store drops every stored value; a table without BLOB fields gets no store, and its
// BLOB calls then raise "Nil pointer occured".
void TZDBTemporaryTableData::NewBlobStore() {
  FBLOBFile.reset();
  if (HasBlobFields())
    FBLOBFile = std::make_unique<TZDBTemporaryBlobStore>(FDisableTempFiles, LEnv);
}

// The record size comes from the in-memory record layout of the field definitions, so the field
// definitions must exist first.
void TZDBTemporaryTableData::CreateRecordManager() {
  FRecordManager = std::make_unique<TZDBTemporaryRecordManager>(
      FFieldManager->FieldDefs().GetMemoryRecordBufferSize(), FRecordsPerPage, FAllocRecordsBy,
      FDisableTempFiles, LEnv);
}

void TZDBTemporaryTableData::CreateTable(TZDBBaseCursor* Cursor, TZDBFieldDefs& FieldDefs,
                                         TZDBIndexDefs& IndexDefs,
                                         TZDBConstraintDefs& ConstraintDefs) {
  TZDBTableLock lock(this);
  if (FieldDefs.Count() == 0)
    throw EZDBException(10132, "Error creating table - no fields were specified");
  if (Cursor) FTableName = Cursor->FTableName;
  // The order matters: the page manager must exist before CreateManagers receives it, the record
  // manager and BLOB store need the field definitions, and indexes are built last on the finished
  // definitions.
  FTemporaryPages = std::make_unique<TZDBTemporaryPageManager>(FDisableTempFiles, LEnv);
  CreateManagers(FTemporaryPages.get(), nullptr);
  CreateFieldDefs(FieldDefs);
  CreateIndexDefs(IndexDefs);
  CreateConstraintDefs(ConstraintDefs);
  CreateRecordManager();
  if (Cursor) InitCursorRecordLayout(Cursor);
  NewBlobStore();
  FIndexManager->CreateIndexesByIndexDefs(Cursor);
  ApplyChanges(SessionIDOf(Cursor), InTransaction(Cursor));
}

void TZDBTemporaryTableData::DeleteTable(TZDBBaseCursor* Cursor, bool DesignMode) {
  TZDBTableLock lock(this);
  TZDBTableData::DeleteTable(Cursor, DesignMode);
}

void TZDBTemporaryTableData::EmptyTable(TZDBBaseCursor* Cursor) {
  TZDBTableLock lock(this);
  // The BLOB store is replaced before the records go, so no record keeps a position into the new
  // store.
  NewBlobStore();
  TZDBTableData::EmptyTable(Cursor);
  FRecordManager->Empty(kEngineSessionID);
  ApplyChanges(kEngineSessionID, false);
}

void TZDBTemporaryTableData::OpenTable(TZDBBaseCursor* Cursor) {
  TZDBTableLock lock(this);
  FTableName = Cursor->FTableName;
  TZDBTableData::OpenTable(Cursor);
}

void TZDBTemporaryTableData::AddIndex(TZDBIndexDef& IndexDef, TZDBBaseCursor* Cursor) {
  TZDBTableLock lock(this);
  TZDBTableData::AddIndex(IndexDef, Cursor);
  ApplyChanges(SessionIDOf(Cursor), InTransaction(Cursor));
}

void TZDBTemporaryTableData::DeleteIndex(int32_t IndexID, TZDBBaseCursor* Cursor) {
  TZDBTableLock lock(this);
  TZDBTableData::DeleteIndex(IndexID, Cursor);
  ApplyChanges(SessionIDOf(Cursor), InTransaction(Cursor));
}

// Record numbers run from 0 without gaps, so one bit per record suffices, and record 7 maps to bit
// 7.
int64_t TZDBTemporaryTableData::GetBitmapSize(int32_t) { return FRecordManager->RecordCount(); }

int64_t TZDBTemporaryTableData::RecordIDToBitNo(const TZDBPageItemID& RecordID) {
  return TemporaryRecordNo(RecordID);
}

TZDBPageItemID TZDBTemporaryTableData::BitNoToRecordID(int64_t BitNo) {
  return TemporaryRecordID(BitNo);
}

bool TZDBTemporaryTableData::InsertRecord(TZDBBaseCursor* Cursor) {
  TZDBTableLock lock(this);
  if (!FRecordManager) throw EZDBException(10134, "Nil pointer occured");
  if (Cursor->CurrentRecordBuffer() == nullptr) throw EZDBException(10135, "Nil pointer occured");
  const int32_t session = Cursor->SessionID();
  TZDBPageItemID id;
  // AddRecord assigns the identifier, the next record number, and signals failure by raising.
  if (!FRecordManager->AddRecord(session, Cursor->CurrentRecordBuffer(), id)) return false;
  Cursor->CurrentRecordID = id;
  // An appended record cannot be taken back: an index that refuses it is an error.
  InsertIntoIndexes(*FIndexManager, Cursor);
  Cursor->FirstPosition = false;
  Cursor->LastPosition = false;
  // The cursor now stands on the new record, so any index position it had cached no longer
  // applies.
  Cursor->FIndexPositionCache.Invalidate();
  ApplyChanges(session, InTransaction(Cursor));
  return true;
}

bool TZDBTemporaryTableData::DeleteRecord(TZDBBaseCursor*) { return false; }

bool TZDBTemporaryTableData::UpdateRecord(TZDBBaseCursor*) { return false; }

void TZDBTemporaryTableData::InternalSetRecNo(TZDBBaseCursor* Cursor, int64_t RecNo) {
  TZDBTableLock lock(this);
  if (!FRecordManager) throw EZDBException(10136, "Nil pointer occured");
  if (FRecordManager->RecordCount() == 0) return;
  // RecNo is 1-based and clamped: with 5 records, RecNo 0 gives record 0 and RecNo 9 gives record
  // 4; an empty table leaves the cursor untouched.
  const int64_t n = RecNo <= 1 ? 0 : std::min(RecNo, FRecordManager->RecordCount()) - 1;
  Cursor->CurrentRecordID = TemporaryRecordID(n);
  Cursor->FirstPosition = false;
  Cursor->LastPosition = false;
  ReadCurrent(Cursor, Cursor->CurrentRecordBuffer());
}

int64_t TZDBTemporaryTableData::InternalGetRecNo(TZDBBaseCursor* Cursor) {
  TZDBTableLock lock(this);
  if (!FRecordManager) throw EZDBException(10137, "Nil pointer occured");
  // The 1-based number of the cursor's record identifier, with no check against the record count.
  return TemporaryRecordNo(Cursor->CurrentRecordID) + 1;
}

int64_t TZDBTemporaryTableData::InternalGetRecordCount(TZDBBaseCursor*) {
  TZDBTableLock lock(this);
  if (!FRecordManager) throw EZDBException(10133, "Nil pointer occured");
  return FRecordManager->RecordCount();
}

// --- BLOB values -----------------------------------------------------------------------------

std::unique_ptr<TZDBTableBLOBStream> TZDBTemporaryTableData::InternalCreateBlobStream(
    TZDBBaseCursor* Cursor, bool ToInsert, int32_t FieldNo, TZDBBLOBOpenMode OpenMode) {
  TZDBTableLock lock(this);
  if (!FBLOBFile) throw EZDBException(10140, "Nil pointer occured");
  const TZDBFieldDef* field = FFieldManager->FieldDefs().GetFieldDef(FieldNo);
  TZDBBLOBDescriptor descriptor;
  descriptor.BlockSize = field->BLOBBlockSize();
  descriptor.CompressionAlgorithm = field->BLOBCompressionAlgorithm();
  descriptor.CompressionMode = field->BLOBCompressionMode();
  auto data = std::make_unique<TZDBTemporaryStream>(FDisableTempFiles, LEnv);
  const uint8_t* record = Cursor ? Cursor->CurrentRecordBuffer() : nullptr;
  // Inserting, write mode, a missing record buffer or a null field all start from an empty value,
  // and nothing is read from the store.
  const bool empty =
      ToInsert || OpenMode == bomWrite || record == nullptr || IsNullFlagSet(record, FieldNo);
  if (!empty) {
    // The stored value is copied into a fresh temporary stream, so writes to the BLOB stream never
    // touch the store; a failed seek raises 10141 and a failed read raises 10142.
    const int64_t position = ReadBlobPosition(record + field->MemoryOffset());
    const TZDBPartialTemporaryBLOBDescriptor d = FBLOBFile->ReadDescriptor(position, 10141, 10142);
    FBLOBFile->ReadChain(position, d, *data, 10142);
    descriptor.NumBlocks = d.NumBlocks;
    descriptor.UncompressedSize = d.UncompressedSize;
  }
  return std::make_unique<TZDBTableBLOBStream>(std::move(data), descriptor, empty, Cursor, OpenMode,
                                               FieldNo);
}

void TZDBTemporaryTableData::WriteBLOBFieldToRecordBuffer(TZDBBaseCursor* Cursor, int32_t FieldNo,
                                                          TZDBTableBLOBStream& BLOBStream) {
  TZDBTableLock lock(this);
  if (!BLOBStream.Modified()) return;
  if (!FBLOBFile) throw EZDBException(10144, "Nil pointer occured");
  const TZDBFieldDef* field = FFieldManager->FieldDefs().GetFieldDef(FieldNo);
  uint8_t* record = Cursor->CurrentRecordBuffer();
  TZDBCompressedBLOBStream& compressed = BLOBStream.Compressed();
  // An empty value is stored as null with position -1 rather than appended.
  if (compressed.Size() == 0) {
    WriteBlobPosition(record + field->MemoryOffset(), kNoPosition);
    SetNullFlag(record, FieldNo, true);
  } else {
    TZDBPartialTemporaryBLOBDescriptor d;
    d.NumBlocks = static_cast<int32_t>(compressed.NumBlocks());
    d.UncompressedSize = compressed.Size();
    d.CompressedSize = compressed.CompressedSize();
    // Each save appends a new copy and repoints the slot; the copy the slot held before is not
    // removed.
    const int64_t position = FBLOBFile->Append(d, BLOBStream.Data());
    WriteBlobPosition(record + field->MemoryOffset(), position);
    SetNullFlag(record, FieldNo, false);
  }
  BLOBStream.SetModified(false);
}

void TZDBTemporaryTableData::GetDirectBlobData(TZDBBaseCursor*, int32_t FieldNo,
                                               const uint8_t* RecordBuffer,
                                               TZDBPartialTemporaryBLOBDescriptor& Descriptor,
                                               ZDBMemPtr& pBlobData) {
  TZDBTableLock lock(this);
  // Outputs are cleared first, so a null field answers an empty descriptor and no data; the null
  // check comes before the store check, so null fields work without a store.
  Descriptor = TZDBPartialTemporaryBLOBDescriptor{};
  pBlobData.reset();
  if (IsNullFlagSet(RecordBuffer, FieldNo)) return;
  if (!FBLOBFile) throw EZDBException(10509, "Nil pointer occured");
  const TZDBFieldDef* field = FFieldManager->FieldDefs().GetFieldDef(FieldNo);
  const int64_t position = ReadBlobPosition(RecordBuffer + field->MemoryOffset());
  Descriptor = FBLOBFile->ReadDescriptor(position, 10509, 10510);
  pBlobData = FBLOBFile->ReadChain(position, Descriptor, 10510);
}

void TZDBTemporaryTableData::SetDirectBlobData(TZDBBaseCursor*, int32_t FieldNo,
                                               uint8_t* RecordBuffer,
                                               const TZDBPartialTemporaryBLOBDescriptor& Descriptor,
                                               const uint8_t* pBlobData) {
  TZDBTableLock lock(this);
  if (!FBLOBFile) throw EZDBException(10506, "Nil pointer occured");
  const TZDBFieldDef* field = FFieldManager->FieldDefs().GetFieldDef(FieldNo);
  // An uncompressed size of 0 stores null with position -1, and nothing is appended.
  if (Descriptor.UncompressedSize == 0) {
    WriteBlobPosition(RecordBuffer + field->MemoryOffset(), kNoPosition);
    SetNullFlag(RecordBuffer, FieldNo, true);
    return;
  }
  // Append copies the descriptor's CompressedSize bytes from pBlobData.
  const int64_t position = FBLOBFile->Append(Descriptor, pBlobData);
  WriteBlobPosition(RecordBuffer + field->MemoryOffset(), position);
  SetNullFlag(RecordBuffer, FieldNo, false);
}

}  // namespace veltra
