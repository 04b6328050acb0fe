#include "tools/veltra/sql_runner.h"

#include "tools/veltra/result_printer.h"

namespace veltra::shell {

SqlUnavailable::SqlUnavailable()
    : std::runtime_error(
          "SQL is not available in this build: only dot-commands can be run (see .help)") {}

bool SqlRunner::Available() { return false; }

int64_t SqlRunner::Run(const std::string& Utf8Sql, ResultPrinter& Printer) {
  (void)Utf8Sql;
  (void)Printer;
  (void)LDatabase;
  throw SqlUnavailable();
}

}  // namespace veltra::shell
