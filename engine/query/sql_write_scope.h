// TZDBSQLWriteScope: makes one data-changing statement all or nothing. Outside a transaction,
// on a stored table, it takes the table's write lock for the statement (ltRW, then ltXIRW if
// it can) and collects the statement's changes in a batch that is applied at Commit and
// cancelled otherwise. Inside a transaction, and on tables that keep no batches (in memory),
// it remembers what the statement did and undoes it when the statement does not reach Commit:
// inserted records are deleted, updated records get their old values back, deleted records
// are inserted again. The table component is the caller's and must stay open.
//
// Inside a transaction on a stored table it takes the transaction's exclusive-intent lock
// (ltXIRW) on the table, which the transaction keeps until COMMIT or ROLLBACK.
//
// Waiting for either lock is bounded: kWriteLockTries attempts at most kWriteLockDelayMS
// apart (the statement limit kStatementLockWaitMS, times the timing scale), then 20223 "Table
// is locked"; a record another session is editing is waited for at most 1.5 seconds more (the
// cursor's record lock). The wait takes its turn among the sessions waiting for the table, in
// this process and others, and no in-process lock is held while it sleeps.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/query/sql_command.h"
#include "platform/data/data_set.h"

namespace veltra {

class TZDBTable;
class TZDBVariant;

class TZDBSQLWriteScope {
 public:
  static constexpr int32_t kWriteLockDelayMS = 80;
  static constexpr int32_t kWriteLockTries = kStatementLockWaitMS / kWriteLockDelayMS;

  // LockedCode: raised with "Table is locked" when the write lock is never granted (20223;
  // INSERT ... SELECT 20224).
  explicit TZDBSQLWriteScope(TZDBTable& Table, int32_t LockedCode = 20223);
  // Without Commit: cancels the batch or undoes the remembered changes (errors swallowed:
  // the statement's own error is the one the caller sees).
  ~TZDBSQLWriteScope();
  TZDBSQLWriteScope(const TZDBSQLWriteScope&) = delete;
  TZDBSQLWriteScope& operator=(const TZDBSQLWriteScope&) = delete;

  // Whether changes must be remembered for undoing (no batch protects them).
  bool Remembers() const { return !FBatch; }
  // After posting an insert: the table's current record is the new one.
  void Inserted();
  // Before editing or deleting the current record: keeps its values.
  void Updating();
  void Deleting();
  // Applies the batch (or forgets the remembered changes) and releases the locks.
  void Commit();

 private:
  struct TUndo {
    enum Kind : uint8_t { Insert, Update, Delete } Action;
    TBookmark Bookmark;
    std::vector<std::unique_ptr<TZDBVariant>> Values;
  };
  std::vector<std::unique_ptr<TZDBVariant>> CurrentValues();
  void Undo();
  void Release();

  TZDBTable& LTable;
  bool FBatch = false;
  bool FRWLocked = false;
  bool FXIRWLocked = false;
  bool FDone = false;
  std::vector<TUndo> FUndo;
};

}  // namespace veltra
