#include "veltra/transaction.h"

#include "veltra/database.h"
#include "veltra/error.h"

namespace veltra {

Transaction::Transaction(Database& database) : database_(database) { database_.Begin(); }

Transaction::~Transaction() {
  if (done_) return;
  try {
    database_.Rollback();
  } catch (...) {  // a destructor cannot report it; the connection's end rolls back anyway
  }
}

void Transaction::Commit() {
  if (done_) throw Error(ErrorKind::kMisuse, 0, "the transaction has already ended");
  database_.Commit();
  done_ = true;
}

void Transaction::Rollback() {
  if (done_) throw Error(ErrorKind::kMisuse, 0, "the transaction has already ended");
  done_ = true;
  database_.Rollback();
}

}  // namespace veltra
