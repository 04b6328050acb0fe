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
  // Open modes asked for, and what connecting found: a database file opened read-only, and
  // one whose last commit was interrupted (or of an older format) needs repair.
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool value) { FExclusive = value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool RepairNeeded() const { return FRepairNeeded; }
  void SetRepairNeeded(bool value) { FRepairNeeded = value; }
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& name) { FSessionName = name; }

  bool IsMultiUser() const override { return FMultiUser; }
  TZDBSessionNamedObjectList& NamedObjects() override { return FSessionNamedObjectList; }

 protected:
  int32_t FSessionID = -1;
  bool FInTransaction = false;
  bool FMultiUser = false;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FRepairNeeded = false;
  std::string FSessionName;
  TZDBSessionNamedObjectList FSessionNamedObjectList;
};

}  // namespace veltra
