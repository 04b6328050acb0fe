/*
 * Runs the shell: ShellPrompts answers the database component's questions for the shell's life,
 * and the prompts handler in place before is put back on destruction, after the database is
 * released. Script and terminal lines go through HandleLine, and RunText takes a whole piece of
 * text; either way SQL collects in FPending and each complete statement goes to RunStatement,
 * while a line starting with '.' with nothing pending goes to RunDotCommand. Every failure passes
 * through Fail, which counts it and, with bail on, answers Flow::Stop. Output goes to the .output
 * or .once file when one is set, and a .once file is closed after one command.
 */
#include "tools/veltra/shell.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "engine/components/component_prompts.h"
#include "engine/components/database.h"
#include "engine/core/text_cut_watch.h"
#include "platform/text/code_page.h"
#include "platform/text/collation.h"
#include "platform/text/exception.h"
#include "platform/text/number_text.h"
#include "tools/veltra/error_hints.h"
#include "tools/veltra/interrupt_signal.h"
#include "tools/veltra/line_reader.h"
#include "tools/veltra/progress_ticker.h"
#include "tools/veltra/sql_runner.h"

namespace veltra::shell {

namespace {

constexpr const char* kPrompt = "veltra> ";
constexpr const char* kContinuationPrompt = "   ...> ";

// Reads a line from the terminal with echo off; false when there is no terminal.
bool ReadHidden(const std::string& Prompt, std::string& Line) {
  // The terminal is opened directly, apart from the standard streams.
  FILE* tty = std::fopen("/dev/tty", "r+");
  if (tty == nullptr) return false;
  const int fd = fileno(tty);
  termios saved{};
  // Echo is turned off only when the terminal's settings could be read, and only then are they put
  // back; TCSAFLUSH drops input typed before the prompt.
  const bool restore = tcgetattr(fd, &saved) == 0;
  if (restore) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  std::fputs(Prompt.c_str(), tty);
  std::fflush(tty);
  Line.clear();
  int c = 0;
  bool got = false;
  while ((c = std::fgetc(tty)) != EOF) {
    // got turns true on the first character read, so a bare Enter answers true with an empty Line,
    // while end of input straight away answers false.
    got = true;
    if (c == '\n' || c == '\r') break;
    Line += static_cast<char>(c);
  }
  if (restore) tcsetattr(fd, TCSAFLUSH, &saved);
  // With echo off the typed Enter was not shown, so a newline is written after the settings are
  // restored.
  std::fputs("\n", tty);
  std::fclose(tty);
  return got;
}

// Answers the database component on the terminal: the password of an encrypted file (not
// when one was given on the command line) and the repair question. Without a terminal every
// question is answered no.
class ShellPrompts : public TZDBComponentPrompts {
 public:
  explicit ShellPrompts(std::ostream& Err) : FErr(Err) {}
  // Open turns this on only while the file is being opened.
  bool MayAsk = false;

  bool AskPassword(std::string& Password) override {
    if (!MayAsk) return false;
    std::string typed;
    const bool got = ReadHidden("Password: ", typed);
    const bool converted = got && ZDBPasswordFromUtf8(typed, Password);
    // The typed text is wiped whether or not it converted.
    ZDBWipeMemory(typed.data(), typed.size());
    if (!got) return false;
    if (!converted) {
      FErr << "Error: the password has characters that code page 1252 lacks\n";
      return false;
    }
    MayAsk = false;  // one attempt; a wrong one ends with the engine's error
    return true;
  }
  void ShowInformation(const std::string& Text) override { FErr << AnsiToUtf8(Text) << '\n'; }
  bool Confirm(const std::string& Text) override {
    // The answer is read from standard input only when it is a terminal; anything other than "y",
    // "Y" or "yes", end of input included, is a no.
    if (!isatty(STDIN_FILENO)) return false;
    std::string answer;
    FErr << AnsiToUtf8(Text) << " (y/N) " << std::flush;
    if (!std::getline(std::cin, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes";
  }
  void ShowWarning(const std::string& Text) override {
    FErr << "Warning: " << AnsiToUtf8(Text) << '\n';
  }
  void BeginWait(const std::string& Message) override { FErr << AnsiToUtf8(Message) << '\n'; }
  bool WaitProgress(int) override { return true; }
  void EndWait() override {}

 private:
  std::ostream& FErr;
};

}  // namespace

Shell::Shell(std::ostream& Out, std::ostream& Err) : FStdOut(Out), FErr(Err) {
  FPrompts = std::make_unique<ShellPrompts>(Err);
  // The prompts handler in place before is kept so the destructor can put it back.
  LPreviousPrompts = SetZDBComponentPrompts(FPrompts.get());
}

Shell::~Shell() {
  // The database is released while ShellPrompts is still installed, and only then is the earlier
  // handler restored.
  FDatabase.reset();
  SetZDBComponentPrompts(LPreviousPrompts);
}

TZDBDatabase& Shell::Database() {
  if (!FDatabase) throw std::runtime_error("no database is open (use .open FILE)");
  return *FDatabase;
}

bool Shell::Open(const OpenRequest& Request) {
  // The file open before is closed even when the new one then fails to open.
  FDatabase.reset();
  try {
    auto db = std::make_unique<TZDBDatabase>();
    db->SetDatabaseName(kDatabaseName);
    db->SetDatabaseFileName(Request.File);
    db->SetReadOnly(Request.ReadOnly);
    if (Request.PasswordGiven) {
      std::string password;
      if (!ZDBPasswordFromUtf8(Request.Password, password))
        throw std::runtime_error("the password has characters that code page 1252 lacks");
      db->SetPassword(password);
      // The code page 1252 copy is wiped once the component has it.
      ZDBWipeMemory(password.data(), password.size());
    }
    if (!Request.Cipher.empty()) {
      bool known = false;
      for (int a = 0; a < kCryptoAlgorithmCount; ++a) {
        const auto algorithm = static_cast<TZDBCryptoAlgorithm>(a);
        // Names are compared with SameText, and the loop does not stop at the first match.
        if (SameText(CryptoAlgorithmName(algorithm), Request.Cipher)) {
          db->SetCryptoAlgorithm(algorithm);
          known = true;
        }
      }
      if (!known) throw std::runtime_error("unknown cipher \"" + Request.Cipher + "\"");
    }
    auto* prompts = static_cast<ShellPrompts*>(FPrompts.get());
    // The terminal is asked for a password only when none was given and standard input is a
    // terminal.
    prompts->MayAsk = !Request.PasswordGiven && isatty(STDIN_FILENO);
    std::error_code ec;
    // With the error_code overload, exists answers false when the check itself fails, so such a
    // file is treated as missing and a new database is created.
    if (!Request.ReadOnly && !std::filesystem::exists(Request.File, ec)) {
      if (Request.PasswordGiven && !Request.Password.empty()) {
        // The stored format keeps these ciphers for old files; a new file gets a sound one.
        if (db->CryptoAlgorithm() == craDES_Single || db->CryptoAlgorithm() == craDES_Triple)
          throw std::runtime_error("DES ciphers are weak: choose another for a new file "
                                   "(--cipher Rijndael_256)");
        // The length is counted in characters, not UTF-8 bytes.
        if (Utf8ToWide(Request.Password).size() < kShortestGoodPassword)
          FErr << "Warning: a password shorter than " << kShortestGoodPassword
               << " characters is quickly guessed from a copy of the file\n";
      }
      db->CreateDatabase();
    }
    db->Open();
    // No password question is asked after the opening.
    prompts->MayAsk = false;
    FDatabase = std::move(db);
    return true;
  } catch (const std::exception& e) {
    // The error is counted and reported, but Open answers false whatever the bail setting.
    FailWithException(e);
    return false;
  }
}

std::ostream& Shell::Out() { return FOutputFile ? *FOutputFile : FStdOut; }

void Shell::EndCommand() {
  Out().flush();
  if (FOnce) {
    FOutputFile.reset();
    FOnce = false;
  }
}

Shell::Flow Shell::Fail(const std::string& Message) {
  ++FErrorCount;
  FErr << "Error: ";
  // A line number is shown only in scripts and only when one is known.
  if (FInScript && FStatementLine > 0) FErr << "near line " << FStatementLine << ": ";
  FErr << Message << '\n' << std::flush;
  return FBail ? Flow::Stop : Flow::Continue;
}

Shell::Flow Shell::FailWithException(const std::exception& e) {
  // The engine's and the platform's messages are code page 1252; the shell's own are UTF-8.
  if (dynamic_cast<const Exception*>(&e) != nullptr) return Fail(AnsiToUtf8(e.what()));
  return Fail(e.what());
}

void Shell::PrintTimer(std::chrono::steady_clock::time_point Start) {
  if (!FTimer) return;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  // The decimal point is fixed to '.', so 1.5 seconds prints "Run Time: real 1.500 s".
  TFormatSettings point;
  point.DecimalSeparator = '.';
  Out() << "Run Time: real " << FormatFloat("0.000", seconds, point) << " s\n";
}

Shell::Flow Shell::RunStatement(const std::string& Sql) {
  const auto start = std::chrono::steady_clock::now();
  Flow flow = Flow::Continue;
  try {
    ResultPrinter printer(Out(), FSettings);
    SqlRunner runner(Database());
    // The progress line goes before the first row is written.
    auto ticker = std::make_unique<ProgressTicker>(FErr, isatty(STDERR_FILENO) != 0);
    // The ticker is destroyed when the printer begins, so its progress line is gone before the
    // first row; the reset after Run covers statements without rows.
    printer.OnBegin = [&ticker] { ticker.reset(); };
    // The interrupt hookup and the text-cut watch last only as long as this statement; with strict
    // on the watch refuses cuts instead of counting them.
    InterruptSignal::Running running(Database().InterruptFlag());
    TZDBTextCutWatch cuts;
    cuts.Refuse = FStrict;
    TZDBTextCutScope watching(&cuts);
    const int64_t changes = runner.Run(Sql, printer);
    ticker.reset();
    if (cuts.Count > 0)
      FErr << "Warning: " << cuts.Count
           << (cuts.Count == 1 ? " text was cut to the length of its column"
                               : " texts were cut to the length of their columns")
           << " (first: " << AnsiToUtf8(cuts.FirstField) << "); -strict refuses them\n";
    if (FChanges) Out() << "changes: " << changes << '\n';
    PrintTimer(start);
  } catch (const std::exception& e) {
    // The hint gets the message in UTF-8, converted only for engine exceptions.
    flow = FailWithException(e);
    const bool engine = dynamic_cast<const Exception*>(&e) != nullptr;
    const std::string hint = ErrorHint(Sql, engine ? AnsiToUtf8(e.what()) : e.what());
    if (!hint.empty()) FErr << hint << '\n' << std::flush;
  }
  // EndCommand runs after failures too, so a .once file is closed even when the statement failed.
  EndCommand();
  return flow;
}

Shell::Flow Shell::HandleLine(const std::string& Line, int64_t LineNo) {
  if (FPending.Empty()) {
    const size_t first = Line.find_first_not_of(" \t");
    if (first == std::string::npos) return Flow::Continue;
    if (Line[first] == '.') {
      // Blanks or comments left from earlier input are dropped, and the line from its '.' goes to
      // RunDotCommand.
      FPending.TakeRest();
      FStatementLine = LineNo;
      return RunDotCommand(Line.substr(first));
    }
    // A new statement starts on this line; while one is pending the start line is kept.
    FStatementLine = LineNo;
  }
  FPending.Append(Line);
  std::string sql;
  while (FPending.Next(sql)) {
    // Several statements on one line each run in turn; on Stop the rest stays in FPending.
    if (RunStatement(sql) == Flow::Stop) return Flow::Stop;
    // A statement after a ';' on this line starts on this line.
    FStatementLine = LineNo;
  }
  return Flow::Continue;
}

Shell::Flow Shell::FlushPending() {
  if (FPending.Empty()) {
    // The buffer may still hold blanks or comments; they are dropped.
    FPending.TakeRest();
    return Flow::Continue;
  }
  // What is left, without a closing ';', runs as a last statement.
  return RunStatement(FPending.TakeRest());
}

bool Shell::RunText(const std::string& Text) {
  const size_t first = Text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return true;
  Flow flow;
  // Text starting with '.' is one dot-command as a whole.
  if (Text[first] == '.') {
    flow = RunDotCommand(Text.substr(first));
  } else {
    // Input pending from before is dropped first.
    FPending.TakeRest();
    FPending.Append(Text);
    std::string sql;
    flow = Flow::Continue;
    // The statements of one piece of text stop at the first that fails.
    const int errors = FErrorCount;
    while (flow == Flow::Continue && FErrorCount == errors && FPending.Next(sql))
      flow = RunStatement(sql);
    if (FErrorCount != errors)
      FPending.TakeRest();
    else if (flow == Flow::Continue)
      flow = FlushPending();
  }
  return flow == Flow::Continue && !FQuit;
}

bool Shell::RunScript(std::istream& In) {
  // A nested script restores the outer script's flag when it ends.
  const bool was_in_script = FInScript;
  FInScript = true;
  std::string line;
  int64_t line_no = 0;
  Flow flow = Flow::Continue;
  while (flow == Flow::Continue && !FQuit && std::getline(In, line)) {
    // A CR before the line end (CRLF files) is removed.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    flow = HandleLine(line, ++line_no);
  }
  // A statement left without ';' at the end of the script still runs.
  if (flow == Flow::Continue && !FQuit) flow = FlushPending();
  FInScript = was_in_script;
  return flow == Flow::Continue && !FQuit;
}

void Shell::RunInteractive() {
  FStdOut << "veltra shell: enter \".help\" for the commands; statements end with \";\"\n";
  std::string history;
  // The history path is set only when HOME is set; otherwise it stays empty.
  if (const char* home = std::getenv("HOME")) history = std::string(home) + "/.veltra_history";
  LineReader reader(history);
  // Ctrl-C stops the running statement or drops the input typed so far; the shell goes on.
  InterruptSignal interrupt;
  std::string line;
  int64_t line_no = 0;
  while (!FQuit) {
    // An interrupt request from earlier is cleared before each read.
    InterruptSignal::TakeRequest();
    if (!reader.ReadLine(FPending.Empty() ? kPrompt : kContinuationPrompt, line)) {
      // A failed read with an interrupt request pending is a Ctrl-C: the typed input is dropped
      // and reading goes on; without one the input has ended.
      if (!InterruptSignal::TakeRequest()) break;
      FPending.TakeRest();
      FStdOut << '\n' << std::flush;
      continue;
    }
    // The answer is ignored, so bail does not end the interactive loop; only .quit does.
    HandleLine(line, ++line_no);
  }
  // A statement pending without ';' at the end of input runs unless .quit was given.
  if (!FQuit) FlushPending();
}

}  // namespace veltra::shell
