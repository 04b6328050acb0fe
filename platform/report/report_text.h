// The text language of report objects. A text is literal UTF-8 with expressions in square
// brackets: a field of a report dataset (frxDBDataset1."Prezzo", also <frxDBDataset1."Prezzo">
// or an unquoted name), the variables Date and Page# (also Page), and the aggregates
// SUM(<ds."Field">[, Band[, 0]]) and COUNT(Band[, 0]); names compare without regard to case.
// A '[' without its ']' is an error; a lone ']' is literal. Parsing is pure: names are resolved
// by the report when it is prepared.
//
// Values print with `FormatReportValue`: a number with a C-style directive is formatted by the
// platform's Format under the given (Italian) settings, see that function for the rule.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/format_settings.h"

namespace veltra {

enum TReportExprKind { ekField, ekDate, ekPage, ekSum, ekCount };

struct TReportExpr {
  TReportExprKind Kind = ekField;
  std::string DataSet;  // ekField, ekSum: the report dataset's user name
  std::string Field;    // ekField, ekSum: the exposed (alias) name
  std::string Band;     // ekSum, ekCount: the data band counted; empty for the master data
  std::string Source;   // the expression as written, for messages
};

struct TReportTextPart {
  bool IsExpr = false;
  std::string Literal;
  TReportExpr Expr;
};

// Raise EReportError naming the text and what is wrong with it.
std::vector<TReportTextPart> ParseReportText(std::string_view text);
TReportExpr ParseReportExpression(std::string_view expr);

// The value of an expression for one record: null, a number (with its default text) or text.
struct TReportValue {
  enum Kind { rvNull, rvNumber, rvText };
  Kind Type = rvNull;
  double Number = 0;
  std::string Text;  // the default text (UTF-8): a field's display text, a number's FloatToStr

  static TReportValue Null() { return {}; }
  static TReportValue OfNumber(double value, const TFormatSettings& fs = FormatSettings());
  static TReportValue OfInteger(int64_t value);
  static TReportValue OfText(std::string text) { return {rvText, 0, std::move(text)}; }
};

// The text of a value under a display format:
// - no format: the value's default text (a null prints nothing);
// - a format holds one directive %[-][width][.precision]type (literal text around it is kept):
//   f, n, e, g take the value as a floating number, d, u, x take it rounded to an integer
//   (half away from zero); the decimal separator (and for %n the thousand separator) comes
//   from the settings, so with the Italian settings "%2.2f" of 1234.5 is "1234,50" and of
//   -0.5 is "-0,50"; rounding is the platform's decimal rounding, half away from zero; width
//   pads with blanks on the left (on the right with '-');
// - a text value that reads as a number under the settings is formatted as that number; other
//   text, and a null, is not formatted (a null prints nothing).
// A format without exactly one directive, or one the platform refuses, raises EReportError.
std::string FormatReportValue(const TReportValue& value, std::string_view display_format,
                              const TFormatSettings& fs = FormatSettings());

}  // namespace veltra
