/// @file transaction.h
/// @brief A transaction tied to a scope: rolled back unless committed.
#pragma once

#include "veltra/export.h"

namespace veltra {

class Database;

/// Begins a transaction on construction and rolls it back on destruction unless Commit was
/// called, so that an exception (or an early return) leaves the database as it was:
///
///     veltra::Transaction tx(db);
///     db.Execute("UPDATE ...");
///     tx.Commit();
class VELTRA_API Transaction {
 public:
  /// Begins a transaction on `database` (which must outlive this object).
  explicit Transaction(Database& database);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  /// Rolls back when neither Commit nor Rollback was called; errors of that rollback are
  /// swallowed (a destructor cannot report them).
  ~Transaction();

  /// Makes the changes durable; the scope then has nothing left to undo.
  void Commit();
  /// Undoes the changes now.
  void Rollback();
  /// Whether Commit or Rollback has been called.
  bool Done() const noexcept { return done_; }

 private:
  Database& database_;
  bool done_ = false;
};

}  // namespace veltra
