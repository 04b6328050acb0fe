// TZDBDefaultValueExpr: a field's default written as an expression (CURRENT_DATE, NOW ...),
// evaluated each time a record is initialised. Expressions belong to the SQL layer above this
// one, so the SQL layer sets the parser when it is installed (InstallSqlExpressionLayer, called
// by the components' session list before any session opens); until it is, every default stays
// a plain value.
#pragma once

#include <memory>
#include <string_view>

namespace veltra {

class TZDBVariant;

class TZDBDefaultValueExpr {
 public:
  virtual ~TZDBDefaultValueExpr() = default;
  // Computes the expression's value into `result`.
  virtual void Evaluate(TZDBVariant& result) = 0;
};

// Parses `text` as a default-value expression that refers to no field; null when the text is
// not one (errors are swallowed).
using TZDBDefaultValueExprParser = std::unique_ptr<TZDBDefaultValueExpr> (*)(std::string_view text);

void SetDefaultValueExprParser(TZDBDefaultValueExprParser parser);
TZDBDefaultValueExprParser GetDefaultValueExprParser();

}  // namespace veltra
