// The dataset's side of provider support: resets, changes handed to the application,
// transactions held on the database, and statements run through the query layer.
#include "engine/components/data_set.h"
#include "engine/components/statement_runner.h"
#include "engine/local/local_cursor.h"
#include "engine/local/local_session.h"

namespace veltra {

void TZDBDataSet::PSReset() {
  if (!Active()) return;
  Close();
  Open();
}

bool TZDBDataSet::PSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta) {
  if (!OnUpdateRecord) return false;
  TUpdateAction action = uaFail;
  OnUpdateRecord(Delta, UpdateKind, action);
  return action == uaApplied;
}

void TZDBDataSet::PSStartTransaction() {
  const bool held = HoldsDatabase(kDBFlagTransaction);
  OpenDatabase(kDBFlagTransaction);
  try {
    FDatabase->StartTransaction();
  } catch (...) {
    // A transaction that did not begin does not hold the database.
    if (!held) CloseDatabase(kDBFlagTransaction);
    throw;
  }
}

void TZDBDataSet::PSEndTransaction(bool Commit) {
  if (FDatabase == nullptr) return;
  try {
    if (Commit)
      FDatabase->Commit(true);
    else
      FDatabase->Rollback();
  } catch (...) {
    CloseDatabase(kDBFlagTransaction);
    throw;
  }
  CloseDatabase(kDBFlagTransaction);
}

bool TZDBDataSet::PSInTransaction() {
  return LHandle != nullptr && LHandle->LocalSession() != nullptr &&
         LHandle->LocalSession()->InTransaction();
}

int64_t TZDBDataSet::PSExecuteStatement(const std::string& SQL, const TParams* Params) {
  return RunZDBStatement(SQL, Params, FDatabaseName, FSessionName, FInMemory);
}

}  // namespace veltra
