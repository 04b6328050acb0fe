// TZDBDatabaseSession: what the database and table objects need of a session: its identifier
// within the database (-1 until connected, set by the database on connecting), whether it is
// in a transaction, its mode and its named objects (the last autoincrement values it saw).
// The engine's session classes derive from it. Used by one thread at a time; the database
// lock is held while the database reads or sets its identifier.
#pragma once

#include <cstdint>
#include <string>

#include "engine/tables/session_named_object.h"

namespace veltra {

class TZDBDatabaseSession : public TZDBSequenceSession {
 public:
  TZDBDatabaseSession() = default;
  TZDBDatabaseSession(const TZDBDatabaseSession&) = delete;
  TZDBDatabaseSession& operator=(const TZDBDatabaseSession&) = delete;

  int32_t SessionID() const { return FSessionID; }
  void SetSessionID(int32_t id) { FSessionID = id; }
  bool InTransaction() const { return FInTransaction; }
  void SetInTransaction(bool value) { FInTransaction = value; }
  bool MultiUser() const { return FMultiUser; }
  void SetMultiUser(bool value) { FMultiUser = value; }
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& name) { FSessionName = name; }

  bool IsMultiUser() const override { return FMultiUser; }
  TZDBSessionNamedObjectList& NamedObjects() override { return FSessionNamedObjectList; }

 protected:
  int32_t FSessionID = -1;
  bool FInTransaction = false;
  bool FMultiUser = false;
  std::string FSessionName;
  TZDBSessionNamedObjectList FSessionNamedObjectList;
};

}  // namespace veltra
