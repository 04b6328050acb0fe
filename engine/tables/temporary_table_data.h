// TZDBTemporaryTableData: a table of the temporary database "TEMP", filled by appending and
// then read. Records live in a TZDBTemporaryRecordManager (memory, then an overflow file),
// index pages in a TZDBTemporaryPageManager (owned, likewise), BLOB values in a
// TZDBTemporaryBlobStore (owned; none without BLOB fields). Records are never changed or
// deleted (UpdateRecord and DeleteRecord answer false). Owned by its database data; every
// operation runs under the database lock.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/tables/table_blob_stream.h"
#include "engine/tables/table_data.h"
#include "engine/tables/temporary_blob_store.h"
#include "engine/tables/temporary_page_manager.h"
#include "engine/tables/temporary_record_manager.h"
#include "platform/os/env.h"

namespace veltra {

class TZDBTemporaryTableData : public TZDBTableData {
 public:
  TZDBTemporaryTableData(TZDBDatabaseData* aDatabaseData, int32_t RecordsPerPage,
                         int32_t AllocRecordsBy, Env* env = Env::Default());
  ~TZDBTemporaryTableData() override;

  void CreateRecordManager() override;
  // 10132 without fields. The table takes DisableTempFiles from the cursor's table
  // (SetDisableTempFiles before CreateTable).
  void CreateTable(TZDBBaseCursor* Cursor, TZDBFieldDefs& FieldDefs, TZDBIndexDefs& IndexDefs,
                   TZDBConstraintDefs& ConstraintDefs) override;
  void DeleteTable(TZDBBaseCursor* Cursor, bool DesignMode) override;
  void EmptyTable(TZDBBaseCursor* Cursor) override;
  void OpenTable(TZDBBaseCursor* Cursor) override;
  void AddIndex(TZDBIndexDef& IndexDef, TZDBBaseCursor* Cursor) override;
  void DeleteIndex(int32_t IndexID, TZDBBaseCursor* Cursor) override;

  int64_t GetBitmapSize(int32_t SessionID) override;
  int64_t RecordIDToBitNo(const TZDBPageItemID& RecordID) override;
  TZDBPageItemID BitNoToRecordID(int64_t BitNo) override;

  bool InsertRecord(TZDBBaseCursor* Cursor) override;
  // Temporary records are never changed or deleted.
  bool DeleteRecord(TZDBBaseCursor* Cursor) override;
  bool UpdateRecord(TZDBBaseCursor* Cursor) override;
  // Record RecNo - 1; record 0 for RecNo <= 1.
  void InternalSetRecNo(TZDBBaseCursor* Cursor, int64_t RecNo) override;
  int64_t InternalGetRecNo(TZDBBaseCursor* Cursor) override;
  int64_t InternalGetRecordCount(TZDBBaseCursor* Cursor) override;

  // --- BLOB values (10140, 10144, 10506 without a BLOB store) --------------------------------
  std::unique_ptr<TZDBTableBLOBStream> InternalCreateBlobStream(TZDBBaseCursor* Cursor,
                                                                bool ToInsert, int32_t FieldNo,
                                                                TZDBBLOBOpenMode OpenMode) override;
  void WriteBLOBFieldToRecordBuffer(TZDBBaseCursor* Cursor, int32_t FieldNo,
                                    TZDBTableBLOBStream& BLOBStream) override;
  void GetDirectBlobData(TZDBBaseCursor* Cursor, int32_t FieldNo, const uint8_t* RecordBuffer,
                         TZDBPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                         ZDBMemPtr& pBlobData) override;
  void SetDirectBlobData(TZDBBaseCursor* Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                         const TZDBPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                         const uint8_t* pBlobData) override;

  TZDBTemporaryRecordManager* TemporaryRecordManager() const;
  TZDBTemporaryPageManager* TemporaryPageManager() const { return FTemporaryPages.get(); }
  TZDBTemporaryBlobStore* BlobStore() const { return FBLOBFile.get(); }

 private:
  bool InTransaction(const TZDBBaseCursor* Cursor) const;
  bool HasBlobFields() const;
  void NewBlobStore();

  std::unique_ptr<TZDBTemporaryBlobStore> FBLOBFile;
  int32_t FRecordsPerPage;
  int32_t FAllocRecordsBy;
  std::unique_ptr<TZDBTemporaryPageManager> FTemporaryPages;
  Env* LEnv;
};

}  // namespace veltra
