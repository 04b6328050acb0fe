/*
 * Holds the process's session list and session lock as function-local statics, made on first use.
 * The list owns only the default session; other sessions add and remove themselves. When the
 * current session leaves, the default becomes current again. Automatic session names draw numbers
 * from a vector of taken flags, lowest free slot first.
 */
#include "engine/components/session_list.h"

#include <algorithm>

#include "engine/components/session.h"
#include "engine/core/zdb_exception.h"
#include "engine/local/local_database_list.h"
#include "engine/sql/sql_layer.h"
#include "platform/text/collation.h"

namespace veltra {

std::recursive_mutex& ZDBSessionCSect() {
  // The lock is recursive because locked methods call other locked ones, such as LockSession into
  // SetActive and OpenDatabase into FindDatabase.
  static std::recursive_mutex csect;
  return csect;
}

TZDBSessionList& ZDBSessions() {
  // The database objects ("MEMORY", "TEMP") come first, so that they outlive the sessions.
  ZDBLocalDatabaseList();
  // Statics are destroyed in reverse order of construction; making the database list first lets it
  // outlive this one.
  static TZDBSessionList list;
  return list;
}

TZDBSessionList::TZDBSessionList() {
  // Every session component registers here before it opens anything, so the text filters
  // and expression defaults of the SQL layer are in place for all of them.
  InstallSqlExpressionLayer();
  // The default session's constructor adds it to FSessions through Add.
  FDefaultSession.reset(new TZDBSession(this, "Default"));
  LDefaultSession = FDefaultSession.get();
  LCurrentSession = LDefaultSession;
}

TZDBSessionList::~TZDBSessionList() {
  // The default session is freed while FSessions still exists, since its destructor calls Remove.
  FDefaultSession.reset();
  FSessions.clear();
}

void TZDBSessionList::Add(TZDBSession* Session) {
  std::lock_guard<std::recursive_mutex> lock(ZDBSessionCSect());
  FSessions.push_back(Session);
}

void TZDBSessionList::Remove(TZDBSession* Session) {
  std::lock_guard<std::recursive_mutex> lock(ZDBSessionCSect());
  FSessions.erase(std::remove(FSessions.begin(), FSessions.end(), Session), FSessions.end());
  // The current session falls back to the default one.
  if (LCurrentSession == Session) LCurrentSession = LDefaultSession;
  // After the default session leaves, DefaultSession answers null.
  if (LDefaultSession == Session) LDefaultSession = nullptr;
}

TZDBSession* TZDBSessionList::FindSession(const std::string& SessionName) {
  std::lock_guard<std::recursive_mutex> lock(ZDBSessionCSect());
  if (SessionName.empty()) return LDefaultSession;
  for (TZDBSession* s : FSessions)
    if (SameText(s->SessionName(), SessionName)) return s;
  return nullptr;
}

TZDBSession* TZDBSessionList::GetSessionByName(const std::string& SessionName) {
  TZDBSession* s = FindSession(SessionName);
  if (s == nullptr) throw EZDBException(20002, "Invalid session name '%s'", {SessionName});
  return s;
}

int TZDBSessionList::Count() {
  std::lock_guard<std::recursive_mutex> lock(ZDBSessionCSect());
  return static_cast<int>(FSessions.size());
}

TZDBSession* TZDBSessionList::Session(int Index) {
  std::lock_guard<std::recursive_mutex> lock(ZDBSessionCSect());
  return FSessions.at(static_cast<size_t>(Index));
}

TZDBSession* TZDBSessionList::CurrentSession() {
  std::lock_guard<std::recursive_mutex> lock(ZDBSessionCSect());
  return LCurrentSession;
}

void TZDBSessionList::SetCurrentSession(TZDBSession* Session) {
  std::lock_guard<std::recursive_mutex> lock(ZDBSessionCSect());
  LCurrentSession = Session;
}

int TZDBSessionList::TakeSessionNumber() {
  std::lock_guard<std::recursive_mutex> lock(ZDBSessionCSect());
  size_t n = 0;
  while (n < FSessionNumbers.size() && FSessionNumbers[n]) ++n;
  // For example, flags {taken, free, taken} answer 1; with three taken flags a fourth is appended
  // and 3 is answered.
  if (n == FSessionNumbers.size()) FSessionNumbers.push_back(false);
  FSessionNumbers[n] = true;
  return static_cast<int>(n);
}

void TZDBSessionList::FreeSessionNumber(int Number) {
  std::lock_guard<std::recursive_mutex> lock(ZDBSessionCSect());
  // Negative or out-of-range numbers are ignored.
  if (Number >= 0 && static_cast<size_t>(Number) < FSessionNumbers.size())
    FSessionNumbers[static_cast<size_t>(Number)] = false;
}

}  // namespace veltra
