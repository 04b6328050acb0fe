/*
 * Keeps a temporary table's records append-only. A new record goes into the memory cache while the
 * cache can grow, and after that into a page buffer that FlushTempPage enciphers and writes to the
 * overflow file at the record's offset. Record numbers double as record identifiers through
 * TemporaryRecordNo and TemporaryRecordID, so navigation and record numbers are plain arithmetic.
 * ReadRecord serves numbers below FCachedRecordCount from the cache, and the rest from a
 * deciphered window of the file after flushing the pending page.
 */
#include "engine/tables/temporary_record_manager.h"

#include <algorithm>
#include <cstring>

#include "engine/codecs/scratch_cipher.h"
#include "engine/core/stream_helpers.h"
#include "engine/core/work_memory.h"
#include "engine/core/zdb_exception.h"

namespace veltra {

// PageNo gives the low 32 bits, taken unsigned so its sign does not spread, and PageItemNo gives
// bits 32 to 47: record 2^32 + 3 is PageNo 3 with PageItemNo 1.
int64_t TemporaryRecordNo(const TZDBPageItemID& RecordID) {
  return static_cast<int64_t>(static_cast<uint32_t>(RecordID.PageNo)) |
         (static_cast<int64_t>(RecordID.PageItemNo) << 32);
}

TZDBPageItemID TemporaryRecordID(int64_t RecordNo) {
  return TZDBPageItemID{static_cast<int32_t>(static_cast<uint32_t>(RecordNo & 0xFFFFFFFF)),
                        static_cast<uint16_t>((RecordNo >> 32) & 0xFFFF)};
}

std::unique_ptr<TZDBFileStream> OpenTemporaryFileStream(Env* env) {
  std::unique_ptr<File> file;
  const OsStatus status = env->OpenTempFile(&file);
  if (!status.IsOk())
    throw EZDBException(10104, "Cannot create file. FileName = %s", {env->TempDirectory()});
  return std::make_unique<TZDBFileStream>(std::move(file), std::string(), true);
}

TZDBTemporaryRecordManager::TZDBTemporaryRecordManager(int32_t RecordBufferSize,
                                                       int32_t RecordsPerPage,
                                                       int32_t AllocRecordsBy,
                                                       bool DisableTempFiles, Env* env)
    : FRecordsPerPage(RecordsPerPage > 0 ? RecordsPerPage : 1),
      FAllocRecordsBy(AllocRecordsBy > 0 ? AllocRecordsBy : 1),
      FDisableTempFiles(DisableTempFiles),
      LEnv(env) {
  if (RecordBufferSize <= 0) throw EZDBException(10124, "Invalid record size = 0");
  FRecordBufferSize = RecordBufferSize;
  // Records bound for the file are written at least kFileChunk bytes at a time.
  FPageRecords = std::max<int32_t>(
      FRecordsPerPage, static_cast<int32_t>(std::max<int64_t>(kFileChunk / FRecordBufferSize, 1)));
  // With 100-byte records and 10 records per page, 65536 / 100 = 655 records go to the file at a
  // time, in a 65500-byte page; with 100000-byte records the quotient 0 becomes 1, and the 10
  // records per page win.
  FPageSize = int64_t{FPageRecords} * FRecordBufferSize;
  // The cache holds at most a tenth of the engine's free memory and the work-memory bound.
  const int64_t free_memory = std::max<int64_t>(ZDBMemoryManager().GetFreeMemorySize(), 0);
  const int64_t cache_bytes =
      std::min<int64_t>(free_memory / 10, static_cast<int64_t>(ZDBWorkMemoryBound()));
  // With 1 GiB free, a work-memory bound above 107374182 bytes and 200-byte records, this gives
  // 107374182 / 200 = 536870 cached records.
  FMaxCachedRecordCount = std::min<int64_t>(cache_bytes / FRecordBufferSize, INT32_MAX);
  FTempPage.reset(ZDBMemoryManager().AllocMem(FPageSize));
}

TZDBTemporaryRecordManager::~TZDBTemporaryRecordManager() = default;

// FCipher and FFileNonce are kept, so the file that a later AddRecord creates gets the next nonce;
// the window goes with the file, so no old bytes are served.
bool TZDBTemporaryRecordManager::Empty(int32_t) {
  FRecordCount = 0;
  FCachedRecordCount = 0;
  FTempPageRecordCount = 0;
  FAllocatedRecordCount = 0;
  FCache.reset();
  FTempPageFile.reset();
  FWindow.clear();
  FWindowStart = FWindowBytes = 0;
  NoteEmptied();
  IncTableState();
  return true;
}

void TZDBTemporaryRecordManager::CreateFile() {
  if (FTempPageFile) return;
  if (!FCipher) FCipher = std::make_unique<TZDBScratchCipher>();
  FTempPageFile = OpenTemporaryFileStream(LEnv);
  ++FFileNonce;
}

void TZDBTemporaryRecordManager::FlushTempPage() {
  if (FTempPageRecordCount < 1) return;
  if (FTempPageRecordCount > FPageRecords)
    throw EZDBException(10126, "Invalid record count = %d. Limit is %d",
                        {FTempPageRecordCount, FPageRecords});
  CreateFile();
  // The page holds the last FTempPageRecordCount records added. With 3000 records cached, 3700
  // added and 55 pending, the page starts at record 3645, at byte 645 x record size.
  const int64_t position =
      (FRecordCount - FMaxCachedRecordCount - FTempPageRecordCount) * FRecordBufferSize;
  SetStreamPosition(*FTempPageFile, 10128, position);
  const int64_t bytes = int64_t{FTempPageRecordCount} * FRecordBufferSize;
  // The page is written once and then refilled: enciphered in place.
  FCipher->Apply(FFileNonce, static_cast<uint64_t>(position), Bytes(FTempPage), Bytes(FTempPage),
                 static_cast<size_t>(bytes));
  if (FTempPageFile->Write(Bytes(FTempPage), bytes) != bytes)
    throw EZDBException(10125, "Error writing to stream");
  FTempPageRecordCount = 0;
}

bool TZDBTemporaryRecordManager::AddRecord(int32_t, const uint8_t* RecordBuffer,
                                           TZDBPageItemID& RecordID) {
  if (FRecordCount >= (int64_t{1} << 48) - 1)
    throw EZDBException(20711, "Cannot add record. The temporary table already holds %d records",
                        {FRecordCount});
  bool to_cache = true;
  // A full cache is grown before the record is placed; with temp files disabled it grows by
  // FAllocRecordsBy, with the memory block size as its only limit.
  if (FCachedRecordCount >= FAllocatedRecordCount) {
    int64_t grown = -1;
    if (FDisableTempFiles)
      grown = FAllocatedRecordCount + FAllocRecordsBy;
    else if (FAllocatedRecordCount < FMaxCachedRecordCount) {
      grown = std::min<int64_t>(FAllocatedRecordCount + FAllocRecordsBy, FMaxCachedRecordCount);
      // Doubling keeps filling a large result linear in its size (each step copies the
      // cache), as long as the doubled cache still fits one memory block.
      const int64_t doubled = std::min<int64_t>(FAllocatedRecordCount * 2, FMaxCachedRecordCount);
      // From 4000 allocated, in steps of 1000 and with a larger cap, the step gives 5000 but
      // doubling gives 8000, which wins if 8000 records fit one block; from 1000 both give 2000,
      // and the step is kept.
      if (doubled > grown && doubled * FRecordBufferSize <= TZDBMemoryManager::kMaxBlockSize)
        grown = doubled;
    }
    // Records go to the file once the cache is full (or would outgrow a memory block).
    if (grown > 0 && grown * FRecordBufferSize <= TZDBMemoryManager::kMaxBlockSize &&
        FRecordCount == FCachedRecordCount) {
      // FRecordCount == FCachedRecordCount holds only until a record has gone to the file; after
      // that the cache must not grow, because later records are found by file offset. The block is
      // lifted out of FCache for the call and put back whether the call returns or throws.
      void* cache = FCache.release();
      try {
        ZDBMemoryManager().ReallocMem(cache, grown * FRecordBufferSize);
      } catch (...) {
        FCache.reset(cache);
        throw;
      }
      FCache.reset(cache);
      FAllocatedRecordCount = grown;
    } else {
      if (FDisableTempFiles) {
        throw EZDBException(20712,
                            "Cannot add record. The temporary table holds %d records of %d bytes "
                            "in memory and may not use a file",
                            {FRecordCount, FRecordBufferSize});
      }
      to_cache = false;
    }
  }
  if (to_cache) {
    std::memcpy(Bytes(FCache) + FCachedRecordCount * FRecordBufferSize, RecordBuffer,
                static_cast<size_t>(FRecordBufferSize));
    ++FCachedRecordCount;
  } else {
    // The records the cache could not take continue in the file.
    if (FMaxCachedRecordCount != FCachedRecordCount) FMaxCachedRecordCount = FCachedRecordCount;
    // With FMaxCachedRecordCount lowered to the final cache count just above, the first file
    // record sits at offset 0: a cap of 5000 with growth stopped at 3000 puts record 3000 at byte
    // 0.
    CreateFile();
    // A full page is written out before the record goes in, so the pending page never holds more
    // than FPageRecords records.
    if (FTempPageRecordCount >= FPageRecords) FlushTempPage();
    std::memcpy(Bytes(FTempPage) + int64_t{FTempPageRecordCount} * FRecordBufferSize, RecordBuffer,
                static_cast<size_t>(FRecordBufferSize));
    ++FTempPageRecordCount;
  }
  RecordID = TemporaryRecordID(FRecordCount);
  ++FRecordCount;
  IncTableState();
  return true;
}

bool TZDBTemporaryRecordManager::UpdateRecord(int32_t, const uint8_t*, TZDBPageItemID) {
  return false;
}

bool TZDBTemporaryRecordManager::DeleteRecord(int32_t, TZDBPageItemID&) { return false; }

void TZDBTemporaryRecordManager::ReadRecord(int64_t RecordNo, uint8_t* Buffer) {
  if (Buffer == nullptr || RecordNo < 0 || RecordNo >= FRecordCount)
    throw EZDBException(10127, "Error retrieving record");
  if (RecordNo < FCachedRecordCount) {
    std::memcpy(Buffer, Bytes(FCache) + RecordNo * FRecordBufferSize,
                static_cast<size_t>(FRecordBufferSize));
    return;
  }
  const int64_t position = (RecordNo - FMaxCachedRecordCount) * FRecordBufferSize;
  // Records are read back through a window of the file read kFileChunk bytes at a time. The
  // file only grows past its end, so bytes once read never change.
  if (position < FWindowStart || position + FRecordBufferSize > FWindowStart + FWindowBytes) {
    // Pending records exist only in FTempPage, so they are written out before any read from the
    // file.
    FlushTempPage();
    if (!FTempPageFile) throw EZDBException(10127, "Error retrieving record");
    SetStreamPosition(*FTempPageFile, 10129, position);
    FWindow.resize(static_cast<size_t>(std::max<int64_t>(kFileChunk, FRecordBufferSize)));
    FWindowStart = position;
    FWindowBytes = 0;
    const int64_t got = FTempPageFile->Read(FWindow.data(), static_cast<int64_t>(FWindow.size()));
    // Fewer bytes than one record means the record is not in the file; a shorter read that still
    // holds the record just narrows the window.
    if (got < FRecordBufferSize)
      throw EZDBException(10130,
                          "Cannot read from stream. Position = %d, Stream size = %d, "
                          "Block size = %d, Bytes Read = %d",
                          {static_cast<long long>(position),
                           static_cast<long long>(FTempPageFile->Size()),
                           static_cast<long long>(FRecordBufferSize),
                           static_cast<long long>(std::max<int64_t>(got, 0))});
    // Deciphered in place under the file's nonce and the window's file offset, as FlushTempPage
    // passes its page's offset.
    FCipher->Apply(FFileNonce, static_cast<uint64_t>(position), FWindow.data(), FWindow.data(),
                   static_cast<size_t>(got));
    FWindowBytes = got;
  }
  std::memcpy(Buffer, FWindow.data() + (position - FWindowStart),
              static_cast<size_t>(FRecordBufferSize));
}

void TZDBTemporaryRecordManager::GetRecordBuffer(int32_t, TZDBNavigationInfo& Nav) {
  if (FRecordCount == 0) {
    Nav.GetRecordResult = grrEOF;
    return;
  }
  int64_t n = -1;
  const TZDBGetRecordMode mode = Nav.GetRecordMode;
  // From the start, only grmNext yields a record (record 0), and its preset result is replaced by
  // grrOK once the record is read; the other modes end on BOF or an error.
  if (Nav.FirstPosition) {
    if (mode == grmNext) n = 0;
    Nav.GetRecordResult = mode == grmPrior ? grrBOF : grrError;
  } else if (Nav.LastPosition) {
    if (mode == grmPrior) n = FRecordCount - 1;
    Nav.GetRecordResult = mode == grmNext ? grrEOF : grrError;
  } else {
    const int64_t from = TemporaryRecordNo(Nav.RecordID);
    if (mode == grmCurrent) {
      if (from < FRecordCount)
        n = from;
      else
        Nav.GetRecordResult = grrError;
    } else if (mode == grmNext) {
      if (from >= FRecordCount - 1)
        Nav.GetRecordResult = grrEOF;
      else
        n = from + 1;
    } else {
      // grmPrior from a number past the end clamps: with 5 records, stepping back from 9 gives
      // record 4.
      if (from == 0)
        Nav.GetRecordResult = grrBOF;
      else
        n = std::min(from, FRecordCount) - 1;
    }
  }
  if (n < 0) {
    Nav.SetEndPosition();
    return;
  }
  try {
    ReadRecord(n, Nav.RecordBuffer);
  } catch (const EZDBException&) {
    Nav.GetRecordResult = grrError;
    return;
  }
  Nav.RecordID = TemporaryRecordID(n);
  Nav.FirstPosition = false;
  Nav.LastPosition = false;
  Nav.GetRecordResult = grrOK;
}

int32_t TZDBTemporaryRecordManager::CompareRecordID(const TZDBPageItemID& RecordID1,
                                                    const TZDBPageItemID& RecordID2) {
  const int64_t a = TemporaryRecordNo(RecordID1);
  const int64_t b = TemporaryRecordNo(RecordID2);
  return a == b ? 0 : (a < b ? -1 : 1);
}

int64_t TZDBTemporaryRecordManager::GetApproximateRecNo(int32_t, const TZDBPageItemID& RecordID) {
  const int64_t n = TemporaryRecordNo(RecordID);
  return n < FRecordCount ? n + 1 : -1;
}

}  // namespace veltra
