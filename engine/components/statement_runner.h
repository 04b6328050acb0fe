// The hook through which a dataset runs one SQL statement (a provider's execute statement):
// the query layer sits above the components and installs the runner through one explicit call
// (InstallQueryStatementRunner); the components only declare it. Thread-safe.
// Native error: 20646 a statement to run before the query layer was installed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace veltra {

class TParams;

// Runs SQL with Params (null: none) on a new query of DatabaseName and SessionName (InMemory:
// the in-memory database); answers the rows it affected.
using TZDBStatementRunner = std::function<int64_t(const std::string& SQL, const TParams* Params,
                                                  const std::string& DatabaseName,
                                                  const std::string& SessionName, bool InMemory)>;

void SetZDBStatementRunner(TZDBStatementRunner Runner);
// Raises 20646 when none is installed.
int64_t RunZDBStatement(const std::string& SQL, const TParams* Params,
                        const std::string& DatabaseName, const std::string& SessionName,
                        bool InMemory);

}  // namespace veltra
