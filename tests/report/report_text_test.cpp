// The text language of report objects: expressions in square brackets and the display formats
// with the Italian settings.
#include "platform/report/report_text.h"

#include <gtest/gtest.h>

#include "platform/report/report_types.h"

namespace veltra {
namespace {

// Each row gives a source text and the kind, dataset, field and band its parse must yield, with
// empty strings where a part is absent. The rows cover bare and angle-bracketed fields, spaces
// around the dot, quoted names with spaces, variable names in any case, and SUM or COUNT with an
// optional band and a trailing 0.
TEST(ReportExpression, ParsesFieldsVariablesAndAggregates) {
  struct Case {
    const char* text;
    TReportExprKind kind;
    const char* dataset;
    const char* field;
    const char* band;
  } cases[] = {
      {"frxDBDataset1.\"Prezzo\"", ekField, "frxDBDataset1", "Prezzo", ""},
      {"<frxDBDataset1.\"Prezzo\">", ekField, "frxDBDataset1", "Prezzo", ""},
      {"  ds . Data ", ekField, "ds", "Data", ""},
      {"ds.\"Nome con spazi\"", ekField, "ds", "Nome con spazi", ""},
      {"Date", ekDate, "", "", ""},
      {"date", ekDate, "", "", ""},
      {"Page#", ekPage, "", "", ""},
      {"PAGE", ekPage, "", "", ""},
      {"SUM(<frxDBDataset1.\"Prezzo\">)", ekSum, "frxDBDataset1", "Prezzo", ""},
      {"SUM(<frxDBDataset1.\"Prezzo\">,MasterData1)", ekSum, "frxDBDataset1", "Prezzo",
       "MasterData1"},
      {"sum( ds.\"Prezzo\" , MasterData1 , 0 )", ekSum, "ds", "Prezzo", "MasterData1"},
      {"COUNT(MasterData1)", ekCount, "", "", "MasterData1"},
      {"Count(MasterData1, 0)", ekCount, "", "", "MasterData1"},
  };
  for (const Case& c : cases) {
    // A failing check then reports the row's text, since every row runs under the one test.
    SCOPED_TRACE(c.text);
    TReportExpr expr = ParseReportExpression(c.text);
    EXPECT_EQ(expr.Kind, c.kind);
    EXPECT_EQ(expr.DataSet, c.dataset);
    EXPECT_EQ(expr.Field, c.field);
    EXPECT_EQ(expr.Band, c.band);
    // Source must equal the text exactly as passed, spaces and brackets included: for "  ds . Data
    // " the field is just Data, but Source keeps all of it.
    EXPECT_EQ(expr.Source, c.text);
  }
}

// Each refused text must throw EReportError, and the message has to carry both a reason fragment
// and the whole input in single quotes.
TEST(ReportExpression, RefusesWhatItCannotRun) {
  struct Case {
    const char* text;
    const char* message_part;
  } cases[] = {
      {"", "a name expected"},
      {"Time", "unknown variable 'Time'"},
      {"AVG(<ds.\"Prezzo\">)", "unknown function 'AVG'"},
      {"SUM(<ds.\"Prezzo\">, MasterData1, 1)", "only 0"},
      {"SUM(<ds.\"Prezzo\")", "'>' expected"},
      {"SUM(<ds.\"Prezzo\">", "')' expected"},
      {"COUNT()", "a name expected"},
      {"ds.\"Prezzo", "unclosed quote"},
      {"ds.", "a field name expected"},
      {"ds.\"\"", "empty field name"},
      {"ds.\"Prezzo\" + 1", "unexpected '+'"},
      {"Date Page#", "unexpected 'Page#'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseReportExpression(c.text);
      // Reached only when parsing returns normally, which counts as a failure for every row here.
      ADD_FAILURE() << "accepted";
    } catch (const EReportError& e) {
      EXPECT_NE(e.Message().find(c.message_part), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find(std::string("'") + c.text + "'"), std::string::npos)
          << e.Message();
    }
  }
}

TEST(ReportText, SplitsLiteralsAndBracketedExpressions) {
  // The leading literal keeps its spaces and the colon, while the bracketed part becomes a parsed
  // date expression rather than text.
  auto parts = ParseReportText("  Statistiche acquisti al : [Date]");
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_FALSE(parts[0].IsExpr);
  EXPECT_EQ(parts[0].Literal, "  Statistiche acquisti al : ");
  EXPECT_TRUE(parts[1].IsExpr);
  EXPECT_EQ(parts[1].Expr.Kind, ekDate);

  // Adjacent brackets give two parts with no empty literal between them. A ']' inside quotes does
  // not close the bracket, so the third expression's field is a]b and there are five parts in all.
  parts = ParseReportText("[Date][Page#] di [ds.\"a]b\"]!");
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts[0].Expr.Kind, ekDate);
  EXPECT_EQ(parts[1].Expr.Kind, ekPage);
  EXPECT_EQ(parts[2].Literal, " di ");
  EXPECT_EQ(parts[3].Expr.Field, "a]b");
  EXPECT_EQ(parts[4].Literal, "!");

  // A ']' with no opening '[' is plain text, so the whole string is one literal.
  parts = ParseReportText("Totale €: ] senza espressioni");
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].Literal, "Totale €: ] senza espressioni");
  EXPECT_TRUE(ParseReportText("").empty());

  // An unclosed '[' throws. So does the second text, whose last ']' sits inside an unclosed quote
  // and so never ends the bracket.
  EXPECT_THROW(ParseReportText("Pag. [Page#"), EReportError);
  EXPECT_THROW(ParseReportText("[Page#] [ds.\"x]"), EReportError);
}

// Every row formats with the default Italian settings, so the decimal separator is a comma and %n
// groups thousands with dots. An exact binary half such as 0.125 rounds away from zero, and %d
// rounds 2.5 to 3 and -2.5 to -3.
TEST(ReportFormat, CStyleFormatsWriteItalianNumbers) {
  const auto number = [](double v) { return TReportValue::OfNumber(v); };
  struct Case {
    TReportValue value;
    const char* format;
    const char* expected;
  } cases[] = {
      {number(3.5), "%2.2f", "3,50"},
      {number(0), "%2.2f", "0,00"},
      {number(1234.5), "%2.2f", "1234,50"},
      {number(-0.5), "%2.2f", "-0,50"},
      {number(0.125), "%2.2f", "0,13"},  // exact half: away from zero
      {number(-0.125), "%2.2f", "-0,13"},
      {number(9.999), "%2.2f", "10,00"},
      // Decimal rounding of the stored binary value: 2.675 is stored a little below, 12.345 a
      // little above the half.
      {number(2.675), "%2.2f", "2,67"},
      {number(12.345), "%2.2f", "12,35"},
      {number(1e6), "%2.2f", "1000000,00"},
      {number(0.1 + 0.2), "%2.2f", "0,30"},
      {TReportValue::OfInteger(7), "%2.2f", "7,00"},
      {number(3.5), "%8.2f", "    3,50"},
      {number(3.5), "%-8.2f", "3,50    "},
      {number(3.5), "%.1f", "3,5"},
      {number(1234567.891), "%.2n", "1.234.567,89"},
      {number(2.5), "%d", "3"},
      {number(-2.5), "%d", "-3"},
      {number(3), "Totale %2.2f €", "Totale 3,00 €"},
      {number(50), "%d%%", "50%"},
      // Without a format: the value's default text.
      {number(1234.5), "", "1234,5"},
      {number(0.1 + 0.2), "", "0,3"},
      {number(-12), "", "-12"},
      // Text that reads as an Italian number is formatted; other text is left alone.
      {TReportValue::OfText("12,5"), "%2.2f", "12,50"},
      {TReportValue::OfText("abc"), "%2.2f", "abc"},
      {TReportValue::OfText("01/02/2014"), "%2.2f", "01/02/2014"},
      {TReportValue::OfText("abc"), "", "abc"},
      // A null prints nothing, with or without a format.
      {TReportValue::Null(), "%2.2f", ""},
      {TReportValue::Null(), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " of " + c.value.Text);
    EXPECT_EQ(FormatReportValue(c.value, c.format), c.expected);
  }
}

// With the separators set the other way round, the same formats give a decimal point and %n groups
// with commas: 1234567 becomes 1,234,567.00. The value is built with the same settings as the
// format.
TEST(ReportFormat, FollowsTheGivenSeparators) {
  TFormatSettings english;
  english.DecimalSeparator = '.';
  english.ThousandSeparator = ',';
  EXPECT_EQ(FormatReportValue(TReportValue::OfNumber(1234.5, english), "%2.2f", english),
            "1234.50");
  EXPECT_EQ(FormatReportValue(TReportValue::OfNumber(1234.5, english), "", english), "1234.5");
  EXPECT_EQ(FormatReportValue(TReportValue::OfNumber(1234567, english), "%.2n", english),
            "1,234,567.00");
}

// A format must hold exactly one directive that prints the value. Plain text, two directives, %s,
// a bare %, a lone %% that only writes a percent sign, and %2.2 with no type letter all throw.
TEST(ReportFormat, RefusesFormatsWithoutExactlyOneUsableDirective) {
  for (const char* format : {"abc", "%2.2f %2.2f", "%s", "%", "%%", "%2.2"}) {
    SCOPED_TRACE(format);
    EXPECT_THROW(FormatReportValue(TReportValue::OfNumber(1), format), EReportError);
  }
}

}  // namespace
}  // namespace veltra
