// The shell's dot-commands.
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "engine/components/database.h"
#include "engine/local/local_cursor.h"
#include "platform/text/code_page.h"
#include "platform/text/collation.h"
#include "platform/text/number_text.h"
#include "tools/veltra/csv_import.h"
#include "tools/veltra/integrity_check.h"
#include "tools/veltra/schema_text.h"
#include "tools/veltra/shell.h"
#include "tools/veltra/sql_runner.h"
#include "tools/veltra/table_rows.h"

namespace veltra::shell {

namespace {

// Limit on .read files nested inside each other, checked by DoRead before it opens the next file.
constexpr int kMaxReadDepth = 16;

// The words of a dot-command line: blanks separate them; '...' and "..." keep blanks inside
// (a quote written twice stands for itself).
std::vector<std::string> SplitWords(const std::string& Line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < Line.size()) {
    while (i < Line.size() && (Line[i] == ' ' || Line[i] == '\t')) ++i;
    if (i >= Line.size()) break;
    std::string word;
    // A quote opens a quoted word only at the start of a word, and an unclosed quote runs to the
    // end of the line; for 'it''s ok' the word is it's ok.
    if (Line[i] == '\'' || Line[i] == '"') {
      const char q = Line[i++];
      while (i < Line.size()) {
        if (Line[i] == q) {
          if (i + 1 < Line.size() && Line[i + 1] == q) {
            word += q;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        word += Line[i++];
      }
    } else {
      while (i < Line.size() && Line[i] != ' ' && Line[i] != '\t') word += Line[i++];
    }
    words.push_back(word);
  }
  return words;
}

bool ParseSwitch(const std::string& Word, bool& Value) {
  std::string w = Word;
  for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Case is ignored, so ON and Yes are accepted; an unrecognized word leaves Value as it was.
  if (w == "on" || w == "yes" || w == "true" || w == "1") return Value = true, true;
  if (w == "off" || w == "no" || w == "false" || w == "0") return Value = false, true;
  return false;
}

// LIKE-style matching of a 1252 name against a 1252 pattern (% any text, _ one character),
// ignoring case.
bool LikeMatch(const std::string& Name, const std::string& Pattern) {
  const std::string n = AnsiUpperCase(Name), p = AnsiUpperCase(Pattern);
  // Greedy matching with backtracking: star records the last % seen and mark the name position it
  // has absorbed up to, so a failed match retries with % taking one more character.
  size_t ni = 0, pi = 0, star = std::string::npos, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == '_' || p[pi] == n[ni])) {
      ++ni;
      ++pi;
    } else if (pi < p.size() && p[pi] == '%') {
      star = pi++;
      mark = ni;
    } else if (star != std::string::npos) {
      // For pattern A%C and name ABXC, C fails against B and then X, each time sending pi back
      // after % and moving mark on, until C lines up with the last character.
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '%') ++pi;
  return pi == p.size();
}

// A CSV separator as typed: one character, or "\t" / "tab" for a tab.
bool ParseSeparator(const std::string& Word, char& Separator) {
  // Accepts the two characters \t as typed, the word tab, or a real tab character.
  if (Word == "\\t" || Word == "tab" || Word == "\t") {
    Separator = '\t';
    return true;
  }
  // A quote or a line break cannot separate fields and is refused; any other single byte,
  // including a quoted space, is accepted.
  if (Word.size() != 1 || Word[0] == '"' || Word[0] == '\n' || Word[0] == '\r') return false;
  Separator = Word[0];
  return true;
}

constexpr const char* kHelp =
    ".bail on|off             Stop a script at its first error\n"
    ".browse TABLE            Show every record of TABLE in the current output mode\n"
    ".changes on|off          Show the number of records each statement changed\n"
    ".check                   Run the integrity checks over every table and index\n"
    ".dump [TABLE]            SQL text that makes the tables (TABLE may hold % and _)\n"
    "                         again with their indexes and records\n"
    ".export [--safe] TABLE [FILE]\n"
    "                         Write TABLE as CSV with a header row (UTF-8, ISO dates,\n"
    "                         decimal point) to FILE or the current output; --safe puts\n"
    "                         an apostrophe before texts a spreadsheet would run as\n"
    "                         formulas (starting with = + - @)\n"
    ".headers on|off          Show column names in list and csv mode\n"
    ".help                    Show this text\n"
    ".import [--skip N] [--separator SEP] FILE TABLE\n"
    "                         Append the rows of a CSV file to TABLE in one transaction;\n"
    "                         its first row (after N skipped rows) names the columns and\n"
    "                         tells the separator (comma, semicolon or tab). A\n"
    "                         missing TABLE is created from it. Dates and numbers may be\n"
    "                         ISO (2024-03-31, 12.50) or Italian (31/03/2024, 12,50)\n"
    ".indexes [TABLE]         List the indexes of TABLE (of every table without one)\n"
    ".mode MODE               Output mode: list, tabs, csv, table, box, column or line\n"
    ".nullvalue TEXT          Show NULL values as TEXT\n"
    ".once FILE               Send the output of the next command to FILE\n"
    ".open [--readonly] [--password P] [--cipher NAME] FILE\n"
    "                         Close the database and open FILE (made when missing)\n"
    ".output [FILE]           Send output to FILE, or back to the screen without one\n"
    ".print TEXT...           Print the words given\n"
    ".quit                    Leave the shell (also .exit)\n"
    ".read FILE               Run the commands and statements of FILE\n"
    ".separator [SEP]         Separator of the CSV files .import reads (none: told by\n"
    "                         each file's header row)\n"
    ".schema [TABLE]          Show CREATE TABLE statements (TABLE may hold % and _)\n"
    ".tables [PATTERN]        List the tables (PATTERN may hold % and _)\n"
    ".timer on|off            Show how long each command took\n"
    ".width N...              Widths of the columns in column mode (0: as wide as the data)\n";

}  // namespace

Shell::Flow Shell::RunDotCommand(const std::string& Line) {
  // The leading dot is dropped before splitting; the first word is the command name and the rest
  // are its arguments.
  std::vector<std::string> words = SplitWords(Line.substr(1));
  if (words.empty()) return Fail("a dot-command needs a name (see .help)");
  const std::string name = words.front();
  words.erase(words.begin());
  Flow flow = Flow::Continue;
  // Taken before dispatch so that PrintTimer measures the whole command for the timed ones
  // (.import, .export, .browse, .check).
  const auto start = std::chrono::steady_clock::now();
  bool timed = false;
  // need checks the argument count; when it is out of range, it records the usage failure in flow
  // and returns false so the caller does nothing.
  auto need = [&](size_t Min, size_t Max, const char* Usage) {
    if (words.size() < Min || words.size() > Max) {
      flow = Fail(std::string("usage: ") + Usage);
      return false;
    }
    return true;
  };
  auto set_switch = [&](bool& Target, const char* Usage) {
    if (!need(1, 1, Usage)) return;
    // A word that is not a recognized switch leaves the target unchanged and fails with the usage
    // text.
    if (!ParseSwitch(words[0], Target)) flow = Fail(std::string("usage: ") + Usage);
  };
  try {
    if (name == "quit" || name == "exit") {
      FQuit = true;
      // Returns at once, skipping the timer, the exception handling and EndCommand below.
      return Flow::Stop;
    } else if (name == "help") {
      flow = DoHelp();
    } else if (name == "tables") {
      if (need(0, 1, ".tables [PATTERN]")) flow = DoTables(words);
    } else if (name == "schema") {
      if (need(0, 1, ".schema [TABLE]")) flow = DoSchema(words);
    } else if (name == "indexes" || name == "indices") {
      if (need(0, 1, ".indexes [TABLE]")) flow = DoIndexes(words);
    } else if (name == "mode") {
      flow = DoMode(words);
    } else if (name == "headers") {
      set_switch(FSettings.Headers, ".headers on|off");
    } else if (name == "dump") {
      if (need(0, 1, ".dump [TABLE]")) flow = DoDump(words);
    } else if (name == "separator") {
      if (need(0, 1, ".separator [SEP]")) {
        char separator = 0;
        // With no word the separator goes back to 0, which leaves each import to take its
        // separator from the file's header row.
        if (words.empty())
          FImportSeparator = 0;
        else if (ParseSeparator(words[0], separator))
          FImportSeparator = separator;
        else
          flow = Fail("usage: .separator [SEP] (one character, \\t or tab)");
      }
    } else if (name == "width") {
      std::vector<int> widths;
      for (const std::string& w : words) {
        int32_t n = 0;
        // One bad width discards them all, so the previous widths stay; .width with no numbers
        // sets an empty list.
        if (!TryStrToInt(w, n) || n < 0 || n > 10000) {
          widths.clear();
          flow = Fail("usage: .width N... (N from 0 to 10000)");
          break;
        }
        widths.push_back(n);
      }
      if (flow == Flow::Continue) FSettings.Widths = widths;
    } else if (name == "nullvalue") {
      if (need(1, 1, ".nullvalue TEXT")) FSettings.NullValue = words[0];
    } else if (name == "output") {
      if (need(0, 1, ".output [FILE]")) flow = DoOutput(words, false);
      return flow;  // the new output stays
    } else if (name == "once") {
      if (need(1, 1, ".once FILE")) flow = DoOutput(words, true);
      return flow;  // for the next command
    } else if (name == "print") {
      // Words are joined by single spaces, so keeping several blanks needs quoting.
      for (size_t i = 0; i < words.size(); ++i) Out() << (i ? " " : "") << words[i];
      Out() << '\n';
    } else if (name == "timer") {
      set_switch(FTimer, ".timer on|off");
    } else if (name == "bail") {
      set_switch(FBail, ".bail on|off");
    } else if (name == "changes") {
      set_switch(FChanges, ".changes on|off");
    } else if (name == "open") {
      flow = DoOpen(words);
    } else if (name == "read") {
      if (need(1, 1, ".read FILE")) flow = DoRead(words);
    } else if (name == "import") {
      timed = true;
      flow = DoImport(words);
    } else if (name == "export") {
      timed = true;
      flow = DoExport(words);
    } else if (name == "browse") {
      timed = true;
      if (need(1, 1, ".browse TABLE")) flow = DoBrowse(words);
    } else if (name == "check") {
      timed = true;
      if (need(0, 0, ".check")) flow = DoCheck();
    } else {
      flow = Fail("unknown command \"." + name + "\" (see .help)");
    }
    // Only reached when no exception was thrown, so a timed command that fails prints no timing.
    if (timed) PrintTimer(start);
  } catch (const std::exception& e) {
    // Any exception from a command, ImportError and engine errors included, is turned into a flow
    // here instead of leaving this method.
    flow = FailWithException(e);
  }
  // Runs after success and failure alike, but not after the early returns of quit, output and
  // once.
  EndCommand();
  return flow;
}

std::vector<std::string> Shell::MatchingTables(const std::string& Utf8Pattern) {
  std::vector<std::string> all;
  Database().GetTablesList(all);
  // The UTF-8 pattern is converted with Utf8ToAnsi because LikeMatch compares names in that
  // encoding; an empty pattern keeps every table.
  const std::string pattern = Utf8ToAnsi(Utf8Pattern);
  std::vector<std::string> out;
  for (const std::string& t : all)
    if (pattern.empty() || LikeMatch(t, pattern)) out.push_back(t);
  // Sorted by CompareText rather than by byte value.
  std::sort(out.begin(), out.end(),
            [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
  return out;
}

Shell::Flow Shell::DoTables(const std::vector<std::string>& Args) {
  for (const std::string& t : MatchingTables(Args.empty() ? "" : Args[0]))
    Out() << AnsiToUtf8(t) << '\n';
  return Flow::Continue;
}

Shell::Flow Shell::ForEachMatchingTable(
    const std::vector<std::string>& Args,
    const std::function<void(const std::string&, TZDBLocalCursor&)>& Visit) {
  const std::vector<std::string> tables = MatchingTables(Args.empty() ? "" : Args[0]);
  // A given pattern that matches nothing fails; with no pattern, an empty database just prints
  // nothing.
  if (tables.empty() && !Args.empty()) return Fail("no such table: " + Args[0]);
  for (const std::string& t : tables) {
    // Each table gets its own read-only cursor, opened from its field definitions, which lives
    // only for this iteration.
    TZDBLocalCursor cursor(Database().Handle());
    cursor.FTableName = t;
    cursor.FReadOnly = true;
    cursor.OpenTableByFieldDefs();
    Visit(t, cursor);
  }
  return Flow::Continue;
}

Shell::Flow Shell::DoSchema(const std::vector<std::string>& Args) {
  return ForEachMatchingTable(Args, [&](const std::string& Table, TZDBLocalCursor& Cursor) {
    Out() << AnsiToUtf8(CreateTableText(Table, Cursor)) << '\n';
  });
}

Shell::Flow Shell::DoDump(const std::vector<std::string>& Args) {
  // The tables first (the engine makes no table inside a transaction), then their records in
  // one transaction, so that reading the text back is one commit.
  std::vector<std::string> tables;
  const Flow flow =
      ForEachMatchingTable(Args, [&](const std::string& Table, TZDBLocalCursor& Cursor) {
        Out() << AnsiToUtf8(CreateTableText(Table, Cursor)) << '\n';
        tables.push_back(Table);
      });
  // When the pattern matched no table, the failure is returned before any transaction text is
  // written.
  if (flow != Flow::Continue) return flow;
  Out() << "START TRANSACTION;\n";
  for (const std::string& t : tables) DumpTableRows(Database().DatabaseName(), t, Out());
  Out() << "COMMIT;\n";
  return Flow::Continue;
}

Shell::Flow Shell::DoIndexes(const std::vector<std::string>& Args) {
  return ForEachMatchingTable(Args, [&](const std::string& Table, TZDBLocalCursor& Cursor) {
    for (const std::string& line : IndexLines(Cursor))
      Out() << (Args.empty() ? AnsiToUtf8(Table) + ": " : "") << AnsiToUtf8(line) << '\n';
  });
}

Shell::Flow Shell::DoMode(const std::vector<std::string>& Args) {
  if (Args.empty()) {
    Out() << "current output mode: " << OutputModeName(FSettings.Mode) << '\n';
    return Flow::Continue;
  }
  if (Args.size() > 1 || !ParseOutputMode(Args[0], FSettings.Mode))
    return Fail("usage: .mode list|tabs|csv|table|box|column|line");
  // Columns without their names are hard to read.
  if (FSettings.Mode == OutputMode::Column) FSettings.Headers = true;
  return Flow::Continue;
}

Shell::Flow Shell::DoOutput(const std::vector<std::string>& Args, bool Once) {
  // Pending output is flushed and any earlier file released before the new one opens; a failed
  // open leaves no output file set.
  Out().flush();
  FOutputFile.reset();
  FOnce = false;
  // No argument or the word stdout leaves no output file set and clears a pending .once.
  if (Args.empty() || Args[0] == "stdout") return Flow::Continue;
  auto file = std::make_unique<std::ofstream>(Args[0], std::ios::binary | std::ios::trunc);
  if (!*file) return Fail("cannot write to \"" + Args[0] + "\"");
  FOutputFile = std::move(file);
  FOnce = Once;
  return Flow::Continue;
}

Shell::Flow Shell::DoOpen(const std::vector<std::string>& Args) {
  OpenRequest request;
  for (size_t i = 0; i < Args.size(); ++i) {
    if (Args[i] == "--readonly") {
      request.ReadOnly = true;
    } else if (Args[i] == "--password" && i + 1 < Args.size()) {
      request.Password = Args[++i];
      request.PasswordGiven = true;
    } else if (Args[i] == "--cipher" && i + 1 < Args.size()) {
      request.Cipher = Args[++i];
    } else if (request.File.empty() && Args[i].rfind("--", 0) != 0) {
      request.File = Args[i];
    } else {
      return Fail("usage: .open [--readonly] [--password P] [--cipher NAME] FILE");
    }
  }
  if (request.File.empty())
    return Fail("usage: .open [--readonly] [--password P] [--cipher NAME] FILE");
  // Open reports its own error.
  if (!Open(request)) return FBail ? Flow::Stop : Flow::Continue;
  return Flow::Continue;
}

Shell::Flow Shell::DoRead(const std::vector<std::string>& Args) {
  if (FReadDepth >= kMaxReadDepth) return Fail(".read nests too deeply");
  std::ifstream in(Args[0], std::ios::binary);
  if (!in) return Fail("cannot open \"" + Args[0] + "\"");
  ++FReadDepth;
  // The statement line and any half-typed statement are saved, and a fresh buffer is used, so the
  // script's statements do not join the one being entered; both are restored afterwards.
  const int64_t saved_line = FStatementLine;
  StatementBuffer saved_pending = FPending;
  FPending = StatementBuffer();
  const bool ok = RunScript(in);
  FPending = saved_pending;
  FStatementLine = saved_line;
  --FReadDepth;
  // A failed script stops the caller too, whether a script or the shell.
  return ok ? Flow::Continue : Flow::Stop;
}

Shell::Flow Shell::DoImport(const std::vector<std::string>& Args) {
  ImportRequest request;
  std::vector<std::string> rest;
  for (size_t i = 0; i < Args.size(); ++i) {
    if (Args[i] == "--skip" && i + 1 < Args.size()) {
      int64_t n = 0;
      try {
        // A word that is not a number, or is out of range, makes stoll throw; that becomes -1 and
        // is refused like a negative count.
        n = std::stoll(Args[++i]);
      } catch (const std::exception&) {
        n = -1;
      }
      if (n < 0) return Fail("--skip needs a count of 0 or more");
      request.Skip = n;
    } else if (Args[i] == "--separator" && i + 1 < Args.size()) {
      if (!ParseSeparator(Args[++i], request.Separator))
        return Fail("--separator needs one character (or \\t, tab)");
    } else {
      rest.push_back(Args[i]);
    }
  }
  if (rest.size() != 2) return Fail("usage: .import [--skip N] [--separator SEP] FILE TABLE");
  // A separator given here wins over .separator; with neither, 0 lets the header row decide.
  if (request.Separator == 0) request.Separator = FImportSeparator;
  request.File = rest[0];
  request.Table = rest[1];
  const ImportResult result =
      ImportCsv(Database(), request, isatty(STDERR_FILENO) ? &FErr : nullptr);
  // Reached only when ImportCsv returns; its failures are thrown and handled by the catch in
  // RunDotCommand.
  Out() << result.Rows << (result.Rows == 1 ? " row" : " rows") << " imported into "
        << request.Table << (result.Created ? " (table created)" : "") << '\n';
  if (FChanges) Out() << "changes: " << result.Rows << '\n';
  return Flow::Continue;
}

Shell::Flow Shell::DoExport(const std::vector<std::string>& Words) {
  OutputSettings csv;
  // Export uses its own CSV settings with headers, independent of the current .mode and .headers.
  csv.Mode = OutputMode::Csv;
  csv.Headers = true;
  std::vector<std::string> Args;
  for (const std::string& w : Words) {
    if (w == "--safe") {
      csv.SpreadsheetSafe = true;
    } else {
      Args.push_back(w);
    }
  }
  // --safe may appear anywhere; the one or two remaining words are the table and the optional
  // file.
  if (Args.empty() || Args.size() > 2) return Fail("usage: .export [--safe] TABLE [FILE]");
  // The table name is converted from UTF-8 with Utf8ToAnsi before the rows are read.
  const std::string table = Utf8ToAnsi(Args[0]);
  if (Args.size() == 1) {
    ResultPrinter printer(Out(), csv);
    PrintTableRows(kDatabaseName, table, printer);
    return Flow::Continue;
  }
  std::ofstream file(Args[1], std::ios::binary | std::ios::trunc);
  if (!file) return Fail("cannot write to \"" + Args[1] + "\"");
  ResultPrinter printer(file, csv);
  const int64_t rows = PrintTableRows(kDatabaseName, table, printer);
  file.close();
  // Checked again after closing, because a write error may only show when the buffer is flushed on
  // close.
  if (!file) return Fail("cannot write to \"" + Args[1] + "\"");
  Out() << rows << (rows == 1 ? " row" : " rows") << " exported to " << Args[1] << '\n';
  return Flow::Continue;
}

Shell::Flow Shell::DoBrowse(const std::vector<std::string>& Args) {
  ResultPrinter printer(Out(), FSettings);
  // Unlike .export, browsing uses the current output settings.
  PrintTableRows(kDatabaseName, Utf8ToAnsi(Args[0]), printer);
  return Flow::Continue;
}

Shell::Flow Shell::DoCheck() {
  const int problems = CheckDatabase(Database(), Out());
  // The details are already written to the output; this only turns a nonzero count into a failure,
  // which .bail can act on.
  if (problems > 0) return Fail("the integrity check found problems");
  return Flow::Continue;
}

Shell::Flow Shell::DoHelp() {
  Out() << kHelp;
  Out() << "SQL statements end with \";\" and may span lines.\n";
  return Flow::Continue;
}

}  // namespace veltra::shell
