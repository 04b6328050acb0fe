// ResultPrinter: writes rows of UTF-8 text in one of the shell's output modes (list, tabs,
// csv, table, box, column, line). List, tabs, csv and line rows are written as they come;
// table, box and column need the width of every column first, so their rows are kept until
// End (column mode not when .width fixed every width). A value without text is a
// NULL and shows as the null text of the settings. Owns nothing; the stream belongs to the
// caller.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/csv/csv_writer.h"

namespace veltra::shell {

enum class OutputMode { List, Csv, Table, Box, Line, Tabs, Column };

// The name of a mode as .mode takes it; false for an unknown name.
bool ParseOutputMode(std::string_view Name, OutputMode& Mode);
const char* OutputModeName(OutputMode Mode);

struct OutputSettings {
  OutputMode Mode = OutputMode::List;
  bool Headers = false;
  std::string NullValue;
  // CSV for spreadsheets: a text that a spreadsheet would run as a formula (one starting
  // with =, +, -, @, a tab or a carriage return) is written after an apostrophe, which the
  // spreadsheet shows as plain text. Numbers are left as they are.
  bool SpreadsheetSafe = false;
  // Column mode: the width of each column in characters (.width); 0 or a missing one: as
  // wide as its longest value. A longer value is cut to the width.
  std::vector<int> Widths;
};

struct ResultColumn {
  std::string Name;
  // Right-aligned in table and box mode.
  bool Numeric = false;
};

using ResultValue = std::optional<std::string>;

class ResultPrinter {
 public:
  ResultPrinter(std::ostream& Out, const OutputSettings& Settings);
  void Begin(std::vector<ResultColumn> Columns);
  // Called once when Begin is, before anything is written (a progress line is wiped then).
  std::function<void()> OnBegin;
  void Row(const std::vector<ResultValue>& Values);
  // Writes what table and box mode kept; nothing for the other modes.
  void End();
  int64_t RowCount() const { return FRowCount; }

 private:
  std::string Cell(const ResultValue& Value) const;
  void WriteFramed() const;
  // Column mode: the widths (fixed, or from the kept rows) and one padded line.
  std::vector<size_t> ColumnWidths() const;
  void WriteColumnLine(const std::vector<std::string>& Cells, const std::vector<size_t>& Widths,
                       bool Header) const;
  void WriteColumns();

  std::ostream& FOut;
  OutputSettings FSettings;
  std::vector<ResultColumn> FColumns;
  std::vector<std::vector<std::string>> FKept;
  std::string FLine;  // the line being put together in list and tab modes
  int64_t FRowCount = 0;
};

// Characters of UTF-8 text as a terminal shows them (code points; continuation bytes do not
// count).
size_t DisplayWidth(std::string_view Utf8);

}  // namespace veltra::shell
