/*
 * Implements the session component. At construction it joins the process's session list and at
 * destruction it leaves it. Activation creates the engine's per-session manager, and for the
 * default session also publishes it as the shared one. Names can be set by hand, or built
 * automatically from the component's name and a number the list hands out. Database components
 * register through AddDatabase and RemoveDatabase. Datasets reach databases through OpenDatabase
 * and CloseDatabase, which count references and make or free temporary databases. Each of these
 * paths holds the recursive process-wide session lock, so nested calls (OpenDatabase into
 * FindDatabase, SetActive into itself) take it again without blocking.
 */
#include "engine/components/session.h"

#include <algorithm>
#include <mutex>

#include "engine/components/database.h"
#include "engine/components/session_list.h"
#include "engine/core/scope_guard.h"
#include "platform/data/db_error.h"
#include "platform/text/collation.h"
#include "platform/text/format.h"

namespace veltra {

using namespace component_texts;

namespace {

// The session of `owner` (other than `self`) with AutoSessionName on, or null.
TZDBSession* AutoNamedSessionOf(const TComponent* owner, const TZDBSession* self) {
  // A component without an owner has no siblings, so it can never clash with another automatically
  // named session.
  if (owner == nullptr) return nullptr;
  for (TComponent* c : owner->Components()) {
    auto* s = dynamic_cast<TZDBSession*>(c);
    // The component under construction is skipped because it may already be among its owner's
    // components when this runs.
    if (s != nullptr && s != self && s->AutoSessionName()) return s;
  }
  return nullptr;
}

}  // namespace

// The check runs before Add, so a refused session raises from its constructor and never enters the
// list.
TZDBSession::TZDBSession(TComponent* owner) : TComponent(owner), LList(&ZDBSessions()) {
  if (TZDBSession* other = AutoNamedSessionOf(owner, this))
    DatabaseErrorFmt(kAutoSessionNameAdd, {other->SessionName()}, this);
  LList->Add(this);
}

TZDBSession::TZDBSession(TZDBSessionList* List, const std::string& SessionName)
    : TComponent(nullptr), LList(List), FDefault(true), FSessionName(SessionName) {
  LList->Add(this);
}

TZDBSession::~TZDBSession() {
  MarkDestroying();
  // A destructor cannot raise.
  BestEffort([&] { SetActive(false); });
  // Deactivation takes the lock itself, and any error from closing is swallowed because a
  // destructor cannot raise. The lock is then held for the bookkeeping below.
  std::lock_guard<std::recursive_mutex> lock(ZDBSessionCSect());
  // The temporary databases are ours; the others stay with their creators, without a session.
  std::vector<std::unique_ptr<TZDBDatabase>> temporaries = std::move(FTemporaryDatabases);
  // The temporaries are freed from a local vector, so the member is not being cleared while each
  // database's destructor runs.
  temporaries.clear();
  // Databases that belong to other components keep existing, so their back pointer is cut here.
  for (TZDBDatabase* db : FDatabases) db->LSession = nullptr;
  FDatabases.clear();
  // The number behind an automatic name is given back for a later session to reuse.
  if (FSessionNumber >= 0) LList->FreeSessionNumber(FSessionNumber);
  LList->Remove(this);
}

void TZDBSession::CheckInactive() {
  if (Active()) DatabaseError(kSessionActive, this);
}

void TZDBSession::SetActive(bool Value) {
  if (IsLoading()) {
    FStreamedActive = Value;
    return;
  }
  if (Value == Active()) return;
  std::lock_guard<std::recursive_mutex> lock(ZDBSessionCSect());
  if (Value) {
    // The handler runs before the name check, so it can still supply a SessionName.
    if (OnStartup) OnStartup(this);
    if (FSessionName.empty()) DatabaseError(kSessionNameMissing, this);
    TZDBSession* def = LList->DefaultSession();
    // Activating any other session first brings up an inactive default session, whose manager is
    // the shared one.
    if (def != nullptr && def != this && !def->Active()) def->SetActive(true);
    FOwnHandle = std::make_unique<TZDBSessionComponentManager>(this);
    FHandle = FOwnHandle.get();
    // FHandle is set before this line, so Active() is already true here; only the default session
    // publishes its manager process-wide.
    if (FDefault) SetZDBSharedSessionManager(FHandle);
    return;
  }
  // Temporary databases go; the others are closed. Every database is handled even when one
  // of them fails to close; the first error is passed on afterwards.
  std::exception_ptr error;
  std::vector<std::unique_ptr<TZDBDatabase>> temporaries = std::move(FTemporaryDatabases);
  // Clearing the moved-from vector leaves the member certainly empty.
  FTemporaryDatabases.clear();
  temporaries.clear();
  // The loop runs over a copy, so it is unaffected if closing a database changes FDatabases.
  for (TZDBDatabase* db : std::vector<TZDBDatabase*>(FDatabases)) {
    try {
      db->Close();
    } catch (...) {
      if (!error) error = std::current_exception();
    }
  }
  // The shared manager is withdrawn before it is freed, so ZDBSharedSessionManager then raises
  // 20007 rather than answer a freed object.
  if (FDefault) SetZDBSharedSessionManager(nullptr);
  FHandle = nullptr;
  FOwnHandle.reset();
  // The session is already inactive when a close error is passed on.
  if (error) std::rethrow_exception(error);
}

void TZDBSession::SetSessionName(const std::string& Value) {
  if (FAutoSessionName && !FUpdatingAutoSessionName) DatabaseError(kAutoSessionNameOn, this);
  // This comparison is exact, so a change of case alone is applied.
  if (Value == FSessionName) return;
  CheckInactive();
  std::lock_guard<std::recursive_mutex> lock(ZDBSessionCSect());
  // An empty name is not checked, since FindSession maps it to the default session.
  if (!Value.empty()) {
    TZDBSession* other = LList->FindSession(Value);
    // Names compare ignoring case: "MAIN" is refused while another session is named "Main".
    if (other != nullptr && other != this) DatabaseErrorFmt(kDuplicateSessionName, {Value}, this);
  }
  FSessionName = Value;
  for (TZDBDatabase* db : FDatabases) db->FSessionName = Value;
}

void TZDBSession::SetAutoSessionName(bool Value) {
  if (Value == FAutoSessionName) return;
  if (Value && Owner() != nullptr) {
    int sessions = 0;
    for (TComponent* c : Owner()->Components())
      if (dynamic_cast<TZDBSession*>(c) != nullptr) ++sessions;
    // The count includes this session, so a second session of the same owner refuses
    // AutoSessionName.
    if (sessions > 1) DatabaseError(kAutoSessionNameMany, this);
  }
  CheckInactive();
  FAutoSessionName = Value;
  if (Value) {
    // While loading, the name is made in Loaded, after the component's Name has been streamed.
    if (!IsLoading()) UpdateAutoSessionName();
  } else if (FSessionNumber >= 0) {
    LList->FreeSessionNumber(FSessionNumber);
    FSessionNumber = -1;
  }
}

void TZDBSession::UpdateAutoSessionName() {
  if (!FAutoSessionName) return;
  std::lock_guard<std::recursive_mutex> lock(ZDBSessionCSect());
  // The number is taken once and kept. For example, component "Session1" taking number 0 is named
  // "Session1_1", and keeps that suffix when renamed.
  if (FSessionNumber < 0) FSessionNumber = LList->TakeSessionNumber();
  // The flag lets SetSessionName past its AutoSessionName check, and it is reset on both paths.
  FUpdatingAutoSessionName = true;
  try {
    SetSessionName(Format("%s_%d", {Name(), FSessionNumber + 1}));
  } catch (...) {
    FUpdatingAutoSessionName = false;
    throw;
  }
  FUpdatingAutoSessionName = false;
  // The databases and datasets of the same owner follow the session.
  if (Owner() == nullptr) return;
  for (TComponent* c : Owner()->Components()) {
    if (auto* db = dynamic_cast<TZDBDatabase*>(c)) {
      db->SetSessionName(FSessionName);
    } else if (auto* ds = dynamic_cast<IZDBSessionDataSet*>(c)) {
      ds->SetSessionName(FSessionName);
    }
  }
}

void TZDBSession::Loaded() {
  TComponent::Loaded();
  // The name is made first because activation refuses an empty one.
  UpdateAutoSessionName();
  if (FStreamedActive) SetActive(true);
}

void TZDBSession::LockSession() {
  // The lock stays held after this returns and must be paired with UnlockSession; only a failed
  // activation releases it here.
  ZDBSessionCSect().lock();
  try {
    SetActive(true);
  } catch (...) {
    ZDBSessionCSect().unlock();
    throw;
  }
  LList->SetCurrentSession(this);
}

void TZDBSession::UnlockSession() { ZDBSessionCSect().unlock(); }

void TZDBSession::DBNotify(TZDBDatabaseEvent DBEvent, TZDBDatabase* Param) {
  if (OnDBNotify) OnDBNotify(DBEvent, Param);
}

void TZDBSession::AddDatabase(TZDBDatabase* Database) {
  std::lock_guard<std::recursive_mutex> lock(ZDBSessionCSect());
  FDatabases.push_back(Database);
  // The handler runs while the session lock is held.
  DBNotify(dbAdd, Database);
}

void TZDBSession::RemoveDatabase(TZDBDatabase* Database) {
  std::lock_guard<std::recursive_mutex> lock(ZDBSessionCSect());
  auto it = std::find(FDatabases.begin(), FDatabases.end(), Database);
  if (it == FDatabases.end()) return;
  FDatabases.erase(it);
  DBNotify(dbRemove, Database);
}

bool TZDBSession::FreeTemporaryDatabase(TZDBDatabase* Database) {
  std::lock_guard<std::recursive_mutex> lock(ZDBSessionCSect());
  for (auto it = FTemporaryDatabases.begin(); it != FTemporaryDatabases.end(); ++it) {
    if (it->get() != Database) continue;
    // The database is taken out of the vector and erased before it is destroyed, and the loop
    // returns at once because erase invalidated the iterator.
    std::unique_ptr<TZDBDatabase> db = std::move(*it);
    FTemporaryDatabases.erase(it);
    db.reset();
    return true;
  }
  return false;
}

TZDBDatabase* TZDBSession::FindDatabase(const std::string& DatabaseName) {
  std::lock_guard<std::recursive_mutex> lock(ZDBSessionCSect());
  for (TZDBDatabase* db : FDatabases)
    if (SameText(db->DatabaseName(), DatabaseName)) return db;
  return nullptr;
}

TZDBDatabase* TZDBSession::OpenDatabase(const std::string& DatabaseName, TComponent* DataSetOwner) {
  // The guard releases the lock on every exit, including exceptions.
  LockSession();
  struct Unlock {
    TZDBSession* s;
    ~Unlock() { s->UnlockSession(); }
  } unlock{this};
  TZDBDatabase* db = nullptr;
  // The order of preference is: a handle-sharing database of the dataset's owner, then any
  // registered database of that name, then a new temporary one.
  if (DataSetOwner != nullptr)
    for (TZDBDatabase* d : FDatabases)
      if (d->HandleShared() && d->Owner() == DataSetOwner &&
          SameText(d->DatabaseName(), DatabaseName)) {
        db = d;
        break;
      }
  if (db == nullptr) db = FindDatabase(DatabaseName);
  if (db == nullptr) {
    // The temporary database is stored before Open, so FreeTemporaryDatabase can find it when
    // opening fails.
    auto made = std::make_unique<TZDBDatabase>(this);
    made->SetDatabaseName(DatabaseName);
    made->SetKeepConnection(FKeepConnections);
    made->SetTemporary(true);
    made->SetSilentMode(true);
    db = made.get();
    FTemporaryDatabases.push_back(std::move(made));
    try {
      db->Open();
    } catch (...) {
      // A database made only for this dataset and that cannot open is not kept.
      FreeTemporaryDatabase(db);
      throw;
    }
  } else {
    db->Open();
  }
  // The count rises only after a successful open, so a failed call leaves every count unchanged.
  ++db->FRefCount;
  return db;
}

void TZDBSession::CloseDatabase(TZDBDatabase* Database) {
  if (Database == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(ZDBSessionCSect());
  if (Database->FRefCount > 0) --Database->FRefCount;
  // A database still counted by another dataset, or with KeepConnection, stays open.
  if (Database->FRefCount != 0 || Database->KeepConnection()) return;
  // A temporary database that is no longer among this session's temporaries is closed like an
  // ordinary one.
  if (Database->Temporary() && FreeTemporaryDatabase(Database)) return;
  Database->Close();
}

}  // namespace veltra
