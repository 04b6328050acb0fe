// TZDBMemoryTableData: an in-memory table of the "MEMORY" database. Records live in a
// TZDBMemoryRecordManager, index pages in its own TZDBMemoryPageManager (owned), BLOB values in
// a TZDBMemoryBlobManager (owned) as compressed chains referred to by 32-bit handles in the
// records. Edits check first and change nothing when they fail: index changes are undone when
// the record step fails, and BLOB blocks are freed only once the record no longer needs them.
// Owned by its database data; every operation runs under the database lock.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/storage/memory_page_manager.h"
#include "engine/tables/memory_blob_manager.h"
#include "engine/tables/memory_record_manager.h"
#include "engine/tables/table_blob_stream.h"
#include "engine/tables/table_data.h"

namespace veltra {

class TZDBMemoryTableData : public TZDBTableData {
 public:
  TZDBMemoryTableData(TZDBDatabaseData* aDatabaseData, int32_t AllocRecordsBy,
                      uint16_t PageSize = TZDBMemoryPageManager::kDefaultPageSize);
  // Frees the records, BLOB values, indexes and index pages.
  ~TZDBMemoryTableData() override;

  void CreateRecordManager() override;
  // 30040 for a foreign key or an unknown constraint type.
  void CreateConstraintDefs(TZDBConstraintDefs& ConstraintDefs) override;
  // 10025 without fields.
  void CreateTable(TZDBBaseCursor* Cursor, TZDBFieldDefs& FieldDefs, TZDBIndexDefs& IndexDefs,
                   TZDBConstraintDefs& ConstraintDefs) override;
  // The check of the base; the database frees the object afterwards (DropTable).
  void DeleteTable(TZDBBaseCursor* Cursor, bool DesignMode) override;
  void EmptyTable(TZDBBaseCursor* Cursor) override;
  void OpenTable(TZDBBaseCursor* Cursor) override;
  void AddIndex(TZDBIndexDef& IndexDef, TZDBBaseCursor* Cursor) override;
  void DeleteIndex(int32_t IndexID, TZDBBaseCursor* Cursor) override;

  int64_t GetBitmapSize(int32_t SessionID) override;
  int64_t RecordIDToBitNo(const TZDBPageItemID& RecordID) override;
  TZDBPageItemID BitNoToRecordID(int64_t BitNo) override;

  // Stores the cursor's current record buffer; its identifier goes to the cursor.
  bool InsertRecord(TZDBBaseCursor* Cursor) override;
  // Deletes the cursor's current record and moves the cursor to its neighbour in the
  // cursor's order (the next record, else the prior one, else the first position).
  bool DeleteRecord(TZDBBaseCursor* Cursor) override;
  // Stores the cursor's current record buffer over its current record.
  bool UpdateRecord(TZDBBaseCursor* Cursor) override;
  void InternalSetRecNo(TZDBBaseCursor* Cursor, int64_t RecNo) override;
  int64_t InternalGetRecNo(TZDBBaseCursor* Cursor) override;
  int64_t InternalGetRecordCount(TZDBBaseCursor* Cursor) override;

  // --- BLOB values --------------------------------------------------------------------------
  // A stream over the field's value (empty for bomWrite, without a current record buffer, or
  // when the field is NULL). 10420 for a block size of 0, 10112 for a missing value.
  std::unique_ptr<TZDBTableBLOBStream> InternalCreateBlobStream(TZDBBaseCursor* Cursor,
                                                                bool ToInsert, int32_t FieldNo,
                                                                TZDBBLOBOpenMode OpenMode) override;
  // Stores a modified stream's value in the cursor's current record buffer (an empty stream
  // makes the field NULL). The value the stored record holds stays until the record is
  // updated; a value of the same edit written before is freed.
  void WriteBLOBFieldToRecordBuffer(TZDBBaseCursor* Cursor, int32_t FieldNo,
                                    TZDBTableBLOBStream& BLOBStream) override;
  // Sets the field NULL, freeing a value made for the edit (10118 for a missing value).
  void ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo) override;
  // Frees every value made for an edit of RecordBuffer that was not stored (a cancelled edit).
  void CancelRecordBLOBs(uint8_t* RecordBuffer);
  // The field's compressed chain: its descriptor and a copy of the bytes (none when NULL).
  void GetDirectBlobData(TZDBBaseCursor* Cursor, int32_t FieldNo, const uint8_t* RecordBuffer,
                         TZDBPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                         ZDBMemPtr& pBlobData) override;
  // Puts a compressed chain into the field of RecordBuffer (CompressedSize 0: NULL).
  void SetDirectBlobData(TZDBBaseCursor* Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                         const TZDBPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                         const uint8_t* pBlobData) override;

  TZDBMemoryRecordManager* MemoryRecordManager() const;
  TZDBMemoryPageManager& MemoryPageManager() { return *FMemoryPageManager; }
  TZDBMemoryBlobManager& BlobManager() { return FBlobs; }
  int32_t AllocRecordsBy() const { return FAllocRecordsBy; }

 private:
  bool InTransaction(const TZDBBaseCursor* Cursor) const;
  // Makes every BLOB handle of a record about to be stored its own: a value another stored
  // record holds is copied (a copied record must not share it). False for a handle that names
  // no value. `Stored` is the record as stored now (nil for an insert).
  bool OwnRecordBLOBs(uint8_t* RecordBuffer, const uint8_t* Stored);
  // After a successful store: the record's values are no longer pending, and values of the
  // old record it no longer holds are freed.
  void CommitRecordBLOBs(const uint8_t* RecordBuffer, const uint8_t* Stored);
  void FreeRecordBLOBs(const uint8_t* RecordBuffer);
  uint32_t HandleOf(const uint8_t* RecordBuffer, int32_t FieldNo) const;
  void FreeAll();

  int32_t FAllocRecordsBy;
  std::unique_ptr<TZDBMemoryPageManager> FMemoryPageManager;
  TZDBMemoryBlobManager FBlobs;
};

}  // namespace veltra
