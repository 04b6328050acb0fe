// CSV both ways: the exact text of an export, a round trip through .import into a new table
// (types guessed from the values) and back, Italian dates and numbers, and imports that fail
// and must leave nothing behind.
#include "ledger_file.h"
#include "shell_fixture.h"
#include "platform/csv/csv_reader.h"

namespace veltra::shell_test {
namespace {

// Each test starts from l.zdb with the acquisti table MakeLedger makes.
class CsvTest : public ShellTest {
 protected:
  void SetUp() override { MakeLedger(Path("l.zdb")); }
};

// The export of acquisti: CRLF ends each record, but a line break inside a quoted value stays a
// bare LF; a field with a comma, quote or line break is quoted with its quotes doubled; a NULL is
// an empty field.
constexpr const char* kLedgerCsv =
    "id,fornitore,prezzo,data,consegna,pagato,nota\r\n"
    "1,Amazon,12.5,2024-03-31,2024-04-02 10:30:00,true,\r\n"
    "2,\"Caff\u00E8 \"\"Roma\"\", Srl\",1234.75,2023-12-31,,false,\"riga uno\nriga due\"\r\n"
    "3,Zalando,,,,,\r\n";

TEST_F(CsvTest, ExportWritesRfc4180WithIsoDatesAndDecimalPoints) {
  // The first export names its file and prints a count; the second, with no file, writes the CSV
  // itself to output.
  ShellRun r = Script("l.zdb", ".export acquisti " + Path("out.csv") + "\n.export acquisti\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read(Path("out.csv")), kLedgerCsv);
  EXPECT_EQ(r.out, std::string("3 rows exported to ") + Path("out.csv") + "\n" + kLedgerCsv);
  // One command from the command line, as the README shows.
  ShellRun one = Run({"-readonly", Path("l.zdb"), ".export acquisti"});
  EXPECT_EQ(one.out, kLedgerCsv);
  EXPECT_EQ(one.status, 0);
}

TEST_F(CsvTest, RoundTripThroughANewTableKeepsEveryValue) {
  const std::string csv = Path("out.csv");
  // The import guesses types from the exported text: ids become INTEGER, not AUTOINC, and text
  // columns whose longest value has 17 characters get STRING(32).
  ShellRun r = Script("l.zdb", ".export acquisti " + csv + "\n.import " + csv +
                                   " copia\n.schema copia\n.export copia\n");
  EXPECT_EQ(r.err, "");
  // The second export equals the first, so the empty fields came back as NULLs and every value
  // kept its text.
  EXPECT_EQ(r.out, "3 rows exported to " + csv + "\n" +
                       "3 rows imported into copia (table created)\n"
                       "CREATE TABLE copia (\n"
                       "  id INTEGER,\n"
                       "  fornitore STRING(32),\n"
                       "  prezzo FLOAT,\n"
                       "  data DATE,\n"
                       "  consegna DATETIME,\n"
                       "  pagato LOGICAL,\n"
                       "  nota STRING(32)\n"
                       ");\n" +
                       kLedgerCsv);
  EXPECT_EQ(r.status, 0);
}

TEST_F(CsvTest, ImportIntoAnExistingTableTakesItalianDatesAndNumbers) {
  // Columns by name, in another order than the table's; the id is left to the engine.
  Write("it.csv",
        "data;x\n"
        "prezzo,data,fornitore,pagato,consegna\n"
        "\"1.234,50\",31/01/2024,Bricoman,s\u00EC,01/02/2024 08:15\n"
        "\"0,99\",2024-02-29,\"Virgola, Srl\",falso,2024-03-01T09:00:30\n");
  // --skip 1 drops the first line, so the second line is the header that maps the columns by name.
  ShellRun r = Script(
      "l.zdb", ".import --skip 1 " + Path("it.csv") + " acquisti\n.mode csv\n.browse acquisti\n");
  EXPECT_EQ(r.err, "");
  // Traced: "1.234,50" takes the dot for thousands and the comma for decimals, giving 1234.5;
  // 31/01/2024 is day first; sì and falso are logicals; a time without seconds gets :00; ids 4 and
  // 5 follow the three stored records; .mode csv without .headers prints no header row.
  EXPECT_EQ(
      r.out,
      "2 rows imported into acquisti\n"
      "1,Amazon,12.5,2024-03-31,2024-04-02 10:30:00,true,\r\n"
      "2,\"Caff\u00E8 \"\"Roma\"\", Srl\",1234.75,2023-12-31,,false,\"riga uno\nriga due\"\r\n"
      "3,Zalando,,,,,\r\n"
      "4,Bricoman,1234.5,2024-01-31,2024-02-01 08:15:00,true,\r\n"
      "5,\"Virgola, Srl\",0.99,2024-02-29,2024-03-01 09:00:30,false,\r\n");
  EXPECT_EQ(r.status, 0);
}

// Joins n names with commas: ManyColumns(3) is "c0,c1,c2".
std::string ManyColumns(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? ",c" : "c") + std::to_string(i);
  return s;
}

TEST_F(CsvTest, FailedImportLeavesTheTableAsItWas) {
  struct Case {
    const char* what;
    std::string csv;
    std::string error;
  };
  const Case cases[] = {
      {"text outside code page 1252", "fornitore,prezzo\nUno,1\nDue,2\n\u65E5\u672C,3\n",
       "line 4, column \"fornitore\": the text has characters that code page 1252 lacks"},
      {"not a number", "fornitore,prezzo\nUno,1\nDue,tanti\n",
       "line 3, column \"prezzo\": 'tanti' is not a number"},
      {"an impossible date", "fornitore,data\nUno,31/02/2024\n",
       "line 2, column \"data\": '31/02/2024' is not a date"},
      {"text too long", "fornitore\nUno\n" + std::string(41, 'x') + "\n",
       "line 3, column \"fornitore\": the text is longer than 40 characters"},
      {"a required value missing", "fornitore,prezzo\nUno,1\n,2\n",
       "line 3: Field 'fornitore' must have a value"},
      {"an unknown column", "fornitore,sconto\nUno,1\n",
       "table \"acquisti\" has no column \"sconto\""},
      {"a short row", "fornitore,prezzo\nUno,1\nDue\n", "line 3 has 1 values, the header row 2"},
      {"an unclosed quote", "fornitore,prezzo\nUno,1\n\"Due,2\n",
       "line 3: a quoted field is not closed before the end of the file"},
      // Hostile files: refused at once, without memory or time growing with their size.
      {"a NUL byte", std::string("fornitore,prezzo\nUno,1\nDue,2\0 3\n", 32),
       "line 3, column 2: a NUL byte"},
      {"a NUL byte in quotes", std::string("fornitore,prezzo\n\"U\0no\",1\n", 26),
       "line 2, column 1: a NUL byte"},
      {"a row of a million commas", "fornitore,prezzo\nUno,1\n" + std::string(1000000, ','),
       "line 3 has 1000001 values, the header row 2"},
      {"a hundred thousand columns", ManyColumns(100000) + "\n",
       "the header row names 100000 columns, more than the 4096 a table can hold"},
      {"a name twice in another case", "fornitore,prezzo,FORNITORE\n",
       "the header row names \"FORNITORE\" twice"},
  };
  // The export taken before any import is the reference for every case.
  ShellRun before = Script("l.zdb", ".export acquisti\n");
  ASSERT_EQ(before.status, 0);
  for (const Case& c : cases) {
    Write("bad.csv", c.csv);
    ShellRun r = Script("l.zdb", ".import " + Path("bad.csv") + " acquisti\n");
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.what << ": " << r.err;
    // The message names the CSV line, while the prefix names the .import's own script line, 1.
    EXPECT_EQ(r.err.rfind("Error: near line 1: ", 0), 0u) << c.what << ": " << r.err;
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(Script("l.zdb", ".export acquisti\n").out, before.out) << c.what;
  }
  EXPECT_EQ(Script("l.zdb", ".check\n").status, 0);
}

TEST_F(CsvTest, FailedImportIntoANewTableLeavesNoTable) {
  Write("bad.csv", "a,b\n1,x\n2,\u0141\n");
  ShellRun r = Script("l.zdb", ".import " + Path("bad.csv") + " nuova\n.tables\n");
  EXPECT_EQ(r.out, "acquisti\n");
  EXPECT_NE(r.err.find("line 3, column \"b\""), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 1);
}

TEST_F(CsvTest, ImportGuessesColumnTypesFromTheValues) {
  Write("g.csv",
        "\xEF\xBB\xBFintero,grande,reale,giorno,momento,vero,testo,vuota,cap\r\n"
        "1,5000000000,\"2,5\",01/02/2024,2024-02-01 10:00,vero,x,,00184\r\n"
        "-2,1,3,2024-02-02,03/02/2024,falso,\"\",,20121\r\n");
  ShellRun r = Script("l.zdb", ".import " + Path("g.csv") + " g\n.schema g\n.browse g\n");
  EXPECT_EQ(r.err, "");
  // Traced: 5000000000 gives LARGEINT; "2,5" and 3 give FLOAT; dates in both forms give DATE; a
  // column mixing a date-time and a bare date gives DATETIME, the date read as midnight; cap stays
  // STRING(16), keeping the zeros of 00184; vuota, empty in every row, gets STRING(255).
  EXPECT_EQ(r.out,
            "2 rows imported into g (table created)\n"
            "CREATE TABLE g (\n"
            "  intero INTEGER,\n"
            "  grande LARGEINT,\n"
            "  reale FLOAT,\n"
            "  giorno DATE,\n"
            "  momento DATETIME,\n"
            "  vero LOGICAL,\n"
            "  testo STRING(16),\n"
            "  vuota STRING(255),\n"
            "  cap STRING(16)\n"
            ");\n"
            "1|5000000000|2.5|2024-02-01|2024-02-01 10:00:00|true|x||00184\n"
            "-2|1|3|2024-02-02|2024-02-03 00:00:00|false|||20121\n");
}

// The header row tells the separator: semicolons (the Italian spreadsheet default) and tabs
// are found as commas are; .separator and --separator set it when the header cannot tell.
TEST_F(CsvTest, ImportTellsTheSeparatorFromTheHeaderRow) {
  Write("semi.csv", "nome;prezzo;nota\r\n\"Rossi; Srl\";\"12,50\";a,b\r\nBianchi;3;\r\n");
  Write("tab.csv", "nome\tprezzo\nVerdi\t1.5\n");
  Write("one.csv", "nome|prezzo\nNeri|2\n");
  // semi.csv's header has semicolons, so "Rossi; Srl" stays one quoted value and a,b one unquoted
  // value; one.csv's header has none of the three separators, so | must be given, first by
  // --separator, then by .separator.
  ShellRun r = Script("l.zdb", ".import " + Path("semi.csv") + " semi\n.import " +
                                   Path("tab.csv") + " tab\n.import --separator | " +
                                   Path("one.csv") + " one\n.separator |\n.import " +
                                   Path("one.csv") + " one\n.separator\n"
                                   "SELECT nome, prezzo, nota FROM semi;\n"
                                   "SELECT nome, prezzo FROM tab;\nSELECT * FROM one;\n");
  EXPECT_EQ(r.err, "");
  // The second import into one adds its row to the table the first made, hence two Neri rows.
  EXPECT_EQ(r.out,
            "2 rows imported into semi (table created)\n"
            "1 row imported into tab (table created)\n"
            "1 row imported into one (table created)\n"
            "1 row imported into one\n"
            "Rossi; Srl|12.5|a,b\nBianchi|3|\n"
            "Verdi|1.5\n"
            "Neri|2\nNeri|2\n");
  EXPECT_EQ(r.status, 0);
  // Two semicolons outnumber one comma.
  EXPECT_EQ(veltra::DetectCsvSeparator("a,b;c;d\n"), ';');
  // Separators inside quotes are not counted.
  EXPECT_EQ(veltra::DetectCsvSeparator("\"a;b;c\",d\n"), ',');
  // With 1, the first line is passed over and the tab of the next line decides.
  EXPECT_EQ(veltra::DetectCsvSeparator("titolo;;\na\tb\n", 1), '\t');
  // With no separator in the header, the comma is the default.
  EXPECT_EQ(veltra::DetectCsvSeparator("solo\n"), ',');
}

// Texts a spreadsheet would run as formulas are defused on request; numbers stay numbers.
TEST_F(CsvTest, ExportForSpreadsheetsDefusesFormulas) {
  Write("f.csv",
        "nome,importo\n\"=HYPERLINK(\"\"x\"\")\",-5\n@SUM(A1),1\n+1,2\n-3,3\nNormale,4\n");
  ShellRun r = Script("l.zdb", ".import " + Path("f.csv") + " formule\n.export --safe formule\n"
                               ".export formule\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // nome holds text, so +1 and -3 there are text and get the apostrophe, while the numbers of
  // importo, -5 included, are left alone; a quoted value stays quoted around the apostrophe.
  const std::string safe =
      "nome,importo\r\n\"'=HYPERLINK(\"\"x\"\")\",-5\r\n'@SUM(A1),1\r\n'+1,2\r\n'-3,3\r\n"
      "Normale,4\r\n";
  const std::string plain =
      "nome,importo\r\n\"=HYPERLINK(\"\"x\"\")\",-5\r\n@SUM(A1),1\r\n+1,2\r\n-3,3\r\n"
      "Normale,4\r\n";
  EXPECT_EQ(r.out, "5 rows imported into formule (table created)\n" + safe + plain);
}

// A name is text from outside (a CSV header): the schema quotes it so that replaying the
// schema makes the same table and nothing else.
TEST_F(CsvTest, ANameWithABracketIsQuotedInTheSchema) {
  Write("evil.csv", "\"x] INTEGER); DROP TABLE acquisti; --\"\n1\n");
  ShellRun r = Script("l.zdb", ".import " + Path("evil.csv") + " strana\n.schema strana\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string schema = r.out.substr(r.out.find("CREATE TABLE"));
  // The name is put in brackets with its own ] doubled.
  EXPECT_NE(schema.find("[x]] INTEGER); DROP TABLE acquisti; --]"), std::string::npos) << schema;
  // Replayed into another database, the schema makes one table with that odd column.
  MakeLedger(Path("other.zdb"));
  // other.zdb already has acquisti from MakeLedger; after the replay it still has it and also has
  // strana.
  ShellRun replay = Script("other.zdb", schema + "\n.tables\n");
  EXPECT_NE(replay.out.find("acquisti"), std::string::npos) << replay.out << replay.err;
  EXPECT_NE(replay.out.find("strana"), std::string::npos) << replay.out << replay.err;
}

TEST(CsvReaderTest, SplitsRecordsAndKeepsWhetherFieldsWereQuoted) {
  CsvReader reader("a,\"b,\"\"c\"\"\",\r\n\"x\ny\",\"\"\nlast");
  CsvRecord r;
  ASSERT_TRUE(reader.Next(r));
  // The unquoted empty field after the last comma is kept; Quoted is what tells it apart from the
  // quoted "" of the next record.
  EXPECT_EQ(r.Fields, (std::vector<std::string>{"a", "b,\"c\"", ""}));
  EXPECT_EQ(r.Quoted, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(r.Line, 1);
  ASSERT_TRUE(reader.Next(r));
  EXPECT_EQ(r.Fields, (std::vector<std::string>{"x\ny", ""}));
  EXPECT_EQ(r.Quoted, (std::vector<bool>{true, true}));
  EXPECT_EQ(r.Line, 2);
  ASSERT_TRUE(reader.Next(r));
  EXPECT_EQ(r.Fields, (std::vector<std::string>{"last"}));
  EXPECT_EQ(r.Line, 4);
  EXPECT_FALSE(reader.Next(r));

  // A quote inside an unquoted field, and text after a closing quote, each throw CsvError.
  CsvReader stray("ab\"c\n");
  EXPECT_THROW(stray.Next(r), CsvError);
  CsvReader after("\"ab\"c\n");
  EXPECT_THROW(after.Next(r), CsvError);
}

}  // namespace
}  // namespace veltra::shell_test
