// TZDBBaseSession: the engine session a database component connects through: which database it
// names ("MEMORY", "TEMP" or a database file), its open modes, its user name, its link to the
// session component and its named objects (owned; the last autoincrement values it saw). The
// connection itself and the database operations are the local session's (TZDBLocalSession).
// Used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tables/database_session.h"

namespace veltra {

class TZDBSessionComponentManager;

class TZDBBaseSession : public TZDBDatabaseSession {
 public:
  TZDBBaseSession() = default;
  // Frees the named objects.
  ~TZDBBaseSession() override = default;

  // --- Operations in slot order ------------------------------------------------------------
  virtual bool GetConnected() const = 0;
  virtual void SetConnected(bool Value) = 0;
  virtual bool GetSuppressDBHeaderErrors() = 0;
  virtual void SetSuppressDBHeaderErrors(bool Value) = 0;
  virtual void CreateDatabase() = 0;
  virtual void DeleteDatabase() = 0;
  virtual void RenameDatabase(const std::string& NewDatabaseFileName) = 0;
  virtual void GetTablesList(std::vector<std::string>& List) = 0;
  virtual bool TableExists(const std::string& TableName) = 0;
  // The object with Value's identifier (with its name, ignoring case, when the identifier is
  // -1) is freed; then Value is appended and owned.
  virtual void SetObject(std::unique_ptr<TZDBSessionNamedObject> Value);
  // The first object of that name (ignoring case), or null.
  virtual TZDBSessionNamedObject* GetObjectByName(std::string_view ObjectName);
  virtual TZDBSessionNamedObject* GetObjectByID(int32_t ID);
  virtual void DeleteObject(int32_t ID);
  virtual void StartTransaction() = 0;
  virtual void Commit(bool DoFlushBuffers) = 0;
  virtual void Rollback() = 0;
  virtual void FlushBuffers() = 0;

  bool Connected() const { return GetConnected(); }

  // --- Settings, set before connecting --------------------------------------------------------
  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::string& Value) { FDatabaseName = Value; }
  const std::string& DatabaseFileName() const { return FDatabaseFileName; }
  void SetDatabaseFileName(const std::string& Value) { FDatabaseFileName = Value; }
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool Value) { FInMemory = Value; }
  const std::string& Login() const { return FLogin; }
  void SetLogin(const std::string& Value) { FLogin = Value; }
  TZDBSessionComponentManager* SessionHandle() const { return LSessionHandle; }
  void SetSessionHandle(TZDBSessionComponentManager* Value) { LSessionHandle = Value; }
  int32_t MaxSessionCount() const { return FMaxSessionCount; }
  void SetMaxSessionCount(int32_t Value) { FMaxSessionCount = Value; }

 protected:
  std::string FDatabaseName;
  std::string FDatabaseFileName;
  bool FInMemory = false;
  std::string FLogin;
  TZDBSessionComponentManager* LSessionHandle = nullptr;  // not owned
  int32_t FMaxSessionCount = 500;
};

}  // namespace veltra
