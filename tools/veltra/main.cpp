// veltra [options] FILE [SQL ...]: the command-line shell over a Veltra database file. With SQL
// (or dot-command) arguments it runs them and exits; with a standard input that is not a
// terminal it runs the script it reads; otherwise it is interactive.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "engine/codecs/wiped_bytes.h"
#include "engine/query/query_layer.h"
#include "tools/veltra/shell.h"

#ifndef VELTRA_VERSION
#define VELTRA_VERSION "0"
#endif

namespace {

const char* const kLong[] = {"password", "password-fd", "password-env", "cipher",
                             "readonly", "csv",         "list",         "table",
                             "box",      "line",        "header",       "noheader",
                             "nullvalue", "cmd",        "bail",         "version",
                             "help",     "strict"};

// Letters to change to turn one word into the other (insertions, deletions, substitutions).
size_t EditDistance(const std::string& A, const std::string& B) {
  std::vector<size_t> row(B.size() + 1);
  for (size_t j = 0; j <= B.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= A.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= B.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (A[i - 1] != B[j - 1] ? 1 : 0)});
      diagonal = up;
    }
  }
  return row[B.size()];
}

// The option nearest to the unknown one, when one is near enough to be a typo; empty if none.
std::string NearestOption(std::string Name) {
  Name.erase(0, Name.find_first_not_of('-'));
  Name = Name.substr(0, Name.find('='));
  std::string best;
  size_t best_distance = 3;
  for (const char* option : kLong) {
    const size_t d = EditDistance(Name, option);
    if (d < best_distance) {
      best_distance = d;
      best = std::string("-") + option;
    }
  }
  return best;
}

// The shell's options are written with one dash ("-csv", "-nullvalue TEXT"); the option
// parser wants two for names longer than a letter. A word of one dash that names no option
// (other than a letter with its value glued on, "-pSECRET") is left in Unknown.
std::vector<std::string> NormalizeArguments(int argc, char** argv, std::string& Unknown) {
  std::vector<std::string> args;
  bool options_done = false;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (i > 0 && !options_done) {
      if (a == "--") {
        options_done = true;
      } else if (a.size() > 2 && a[0] == '-') {
        const bool two = a[1] == '-';
        std::string name = a.substr(two ? 2 : 1);
        name = name.substr(0, name.find('='));
        bool known = false;
        for (const char* option : kLong) known = known || name == option;
        if (known && !two)
          a = "-" + a;
        else if (!known && (two || a[1] != 'p') && Unknown.empty())
          Unknown = a;
      }
    }
    args.push_back(a);
  }
  return args;
}

// An unknown option: an error with a hint, and exit status 2.
int UnknownOption(const std::string& Option) {
  std::cerr << "Error: unknown option: " << Option << '\n';
  const std::string nearest = NearestOption(Option);
  if (!nearest.empty()) std::cerr << "Did you mean " << nearest << "?\n";
  std::cerr << "Use -help for a list of options.\n";
  return 2;
}

// Overwrites a password given on the command line where the system shows the arguments to
// every user (/proc/PID/cmdline), as soon as it has been read.
void HideCommandLinePassword(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if ((a == "-p" || a == "-password" || a == "--password") && i + 1 < argc) {
      veltra::ZDBWipeMemory(argv[i + 1], std::strlen(argv[i + 1]));
    } else if (a.rfind("--password=", 0) == 0 || a.rfind("-password=", 0) == 0) {
      char* value = std::strchr(argv[i], '=') + 1;
      veltra::ZDBWipeMemory(value, std::strlen(value));
    }
  }
}

// The first line of what file descriptor `fd` gives (a pipe, a file), without its line end.
bool ReadPasswordFromFd(int fd, std::string& password) {
  char c = 0;
  password.clear();
  for (;;) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') return n >= 0;
    if (password.size() >= 4096) return false;
    password += c;
  }
}

}  // namespace

int main(int argc, char** argv) {
  using veltra::shell::OutputMode;
  veltra::InstallQueryLayer();
  std::string unknown;
  std::vector<std::string> args = NormalizeArguments(argc, argv, unknown);
  if (!unknown.empty()) return UnknownOption(unknown);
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
  int password_fd = -1;
  std::string password_env;
  std::string cipher;
  app.add_option("-p,--password", password,
                 "Password of an encrypted file (asked without echo when it is needed and "
                 "missing). Other users may see a command line: prefer --password-fd or "
                 "--password-env");
  app.add_option("--password-fd", password_fd,
                 "Read the password from the first line of this file descriptor");
  app.add_option("--password-env", password_env,
                 "Take the password from this environment variable");
  app.add_option("--cipher", cipher,
                 "Cipher of a new encrypted file: Rijndael_128 (default), Rijndael_256, "
                 "Blowfish, Twofish_128, Twofish_256, Square (DES ciphers are refused)");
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
  bool strict = false;
  app.add_flag("--strict", strict,
               "Refuse a text longer than its column (else it is cut, with a warning)");
  app.add_flag("--version", version, "Show the version and exit");
  app.add_option("FILE", file, "The database file (made when missing, unless read-only)");
  app.add_option("SQL", statements, "Statements or dot-commands to run before exiting");
  try {
    app.parse(static_cast<int>(cargs.size()), cargs.data());
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
    // Arguments the parser did not expect name options it does not know ("--headers").
    std::string option;
    for (const std::string& a : app.remaining())
      if (option.empty() && a.size() > 1 && a[0] == '-') option = a;
    if (!option.empty()) return UnknownOption(option);
    std::cerr << "Error: " << e.what() << '\n';
    return 2;
  }
  HideCommandLinePassword(argc, argv);
  for (std::string& a : args) veltra::ZDBWipeMemory(a.data(), a.size());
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
  shell.SetStrict(strict);

  veltra::shell::OpenRequest request;
  request.File = file;
  request.ReadOnly = read_only;
  request.PasswordGiven = app.count("--password") > 0;
  request.Password = password;
  veltra::ZDBWipeMemory(password.data(), password.size());
  if (password_fd >= 0) {
    if (!ReadPasswordFromFd(password_fd, request.Password)) {
      std::cerr << "Error: cannot read a password from file descriptor " << password_fd << '\n';
      return 1;
    }
    request.PasswordGiven = true;
  }
  if (!password_env.empty()) {
    const char* value = std::getenv(password_env.c_str());
    if (value == nullptr) {
      std::cerr << "Error: the environment variable " << password_env << " is not set\n";
      return 1;
    }
    request.Password = value;
    request.PasswordGiven = true;
    ::unsetenv(password_env.c_str());  // not handed on to anything this process starts
  }
  request.Cipher = cipher;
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
