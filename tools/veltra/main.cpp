// veltra [options] FILE [SQL ...]: the command-line shell over a Veltra database file. With SQL
// (or dot-command) arguments it runs them and exits; with a standard input that is not a
// terminal it runs the script it reads; otherwise it is interactive.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <string>
#include <vector>

#include "tools/veltra/shell.h"

#ifndef VELTRA_VERSION
#define VELTRA_VERSION "0"
#endif

namespace {

// The shell's options are written with one dash ("-csv", "-nullvalue TEXT"); the option
// parser wants two for names longer than a letter.
std::vector<std::string> NormalizeArguments(int argc, char** argv) {
  static const char* kLong[] = {"password", "readonly", "csv",     "list",     "table",
                                "box",      "line",     "header",  "noheader", "nullvalue",
                                "cmd",      "bail",     "version", "help"};
  std::vector<std::string> args;
  bool options_done = false;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (i > 0 && !options_done) {
      if (a == "--") {
        options_done = true;
      } else if (a.size() > 2 && a[0] == '-' && a[1] != '-') {
        for (const char* name : kLong)
          if (a.substr(1) == name) a = "-" + a;
      }
    }
    args.push_back(a);
  }
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  using veltra::shell::OutputMode;
  std::vector<std::string> args = NormalizeArguments(argc, argv);
  std::vector<char*> cargs;
  for (std::string& a : args) cargs.push_back(a.data());

  CLI::App app{"veltra: a command-line SQL shell over a Veltra database file", "veltra"};
  app.footer(
      "Long options may also be written with one dash (-csv, -nullvalue TEXT). Without SQL "
      "arguments a script on standard input is run, or an interactive session starts on a "
      "terminal; .help lists the dot-commands.");
  app.set_help_flag("-h,--help", "Show this help and exit");
  std::string file;
  std::vector<std::string> statements;
  std::string password;
  std::string null_value;
  std::vector<std::string> commands;
  bool read_only = false, csv = false, list = false, table = false, box = false, line = false;
  bool header = false, no_header = false, bail = false, version = false;
  app.add_option("-p,--password", password,
                 "Password of an encrypted file (asked without echo when it is needed and "
                 "missing)");
  app.add_flag("--readonly", read_only, "Open the file read-only");
  app.add_flag("--csv", csv, "Output mode csv");
  app.add_flag("--list", list, "Output mode list (the default)");
  app.add_flag("--table", table, "Output mode table");
  app.add_flag("--box", box, "Output mode box");
  app.add_flag("--line", line, "Output mode line");
  app.add_flag("--header", header, "Show column names");
  app.add_flag("--noheader", no_header, "Do not show column names");
  app.add_option("--nullvalue", null_value, "Text shown for NULL values");
  app.add_option("--cmd", commands, "Run this command or statement first (may be repeated)")
      ->allow_extra_args(false)
      ->take_all();
  app.add_flag("--bail", bail, "Stop at the first error");
  app.add_flag("--version", version, "Show the version and exit");
  app.add_option("FILE", file, "The database file (made when missing, unless read-only)");
  app.add_option("SQL", statements, "Statements or dot-commands to run before exiting");
  try {
    app.parse(static_cast<int>(cargs.size()), cargs.data());
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  if (version) {
    std::cout << "veltra " << VELTRA_VERSION << '\n';
    return 0;
  }
  if (file.empty()) {
    std::cerr << "Error: a database file is needed (veltra --help)\n";
    return 1;
  }

  veltra::shell::Shell shell(std::cout, std::cerr);
  veltra::shell::OutputSettings& settings = shell.Settings();
  if (csv) settings.Mode = OutputMode::Csv;
  if (list) settings.Mode = OutputMode::List;
  if (table) settings.Mode = OutputMode::Table;
  if (box) settings.Mode = OutputMode::Box;
  if (line) settings.Mode = OutputMode::Line;
  if (header) settings.Headers = true;
  if (no_header) settings.Headers = false;
  settings.NullValue = null_value;
  shell.SetBail(bail);

  veltra::shell::OpenRequest request;
  request.File = file;
  request.ReadOnly = read_only;
  request.PasswordGiven = app.count("--password") > 0;
  request.Password = password;
  if (!shell.Open(request)) return 1;

  for (const std::string& c : commands) {
    if (!shell.RunText(c)) return shell.QuitRequested() && shell.ErrorCount() == 0 ? 0 : 1;
  }
  if (!statements.empty()) {
    for (const std::string& s : statements) {
      const int before = shell.ErrorCount();
      const bool go_on = shell.RunText(s);
      if (shell.ErrorCount() > before) return 1;
      if (!go_on) break;
    }
    return shell.ErrorCount() > 0 ? 1 : 0;
  }
  if (!isatty(STDIN_FILENO)) {
    shell.RunScript(std::cin);
    return shell.ErrorCount() > 0 ? 1 : 0;
  }
  shell.RunInteractive();
  return 0;
}
