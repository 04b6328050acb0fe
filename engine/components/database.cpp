/*
 * Binds a named database to a session and either owns a TZDBLocalSession handle or borrows the
 * handle of another database in the same session. Open attaches the named session, then borrows a
 * shared handle with the same name or connects a new one, asking again for a password when the
 * connection reports error 30445 and offering a repair when the file needs one. Close notifies the
 * session, lets go of kept tables, closes the datasets with queries first, and then releases the
 * handle; releasing an owned handle also closes every database that borrowed it. The session's
 * FDatabases list, guarded by the process-wide session mutex, is what name checks, handle sharing
 * and release all scan. Name and session setters refuse changes while open outside design time and
 * leave their checks to Loaded while loading.
 */
#include "engine/components/database.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include "engine/components/component_prompts.h"
#include "engine/components/kept_tables.h"
#include "engine/components/session_list.h"
#include "engine/core/scope_guard.h"
#include "engine/core/zdb_exception.h"
#include "engine/local/local_session.h"
#include "engine/storage/database_file.h"
#include "platform/data/data_set.h"
#include "platform/data/db_error.h"
#include "platform/os/env.h"
#include "platform/text/collation.h"

namespace veltra {

using namespace component_texts;

namespace {

// Holds the process-wide session lock with the session active and current.
class TSessionLock {
 public:
  explicit TSessionLock(TZDBSession* Session) : LSession(Session) { LSession->LockSession(); }
  ~TSessionLock() { LSession->UnlockSession(); }
  // Copying is deleted so each LockSession is matched by exactly one UnlockSession.
  TSessionLock(const TSessionLock&) = delete;
  TSessionLock& operator=(const TSessionLock&) = delete;

 private:
  TZDBSession* LSession;
};

// "MEMORY" and "TEMP" (compared exactly, as the local session does) name no file.
bool NamesNoFile(const std::string& DatabaseName) {
  return DatabaseName == kMemoryDatabaseName || DatabaseName == kTemporaryDatabaseName;
}

}  // namespace

TZDBDatabase::TZDBDatabase(TComponent* owner) : TComponent(owner) {
  // A session owner hosts the database directly; any other owner falls back to the default session
  // unless one of its components is a session that names itself.
  LSession = dynamic_cast<TZDBSession*>(owner);
  if (LSession == nullptr) {
    LSession = ZDBSessions().DefaultSession();
    // An owner whose session names itself gives its name to the owner's databases.
    if (owner != nullptr)
      for (TComponent* c : owner->Components())
        if (auto* s = dynamic_cast<TZDBSession*>(c); s != nullptr && s->AutoSessionName()) {
          LSession = s;
          break;
        }
  }
  if (owner != nullptr && owner->IsDesigning()) SetDesignTimeMode(true);
  if (LSession != nullptr) {
    FSessionName = LSession->SessionName();
    // Joining the session's list is what makes this database visible to ValidateName, Open's
    // handle sharing and ReleaseHandle.
    LSession->AddDatabase(this);
  }
}

TZDBDatabase::~TZDBDatabase() {
  MarkDestroying();
  // A destructor cannot raise.
  BestEffort([&] { Close(); });
  // A Handle that failed to close is still let go.
  LHandle = nullptr;
  // An owned handle is destroyed here; a borrowed one was only pointed to and stays with its
  // owner.
  FHandle.reset();
  if (LSession != nullptr) LSession->RemoveDatabase(this);
}

// --- Checks and session attachment -------------------------------------------------------------

void TZDBDatabase::CheckDatabaseName() const {
  // A temporary database may go without a name.
  if (FDatabaseName.empty() && !FTemporary) DatabaseError(kDatabaseNameMissing, this);
}

void TZDBDatabase::CheckInactive() const {
  if (LHandle != nullptr) DatabaseError(kDatabaseOpen, this);
}

void TZDBDatabase::ValidateName(const std::string& Name) {
  if (LSession == nullptr || Name.empty()) return;
  // The list is scanned as a copy because FreeTemporaryDatabase can remove entries. A
  // case-insensitive name match is allowed when both databases share handles, and an unused
  // temporary holder of the name is freed instead of counted; any other match raises the
  // duplicate-name error.
  std::lock_guard<std::recursive_mutex> lock(ZDBSessionCSect());
  for (TZDBDatabase* db : std::vector<TZDBDatabase*>(LSession->FDatabases)) {
    if (db == this || !SameText(db->FDatabaseName, Name)) continue;
    if (db->FHandleShared && FHandleShared) continue;
    if (db->FTemporary && db->FRefCount == 0 && LSession->FreeTemporaryDatabase(db)) continue;
    DatabaseErrorFmt(kDuplicateDatabaseName, {Name}, this);
  }
}

void TZDBDatabase::AttachSession(TZDBSession* Session) {
  if (Session == LSession) return;
  std::lock_guard<std::recursive_mutex> lock(ZDBSessionCSect());
  // The name is checked where the database goes before it leaves its session.
  TZDBSession* old = LSession;
  // LSession points at the new session only so ValidateName checks names there; on failure the old
  // session is restored and membership is untouched.
  LSession = Session;
  try {
    ValidateName(FDatabaseName);
  } catch (...) {
    LSession = old;
    throw;
  }
  // Membership moves only after the name passed, so a failed attach leaves the database in its old
  // list.
  if (old != nullptr) old->RemoveDatabase(this);
  Session->AddDatabase(this);
  FSessionName = Session->SessionName();
}

TZDBSession* TZDBDatabase::AttachNamedSession() {
  // The session is looked up by FSessionName, attached and made active, so callers can lock it
  // right after.
  TZDBSession* s = ZDBSessions().GetSessionByName(FSessionName);
  AttachSession(s);
  s->SetActive(true);
  return s;
}

// --- Opening -----------------------------------------------------------------------------------

std::unique_ptr<TZDBLocalSession> TZDBDatabase::MakeHandle() const {
  auto h = std::make_unique<TZDBLocalSession>();
  h->SetDatabaseName(FDatabaseName);
  h->SetDatabaseFileName(FDatabaseFileName);
  TZDBDatabaseOpenSettings settings;
  settings.Password.Password = FPassword;
  settings.Password.CryptoAlgorithm = FCryptoAlgorithm;
  settings.PageSize = FPageSize;
  settings.PageCountInExtent = FPageCountInExtent;
  settings.MaxSessionCount = FMaxConnections;
  settings.ReadOnly = FReadOnly;
  settings.Exclusive = FExclusive;
  settings.MultiUser = FMultiUser;
  settings.SessionName = FSessionName;
  h->ApplyOpenSettings(settings);
  if (LSession != nullptr) h->SetSessionHandle(LSession->Handle());
  return h;
}

// An OnPassword handler alone decides whether to retry. Without one, silent mode never retries;
// otherwise the user is prompted, and the typed copy is wiped once it has been stored in
// FPassword.
bool TZDBDatabase::AskPassword() {
  if (OnPassword) {
    bool proceed = false;
    OnPassword(this, proceed);
    return proceed;
  }
  if (FSilentMode) return false;
  std::string password;
  const bool given = ZDBComponentPrompts()->AskPassword(password);
  if (given) FPassword = password;
  ZDBWipeMemory(password.data(), password.size());
  return given;
}

std::unique_ptr<TZDBLocalSession> TZDBDatabase::ConnectHandle() {
  for (;;) {
    // Each attempt builds a fresh handle from the current settings, so a new password from
    // AskPassword takes effect on the next round; any error other than 30445 leaves the loop.
    std::unique_ptr<TZDBLocalSession> h = MakeHandle();
    try {
      h->SetConnected(true);
      return h;
    } catch (const EZDBException& e) {
      if (e.NativeError() != 30445) throw;
      // Asking again only makes sense with another password: an answer of yes that leaves
      // the rejected one in place would retry for ever.
      const TZDBWipedBytes rejected = FPassword;
      if (!AskPassword() || FPassword == rejected) throw;
    }
  }
}

bool TZDBDatabase::WantsRepair(const TZDBLocalSession& Handle) {
  const TZDBDatabaseOpenResult opened = Handle.OpenResult();
  // Silent and design-time modes never repair, and FNoRequestAutoRepair suppresses the question.
  if (!opened.RepairNeeded || FSilentMode || DesignTimeMode()) return false;
  if (FNoRequestAutoRepair) return false;
  const double version = opened.FileVersion;
  // A file version above 0 and below 2.99 is repaired after an information message, without
  // asking; for other versions the OnNeedRepair handler decides, and without one the user is
  // asked.
  if (version > 0 && version < 2.99) {
    ZDBComponentPrompts()->ShowInformation(kOldFormat);
    return true;
  }
  if (OnNeedRepair) {
    bool repair = false;
    OnNeedRepair(this, repair);
    return repair;
  }
  return ZDBComponentPrompts()->Confirm(kNotClosed);
}

// Returns true when RepairDatabase succeeds, showing any log as a warning. On failure Failure gets
// the log, the exception's message, or "Unknown error" when the log is empty.
bool TZDBDatabase::Repair(std::string& Failure) {
  std::string log;
  try {
    if (RepairDatabase(log)) {
      if (!log.empty()) ZDBComponentPrompts()->ShowWarning(log);
      return true;
    }
    Failure = log.empty() ? std::string("Unknown error") : log;
  } catch (const Exception& e) {
    Failure = e.Message();
  }
  return false;
}

void TZDBDatabase::Open() {
  if (LHandle != nullptr) return;
  CheckDatabaseName();
  TZDBSession* session = AttachNamedSession();
  TSessionLock lock(session);
  // A borrowed handle is flagged with FAcquiredHandle, so ReleaseHandle later only drops the
  // pointer and the owning database keeps it open.
  if (FHandleShared) {
    for (TZDBDatabase* db : session->FDatabases) {
      if (db == this || !db->FHandleShared || db->LHandle == nullptr ||
          !SameText(db->FDatabaseName, FDatabaseName))
        continue;
      LHandle = db->LHandle;
      FAcquiredHandle = true;
      return;
    }
  }
  // Temporary databases and the memory or temporary names skip the file check.
  if (!FTemporary && !NamesNoFile(FDatabaseName) && !Exists())
    DatabaseErrorFmt(kDatabaseFileMissing, {FDatabaseFileName}, this);
  std::unique_ptr<TZDBLocalSession> h = ConnectHandle();
  if (WantsRepair(*h)) {
    // The first handle is let go before Repair runs and a fresh one is connected afterwards;
    // FNoRequestAutoRepair is held true only for the repair and restored whether it returns or
    // throws.
    h.reset();
    const bool no_request = FNoRequestAutoRepair;
    FNoRequestAutoRepair = true;
    std::string failure;
    bool repaired = false;
    try {
      repaired = Repair(failure);
    } catch (...) {
      FNoRequestAutoRepair = no_request;
      throw;
    }
    FNoRequestAutoRepair = no_request;
    if (!repaired) {
      // The damaged file is never opened for writing as if it were sound: read-only, with
      // RepairNeeded still reported and the reason shown, or not at all.
      if (!ZDBComponentPrompts()->OpenReadOnlyAfterFailedRepair(failure))
        throw EZDBException(20238, kRepairFailed);
      ZDBComponentPrompts()->ShowWarning(failure);
      // Setting FReadOnly makes the next MakeHandle ask for a read-only open.
      FReadOnly = true;
    }
    h = ConnectHandle();
  }
  const TZDBDatabaseOpenResult opened = h->OpenResult();
  // Outside design time the handle's read-only result replaces the setting, so a file that opened
  // read-only is reported as such.
  if (!IsDesigning()) FReadOnly = opened.ReadOnly;
  // Page, extent, encryption and connection settings are read back from the file only when the
  // handle opened a real database file.
  if (h->IsDatabaseFile()) {
    FCryptoAlgorithm = opened.Password.CryptoAlgorithm;
    FPageSize = opened.PageSize;
    FPageCountInExtent = opened.PageCountInExtent;
    FMaxConnections = opened.MaxSessionCount;
  }
  FHandle = std::move(h);
  LHandle = FHandle.get();
  FAcquiredHandle = false;
  session->DBNotify(dbOpen, this);
}

// A borrowed handle is just dropped. An owned one is first taken from every other database in the
// session that uses it, clearing their pointers even when their Close fails; it is then
// disconnected and destroyed, and only the first error is rethrown once all of that is done.
void TZDBDatabase::ReleaseHandle() {
  if (FAcquiredHandle) {
    LHandle = nullptr;
    FAcquiredHandle = false;
    return;
  }
  // Databases that borrowed this Handle must not keep it once it is gone.
  std::exception_ptr error;
  if (LSession != nullptr) {
    for (TZDBDatabase* db : std::vector<TZDBDatabase*>(LSession->FDatabases)) {
      if (db == this || db->LHandle != LHandle) continue;
      try {
        db->Close();
      } catch (...) {
        if (!error) error = std::current_exception();
      }
      db->LHandle = nullptr;
      db->FAcquiredHandle = false;
    }
  }
  LHandle = nullptr;
  std::unique_ptr<TZDBLocalSession> h = std::move(FHandle);
  try {
    h->SetConnected(false);
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  h.reset();
  if (error) std::rethrow_exception(error);
}

// The session hears of the close before anything is released. A dataset that fails to close does
// not keep the handle alive: its error is held until after ReleaseHandle.
void TZDBDatabase::Close() {
  if (LHandle == nullptr) return;
  if (LSession != nullptr) LSession->DBNotify(dbClose, this);
  // Tables kept open for reuse by finished statements go first (they are datasets of this
  // database that nobody uses).
  TZDBKeptTables::ReleaseDatabase(this);
  std::exception_ptr error;
  try {
    CloseDataSets();
  } catch (...) {
    error = std::current_exception();
  }
  FRefCount = 0;
  ReleaseHandle();
  if (error) std::rethrow_exception(error);
}

// An outside handle is adopted as borrowed, closing any current one first; it must belong to the
// named session's handle or the call fails.
void TZDBDatabase::SetHandle(TZDBLocalSession* Value) {
  if (Value == LHandle) return;
  Close();
  if (Value == nullptr) return;
  TZDBSession* session = AttachNamedSession();
  if (Value->SessionHandle() != session->Handle()) DatabaseError(kHandleOtherSession, this);
  LHandle = Value;
  FAcquiredHandle = true;
  session->DBNotify(dbOpen, this);
}

void TZDBDatabase::SetConnected(bool Value) {
  // While loading, the wish is kept for Loaded, after all stored properties are set.
  if (IsLoading()) {
    FStreamedConnected = Value;
    return;
  }
  if (Value)
    Open();
  else
    Close();
}

void TZDBDatabase::Loaded() {
  TComponent::Loaded();
  // The settings were stored without checks: join the session named (when it exists; Open
  // reports one that does not) and check the name there.
  TZDBSession* named = ZDBSessions().FindSession(FSessionName);
  if (named != nullptr && named != LSession) {
    AttachSession(named);
  } else if (LSession != nullptr) {
    ValidateName(FDatabaseName);
  }
  // The flag is cleared before Open so a failed open does not leave a pending connect behind.
  const bool connect = FStreamedConnected;
  FStreamedConnected = false;
  if (connect) Open();
}

void TZDBDatabase::AddDataSet(TDataSet* DataSet) {
  // A dataset appears once however often it is added; removal takes out every occurrence.
  if (std::find(FDataSets.begin(), FDataSets.end(), DataSet) == FDataSets.end())
    FDataSets.push_back(DataSet);
}

void TZDBDatabase::RemoveDataSet(TDataSet* DataSet) {
  FDataSets.erase(std::remove(FDataSets.begin(), FDataSets.end(), DataSet), FDataSets.end());
}

void TZDBDatabase::CloseDataSets() {
  // Queries first: closing one may change the list, so the scan starts over each time.
  for (bool closed = true; closed;) {
    closed = false;
    for (TDataSet* ds : FDataSets) {
      if (dynamic_cast<IZDBQueryDataSet*>(ds) == nullptr || !ds->Active()) continue;
      ds->Close();
      closed = true;
      break;
    }
  }
  // The remaining datasets close from the end; the index check skips positions that earlier closes
  // removed, for example i = 4 after a close shrank a list of 5 to 3.
  for (size_t i = FDataSets.size(); i > 0; --i) {
    if (i > FDataSets.size()) continue;
    FDataSets[i - 1]->Close();
  }
}

// --- Files -------------------------------------------------------------------------------------

bool TZDBDatabase::Exists() const { return Env::Default()->FileExists(FDatabaseFileName); }

// The name and session are checked before CheckInactive; the handle only creates the file and is
// destroyed on return, leaving the database closed.
void TZDBDatabase::CreateDatabase() {
  CheckDatabaseName();
  TZDBSession* session = AttachNamedSession();
  CheckInactive();
  TSessionLock lock(session);
  std::unique_ptr<TZDBLocalSession> h = MakeHandle();
  h->CreateDatabase();
}

void TZDBDatabase::DeleteDatabase() {
  CheckDatabaseName();
  AttachNamedSession();
  CheckInactive();
  (void)Env::Default()->DeleteFile(FDatabaseFileName);
}

void TZDBDatabase::TruncateDatabase() {
  CheckDatabaseName();
  AttachNamedSession();
  CheckInactive();
  // Cutting the file needs it to ourselves.
  const bool exclusive = FExclusive;
  // The exclusive setting is forced only for this open and restored on both paths.
  FExclusive = true;
  try {
    Open();
    LHandle->TruncateDatabase();
  } catch (...) {
    // The truncation's error is the one reported.
    BestEffort([&] { Close(); });
    FExclusive = exclusive;
    throw;
  }
  FExclusive = exclusive;
  Close();
}

// Any failure, including failing to open, leaves List as it stands without raising; the database
// is closed again only when this call opened it.
void TZDBDatabase::GetTablesList(std::vector<std::string>& List) {
  bool connected_here = false;
  try {
    if (LHandle == nullptr) {
      Open();
      connected_here = true;
    }
    LHandle->GetTablesList(List);
  } catch (...) {  // a database that cannot be opened lists no tables
  }
  if (connected_here) {
    // The list is read: failing to close again changes nothing of it.
    BestEffort([&] { Close(); });
  }
}

bool TZDBDatabase::TableExists(const std::string& TableName) {
  // A closed database is opened here and stays open afterwards.
  if (LHandle == nullptr) Open();
  return LHandle->TableExists(TableName);
}

// --- Transactions ------------------------------------------------------------------------------

void TZDBDatabase::StartTransaction() {
  if (LHandle == nullptr) DatabaseError(kDatabaseClosed, this);
  // Nested transactions are refused; Commit and Rollback only require an open database.
  if (LHandle->InTransaction()) DatabaseError(kInTransaction, this);
  LHandle->StartTransaction();
}

void TZDBDatabase::Commit(bool DoFlushBuffers) {
  if (LHandle == nullptr) DatabaseError(kDatabaseClosed, this);
  LHandle->Commit(DoFlushBuffers);
}

void TZDBDatabase::Rollback() {
  if (LHandle == nullptr) DatabaseError(kDatabaseClosed, this);
  LHandle->Rollback();
}

bool TZDBDatabase::InTransaction() const { return LHandle != nullptr && LHandle->InTransaction(); }

// --- Properties --------------------------------------------------------------------------------

void TZDBDatabase::SetDatabaseFileName(const std::string& Value) {
  if (Value == FDatabaseFileName) return;
  // A new file name closes an open database unless the component is loading.
  if (!IsLoading()) Close();
  FDatabaseFileName = Value;
}

void TZDBDatabase::SetDatabaseName(const std::string& Value) {
  // Loading stores the name unchecked; Loaded checks it later in the session.
  if (IsLoading()) {
    FDatabaseName = Value;
    return;
  }
  if (Value == FDatabaseName) return;
  if (LHandle != nullptr) {
    if (!IsDesigning()) DatabaseError(kDatabaseOpen, this);
    Close();
  }
  ValidateName(Value);
  FDatabaseName = Value;
}

void TZDBDatabase::SetSessionName(const std::string& Value) {
  if (IsLoading()) {
    FSessionName = Value;
    return;
  }
  if (LHandle != nullptr) {
    if (!IsDesigning()) DatabaseError(kDatabaseOpen, this);
    Close();
  }
  // An unknown session name is stored without moving sessions; the attach happens at the next
  // Open.
  TZDBSession* s = ZDBSessions().FindSession(Value);
  if (s != nullptr) AttachSession(s);
  FSessionName = Value;
}

}  // namespace veltra
