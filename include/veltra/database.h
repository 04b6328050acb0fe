/// @file database.h
/// @brief A connection to one database file.
///
/// A Database is one session of the engine on one file. Several Database objects may be open
/// on the same file, in one process or in several (set OpenOptions::multi_user for the
/// latter); the engine coordinates them with locks in the file. A Database and the
/// Statements made from it are used by one thread at a time. Statements keep the connection
/// alive: they may outlive the Database object that made them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "veltra/export.h"
#include "veltra/statement.h"

namespace veltra {

class Transaction;

/// How to open a database file.
struct OpenOptions {
  /// Password of an encrypted file (UTF-8). A new file made with a password is encrypted
  /// with it. A wrong password throws an Error of kind kWrongPassword.
  std::string password;
  /// Open for reading only: every change is refused.
  bool read_only = false;
  /// Share the file with other processes (the default lets only this process use it).
  bool multi_user = false;
  /// Make a new, empty database when the file does not exist (otherwise an Error of kind
  /// kNotFound).
  bool create_if_missing = false;
  /// Page size in bytes of a new file.
  std::int32_t page_size = 4096;
};

/// An open database file. Movable, not copyable.
class VELTRA_API Database {
 public:
  /// Opens (or, with create_if_missing, creates) the file at `path` (UTF-8).
  static Database Open(std::string_view path, const OpenOptions& options = {});

  /// Moving leaves `other` empty: only destroying it or assigning to it is allowed then.
  ///@{
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  ///@}
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  /// Closes the connection unless Statements still use it (it closes with the last one).
  /// A transaction still open is rolled back.
  ~Database();

  /// Parses `sql` (UTF-8; one statement, or several separated by ";") once, for running
  /// many times with different parameter values. Parameters are written `:name` or `?`.
  Statement Prepare(std::string_view sql);
  /// Prepares and runs `sql` once (rows it yields are discarded); the number of records it
  /// changed.
  std::int64_t Execute(std::string_view sql);

  /// Starts a transaction: changes become visible to others and durable at Commit.
  /// Throws when one is already open.
  void Begin();
  /// Makes the transaction's changes durable.
  void Commit();
  /// Undoes the transaction's changes.
  void Rollback();
  /// Whether a transaction is open.
  bool InTransaction() const;

  /// The last autoincrement value this connection gave `column` of `table` (0 before any).
  std::int64_t LastAutoincValue(std::string_view table, std::string_view column);
  /// The names of the tables of the file, in the engine's order.
  std::vector<std::string> TableNames();
  /// The path the database was opened with.
  const std::string& Path() const;
  /// Whether the connection refuses changes (asked for, or the file could only be read).
  bool ReadOnly() const;

  /// Asks the statement this connection is running to stop: it fails with an Error of
  /// native code 30570 ("Interrupted") and its changes are undone as a whole. The one call
  /// that may come from another thread (or a signal handler) while a statement runs; a
  /// request made while none runs is dropped when the next one starts.
  void Interrupt() noexcept;

 private:
  friend class Transaction;
  friend struct Statement::State;
  struct Connection;
  explicit Database(std::shared_ptr<Connection> connection);
  Connection& Checked() const;
  std::shared_ptr<Connection> connection_;
};

}  // namespace veltra
