// The shell's output: every output mode over the same rows (a NULL, accented text, a value
// with a line break), headers on and off, the null text, and where output goes (.output,
// .once, .print).
#include "shell_fixture.h"

namespace veltra::shell_test {
namespace {

// Imports t.csv into a new o.zdb: row 1 is 1 and Caffè, row 2 has an empty n, read as NULL, and a
// nome with a line break; SetUp stops the test if the import fails.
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
  // Widths count characters, so Caffè fills five places; the line break is printed as it is in
  // list, tabs, line and column modes, split into a second row of cells by table and box, and
  // quoted by csv.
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
      {"tabs", "n\tnome\n1\tCaff\u00E8\n-\ta\nb\n"},
      {"column", "n  nome\n-  -----\n1  Caff\u00E8\n-  a\nb\n"},
  };
  for (const Case& c : cases) {
    // .nullvalue - makes the NULL visible in each mode.
    ShellRun r = Script(
        "o.zdb", std::string(".mode ") + c.mode + "\n.headers on\n.nullvalue -\n.browse t\n");
    EXPECT_EQ(r.out, c.expected) << c.mode;
    EXPECT_EQ(r.err, "") << c.mode;
    EXPECT_EQ(r.status, 0) << c.mode;
  }
}

TEST_F(OutputTest, HeadersOffLeaveOnlyTheRowsAndNullsAreEmptyByDefault) {
  // The default mode is list with headers off, and a NULL prints as nothing.
  EXPECT_EQ(Script("o.zdb", ".browse t\n").out, "1|Caff\u00E8\n|a\nb\n");
  EXPECT_EQ(Script("o.zdb", ".mode csv\n.headers off\n.browse t\n").out,
            "1,Caff\u00E8\r\n,\"a\nb\"\r\n");
  // The options of the command line set the same.
  EXPECT_EQ(Run({"-csv", "-header", "-nullvalue", "?", Path("o.zdb"), ".browse t"}).out,
            "n,nome\r\n1,Caff\u00E8\r\n?,\"a\nb\"\r\n");
  // .mode with no argument prints the mode the options set.
  EXPECT_EQ(Run({"-box", "-noheader", Path("o.zdb"), ".mode"}).out, "current output mode: box\n");
}

TEST_F(OutputTest, ColumnModeTakesFixedWidthsAndCutsLongerValues) {
  ShellRun r = Script("o.zdb",
                      ".mode column\n.width 3 2\n.browse t\n.width 0 3\n"
                      "SELECT nome FROM t WHERE n = 1;\n.width 1 x\n");
  // Traced: width 3 right-aligns 1; width 2 cuts nome to no and Caffè to Ca, and cuts "a\nb" to a
  // and the line break, so that row ends in an empty line; width 0 sizes nome to Caffè, five
  // dashes.
  EXPECT_EQ(r.out,
            "n    no\n---  --\n  1  Ca\n     a\n\n"
            "nome\n-----\nCaff\u00E8\n");
  EXPECT_EQ(r.err, "Error: near line 6: usage: .width N... (N from 0 to 10000)\n");
}

TEST_F(OutputTest, DumpTextMakesTheTablesAgain) {
  // The name holds a doubled single quote, a semicolon and double quotes, which the dump must
  // write in a form that reads back the same.
  ShellRun made = Script("o.zdb",
                         "CREATE TABLE v (Id AUTOINC, Nome VARCHAR(20) NOT NULL, Prezzo CURRENCY,"
                         " Peso DOUBLE, Giorno DATE, Ora TIMESTAMP, Ok BOOLEAN,"
                         " PRIMARY KEY (Id), INDEX ix (Nome DESC));\n"
                         "INSERT INTO v (Nome, Prezzo, Peso, Giorno, Ora, Ok) VALUES "
                         "('l''altro; \"x\"', 12.5, -0.125, '2024-03-31', "
                         "'2024-03-31 18:05:00', TRUE);\n"
                         "INSERT INTO v (Nome) VALUES ('Caff\u00E8');\n");
  ASSERT_EQ(made.status, 0) << made.err;
  // The whole file: the tables, then their records in one transaction.
  ShellRun all = Run({Path("o.zdb"), ".dump"});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out.rfind("CREATE TABLE t (", 0), 0u) << all.out;
  // The tables come first, then the records after START TRANSACTION.
  EXPECT_NE(all.out.find(");\nSTART TRANSACTION;\nINSERT INTO t VALUES (1, 'Caff\u00E8');\n"),
            std::string::npos)
      << all.out;
  ShellRun dump = Run({Path("o.zdb"), ".dump v"});
  ASSERT_EQ(dump.status, 0) << dump.err;
  // The Caffè row got id 2 from AUTOINC, and its five unset columns dump as NULL.
  EXPECT_NE(dump.out.find("INSERT INTO v VALUES (2, 'Caff\u00E8', NULL, NULL, NULL, NULL, NULL);"),
            std::string::npos)
      << dump.out;
  // Read back into a new file, the tables dump to the same text, a text with a bare line feed
  // included.
  ShellRun copy = Script("copia.zdb", all.out);
  ASSERT_EQ(copy.status, 0) << copy.err;
  EXPECT_EQ(Run({Path("copia.zdb"), ".dump"}).out, all.out);
  // The index ix, with its DESC key, comes back the same in the copy.
  EXPECT_EQ(Run({Path("copia.zdb"), ".indexes v"}).out, Run({Path("o.zdb"), ".indexes v"}).out);
}

TEST_F(OutputTest, OutputAndOnceSendOutputToFiles) {
  const std::string all = Path("all.txt"), one = Path("one.txt");
  // .output redirects until a bare .output; .once takes only the next output, so quattro is back
  // on stdout.
  ShellRun r = Script("o.zdb", ".output " + all + "\n.print uno\n.browse t\n.output\n.print due\n" +
                                   ".once " + one + "\n.print tre\n.print quattro\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read(all), "uno\n1|Caff\u00E8\n|a\nb\n");
  EXPECT_EQ(Read(one), "tre\n");
  EXPECT_EQ(r.out, "due\nquattro\n");
}

TEST_F(OutputTest, ModeAndSwitchesRefuseWhatTheyDoNotKnow) {
  // Both refused lines are reported, and the script goes on to .print ok.
  ShellRun r = Script("o.zdb", ".mode html\n.headers maybe\n.print ok\n");
  EXPECT_EQ(r.out, "ok\n");
  EXPECT_EQ(r.err,
            "Error: near line 1: usage: .mode list|tabs|csv|table|box|column|line\n"
            "Error: near line 2: usage: .headers on|off\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace veltra::shell_test
