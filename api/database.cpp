/*
 * Opens one engine session and one database component on it for each Database, and keeps both with
 * the path in a shared Connection that Statements made from it also hold, so the files stay open
 * until the last owner goes. Open numbers each connection, which gives its session and its
 * database names that differ within the process. The other methods reach the connection through
 * Checked, which rejects a moved-from Database, and run their engine calls inside api::Guarded so
 * that engine exceptions come out as veltra::Error.
 */
#include "veltra/database.h"

#include <atomic>
#include <filesystem>

#include "api/connection.h"
#include "api/error_translation.h"
#include "api/statement_state.h"
#include "engine/components/table.h"
#include "engine/query/query_layer.h"
#include "platform/text/code_page.h"
#include "platform/text/number_text.h"

namespace veltra {

namespace {

// Each connection is a session of its own name holding a database component.
int64_t NextConnectionNumber() {
  // Atomic so that concurrent Opens never share a number; the first connection gets 1.
  static std::atomic<int64_t> counter{0};
  return ++counter;
}

}  // namespace

Database::Connection::~Connection() {
  // Open assigns Component only after the file opened, so a failed Open leaves nothing to roll
  // back or close here.
  if (!Component) return;
  try {
    if (Component->InTransaction()) Component->Rollback();
  } catch (...) {  // closing cannot report a failed rollback; closing undoes it anyway
  }
  try {
    Component->Close();
  } catch (...) {  // a destructor cannot report it; the file is released below in any case
  }
  // Reset in this order so the session is released only after the database component that names
  // it.
  Component.reset();
  Session.reset();
}

Database::Database(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
Database::Database(Database&& other) noexcept = default;
Database& Database::operator=(Database&& other) noexcept = default;
Database::~Database() = default;

Database Database::Open(std::string_view path, const OpenOptions& options) {
  return api::Guarded([&] {
    // Every statement of the API runs on a database opened here: the query layer's hooks go in
    // before the first one.
    InstallQueryLayer();
    auto connection = std::make_shared<Connection>();
    connection->Path = std::string(path);
    const std::string number = IntToStr(NextConnectionNumber());
    connection->Session = std::make_unique<TZDBSession>();
    connection->Session->SetSessionName("VELTRA_API_SESSION_" + number);
    connection->Session->SetActive(true);
    auto db = std::make_unique<TZDBDatabase>();
    db->SetSessionName(connection->Session->SessionName());
    db->SetDatabaseName("VELTRA_API_" + number);
    db->SetDatabaseFileName(connection->Path);
    db->SetReadOnly(options.read_only);
    db->SetMultiUser(options.multi_user);
    db->SetPageSize(options.page_size);
    db->SetPassword(Utf8ToAnsi(options.password));
    // No questions: a wrong password fails, a file not closed properly opens as it is.
    db->SetSilentMode(true);
    // The error_code overload of exists does not throw; a failed check reports false, so creation
    // is tried and any failure surfaces from the engine.
    std::error_code ec;
    if (options.create_if_missing && !options.read_only &&
        !std::filesystem::exists(connection->Path, ec)) {
      db->CreateDatabase();
    }
    db->Open();
    // Moved in only once Open succeeded: on a throw the local db is destroyed and the Connection's
    // destructor skips the close.
    connection->Component = std::move(db);
    return Database(std::move(connection));
  });
}

Database::Connection& Database::Checked() const {
  if (!connection_) api::ThrowMisuse("the database was moved from");
  return *connection_;
}

Statement Database::Prepare(std::string_view sql) {
  Connection& c = Checked();
  // The State also takes the shared pointer, which keeps the connection open for as long as the
  // Statement lives.
  return api::Guarded([&] { return Statement(std::make_unique<Statement::State>(connection_, c, sql)); });
}

std::int64_t Database::Execute(std::string_view sql) { return Prepare(sql).Execute(); }

void Database::Begin() {
  Connection& c = Checked();
  api::Guarded([&] { c.Component->StartTransaction(); });
}

void Database::Commit() {
  Connection& c = Checked();
  api::Guarded([&] {
    // The misuse Error thrown here passes through Guarded unchanged, since RethrowAsError rethrows
    // an Error as it is.
    if (!c.Component->InTransaction()) api::ThrowMisuse("no transaction is open");
    c.Component->Commit(true);
  });
}

void Database::Rollback() {
  Connection& c = Checked();
  api::Guarded([&] {
    if (!c.Component->InTransaction()) api::ThrowMisuse("no transaction is open");
    c.Component->Rollback();
  });
}

bool Database::InTransaction() const { return Checked().Component->InTransaction(); }

std::int64_t Database::LastAutoincValue(std::string_view table, std::string_view column) {
  Connection& c = Checked();
  return api::Guarded([&] {
    // A temporary read-only table component on this connection's session and database; the names
    // go in as code page 1252, like all engine input.
    TZDBTable t;
    t.SetSessionName(c.Component->SessionName());
    t.SetDatabaseName(c.Component->DatabaseName());
    t.SetTableName(Utf8ToAnsi(table));
    t.SetReadOnly(true);
    t.Open();
    const int64_t value = t.LastAutoincValue(Utf8ToAnsi(column));
    t.Close();
    return value;
  });
}

std::vector<std::string> Database::TableNames() {
  Connection& c = Checked();
  return api::Guarded([&] {
    std::vector<std::string> names;
    c.Component->GetTablesList(names);
    for (std::string& n : names) n = AnsiToUtf8(n);
    return names;
  });
}

const std::string& Database::Path() const { return Checked().Path; }

bool Database::ReadOnly() const { return Checked().Component->ReadOnly(); }

// On a moved-from Database this is a no-op rather than a misuse error, as a noexcept method cannot
// throw.
void Database::Interrupt() noexcept {
  if (connection_) connection_->Component->Interrupt();
}

}  // namespace veltra
