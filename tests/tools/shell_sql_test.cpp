// SQL through the shell: statements that end at ";" across lines, several on one line, the
// count of changed records, a .schema text that the engine takes back, and statement errors
// with and without bail and on the command line.
#include "ledger_file.h"
#include "shell_fixture.h"

namespace veltra::shell_test {
namespace {

// Each statement ends only at a ";" outside quotes and comments. With .changes on, each statement
// prints its count: 0 for the CREATE, then 1 for each INSERT. The second INSERT's ";" stands alone
// on the next line.
TEST_F(ShellTest, StatementsEndAtTheirSemicolon) {
  // The ";" inside the DEFAULT text, the one inside the quoted name and the one after "--" end
  // nothing. The first INSERT spans two lines.
  ShellRun r = Script("s.zdb",
                      ".changes on\n"
                      "CREATE TABLE t (Id AUTOINC, Name VARCHAR(40) NOT NULL DEFAULT 'x;y',\n"
                      "  Price CURRENCY, PRIMARY KEY (Id)); -- a comment; not a statement\n"
                      "INSERT INTO t (Name, Price) VALUES ('Caff\u00E8; \"bar\"',\n"
                      "  1.5); INSERT INTO t (Price) VALUES (2)\n"
                      ";\n"
                      ".mode csv\n.browse t\n");
  EXPECT_EQ(r.err, "");
  // CSV mode ends rows with CRLF. It quotes the name and doubles its inner quotes. Row 2 takes the
  // AUTOINC value 2 and the DEFAULT 'x;y', and its Price shows as 2 with no decimals.
  EXPECT_EQ(r.out,
            "changes: 0\nchanges: 1\nchanges: 1\n"
            "1,\"Caff\u00E8; \"\"bar\"\"\",1.5\r\n"
            "2,x;y,2\r\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(ShellTest, SchemaTextIsAStatementTheEngineAccepts) {
  // The loop below reads .schema acquisti and asserts success, so it relies on the file that
  // MakeLedger writes holding that table.
  MakeLedger(Path("l.zdb"));
  const std::string attributes =
      "CREATE TABLE r (\n"
      "  Id AUTOINC (INCREMENT 5, INITIALVALUE 100, CYCLED),\n"
      "  Qty INTEGER NOT NULL MINVALUE 0 MAXVALUE 99,\n"
      "  Note MEMO BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 6 BLOBBLOCKSIZE 4096,\n"
      "  Pic BLOB,\n"
      "  W WIDESTRING(10) DEFAULT 'l''altro',\n"
      "  F FLOAT DEFAULT 1.5,\n"
      "  S STRING(10) DEFAULT CURRENT_DATE,\n"
      "  G GUID,\n"
      "  B BYTES(4),\n"
      "  UNIQUE INDEX ux (Qty DESC, W NOCASE)\n"
      ");\n";
  // .schema must print back exactly the text that created r. Every attribute must return in the
  // same order and spelling: AUTOINC options, blob settings, the doubled quote in 'l''altro', and
  // index DESC and NOCASE.
  ShellRun r = Script("l.zdb", attributes + ".schema r\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, attributes);
  // For each table, the .schema text with its name swapped for copia must create a table whose own
  // .schema is that text again. The DROP frees the name copia for the next table.
  for (const char* table : {"acquisti", "r"}) {
    ShellRun schema = Run({Path("l.zdb"), std::string(".schema ") + table});
    ASSERT_EQ(schema.status, 0) << schema.err;
    std::string copy = schema.out;
    const std::string head = std::string("CREATE TABLE ") + table + " (";
    // rfind(head, 0) is 0 only when the text starts with head. The ASSERT stops before replace
    // works on text of another shape.
    ASSERT_EQ(copy.rfind(head, 0), 0u) << copy;
    copy.replace(0, head.size(), "CREATE TABLE copia (");
    ShellRun made = Script("l.zdb", copy + ".schema copia\nDROP TABLE copia;\n");
    EXPECT_EQ(made.err, "") << table;
    EXPECT_EQ(made.out, copy) << table;
    EXPECT_EQ(made.status, 0) << table;
  }
}

TEST_F(ShellTest, StatementErrorsCarryTheEnginesNativeCode) {
  // VARCHAR without a length is a syntax error at column 26. The .print after it shows whether the
  // script goes on.
  const std::string bad = "CREATE TABLE t (s VARCHAR);\n.print dopo\n";
  const std::string error =
      "Error: near line 1: '(' symbol expected, but ')' found at line 1, column 26 - "
      "Native error: 30233\n";
  // Without -bail the script goes on past the error and prints "dopo", but the exit status is
  // still 1.
  ShellRun go_on = Script("e.zdb", bad);
  EXPECT_EQ(go_on.out, "dopo\n");
  EXPECT_EQ(go_on.err, error);
  EXPECT_EQ(go_on.status, 1);
  // With -bail the first error ends the script, so "dopo" is never printed.
  ShellRun stop = Script("e.zdb", bad, {"-bail"});
  EXPECT_EQ(stop.out, "");
  EXPECT_EQ(stop.err, error);
  EXPECT_EQ(stop.status, 1);

  // A failing statement given as an argument stops the arguments after it, so ".print mai" never
  // runs.
  ShellRun args = Run({Path("e.zdb"), "CREATE TABLE t (a INTEGER) x", ".print mai"});
  EXPECT_EQ(args.out, "");
  EXPECT_EQ(args.err,
            "Error: Unexpected token 'x' found at line 1, column 28 - Native error: 30246\n");
  EXPECT_EQ(args.status, 1);

  // Several statements in one argument stop at the first that fails.
  ShellRun several = Run({Path("e.zdb"),
                          "CREATE TABLE t (a INTEGER); INSERT INTO nessuna VALUES (1); "
                          "INSERT INTO t VALUES (2)",
                          ".print mai"});
  EXPECT_EQ(several.out, "");
  EXPECT_EQ(several.status, 1);
  // The CREATE before the failing INSERT stays and the third statement never ran, so t exists and
  // counts 0 rows.
  ShellRun after = Run({Path("e.zdb"), "SELECT COUNT(*) FROM t"});
  EXPECT_EQ(after.out, "0\n");
  EXPECT_EQ(after.status, 0);
}

// 32767 * 32767 = 1073676289 lies far outside SMALLINT, yet the shell shows it whole. It also
// matches it whole in the WHERE. Each column is headed by the text of its expression, such as
// "a*a".
TEST_F(ShellTest, SmallIntegerArithmeticShowsItsWholeValueUnderItsOwnText) {
  ShellRun r = Script("n.zdb",
                      "CREATE TABLE s (a SMALLINT, b SHORTINT, c BYTE);\n"
                      "INSERT INTO s VALUES (32767, 127, 255);\n"
                      "SELECT a, a*a, a+a, b*b, c*c FROM s WHERE a*a = 1073676289;\n"
                      ".mode csv\n"
                      "SELECT a * 2 AS doppio, COUNT(*) FROM s GROUP BY a;\n",
                      {"-header"});
  EXPECT_EQ(r.err, "");
  // With -header, list mode separates columns with "|" and ends rows with LF. After .mode csv the
  // alias doppio heads the column and rows end with CRLF.
  EXPECT_EQ(r.out,
            "a|a*a|a+a|b*b|c*c\n"
            "32767|1073676289|65534|16129|65025\n"
            "doppio,COUNT(*)\r\n"
            "65534,1\r\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(ShellTest, TextLongerThanItsColumnIsWarnedAboutOrRefused) {
  const std::string script =
      "CREATE TABLE w (s VARCHAR(3), n INTEGER);\n"
      "INSERT INTO w VALUES ('abc', 1);\n"
      "INSERT INTO w VALUES ('abcdef', 2);\n"
      "UPDATE w SET s = s || 'xyz';\n"
      "SELECT s, n FROM w;\n";
  ShellRun cut = Script("w.zdb", script);
  EXPECT_EQ(cut.err,
            "Warning: 1 text was cut to the length of its column (first: s); -strict refuses "
            "them\n"
            "Warning: 2 texts were cut to the length of their columns (first: s); -strict "
            "refuses them\n");
  EXPECT_EQ(cut.out, "abc|1\nabc|2\n");
  EXPECT_EQ(cut.status, 0);
  ShellRun strict = Script("s.zdb", script, {"-strict"});
  EXPECT_EQ(strict.out, "abc|1\n");
  EXPECT_NE(strict.err.find("near line 3: A text of 6 characters does not fit field 's' of 3 "
                            "characters - Native error: 30572"),
            std::string::npos)
      << strict.err;
  EXPECT_NE(strict.err.find("near line 4: A text of 6 characters"), std::string::npos)
      << strict.err;
  EXPECT_EQ(strict.status, 1);
}

TEST_F(ShellTest, TextThatCodePage1252LacksIsRefused) {
  // The character in the DEFAULT has no place in code page 1252, so the whole statement is refused
  // before it runs.
  ShellRun r = Run({Path("e.zdb"), "CREATE TABLE t (s VARCHAR(5) DEFAULT '\u0141')"});
  EXPECT_EQ(r.err, "Error: the statement has characters that code page 1252 lacks\n");
  EXPECT_EQ(r.status, 1);
  // No table was created by the refused statement.
  EXPECT_EQ(Run({Path("e.zdb"), ".tables"}).out, "");
}

}  // namespace
}  // namespace veltra::shell_test

namespace veltra::shell_test {
namespace {

TEST_F(ShellTest, WideTextKeepsWhatCodePage1252Lacks) {
  // The third row is quoted because it holds a comma, and its inner quotes are doubled. The header
  // row is not counted, so 2 rows are imported.
  Write("w.csv", "nome\n\u0141\u00F3d\u017A\n\"\u65E5\u672C, \"\"si\"\"\"\n");
  ShellRun r = Script("w.zdb", "CREATE TABLE w (nome WIDESTRING(20));\n.import " + Path("w.csv") +
                                   " w\n.export w\n");
  EXPECT_EQ(r.err, "");
  // A WIDESTRING column keeps characters that code page 1252 lacks. .export writes them back with
  // CRLF and the same CSV quoting.
  EXPECT_EQ(r.out,
            "2 rows imported into w\n"
            "nome\r\n\u0141\u00F3d\u017A\r\n\"\u65E5\u672C, \"\"si\"\"\"\r\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace veltra::shell_test

namespace veltra::shell_test {
namespace {

// Every SelectTest starts from two rows in q.zdb. The second has only a Name, so its Price and
// Giorno are NULL.
class SelectTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellRun r =
        Script("q.zdb",
               "CREATE TABLE t (Id AUTOINC, Name VARCHAR(20), Price CURRENCY, Giorno DATE,\n"
               "  PRIMARY KEY (Id));\n"
               "INSERT INTO t (Name, Price, Giorno) VALUES ('Caff\u00E8', 1.5, '2024-03-31');\n"
               "INSERT INTO t (Name) VALUES ('Bar, \"Sport\"');\n");
    // An ASSERT in SetUp ends the test before its body runs.
    ASSERT_EQ(r.status, 0) << r.err;
  }
};

TEST_F(SelectTest, RowsOfAQueryShowInEveryMode) {
  const std::string select = "SELECT Name, Price, Giorno FROM t ORDER BY Name;\n";
  // ORDER BY Name puts "Bar, ..." first. -nullvalue prints NULL for the missing values, while CSV
  // leaves them empty and unquoted.
  EXPECT_EQ(Script("q.zdb", select, {"-header", "-nullvalue", "NULL"}).out,
            "Name|Price|Giorno\nBar, \"Sport\"|NULL|NULL\nCaff\u00E8|1.5|2024-03-31\n");
  EXPECT_EQ(Script("q.zdb", select, {"-csv", "-header"}).out,
            "Name,Price,Giorno\r\n\"Bar, \"\"Sport\"\"\",,\r\nCaff\u00E8,1.5,2024-03-31\r\n");
  // Widths count characters, not UTF-8 bytes: the 5-letter Caffè takes 6 bytes yet gets 7 pad
  // spaces to reach the column width of 12. Price is right-aligned.
  EXPECT_EQ(Script("q.zdb", select, {"-table"}).out,
            "+--------------+-------+------------+\n"
            "| Name         | Price | Giorno     |\n"
            "+--------------+-------+------------+\n"
            "| Bar, \"Sport\" |       |            |\n"
            "| Caff\u00E8        |   1.5 | 2024-03-31 |\n"
            "+--------------+-------+------------+\n");
  // A query with no rows still draws the header and the frame in box mode.
  EXPECT_EQ(Script("q.zdb", "SELECT Name FROM t WHERE Price > 100;\n", {"-box"}).out,
            "\u250C\u2500\u2500\u2500\u2500\u2500\u2500\u2510\n"
            "\u2502 Name \u2502\n"
            "\u251C\u2500\u2500\u2500\u2500\u2500\u2500\u2524\n"
            "\u2514\u2500\u2500\u2500\u2500\u2500\u2500\u2518\n");
  EXPECT_EQ(Script("q.zdb", "SELECT COUNT(*) AS n FROM t;\n", {"-line"}).out, "n = 2\n");
}

TEST_F(SelectTest, ChangesAndTransactionsSpanStatements) {
  ShellRun r = Script("q.zdb",
                      ".changes on\n"
                      "UPDATE t SET Price = 3;\n"
                      "START TRANSACTION;\n"
                      "DELETE FROM t;\n"
                      "ROLLBACK;\n"
                      "SELECT COUNT(*) AS n, SUM(Price) AS total FROM t;\n");
  EXPECT_EQ(r.err, "");
  // UPDATE 2, START 0, DELETE 2, ROLLBACK 0. The ROLLBACK brings both rows back with Price 3, so
  // the SUM is 3 + 3 = 6. The SELECT then prints its own changes: 0.
  EXPECT_EQ(r.out, "changes: 2\nchanges: 0\nchanges: 2\nchanges: 0\n2|6\nchanges: 0\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace veltra::shell_test
