// Database::Connection: what a Database and its Statements share: a session component of its
// own (so that two connections are two engine sessions, with their own transactions and
// locks), the database component in it, and the path. The last owner (the
// Database or a Statement made from it) closes it, rolling back an open transaction.
#pragma once

#include <memory>
#include <string>

#include "engine/components/database.h"
#include "engine/components/session.h"
#include "veltra/database.h"

namespace veltra {

// Hidden in the shared library: a nested class takes its enclosing class's exported
// visibility otherwise.
struct [[gnu::visibility("hidden")]] Database::Connection {
  std::unique_ptr<TZDBSession> Session;  // outlives Component
  std::unique_ptr<TZDBDatabase> Component;
  std::string Path;

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();
};

}  // namespace veltra
