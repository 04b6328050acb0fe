// Runs the veltra shell as a process: arguments, a script on standard input, and what it
// wrote on standard output and standard error with its exit status. Each test has a fresh
// directory; tables are made in its files through the components, and closed again before the
// shell opens the file.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "os/test_dir.h"

extern char** environ;

namespace veltra::shell_test {

struct ShellRun {
  std::string out;
  std::string err;
  int status = -1;
};

class ShellTest : public ::testing::Test {
 protected:
  // Runs `veltra args...` with `input` as its standard input (never a terminal).
  ShellRun Run(const std::vector<std::string>& args, const std::string& input = "") {
    const std::string in = dir_.WriteFile("stdin.txt", input);
    const std::string out = dir_.Path("stdout.txt");
    const std::string err = dir_.Path("stderr.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> argv = {VELTRA_SHELL};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid = -1;
    ShellRun run;
    const int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << "cannot start " << VELTRA_SHELL;
    if (rc != 0) return run;
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    run.out = test_support::TestDir::ReadFile(out);
    run.err = test_support::TestDir::ReadFile(err);
    return run;
  }
  // A script run on the database file `db`.
  ShellRun Script(const std::string& db, const std::string& script,
                  std::vector<std::string> options = {}) {
    options.push_back(Path(db));
    return Run(options, script);
  }
  std::string Path(const std::string& name) const { return dir_.Path(name); }
  std::string Write(const std::string& name, const std::string& text) const {
    return dir_.WriteFile(name, text);
  }
  static std::string Read(const std::string& path) {
    return test_support::TestDir::ReadFile(path);
  }

  test_support::TestDir dir_;
};

}  // namespace veltra::shell_test
