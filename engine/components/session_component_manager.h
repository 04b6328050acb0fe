// TZDBSessionComponentManager: the engine's per-session state of an active session component:
// the link from the engine sessions (database Handles) back to the session that groups them.
// The default session's manager is shared process-wide; other sessions own theirs. Created and
// freed by TZDBSession under the process-wide session lock.
#pragma once

namespace veltra {

class TZDBSession;

class TZDBSessionComponentManager {
 public:
  explicit TZDBSessionComponentManager(TZDBSession* Session) : LSession(Session) {}
  TZDBSession* Session() const { return LSession; }

 private:
  TZDBSession* LSession;  // not owned
};

// The shared manager of the default session: 20007 "Database Engine is not initialized" while
// the default session was never activated.
TZDBSessionComponentManager* ZDBSharedSessionManager();
// Set by the default session when it activates (and cleared when it deactivates).
void SetZDBSharedSessionManager(TZDBSessionComponentManager* Manager);

}  // namespace veltra
