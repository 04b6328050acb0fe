// Statement::State: a prepared statement's engine side: a query component prepared once on
// the connection's database (its parameters filled in by this layer, never parsed from the
// text by the component: ParamCheck is off), the parameters' names in order, and the result
// being read. Keeps the connection alive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/query/query.h"
#include "veltra/database.h"

namespace veltra {

class TField;

// Hidden in the shared library: a nested class takes its enclosing class's exported
// visibility otherwise.
struct [[gnu::visibility("hidden")]] Statement::State {
  State(std::shared_ptr<Database::Connection> Owner, Database::Connection& Connection,
        std::string_view Utf8Sql);
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();

  // Runs the statement with the current values: opens its result (true when there is a
  // row) or executes it (false).
  bool Run();
  // Closes a result still open.
  void CloseResult();
  TField* Field(int Column) const;

  std::shared_ptr<Database::Connection> LOwner;
  std::string Sql;
  TZDBQuery Query;
  // The parameters, in order; an empty name is a positional "?".
  std::vector<std::string> ParamNames;
  bool YieldsRows = false;
  bool Reading = false;  // a result is open and positioned on a row
  int64_t RowsAffected = 0;
  std::vector<TField*> Fields;  // of the open result
  // The columns of the last result: kept after it is read to its end (an empty result too).
  std::vector<std::string> ColumnNames;  // UTF-8
  // The same names as the engine gives them (code page 1252): a run whose result has the
  // same names as the last one keeps ColumnNames as they are.
  std::vector<std::string> ColumnAnsiNames;
  std::vector<ColumnType> ColumnTypes;
};

}  // namespace veltra
