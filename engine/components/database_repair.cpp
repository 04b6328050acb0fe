// Repairing a database file: every table is copied, record by record, into a new file made
// with the same settings, which then takes the old file's place.
#include <exception>
#include <filesystem>

#include "engine/components/component_prompts.h"
#include "engine/components/database.h"
#include "engine/core/zdb_exception.h"
#include "engine/local/local_cursor.h"
#include "engine/local/local_session.h"
#include "platform/data/db_error.h"
#include "platform/os/env.h"
#include "platform/os/guid.h"

namespace veltra {

using namespace component_texts;

// An OnRepairProgress handler always decides through its Continue flag. Without one, silent mode
// always goes on, and otherwise the wait window decides. RepairDatabase sets FSilentMode for the
// whole copy, so during the copy only a handler can stop it.
bool TZDBDatabase::RepairProgress(int PercentDone) {
  if (OnRepairProgress) {
    bool proceed = true;
    OnRepairProgress(this, PercentDone, proceed);
    return proceed;
  }
  if (FSilentMode) return true;
  return ZDBComponentPrompts()->WaitProgress(PercentDone);
}

// The target table is created from the source's field, index and constraint definitions, so field
// i of one matches field i of the other. Progress maps records walked onto From..To: with From 25,
// To 50, done 10 and total 40, it reports 25 + 25*10/40 = 31.
bool TZDBDatabase::CopyTable(const std::string& TableName, TZDBDatabase& Target, int From, int To,
                             std::string& Log) {
  TZDBLocalCursor source(LHandle);
  source.FTableName = TableName;
  source.FIsRepairing = true;
  source.OpenTableByFieldDefs();
  TZDBLocalCursor target(Target.Handle());
  target.FTableName = TableName;
  target.CreateTable(source.FFieldDefs, source.FIndexDefs, source.FConstraintDefs);
  target.OpenTableByFieldDefs();
  const int32_t field_count = source.FFieldDefs.Count();
  const int64_t total = source.GetRecordCount();
  // Records of the source walked so far, the ones that could not be read included: the walk
  // of a table opened for repair steps past them and says how many it skipped.
  int64_t done = 0;
  // done grows after each Next and also for every skipped record, so the numbers in Log count
  // unreadable records too. Records skipped after the last readable one are still logged before
  // the break.
  for (bool ok = source.First();; ok = source.Next(), ++done) {
    for (int64_t skipped = source.TakeSkippedRecords(); skipped > 0; --skipped)
      Log += "Record #" + std::to_string(++done) + " corrupted and skipped.\r\n";
    if (!ok) break;
    target.InternalInsert();
    target.InternalInitRecord(target.CurrentRecordBuffer(), true);
    std::string problem;
    try {
      for (int32_t i = 0; i < field_count; ++i) source.CopyFieldValue(i, true, i, &target);
      target.InternalPost(true);
      if (target.ErrorCode() != 0)
        problem = target.ErrorMessage().empty() ? "error " + std::to_string(target.ErrorCode())
                                                : target.ErrorMessage();
    } catch (const std::exception& e) {
      problem = e.what();
    }
    // A failed record is cancelled so that the target does not stay in insert state. It is logged
    // with its 1-based number, done + 1.
    if (!problem.empty()) {
      target.InternalCancel(true);
      Log += "Table " + TableName + ", record " + std::to_string(done + 1) + ": " + problem + "\n";
    }
    // An empty table makes no progress calls, which also avoids dividing by zero.
    if (total > 0 && !RepairProgress(From + static_cast<int>((To - From) * done / total)))
      return false;
  }
  return true;
}

bool TZDBDatabase::RepairDatabase(const std::string& NewDatabaseFileName, std::string& Log) {
  CheckDatabaseName();
  AttachNamedSession();
  CheckInactive();
  Open();
  Close();
  if (BeforeRepair) {
    BeforeRepair(this);
  } else if (!FSilentMode) {
    ZDBComponentPrompts()->BeginWait("Repairing Database...");
    ZDBComponentPrompts()->WaitProgress(0);
  }
  // Runs AfterRepair, or closes the wait window, on every way out of this method, exceptions
  // included. This pairs with BeforeRepair or BeginWait above.
  struct After {
    TZDBDatabase* db;
    ~After() {
      if (db->AfterRepair)
        db->AfterRepair(db);
      else if (!db->FSilentMode)
        ZDBComponentPrompts()->EndWait();
    }
  } after{this};

  Env* env = Env::Default();
  FileAttributes attributes;
  int64_t free_bytes = 0;
  std::filesystem::path folder = std::filesystem::path(NewDatabaseFileName).parent_path();
  if (folder.empty()) folder = ".";
  // Checked only when both queries succeed. For example, a 10 MB file with 8 MB free on the target
  // drive raises 20303.
  if (env->GetFileAttributes(FDatabaseFileName, &attributes).IsOk() &&
      env->GetFreeDiskSpace(folder.string(), &free_bytes).IsOk() && free_bytes < attributes.size)
    throw EZDBException(20303,
                        "There is not enough free space on drive to perform required operation "
                        "with the database file.");

  // The GUID name keeps the target from clashing with another database name in the same session.
  // It is silent so that it asks nothing, and it copies the password, crypto and page settings so
  // that the new file matches.
  TZDBDatabase target(Session());
  target.SetDatabaseName("TempDatabase" + GUIDToString(env->NewGuid()));
  target.SetDatabaseFileName(NewDatabaseFileName);
  target.SetPassword(FPassword.View());
  target.SetCryptoAlgorithm(FCryptoAlgorithm);
  target.SetPageSize(FPageSize);
  target.SetPageCountInExtent(FPageCountInExtent);
  target.SetMaxConnections(FMaxConnections);
  target.SetSilentMode(true);
  target.CreateDatabase();
  target.Open();

  // Exclusive and silent are forced only for the copy. They are restored before Close, whether or
  // not the copy failed.
  const bool exclusive = FExclusive;
  const bool silent = FSilentMode;
  FExclusive = true;
  FSilentMode = true;
  bool completed = true;
  std::exception_ptr error;
  try {
    Open();
    LHandle->SetSuppressDBHeaderErrors(true);
    std::vector<std::string> tables;
    LHandle->GetTablesList(tables);
    const int n = static_cast<int>(tables.size());
    // Each table gets an equal share of 0..100: with n = 3, the second table reports from 33 to
    // 66. A stopped copy ends the loop.
    for (int i = 0; i < n && completed; ++i)
      completed =
          CopyTable(tables[static_cast<size_t>(i)], target, i * 100 / n, (i + 1) * 100 / n, Log);
  } catch (...) {
    // The error is kept so that the flags are restored and Close still runs. The first error wins
    // over one from Close.
    error = std::current_exception();
  }
  FExclusive = exclusive;
  FSilentMode = silent;
  try {
    Close();
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  if (error) std::rethrow_exception(error);
  if (!completed) return false;
  RepairProgress(100);
  target.Close();
  target.TruncateDatabase();
  // True only when no record problem or skipped record was logged.
  return Log.empty();
}

// The temporary copy is deleted when the repair raises or fails, so only a finished copy is ever
// renamed over the database file.
bool TZDBDatabase::RepairDatabase(std::string& Log) {
  const std::string temporary = FDatabaseFileName + ".tmp";
  Env* env = Env::Default();
  bool ok = false;
  try {
    ok = RepairDatabase(temporary, Log);
  } catch (...) {
    (void)env->DeleteFile(temporary);
    throw;
  }
  if (!ok) {
    (void)env->DeleteFile(temporary);
    if (Log.empty()) Log = "Unknown error";
    return false;
  }
  // The rename replaces the old file in one step, so that no moment is without a database.
  OsStatus renamed = env->RenameFile(temporary, FDatabaseFileName);
  if (!renamed.IsOk()) {
    (void)env->DeleteFile(temporary);
    // 20307: a code of its own for this raise site (the file is left as it was).
    throw EZDBException(20307, "Cannot replace database file '%s' with its repaired copy",
                        {FDatabaseFileName});
  }
  // Syncing the folder makes the rename last; its result is ignored.
  std::filesystem::path folder = std::filesystem::path(FDatabaseFileName).parent_path();
  (void)env->SyncDirectory(folder.empty() ? "." : folder.string());
  return true;
}

}  // namespace veltra
