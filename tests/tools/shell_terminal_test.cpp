// The interactive shell on a terminal, driven through tmux: typed text keeps its non-ASCII
// characters, and Ctrl-C drops the pending input or stops the running statement (undone as a
// whole) while the shell goes on.
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "shell_fixture.h"

namespace veltra::shell_test {
namespace {

class TerminalTest : public ShellTest {
 protected:
  void SetUp() override {
    if (std::system("tmux -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    socket_ = "veltra-test-" + std::to_string(getpid());
  }
  void TearDown() override {
    if (started_) Tmux("kill-server");
  }

  // Runs tmux on the test's own server; its standard output.
  std::string Tmux(const std::string& Args) {
    const std::string command = "tmux -u -L " + socket_ + " " + Args + " 2>/dev/null";
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
  }
  static std::string Quoted(const std::string& Text) {
    std::string q = "'";
    for (char c : Text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  }
  // Starts the shell on `db` in a UTF-8 terminal, with a history file in the test directory.
  void Start(const std::string& Db) {
    const std::string command = "env HOME=" + Quoted(dir_.Dir()) +
                                " LANG=C.UTF-8 LC_ALL= " + Quoted(VELTRA_SHELL) + " " +
                                Quoted(Path(Db));
    Tmux("new-session -d -x 150 -y 40 -s v " + Quoted(command));
    started_ = true;
    ASSERT_TRUE(WaitFor("veltra>")) << Screen();
  }
  // tmux takes a ";" that ends an argument for the end of its command: it goes as a key alone.
  void Type(const std::string& Text) {
    const bool semicolon = !Text.empty() && Text.back() == ';';
    Tmux("send-keys -t v -l " + Quoted(semicolon ? Text.substr(0, Text.size() - 1) : Text));
    if (semicolon) Tmux("send-keys -t v " + Quoted("\\;"));
  }
  void Key(const std::string& Name) { Tmux("send-keys -t v " + Name); }
  std::string Screen() { return Tmux("capture-pane -p -t v"); }
  // Waits until the screen shows `Text` `Times` times (at most a minute: CI machines are slow).
  bool WaitFor(const std::string& Text, int Times = 1) {
    for (int i = 0; i < 600; ++i) {
      const std::string screen = Screen();
      int seen = 0;
      for (size_t at = screen.find(Text); at != std::string::npos; at = screen.find(Text, at + 1))
        ++seen;
      if (seen >= Times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // Ends the shell and waits for its session to close, so that the file is free again.
  void Quit() {
    Type(".quit");
    Key("Enter");
    const std::string alive = "tmux -L " + socket_ + " has-session -t v 2>/dev/null";
    for (int i = 0; i < 600 && std::system(alive.c_str()) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  std::string socket_;
  bool started_ = false;
};

TEST_F(TerminalTest, TypedTextKeepsItsAccentedLetters) {
  ASSERT_EQ(Script("t.zdb", "CREATE TABLE z (s VARCHAR(20));\n").status, 0);
  Start("t.zdb");
  Type("INSERT INTO z VALUES ('\u00C9m' || '\u00FC'); SELECT s || '|' FROM z;");
  Key("Enter");
  EXPECT_TRUE(WaitFor("\u00C9m\u00FC|")) << Screen();
  Quit();
  ShellRun stored = Script("t.zdb", "SELECT s FROM z;\n");
  EXPECT_EQ(stored.out, "\u00C9m\u00FC\n");
}

TEST_F(TerminalTest, CtrlCDropsPendingInputOrStopsTheStatement) {
  std::string values;
  for (int i = 1; i <= 1000; ++i) values += (i > 1 ? ",(" : "(") + std::to_string(i) + ")";
  ASSERT_EQ(Script("c.zdb",
                   "CREATE TABLE t (v INTEGER); CREATE TABLE r (v INTEGER);\n"
                   "INSERT INTO t VALUES " +
                       values + ";\n")
                .status,
            0);
  Start("c.zdb");
  // Pending input is dropped: the next statement runs alone.
  Type("SELECT 'persa'");
  Key("Enter");
  ASSERT_TRUE(WaitFor("...>")) << Screen();
  Key("C-c");
  Type("SELECT 'dopo' || '!' FROM t WHERE v = 1;");
  Key("Enter");
  EXPECT_TRUE(WaitFor("dopo!")) << Screen();
  EXPECT_EQ(Screen().find("Error"), std::string::npos) << Screen();

  // A statement that would take very long (a billion comparisons) stops; its rows are not kept.
  Type(
      "INSERT INTO r SELECT v FROM t a WHERE (SELECT COUNT(*) FROM t b, t c "
      "WHERE b.v + c.v = a.v - 5000) = 0;");
  Key("Enter");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Key("C-c");
  EXPECT_TRUE(WaitFor("Interrupted")) << Screen();
  Type("SELECT COUNT(*) || ' righe' FROM r;");
  Key("Enter");
  EXPECT_TRUE(WaitFor("0 righe")) << Screen();
  Quit();
  EXPECT_EQ(Script("c.zdb", "SELECT COUNT(*) FROM r;\n").out, "0\n");
}

}  // namespace
}  // namespace veltra::shell_test
