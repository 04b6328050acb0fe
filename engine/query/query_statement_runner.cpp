/*
 * Installs a lambda as the statement-runner hook. Each call runs the statement on a fresh
 * TZDBQuery in the caller's session, either in memory or on the named database, copies any
 * parameter values, and returns the rows affected.
 */
#include "engine/query/query_statement_runner.h"

#include "engine/components/statement_runner.h"
#include "engine/query/query.h"
#include "platform/data/params.h"

namespace veltra {

void InstallQueryStatementRunner() {
  SetZDBStatementRunner([](const std::string& SQL, const TParams* Params,
                           const std::string& DatabaseName, const std::string& SessionName,
                           bool InMemory) -> int64_t {
    TZDBQuery query;
    query.SetSessionName(SessionName);
    if (InMemory)
      query.SetInMemory(true);
    else
      query.SetDatabaseName(DatabaseName);
    query.SetSQLText(SQL);
    if (Params != nullptr) query.Params().AssignValues(*Params);
    query.ExecSQL();
    return query.RowsAffected();
  });
}

}  // namespace veltra
