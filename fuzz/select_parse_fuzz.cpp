// Fuzz target for SELECT parsing: any text, tokenized as an SQL script, is parsed command by
// command as a query expression (subqueries in expressions and derived tables included). Each
// parse either succeeds or raises an engine error (or the platform's conversion error of an
// impossible literal), but never crashes, overflows the stack or reads outside the text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/core/zdb_exception.h"
#include "engine/query/query_layer.h"
#include "engine/query/sql_union.h"
#include "engine/sql/lexer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  veltra::InstallQueryLayer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veltra;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    TZDBLexer lexer(text, nullptr, true);
    TZDBSQLQueryContext context;
    while (lexer.GetNextCommand()) {
      try {
        TZDBSQLUnion query(lexer, context);
      } catch (const Exception&) {
        // A parse error of this command; the next one is parsed afresh.
      }
    }
  } catch (const Exception&) {
    // Lexical errors.
  }
  return 0;
}
