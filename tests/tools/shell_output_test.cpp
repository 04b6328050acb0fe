// The shell's output: every output mode over the same rows (a NULL, accented text, a value
// with a line break), headers on and off, the null text, and where output goes (.output,
// .once, .print).
#include "shell_fixture.h"

namespace veltra::shell_test {
namespace {

class OutputTest : public ShellTest {
 protected:
  void SetUp() override {
    Write("t.csv", "n,nome\n1,Caff\u00E8\n,\"a\nb\"\n");
    ShellRun r = Script("o.zdb", ".import " + Path("t.csv") + " t\n");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out, "2 rows imported into t (table created)\n");
  }
};

TEST_F(OutputTest, EveryModeShowsTheSameRows) {
  struct Case {
    const char* mode;
    std::string expected;
  };
  const Case cases[] = {
      {"list", "n|nome\n1|Caff\u00E8\n-|a\nb\n"},
      {"csv", "n,nome\r\n1,Caff\u00E8\r\n-,\"a\nb\"\r\n"},
      {"table",
       "+---+-------+\n"
       "| n | nome  |\n"
       "+---+-------+\n"
       "| 1 | Caff\u00E8 |\n"
       "| - | a     |\n"
       "|   | b     |\n"
       "+---+-------+\n"},
      {"box",
       "\u250C\u2500\u2500\u2500\u252C\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2510\n"
       "\u2502 n \u2502 nome  \u2502\n"
       "\u251C\u2500\u2500\u2500\u253C\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2524\n"
       "\u2502 1 \u2502 Caff\u00E8 \u2502\n"
       "\u2502 - \u2502 a     \u2502\n"
       "\u2502   \u2502 b     \u2502\n"
       "\u2514\u2500\u2500\u2500\u2534\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2518\n"},
      {"line", "   n = 1\nnome = Caff\u00E8\n\n   n = -\nnome = a\nb\n"},
  };
  for (const Case& c : cases) {
    ShellRun r = Script(
        "o.zdb", std::string(".mode ") + c.mode + "\n.headers on\n.nullvalue -\n.browse t\n");
    EXPECT_EQ(r.out, c.expected) << c.mode;
    EXPECT_EQ(r.err, "") << c.mode;
    EXPECT_EQ(r.status, 0) << c.mode;
  }
}

TEST_F(OutputTest, HeadersOffLeaveOnlyTheRowsAndNullsAreEmptyByDefault) {
  EXPECT_EQ(Script("o.zdb", ".browse t\n").out, "1|Caff\u00E8\n|a\nb\n");
  EXPECT_EQ(Script("o.zdb", ".mode csv\n.headers off\n.browse t\n").out,
            "1,Caff\u00E8\r\n,\"a\nb\"\r\n");
  // The options of the command line set the same.
  EXPECT_EQ(Run({"-csv", "-header", "-nullvalue", "?", Path("o.zdb"), ".browse t"}).out,
            "n,nome\r\n1,Caff\u00E8\r\n?,\"a\nb\"\r\n");
  EXPECT_EQ(Run({"-box", "-noheader", Path("o.zdb"), ".mode"}).out, "current output mode: box\n");
}

TEST_F(OutputTest, OutputAndOnceSendOutputToFiles) {
  const std::string all = Path("all.txt"), one = Path("one.txt");
  ShellRun r = Script("o.zdb", ".output " + all + "\n.print uno\n.browse t\n.output\n.print due\n" +
                                   ".once " + one + "\n.print tre\n.print quattro\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read(all), "uno\n1|Caff\u00E8\n|a\nb\n");
  EXPECT_EQ(Read(one), "tre\n");
  EXPECT_EQ(r.out, "due\nquattro\n");
}

TEST_F(OutputTest, ModeAndSwitchesRefuseWhatTheyDoNotKnow) {
  ShellRun r = Script("o.zdb", ".mode html\n.headers maybe\n.print ok\n");
  EXPECT_EQ(r.out, "ok\n");
  EXPECT_EQ(r.err,
            "Error: near line 1: usage: .mode list|csv|table|box|line\n"
            "Error: near line 2: usage: .headers on|off\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace veltra::shell_test
