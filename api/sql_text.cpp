#include "veltra/sql_text.h"

#include <string>

#include "engine/query/statement_text.h"
#include "platform/text/code_page.h"

namespace veltra {

// The engine reads code page 1252; a character it lacks becomes a stand-in, which changes
// neither quotes nor keywords, so the answers stay right.
bool IsCompleteStatement(std::string_view sql) {
  return IsCompleteStatement(WideToAnsi(Utf8ToWide(sql)));
}

bool StatementYieldsRows(std::string_view sql) {
  return StatementYieldsRows(WideToAnsi(Utf8ToWide(sql)));
}

}  // namespace veltra
