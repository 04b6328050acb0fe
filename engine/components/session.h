// TZDBSession: a session component, which groups database components under a unique name
// (compared ignoring case) and, while active, holds the engine's per-session state
// (TZDBSessionComponentManager; the default session's one is shared by the process). Datasets
// find their database through it by name; it makes and owns the temporary databases that
// serve datasets naming a database no component declares. The database components themselves
// belong to their creators. Work that looks up or registers databases holds the process-wide
// session lock (LockSession / UnlockSession). Used from the application's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/session_component_manager.h"
#include "platform/data/component.h"

namespace veltra {

class TZDBDatabase;
class TZDBSessionList;

// A dataset that names its session: a session with AutoSessionName gives its name to the
// datasets of its owner that implement this.
class IZDBSessionDataSet {
 public:
  virtual ~IZDBSessionDataSet() = default;
  virtual void SetSessionName(const std::string& Value) = 0;
};

enum TZDBDatabaseEvent : uint8_t { dbOpen = 0, dbClose = 1, dbAdd = 2, dbRemove = 3 };

using TZDBDBNotifyEvent = std::function<void(TZDBDatabaseEvent DBEvent, TZDBDatabase* Param)>;
using TZDBNotifyEvent = std::function<void(TComponent* Sender)>;

class TZDBSession : public TComponent {
 public:
  // A session of `owner`; refused while another session of that owner has AutoSessionName.
  explicit TZDBSession(TComponent* owner = nullptr);
  // Deactivates, forgets its database components (they stay, closed, without a session),
  // frees its temporary databases and leaves the session list.
  ~TZDBSession() override;

  bool Active() const { return FHandle != nullptr; }
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool AutoSessionName() const { return FAutoSessionName; }
  void SetAutoSessionName(bool Value);
  bool KeepConnections() const { return FKeepConnections; }
  void SetKeepConnections(bool Value) { FKeepConnections = Value; }
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& Value);
  int32_t SessionNumber() const { return FSessionNumber; }
  bool IsDefault() const { return FDefault; }
  TZDBNotifyEvent OnStartup;
  TZDBDBNotifyEvent OnDBNotify;

  // Stored settings: SessionName (unless AutoSessionName makes it), AutoSessionName,
  // KeepConnections, and Active, which is applied when loading ends.
  std::string ClassName() const override { return "TZDBSession"; }
  void GetPublishedProperties(TPublishedProperties& Props) override;

  int DatabaseCount() const { return static_cast<int>(FDatabases.size()); }
  TZDBDatabase* Database(int Index) const { return FDatabases[static_cast<size_t>(Index)]; }
  TZDBSessionComponentManager* Handle() const { return FHandle; }
  // Enters the process-wide session lock and makes this session active and current.
  void LockSession();
  void UnlockSession();
  // The database of that name (ignoring case), or null.
  TZDBDatabase* FindDatabase(const std::string& DatabaseName);
  // For a dataset: the database named DatabaseName, preferring one with handle sharing owned
  // by the dataset's owner; when there is none, a temporary database made for it. The database
  // is opened and its RefCount increased.
  TZDBDatabase* OpenDatabase(const std::string& DatabaseName, TComponent* DataSetOwner = nullptr);
  // A dataset lets go of its database: RefCount decreases (not below 0); at 0 and without
  // KeepConnection a normal database is closed and a temporary one freed.
  void CloseDatabase(TZDBDatabase* Database);

 protected:
  void Loaded() override;
  void LoadingAborted() override { FStreamedActive = false; }

 private:
  friend class TZDBSessionList;
  friend class TZDBDatabase;
  // The default session, made by the session list itself.
  TZDBSession(TZDBSessionList* List, const std::string& SessionName);
  void DBNotify(TZDBDatabaseEvent DBEvent, TZDBDatabase* Param);
  void AddDatabase(TZDBDatabase* Database);
  void RemoveDatabase(TZDBDatabase* Database);
  // Frees a temporary database the session made; false when it is not one of them.
  bool FreeTemporaryDatabase(TZDBDatabase* Database);
  void UpdateAutoSessionName();
  void CheckInactive();
  TZDBSessionList* List() const { return LList; }

  TZDBSessionList* LList;  // not owned
  TZDBSessionComponentManager* FHandle = nullptr;
  std::unique_ptr<TZDBSessionComponentManager> FOwnHandle;  // null for the default session
  std::vector<TZDBDatabase*> FDatabases;                    // not owned
  std::vector<std::unique_ptr<TZDBDatabase>> FTemporaryDatabases;
  bool FStreamedActive = false;
  bool FKeepConnections = true;
  bool FDefault = false;
  bool FAutoSessionName = false;
  bool FUpdatingAutoSessionName = false;
  std::string FSessionName;
  int32_t FSessionNumber = -1;
};

}  // namespace veltra
