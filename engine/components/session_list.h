// TZDBSessionList: the process's list of session components, in creation order, and the
// numbers taken by automatically named sessions. Created on first use, after the process list
// of database objects (with "MEMORY" and "TEMP"), together with the default session "Default",
// which it owns; other sessions belong to their creators and register themselves. Creating the
// list installs the SQL layer's filter parsers and expression defaults (sql_layer.h). The
// process-wide session lock (ZDBSessionCSect) guards the list, the numbers and the lookups.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace veltra {

class TZDBSession;

class TZDBSessionList {
 public:
  TZDBSessionList();
  // Frees the default session; sessions still registered are only forgotten.
  ~TZDBSessionList();
  TZDBSessionList(const TZDBSessionList&) = delete;
  TZDBSessionList& operator=(const TZDBSessionList&) = delete;

  // The session of that name (ignoring case), or null; an empty name is the default session.
  TZDBSession* FindSession(const std::string& SessionName);
  // FindSession, raising 20002 "Invalid session name '%s'" when there is none.
  TZDBSession* GetSessionByName(const std::string& SessionName);
  int Count();
  TZDBSession* Session(int Index);
  TZDBSession* DefaultSession() const { return LDefaultSession; }
  // The session last activated or locked (the default one at first).
  TZDBSession* CurrentSession();
  void SetCurrentSession(TZDBSession* Session);

 private:
  friend class TZDBSession;
  void Add(TZDBSession* Session);
  void Remove(TZDBSession* Session);
  // The lowest free number, marked as taken; FreeSessionNumber gives it back.
  int TakeSessionNumber();
  void FreeSessionNumber(int Number);

  std::vector<TZDBSession*> FSessions;
  std::vector<bool> FSessionNumbers;
  TZDBSession* LDefaultSession = nullptr;
  TZDBSession* LCurrentSession = nullptr;
  std::unique_ptr<TZDBSession> FDefaultSession;
};

// The process's session list (made with the default session on first use).
TZDBSessionList& ZDBSessions();
// The process-wide lock of sessions: activation, database lookup and registration, numbers.
std::recursive_mutex& ZDBSessionCSect();

}  // namespace veltra
