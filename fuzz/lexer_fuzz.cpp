// Fuzz target for the SQL lexer: any byte string either tokenizes or raises one of the lexer's
// own errors, and a tokenized script keeps the invariants the parsers rely on. A broken
// invariant aborts, so libFuzzer keeps the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "engine/core/zdb_exception.h"
#include "engine/sql/lexer.h"
#include "engine/sql/sql_params.h"

namespace {

using veltra::TToken;
using veltra::TZDBLexer;

void Check(bool condition) {
  if (!condition) std::abort();
}

// A small list for binding: three named parameters, which also serve the first three "?".
const veltra::TZDBSQLParams& Params() {
  static const veltra::TZDBSQLParams* const params = [] {
    auto* p = new veltra::TZDBSQLParams();
    veltra::TZDBSQLParam* a = p->AddCreated();
    a->SetName("a");
    a->SetAsInteger(1);
    veltra::TZDBSQLParam* b = p->AddCreated();
    b->SetName("b c");
    b->SetAsAnsiString("x");
    p->AddCreated()->SetName("d");
    return p;
  }();
  return *params;
}

void CheckTokens(TZDBLexer& lex, bool no_params) {
  std::pair<int32_t, int32_t> last{0, 0};
  for (int32_t c = 0; c < lex.NumCommands(); ++c) {
    const veltra::TSQLCommand& command = lex.Command(c);
    Check(command.NumTokens() > 0);  // no empty command is ever created
    int64_t depth = 0;
    for (const TToken& t : command.Tokens) {
      Check(t.TokenType != veltra::tktNone);
      const std::pair<int32_t, int32_t> at{t.LineNum, t.ColumnNum};
      Check(t.LineNum >= 1 && t.ColumnNum >= 1 && last < at);
      last = at;
      if (t.TokenType == veltra::tktLeftParenthesis) ++depth;
      if (t.TokenType == veltra::tktRightParenthesis) --depth;
      Check(depth >= 0);
      if (t.TokenType == veltra::tktReservedWord && t.ReservedWord != veltra::rwNone) {
        Check(veltra::LookupReservedWord(t.Text) == t.ReservedWord);
      }
      Check(!(no_params && t.TokenType == veltra::tktParameter));
      Check((t.TokenType == veltra::tktParameter) == (t.ParamValue != nullptr));
    }
    Check(depth == 0);
  }
  // The cursor operations walk exactly the stored tokens.
  TToken t;
  for (int32_t c = 0; lex.GetNextCommand(); ++c) {
    Check(lex.CurrentCommandNo() == c);
    int32_t n = 0;
    if (lex.GetCurrentToken(t)) {
      do {
        Check(t.Text == lex.Command(c).Tokens[n].Text);
        ++n;
      } while (lex.GetNextToken(t));
    }
    Check(n == lex.Command(c).NumTokens());
  }
}

void LexOnce(std::string_view sql, const veltra::TZDBSQLParams* params, bool no_params) {
  try {
    TZDBLexer lex(sql, params, no_params);
    CheckTokens(lex, no_params);
  } catch (const veltra::EZDBException& e) {
    const int32_t code = e.NativeError();
    Check(code == 30059 || code == 30060 || code == 30061 || code == 30062 ||
          (code == 30358 && !no_params));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view sql(reinterpret_cast<const char*>(data), size);
  LexOnce(sql, nullptr, true);
  LexOnce(sql, nullptr, false);
  LexOnce(sql, &Params(), false);
  return 0;
}
