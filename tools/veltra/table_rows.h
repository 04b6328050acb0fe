// Prints every record of a table through a ResultPrinter, in the table's natural order: the
// shell's .browse (in the current output mode) and .export (CSV with a header row, as RFC 4180
// writes it). The table is opened read-only through a table component of the shell's database
// and closed again.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace veltra::shell {

class ResultPrinter;

// Answers the number of records printed. Raises the engine's errors (an unknown table, ...).
int64_t PrintTableRows(const std::string& DatabaseName, const std::string& TableName,
                       ResultPrinter& Printer);

// Writes one "INSERT INTO table VALUES (...);" line (UTF-8) per record of the table, whose
// values read back as they were: numbers as they stand, booleans as TRUE / FALSE, NULL, and
// everything else (texts, dates and times in ISO form, hexadecimal bytes) as quoted text.
// Answers the number of records written.
int64_t DumpTableRows(const std::string& DatabaseName, const std::string& TableName,
                      std::ostream& Out);

}  // namespace veltra::shell
