// Writing CSV (RFC 4180): one field at a time, quoted only when it must be, and a guard for
// texts that a spreadsheet would run as formulas. Pure functions; the shell's csv output and
// the window's "Esporta CSV" both write through them, so that what one writes the other reads.
#pragma once

#include <string>
#include <string_view>

namespace veltra {

// One CSV field as RFC 4180 writes it: quoted when it holds the separator (a comma unless
// told otherwise), a quote, a line break or is empty (so that an empty text and a NULL
// differ); quotes doubled.
std::string CsvField(std::string_view Text, char Separator = ',');
// The text with an apostrophe before it when a spreadsheet would take it for a formula.
std::string SpreadsheetSafeText(std::string_view Text);

}  // namespace veltra
