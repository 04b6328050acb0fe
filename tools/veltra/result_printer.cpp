/*
 * Turns a result's columns and rows into text on one stream, in the mode held by a copy of the
 * settings. Begin takes the columns and writes the header line for list, tabs and csv. In those
 * modes and in line mode, Row writes each row at once; in table, box and column mode it keeps the
 * cells in FKept. End then measures the kept cells, writes them framed or padded, and clears
 * FKept. Calls go Begin, then Row for each row, then End. Widths count code points, not bytes.
 */
#include "tools/veltra/result_printer.h"

#include <algorithm>

namespace veltra::shell {

namespace {

struct ModeName {
  const char* Name;
  OutputMode Mode;
};
// One table serves both ways: parsing matches a name exactly, case included, and naming returns
// the first entry for a mode, falling back to list.
constexpr ModeName kModes[] = {{"list", OutputMode::List},
                               {"csv", OutputMode::Csv},
                               {"table", OutputMode::Table},
                               {"box", OutputMode::Box},
                               {"line", OutputMode::Line},
                               {"tabs", OutputMode::Tabs},
                               {"column", OutputMode::Column}};

// The pieces of a frame: corners and joints left/middle/right of the top, the rule under the
// header and the bottom; the horizontal and vertical strokes.
struct Frame {
  const char* TopLeft;
  const char* TopMid;
  const char* TopRight;
  const char* MidLeft;
  const char* MidMid;
  const char* MidRight;
  const char* BotLeft;
  const char* BotMid;
  const char* BotRight;
  const char* Horizontal;
  const char* Vertical;
};
constexpr Frame kAsciiFrame = {"+", "+", "+", "+", "+", "+", "+", "+", "+", "-", "|"};
constexpr Frame kBoxFrame = {"\u250C", "\u252C", "\u2510", "\u251C", "\u253C", "\u2524",
                             "\u2514", "\u2534", "\u2518", "\u2500", "\u2502"};

// Repeats a whole string rather than a char, because a box stroke is several UTF-8 bytes.
std::string Repeat(const char* Piece, size_t Count) {
  std::string s;
  for (size_t i = 0; i < Count; ++i) s += Piece;
  return s;
}

}  // namespace

bool ParseOutputMode(std::string_view Name, OutputMode& Mode) {
  for (const ModeName& m : kModes)
    if (Name == m.Name) {
      Mode = m.Mode;
      return true;
    }
  return false;
}

const char* OutputModeName(OutputMode Mode) {
  for (const ModeName& m : kModes)
    if (m.Mode == Mode) return m.Name;
  return "list";
}

// Counts every byte except UTF-8 continuation bytes (10xxxxxx): "é" is two bytes, C3 A9, and
// counts 1; a character a terminal draws two cells wide still counts 1.
size_t DisplayWidth(std::string_view Utf8) {
  size_t n = 0;
  for (unsigned char c : Utf8)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The settings are copied, so a change the caller makes to its settings afterwards does not reach
// this printer.
ResultPrinter::ResultPrinter(std::ostream& Out, const OutputSettings& Settings)
    : FOut(Out), FSettings(Settings) {}

std::string ResultPrinter::Cell(const ResultValue& Value) const {
  return Value ? *Value : FSettings.NullValue;
}

// OnBegin is cleared after its first call, so only the first Begin on this printer runs it; each
// Begin resets the row count and the kept cells.
void ResultPrinter::Begin(std::vector<ResultColumn> Columns) {
  if (OnBegin) {
    OnBegin();
    OnBegin = nullptr;
  }
  FColumns = std::move(Columns);
  FKept.clear();
  FRowCount = 0;
  // Table, box, column and line modes write no header here: the first three write theirs in End,
  // and line mode repeats the names in each row.
  if (!FSettings.Headers) return;
  switch (FSettings.Mode) {
    case OutputMode::List:
    case OutputMode::Tabs: {
      const char* separator = FSettings.Mode == OutputMode::Tabs ? "\t" : "|";
      for (size_t i = 0; i < FColumns.size(); ++i)
        FOut << (i ? separator : "") << FColumns[i].Name;
      FOut << '\n';
      break;
    }
    case OutputMode::Csv:
      for (size_t i = 0; i < FColumns.size(); ++i)
        FOut << (i ? "," : "") << CsvField(FColumns[i].Name);
      // CSV lines end in CR LF, in the header and the rows alike.
      FOut << "\r\n";
      break;
    default:
      break;
  }
}

void ResultPrinter::Row(const std::vector<ResultValue>& Values) {
  // Counts every row in every mode, so RowCount also covers rows held until End.
  ++FRowCount;
  switch (FSettings.Mode) {
    case OutputMode::List:
    case OutputMode::Tabs: {
      // The line is put together first and written at once: one call to the stream per row.
      const char separator = FSettings.Mode == OutputMode::Tabs ? '\t' : '|';
      FLine.clear();
      for (size_t i = 0; i < Values.size(); ++i) {
        if (i) FLine += separator;
        FLine += Values[i] ? *Values[i] : FSettings.NullValue;
      }
      FLine += '\n';
      FOut.write(FLine.data(), static_cast<std::streamsize>(FLine.size()));
      break;
    }
    case OutputMode::Csv:
      // A NULL is the null text as it stands; an empty text is "" (see CsvField).
      for (size_t i = 0; i < Values.size(); ++i) {
        // The apostrophe guard applies only with SpreadsheetSafe on, to a non-NULL value, in a
        // column not marked Numeric; a value past the known columns counts as not numeric.
        const bool guard = FSettings.SpreadsheetSafe && Values[i] &&
                           !(i < FColumns.size() && FColumns[i].Numeric);
        // A NULL writes the null text as it stands, without passing it through CsvField.
        FOut << (i ? "," : "")
             << (Values[i] ? CsvField(guard ? SpreadsheetSafeText(*Values[i]) : *Values[i])
                           : FSettings.NullValue);
      }
      FOut << "\r\n";
      break;
    case OutputMode::Line: {
      // The name width is recomputed for each row. With columns "id" and "title" it is 5, so the
      // lines read "   id = 7" and "title = x".
      size_t width = 0;
      for (const ResultColumn& c : FColumns) width = std::max(width, DisplayWidth(c.Name));
      // From the second row on, a blank line separates records.
      if (FRowCount > 1) FOut << '\n';
      // Values past the last column, and columns past the last value, are not written.
      for (size_t i = 0; i < Values.size() && i < FColumns.size(); ++i)
        FOut << std::string(width - DisplayWidth(FColumns[i].Name), ' ') << FColumns[i].Name
             << " = " << Cell(Values[i]) << '\n';
      break;
    }
    case OutputMode::Table:
    case OutputMode::Box:
    case OutputMode::Column: {
      // The kept cells already hold the null text in place of NULL, so End measures what is
      // actually shown.
      std::vector<std::string> row;
      row.reserve(Values.size());
      for (const ResultValue& v : Values) row.push_back(Cell(v));
      FKept.push_back(std::move(row));
      break;
    }
  }
}

void ResultPrinter::End() {
  if (FSettings.Mode == OutputMode::Table || FSettings.Mode == OutputMode::Box) WriteFramed();
  if (FSettings.Mode == OutputMode::Column) WriteColumns();
  FKept.clear();
}

std::vector<size_t> ResultPrinter::ColumnWidths() const {
  std::vector<size_t> widths;
  for (size_t i = 0; i < FColumns.size(); ++i) {
    // A width from the settings is used only when it is above 0. Otherwise the column is as wide
    // as its widest kept cell, and as its name when headers are shown, and never under 1. Example:
    // name "n", cells "10" and "7", headers on: width 2.
    const int fixed = i < FSettings.Widths.size() ? FSettings.Widths[i] : 0;
    if (fixed > 0) {
      widths.push_back(static_cast<size_t>(fixed));
      continue;
    }
    size_t w = FSettings.Headers ? DisplayWidth(FColumns[i].Name) : 1;
    for (const auto& row : FKept)
      if (i < row.size()) w = std::max(w, DisplayWidth(row[i]));
    widths.push_back(w);
  }
  return widths;
}

// The first `Width` characters of UTF-8 text.
static std::string CutToWidth(const std::string& Text, size_t Width) {
  // Counts lead bytes and cuts before the one that would be character Width+1: "héllo" at width 2
  // gives "hé" (three bytes). A text no longer than Width comes back whole.
  size_t n = 0;
  for (size_t i = 0; i < Text.size(); ++i) {
    if ((static_cast<unsigned char>(Text[i]) & 0xC0) != 0x80 && n++ == Width)
      return Text.substr(0, i);
  }
  return Text;
}

void ResultPrinter::WriteColumnLine(const std::vector<std::string>& Cells,
                                    const std::vector<size_t>& Widths, bool Header) const {
  std::string line;
  for (size_t i = 0; i < Widths.size(); ++i) {
    const std::string text = CutToWidth(i < Cells.size() ? Cells[i] : std::string(), Widths[i]);
    // The pad cannot underflow: the text was cut to the width, and a computed width is at least as
    // wide as every cell.
    const std::string pad(Widths[i] - DisplayWidth(text), ' ');
    if (i > 0) line += "  ";
    // Numeric columns align right, except in the header and rule lines.
    line += !Header && FColumns[i].Numeric ? pad + text : text + pad;
  }
  // No blanks at the end of a line.
  line.erase(line.find_last_not_of(' ') + 1);
  // A line of only blanks, as when every cell is empty, was erased whole: find_last_not_of gives
  // npos, and npos + 1 wraps to 0.
  FOut << line << '\n';
}

void ResultPrinter::WriteColumns() {
  const std::vector<size_t> widths = ColumnWidths();
  // Header and rule lines come only with Headers on; each rule is dashes as wide as its column.
  if (FSettings.Headers) {
    std::vector<std::string> names, rules;
    for (size_t i = 0; i < FColumns.size(); ++i) {
      names.push_back(FColumns[i].Name);
      rules.push_back(std::string(widths[i], '-'));
    }
    WriteColumnLine(names, widths, true);
    WriteColumnLine(rules, widths, true);
  }
  for (const auto& row : FKept) WriteColumnLine(row, widths, false);
}

void ResultPrinter::WriteFramed() const {
  // With no columns nothing is written, even if rows were kept. The header row and its rule are
  // written whatever Headers says.
  if (FColumns.empty()) return;
  const Frame& f = FSettings.Mode == OutputMode::Box ? kBoxFrame : kAsciiFrame;
  // A value with line breaks takes as many lines of its row as it has lines.
  auto split = [](const std::string& text) {
    // Starting with one empty line means an empty text still fills one line; CR bytes are dropped,
    // so CR LF breaks split the same as LF.
    std::vector<std::string> lines(1);
    for (char c : text) {
      if (c == '\n')
        lines.emplace_back();
      else if (c != '\r')
        lines.back() += c;
    }
    return lines;
  };
  std::vector<size_t> widths;
  // Widths start at the column names and grow to the longest line of any cell; column names
  // themselves are not split.
  for (const ResultColumn& c : FColumns) widths.push_back(DisplayWidth(c.Name));
  std::vector<std::vector<std::vector<std::string>>> rows;
  for (const auto& row : FKept) {
    std::vector<std::vector<std::string>> cells;
    for (size_t i = 0; i < widths.size(); ++i) {
      cells.push_back(split(i < row.size() ? row[i] : std::string()));
      for (const std::string& l : cells.back()) widths[i] = std::max(widths[i], DisplayWidth(l));
    }
    rows.push_back(std::move(cells));
  }
  auto rule = [&](const char* left, const char* mid, const char* right) {
    FOut << left;
    for (size_t i = 0; i < widths.size(); ++i)
      FOut << (i ? mid : "") << Repeat(f.Horizontal, widths[i] + 2);
    FOut << right << '\n';
  };
  auto line = [&](const std::vector<std::vector<std::string>>& cells, bool header) {
    // A row is as tall as its cell with the most lines; shorter cells are filled out with blank
    // lines.
    size_t height = 1;
    for (const auto& c : cells) height = std::max(height, c.size());
    for (size_t k = 0; k < height; ++k) {
      FOut << f.Vertical;
      for (size_t i = 0; i < widths.size(); ++i) {
        const std::string text = k < cells[i].size() ? cells[i][k] : std::string();
        const std::string pad(widths[i] - DisplayWidth(text), ' ');
        const bool right = !header && FColumns[i].Numeric;
        FOut << ' ' << (right ? pad + text : text + pad) << ' ' << f.Vertical;
      }
      FOut << '\n';
    }
  };
  rule(f.TopLeft, f.TopMid, f.TopRight);
  std::vector<std::vector<std::string>> names;
  for (const ResultColumn& c : FColumns) names.push_back({c.Name});
  line(names, true);
  rule(f.MidLeft, f.MidMid, f.MidRight);
  for (const auto& row : rows) line(row, false);
  rule(f.BotLeft, f.BotMid, f.BotRight);
}

}  // namespace veltra::shell
