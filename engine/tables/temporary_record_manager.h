// TZDBTemporaryRecordManager: the records of a temporary table, append-only and numbered in
// insertion order from 0 (a 48-bit number kept in the 6 bytes of the record identifier). The
// first records stay in a memory cache bounded by a tenth of the engine's free memory at
// creation and by the work-memory bound (engine/core/work_memory.h); later ones go to an
// anonymous temporary file (through the OS layer), written and read back in chunks of at
// least 64 KB of records. Records are never changed or deleted. A temporary table may hold
// rows of an encrypted database (a query's result), and nothing tells it which: the file is
// always enciphered under a scratch key held in memory only (TZDBScratchCipher), so it holds
// noise for anyone who reads it. Owned by its table data; every call is made under the
// database lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/file_stream.h"
#include "engine/core/memory_manager.h"
#include "engine/tables/base_record_manager.h"
#include "platform/os/env.h"

namespace veltra {

class TZDBScratchCipher;

// The record number a temporary record identifier holds, and back.
int64_t TemporaryRecordNo(const TZDBPageItemID& RecordID);
TZDBPageItemID TemporaryRecordID(int64_t RecordNo);

class TZDBTemporaryRecordManager : public TZDBBaseRecordManager {
 public:
  // A record size of 0 raises 10124 "Invalid record size = 0".
  TZDBTemporaryRecordManager(int32_t RecordBufferSize, int32_t RecordsPerPage,
                             int32_t AllocRecordsBy, bool DisableTempFiles,
                             Env* env = Env::Default());
  ~TZDBTemporaryRecordManager() override;

  bool Empty(int32_t SessionID) override;
  // Raises when the record cannot be added: 20711 past 2^48 - 1 records, 20712 when the cache
  // is full and no file may be used, or the error of the memory or the file (with its cause).
  bool AddRecord(int32_t SessionID, const uint8_t* RecordBuffer, TZDBPageItemID& RecordID) override;
  // Records are never changed or deleted: both answer false.
  bool UpdateRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                    TZDBPageItemID RecordID) override;
  bool DeleteRecord(int32_t SessionID, TZDBPageItemID& RecordID) override;
  void GetRecordBuffer(int32_t SessionID, TZDBNavigationInfo& NavigationInfo) override;
  int32_t CompareRecordID(const TZDBPageItemID& RecordID1,
                          const TZDBPageItemID& RecordID2) override;
  // Exact: the record number + 1, or -1 for no such record.
  int64_t GetApproximateRecNo(int32_t SessionID, const TZDBPageItemID& RecordID) override;

  // Reads record n into Buffer (10127, 10129, 10130 on failure).
  void ReadRecord(int64_t RecordNo, uint8_t* Buffer);

  int64_t MaxCachedRecordCount() const { return FMaxCachedRecordCount; }
  int64_t CachedRecordCount() const { return FCachedRecordCount; }
  // True once records went to the overflow file.
  bool HasFile() const { return FTempPageFile != nullptr; }

 private:
  void FlushTempPage();
  void CreateFile();

  static constexpr int64_t kFileChunk = int64_t{64} << 10;

  int32_t FRecordsPerPage;
  int32_t FPageRecords = 1;  // records written to the file at a time
  int64_t FPageSize;
  int64_t FCachedRecordCount = 0;
  ZDBMemPtr FCache;
  int64_t FAllocatedRecordCount = 0;
  ZDBMemPtr FTempPage;
  int32_t FTempPageRecordCount = 0;
  std::unique_ptr<TZDBFileStream> FTempPageFile;
  std::unique_ptr<TZDBScratchCipher> FCipher;
  uint64_t FFileNonce = 0;  // one per file, so that no key stream is used twice
  int64_t FMaxCachedRecordCount = 0;
  // The file bytes last read, deciphered: FWindowBytes of them from offset FWindowStart.
  std::vector<uint8_t> FWindow;
  int64_t FWindowStart = 0;
  int64_t FWindowBytes = 0;
  int32_t FAllocRecordsBy;
  bool FDisableTempFiles;
  Env* LEnv;
};

// Opens an anonymous temporary file as a stream (10104 "Cannot create file. FileName = %s"
// when the system refuses).
std::unique_ptr<TZDBFileStream> OpenTemporaryFileStream(Env* env);

}  // namespace veltra
