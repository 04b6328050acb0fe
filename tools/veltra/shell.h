// Shell: the state and the command loop of the veltra shell. It owns the database component of
// the open file (named "SHELL" in the default session), the output settings and the output
// file of .output / .once. Input comes as lines: a line that starts with "." while no SQL
// statement is pending is a dot-command; other lines collect into statements that end at ";"
// and run through SqlRunner. Errors print "Error: " and the message (the engine's includes its
// native code) on the error stream and make the exit status non-zero; with bail on, the first
// error stops the input. While it lives it answers the database component's questions
// (password, repair) on the terminal, when there is one. One thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tools/veltra/result_printer.h"
#include "tools/veltra/statement_buffer.h"

namespace veltra {
class TZDBDatabase;
class TZDBComponentPrompts;
class TZDBLocalCursor;
}  // namespace veltra

#include "engine/codecs/wiped_bytes.h"

namespace veltra::shell {

struct OpenRequest {
  OpenRequest() = default;
  OpenRequest(const OpenRequest&) = default;
  OpenRequest& operator=(const OpenRequest&) = default;
  // The password does not outlive the request in memory.
  ~OpenRequest() { ZDBWipeMemory(Password.data(), Password.size()); }
  std::string File;
  // UTF-8; used only when PasswordGiven.
  std::string Password;
  bool PasswordGiven = false;
  bool ReadOnly = false;
  // The cipher of a new encrypted file, by its name ("Rijndael_256"); empty: the default.
  // DES ciphers are refused for new files.
  std::string Cipher;
};

// A password shorter than this is warned about when a new file is made with it.
inline constexpr size_t kShortestGoodPassword = 12;

class Shell {
 public:
  // The name of the database component, by which table components find it.
  static constexpr const char* kDatabaseName = "SHELL";

  Shell(std::ostream& Out, std::ostream& Err);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  OutputSettings& Settings() { return FSettings; }
  void SetBail(bool Value) { FBail = Value; }
  // Strict: a text longer than its column is refused instead of cut (with a warning).
  void SetStrict(bool Value) { FStrict = Value; }

  // Opens the file, creating an empty database first when there is none (unless read-only).
  // Closes the file open before. False (the error reported) when it cannot be opened.
  bool Open(const OpenRequest& Request);
  // Runs one complete piece of input: a dot-command, or SQL statements (the last one may lack
  // its ";"). False when the shell must stop: .quit, or an error while bail is on.
  bool RunText(const std::string& Text);
  // Runs a script line by line. False when the shell must stop.
  bool RunScript(std::istream& In);
  // The interactive loop on the terminal (line editing, history, continuation prompt).
  void RunInteractive();

  // Errors reported so far.
  int ErrorCount() const { return FErrorCount; }
  bool QuitRequested() const { return FQuit; }

 private:
  enum class Flow { Continue, Stop };

  // One line of input from a script or the terminal.
  Flow HandleLine(const std::string& Line, int64_t LineNo);
  // Runs what is left in the statement buffer at the end of the input.
  Flow FlushPending();
  Flow RunStatement(const std::string& Sql);
  Flow RunDotCommand(const std::string& Line);
  // Reports an error and answers whether the shell must stop.
  Flow Fail(const std::string& Message);
  Flow FailWithException(const std::exception& e);
  std::ostream& Out();
  // The end of one command: a .once file is closed.
  void EndCommand();
  void PrintTimer(std::chrono::steady_clock::time_point Start);
  TZDBDatabase& Database();
  bool DatabaseOpen() const { return FDatabase != nullptr; }

  // Dot-commands (each takes the words after the command name).
  Flow DoTables(const std::vector<std::string>& Args);
  Flow DoSchema(const std::vector<std::string>& Args);
  Flow DoIndexes(const std::vector<std::string>& Args);
  Flow DoDump(const std::vector<std::string>& Args);
  Flow DoMode(const std::vector<std::string>& Args);
  Flow DoOutput(const std::vector<std::string>& Args, bool Once);
  Flow DoImport(const std::vector<std::string>& Args);
  Flow DoExport(const std::vector<std::string>& Args);
  Flow DoBrowse(const std::vector<std::string>& Args);
  Flow DoRead(const std::vector<std::string>& Args);
  Flow DoOpen(const std::vector<std::string>& Args);
  Flow DoCheck();
  Flow DoHelp();
  // The tables of the database whose names match the pattern (% and _ wildcards, ignoring
  // case; empty: all), sorted.
  std::vector<std::string> MatchingTables(const std::string& Utf8Pattern);
  // Opens each table matching the optional pattern in Args read-only and hands it to Visit;
  // fails with "no such table" when a pattern matches nothing.
  Flow ForEachMatchingTable(const std::vector<std::string>& Args,
                            const std::function<void(const std::string&, TZDBLocalCursor&)>& Visit);

  std::ostream& FStdOut;
  std::ostream& FErr;
  std::unique_ptr<TZDBComponentPrompts> FPrompts;
  TZDBComponentPrompts* LPreviousPrompts = nullptr;
  std::unique_ptr<TZDBDatabase> FDatabase;
  OutputSettings FSettings;
  std::unique_ptr<std::ofstream> FOutputFile;
  bool FOnce = false;
  bool FBail = false;
  bool FStrict = false;
  bool FTimer = false;
  bool FChanges = false;
  // The separator .import uses; 0: each file's header row tells it.
  char FImportSeparator = 0;
  bool FQuit = false;
  int FErrorCount = 0;
  int FReadDepth = 0;
  // Where the statement being collected started, for error messages of scripts.
  int64_t FStatementLine = 0;
  bool FInScript = false;
  StatementBuffer FPending;
};

}  // namespace veltra::shell
