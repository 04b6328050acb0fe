// TZDBDatabase: a database component: names a database file (or "MEMORY" / "TEMP") for the
// datasets of one session and holds its connection settings. Connected, it holds a local
// session (its Handle, owned; or borrowed from a same-named database that shares its handle).
// Adds the password and repair questions (through TZDBComponentPrompts or the events),
// reference counting by datasets and transactions. The datasets are not owned. Used from the
// application's thread; opening holds the process-wide session lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/codecs/crypto_algorithm.h"
#include "engine/codecs/wiped_bytes.h"
#include "engine/components/session.h"
#include "engine/core/statement_interrupt.h"
#include "platform/data/component.h"

namespace veltra {

class TDataSet;
class TZDBLocalSession;

// A dataset that runs a query: closed before the other datasets of a database.
class IZDBQueryDataSet {
 public:
  virtual ~IZDBQueryDataSet() = default;
};

using TZDBPasswordEvent = std::function<void(TZDBDatabase* Sender, bool& Continue)>;
// (The stream layer already names its own progress callback TZDBProgressEvent.)
using TZDBDatabaseProgressEvent =
    std::function<void(TZDBDatabase* Sender, int PercentDone, bool& Continue)>;
using TZDBNeedRepairEvent = std::function<void(TZDBDatabase* Sender, bool& Repair)>;

namespace component_texts {
inline constexpr const char* kDatabaseNameMissing = "Database name missing";
inline constexpr const char* kDatabaseFileMissing = "Database file '%s' does not exist";
inline constexpr const char* kDatabaseOpenError = "Database open error";
inline constexpr const char* kCannotCreateDatabase = "Cannot create database";
inline constexpr const char* kDatabaseOpen = "Cannot perform this operation on an open database";
inline constexpr const char* kDatabaseClosed = "Cannot perform this operation on a closed database";
inline constexpr const char* kInTransaction = "Database is already within a transaction";
inline constexpr const char* kHandleOtherSession = "Database handle owned by a different session";
inline constexpr const char* kDuplicateDatabaseName = "Duplicate database name '%s'";
inline constexpr const char* kSessionNameMissing = "Session name missing";
inline constexpr const char* kDuplicateSessionName = "Duplicate session name '%s'";
inline constexpr const char* kSessionActive = "Cannot perform this operation on an active session";
inline constexpr const char* kAutoSessionNameOn =
    "Cannot modify SessionName while AutoSessionName is enabled";
inline constexpr const char* kAutoSessionNameMany =
    "Cannot enable AutoSessionName property with more than one session on a form or "
    "data-module";
inline constexpr const char* kAutoSessionNameAdd =
    "Cannot add a session to the form or data-module while session '%s' has AutoSessionName "
    "enabled";
inline constexpr const char* kOldFormat =
    "Database file you are opening is of old format. It will be converted to the current "
    "Veltra Database format now. It is recommended to make a backup of the database before "
    "continuing.";
inline constexpr const char* kNotClosed =
    "Database file was not correctly closed last time. Do you want to repair it?";
inline constexpr const char* kRepairFailed =
    "Cannot convert database to the new format. Please contact support@veltra.example with "
    "this issue";
}  // namespace component_texts

class TZDBDatabase : public TComponent {
 public:
  // Joins the owner when it is a session, otherwise the default session (or the session of
  // an owner's session with AutoSessionName).
  explicit TZDBDatabase(TComponent* owner = nullptr);
  // Closes (errors are swallowed) and leaves the session.
  ~TZDBDatabase() override;

  // --- Connection ----------------------------------------------------------------------------
  void Open();
  // Closes the datasets, then lets go of the Handle; RefCount becomes 0.
  void Close();
  bool Connected() const { return LHandle != nullptr; }
  void SetConnected(bool Value);
  void CloseDataSets();
  void CreateDatabase();
  // Deletes the file (a failed deletion is not reported).
  void DeleteDatabase();
  void TruncateDatabase();
  // Rebuilds the file: copies it into DatabaseFileName + ".tmp", which replaces the file when
  // every record was copied; otherwise the file is kept and Log says why ("Unknown error" when
  // nothing else does). True when the file was replaced.
  bool RepairDatabase(std::string& Log);
  // Copies every table, record by record, into a new file NewDatabaseFileName made with this
  // database's settings; problems go to Log. True when Log stayed empty. 20303 when the drive
  // of the new file has less free space than the size of this file.
  bool RepairDatabase(const std::string& NewDatabaseFileName, std::string& Log);
  // Refuses Name when another database of the session has it (unless both share handles);
  // a temporary one without references is freed instead.
  void ValidateName(const std::string& Name);
  // Connects if needed (disconnecting again afterwards); errors leave List as filled so far.
  void GetTablesList(std::vector<std::string>& List);
  // Connects if needed and stays connected.
  bool TableExists(const std::string& TableName);
  void StartTransaction();
  void Commit(bool DoFlushBuffers = true);
  void Rollback();
  bool InTransaction() const;

  // --- Settings ------------------------------------------------------------------------------
  const std::string& CurrentVersion() const { return FCurrentVersion; }
  const std::string& DatabaseFileName() const { return FDatabaseFileName; }
  void SetDatabaseFileName(const std::string& Value);
  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::string& Value);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& Value);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  // The password is kept in a buffer wiped when it is replaced or the component goes.
  std::string_view Password() const { return FPassword.View(); }
  void SetPassword(std::string_view Value) { FPassword = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool HandleShared() const { return FHandleShared; }
  void SetHandleShared(bool Value) { FHandleShared = Value; }
  bool KeepConnection() const { return FKeepConnection; }
  void SetKeepConnection(bool Value) { FKeepConnection = Value; }
  int32_t MaxConnections() const { return FMaxConnections; }
  void SetMaxConnections(int32_t Value) { FMaxConnections = Value; }
  bool MultiUser() const { return FMultiUser; }
  void SetMultiUser(bool Value) { FMultiUser = Value; }
  bool SilentMode() const { return FSilentMode; }
  void SetSilentMode(bool Value) { FSilentMode = Value; }
  bool NoRequestAutoRepair() const { return FNoRequestAutoRepair; }
  void SetNoRequestAutoRepair(bool Value) { FNoRequestAutoRepair = Value; }
  bool DisableTempFiles() const { return FDisableTempFiles; }
  void SetDisableTempFiles(bool Value) { FDisableTempFiles = Value; }
  int32_t PageSize() const { return FPageSize; }
  void SetPageSize(int32_t Value) { FPageSize = Value; }
  int32_t PageCountInExtent() const { return FPageCountInExtent; }
  void SetPageCountInExtent(int32_t Value) { FPageCountInExtent = Value; }
  TZDBCryptoAlgorithm CryptoAlgorithm() const { return FCryptoAlgorithm; }
  void SetCryptoAlgorithm(TZDBCryptoAlgorithm Value) { FCryptoAlgorithm = Value; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool Value) { FTemporary = Value; }
  bool AcquiredHandle() const { return FAcquiredHandle; }
  int32_t RefCount() const { return FRefCount; }
  // The file DatabaseFileName exists.
  bool Exists() const;

  TZDBLocalSession* Handle() const { return LHandle; }
  // Uses a connected engine session made elsewhere (borrowed; its creator keeps and frees it,
  // after letting this database go). Closes first; the Handle must belong to this database's
  // session ("Database handle owned by a different session"). Null just closes.
  void SetHandle(TZDBLocalSession* Value);
  TZDBSession* Session() const { return LSession; }

  // The datasets using this database (registered by the datasets; not owned).
  int DataSetCount() const { return static_cast<int>(FDataSets.size()); }
  TDataSet* GetDataSet(int Index) const { return FDataSets[static_cast<size_t>(Index)]; }
  void AddDataSet(TDataSet* DataSet);
  void RemoveDataSet(TDataSet* DataSet);

  // Asks the statement running through this database's queries to stop with 30570
  // "Interrupted" (its changes undone); callable from any thread, a signal handler included.
  // A request made while no statement runs is dropped when the next one begins.
  void Interrupt() noexcept { FInterrupt.Request(); }
  TZDBInterruptFlag* InterruptFlag() { return &FInterrupt; }

  // Stored settings (the events are code and are not stored). Values read from a form
  // resource are kept without checks; when loading ends the database joins the session it
  // names (checking its name there) and then opens when Connected was stored.
  std::string ClassName() const override { return "TZDBDatabase"; }
  void GetPublishedProperties(TPublishedProperties& Props) override;

  TZDBPasswordEvent OnPassword;
  TZDBNotifyEvent BeforeRepair;
  TZDBDatabaseProgressEvent OnRepairProgress;
  TZDBNotifyEvent AfterRepair;
  TZDBNeedRepairEvent OnNeedRepair;

 protected:
  void Loaded() override;
  void LoadingAborted() override { FStreamedConnected = false; }

 private:
  friend class TZDBSession;
  TZDBInterruptFlag FInterrupt;
  // Moves to `Session` (checking the name there first).
  void AttachSession(TZDBSession* Session);
  // The session named SessionName (20002 when none), attached and activated.
  TZDBSession* AttachNamedSession();
  void CheckDatabaseName() const;
  void CheckInactive() const;
  std::unique_ptr<TZDBLocalSession> MakeHandle() const;
  // Connects a new Handle, asking for the password as long as the answer is yes.
  std::unique_ptr<TZDBLocalSession> ConnectHandle();
  bool AskPassword();
  // Whether the user wants the file repaired (false when nothing may be asked).
  bool WantsRepair(const TZDBLocalSession& Handle);
  // Repairs the file; false (with the reason in Failure) when the repair did not complete
  // and the file was left as it was.
  bool Repair(std::string& Failure);
  // Progress of a repair: OnRepairProgress, else the wait window; false to stop.
  bool RepairProgress(int PercentDone);
  // Copies table TableName of this (open) database into Target (open); false when stopped.
  bool CopyTable(const std::string& TableName, TZDBDatabase& Target, int From, int To,
                 std::string& Log);
  // Lets go of the Handle (own or borrowed) without notifying.
  void ReleaseHandle();

  std::string FCurrentVersion = "7.80 ";
  std::vector<TDataSet*> FDataSets;
  bool FKeepConnection = true;
  bool FTemporary = false;
  bool FStreamedConnected = false;
  bool FAcquiredHandle = false;
  bool FHandleShared = false;
  bool FReadOnly = false;
  bool FExclusive = false;
  int32_t FRefCount = 0;
  std::unique_ptr<TZDBLocalSession> FHandle;  // own Handle
  TZDBLocalSession* LHandle = nullptr;        // the Handle in use: own or borrowed
  TZDBSession* LSession = nullptr;
  std::string FSessionName;
  std::string FDatabaseName;
  std::string FDatabaseFileName;
  TZDBWipedBytes FPassword;
  TZDBCryptoAlgorithm FCryptoAlgorithm = craRijndael_128;
  int32_t FPageSize = 4096;
  int32_t FPageCountInExtent = 8;
  bool FNoRequestAutoRepair = false;
  bool FSilentMode = false;
  bool FMultiUser = false;
  int32_t FMaxConnections = 500;
  bool FDisableTempFiles = false;
};

}  // namespace veltra
