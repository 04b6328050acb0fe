/*
 * Writes one CSV field, quoting it only when needed, and prefixes texts that a spreadsheet would
 * run as formulas.
 */
#include "platform/csv/csv_writer.h"

namespace veltra {

std::string CsvField(std::string_view Text, char Separator) {
  // For example, say "hi" becomes "say ""hi""", and an empty text becomes "".
  const bool quote = Text.empty() || Text.find_first_of("\"\r\n") != std::string_view::npos ||
                     Text.find(Separator) != std::string_view::npos;
  if (!quote) return std::string(Text);
  std::string s = "\"";
  for (char c : Text) {
    if (c == '"') s += '"';
    s += c;
  }
  s += '"';
  return s;
}

std::string SpreadsheetSafeText(std::string_view Text) {
  // A text starting with =, +, -, @, tab or CR gets an apostrophe: -5 becomes '-5.
  if (Text.empty() || std::string_view("=+-@\t\r").find(Text[0]) == std::string_view::npos) {
    return std::string(Text);
  }
  return "'" + std::string(Text);
}

}  // namespace veltra
