#include "engine/query/sql_write_scope.h"

#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/core/variant.h"
#include "engine/core/zdb_exception.h"
#include "engine/local/local_cursor.h"
#include "engine/local/local_session.h"
#include "engine/query/sql_row_finder.h"

namespace veltra {

TZDBSQLWriteScope::TZDBSQLWriteScope(TZDBTable& Table, int32_t LockedCode) : LTable(Table) {
  TZDBLocalCursor* cursor = Table.Handle();
  const bool in_transaction = Table.Database() != nullptr && Table.Database()->InTransaction();
  const bool stored = cursor->LocalSession() != nullptr &&
                      cursor->LocalSession()->IsDatabaseFile() && !Table.InMemory();
  if (!stored) return;
  // Inside a transaction the records are written under the transaction's exclusive-intent
  // lock, which the transaction keeps until it ends: taking it here bounds the wait for it
  // (editing alone would wait far longer).
  // The lock manager makes the attempts: it waits in line with every other session that
  // wants the table (so a cursor that keeps re-taking the lock cannot keep the statement out)
  // and sleeps with every level of the database's lock and its own released.
  const TZDBLockType kind = in_transaction ? ltXIRW : ltRW;
  if (!cursor->LockTable(kind, kWriteLockTries, kWriteLockDelayMS, in_transaction))
    throw EZDBException(LockedCode, "Table is locked");
  if (in_transaction) return;
  FRWLocked = true;
  FXIRWLocked = cursor->LockTable(ltXIRW, 1, 0, false);
  cursor->BeginBatchUpdate();
  FBatch = true;
}

TZDBSQLWriteScope::~TZDBSQLWriteScope() {
  if (FDone) return;
  try {
    if (LTable.State() == dsEdit || LTable.State() == dsInsert) LTable.Cancel();
  } catch (const std::exception&) {
    // The record being written is dropped in any case; the statement's error stands.
  }
  try {
    if (FBatch)
      LTable.Handle()->CancelBatchUpdate();
    else
      Undo();
  } catch (const std::exception&) {
    // Undoing is best effort here; the statement's own error is the one reported.
  }
  try {
    Release();
  } catch (const std::exception&) {
    // Locks that cannot be released now go with the session.
  }
}

std::vector<std::unique_ptr<TZDBVariant>> TZDBSQLWriteScope::CurrentValues() {
  std::vector<std::unique_ptr<TZDBVariant>> values;
  const int count = LTable.Fields().Count();
  for (int i = 0; i < count; ++i) {
    auto v = std::make_unique<TZDBVariant>();
    // A BLOB field's value itself: the slot's reference may name a value the undone change
    // replaced.
    SQLFieldValue(LTable, i, *v);
    values.push_back(std::move(v));
  }
  return values;
}

void TZDBSQLWriteScope::Inserted() {
  if (FBatch) return;
  FUndo.push_back({TUndo::Insert, LTable.GetBookmark(), {}});
}

void TZDBSQLWriteScope::Updating() {
  if (FBatch) return;
  FUndo.push_back({TUndo::Update, LTable.GetBookmark(), CurrentValues()});
}

void TZDBSQLWriteScope::Deleting() {
  if (FBatch) return;
  FUndo.push_back({TUndo::Delete, {}, CurrentValues()});
}

void TZDBSQLWriteScope::Undo() {
  // Newest first, so that a record changed twice ends with its oldest values.
  for (auto it = FUndo.rbegin(); it != FUndo.rend(); ++it) {
    TUndo& u = *it;
    try {
      if (u.Action == TUndo::Insert) {
        LTable.GotoBookmark(u.Bookmark);
        LTable.Delete();
        continue;
      }
      if (u.Action == TUndo::Update) {
        LTable.GotoBookmark(u.Bookmark);
        LTable.Edit();
      } else {
        LTable.Append();
      }
      for (size_t i = 0; i < u.Values.size(); ++i)
        LTable.SetFieldValue(*u.Values[i], static_cast<int32_t>(i), false);
      LTable.Post();
    } catch (const std::exception&) {
      if (LTable.State() == dsEdit || LTable.State() == dsInsert) LTable.Cancel();
    }
  }
  FUndo.clear();
}

void TZDBSQLWriteScope::Release() {
  TZDBLocalCursor* cursor = LTable.Handle();
  if (cursor == nullptr) return;
  if (FXIRWLocked) cursor->UnlockTable(ltXIRW, true);
  if (FRWLocked) cursor->UnlockTable(ltRW, true);
  FXIRWLocked = FRWLocked = false;
}

void TZDBSQLWriteScope::Commit() {
  if (FBatch) LTable.Handle()->EndBatchUpdate();
  FUndo.clear();
  FDone = true;
  Release();
}

}  // namespace veltra
