// The shell's dot-commands over a database file with a table made through the components:
// listing tables, their definitions and indexes, the integrity check, scripts read from files,
// switches, .open, .help and .quit.
#include <mutex>

#include "engine/local/local_cursor.h"
#include "engine/tables/database_data.h"
#include "engine/tables/index_def.h"
#include "engine/tables/index_manager.h"
#include "engine/tables/table_data.h"
#include "ledger_file.h"
#include "shell_fixture.h"

namespace veltra::shell_test {
namespace {

// Every test starts from l.zdb as MakeLedger leaves it: acquisti with three records and three
// indexes, which the expected outputs rely on.
class CommandsTest : public ShellTest {
 protected:
  void SetUp() override { MakeLedger(Path("l.zdb")); }
};

// Compared whole against the output of .schema, so it must match the table MakeLedger makes, down
// to spacing and the last line feed.
constexpr const char* kLedgerSchema =
    "CREATE TABLE acquisti (\n"
    "  id AUTOINC,\n"
    "  fornitore STRING(40) NOT NULL,\n"
    "  prezzo FLOAT,\n"
    "  data DATE,\n"
    "  consegna DATETIME,\n"
    "  pagato LOGICAL,\n"
    "  nota STRING(60),\n"
    "  PRIMARY KEY pk (id),\n"
    "  INDEX idx_fornitore (fornitore NOCASE),\n"
    "  INDEX idx_data (data DESC, prezzo)\n"
    ");\n";

TEST_F(CommandsTest, TablesSchemaAndIndexesDescribeTheFile) {
  Write("b.csv", "x\n1\n");
  ASSERT_EQ(Script("l.zdb", ".import " + Path("b.csv") + " Buoni\n").status, 0);
  // Traced: a% matches only acquisti; %U_N% matches Buoni, since matching ignores case, U meets u,
  // _ takes o and N meets n; zz% prints nothing.
  ShellRun r = Script("l.zdb",
                      ".tables\n.tables a%\n.tables %U_N%\n.tables zz%\n"
                      ".schema acquisti\n.indexes acquisti\n.indexes\n");
  EXPECT_EQ(r.err, "");
  // Without a table name .indexes prefixes each line with its table; Buoni, made by .import, has
  // no index and adds no line.
  EXPECT_EQ(r.out, std::string("acquisti\nBuoni\n") + "acquisti\n" + "Buoni\n" + kLedgerSchema +
                       "pk PRIMARY (id)\n"
                       "idx_fornitore (fornitore NOCASE)\n"
                       "idx_data (data DESC, prezzo)\n"
                       "acquisti: pk PRIMARY (id)\n"
                       "acquisti: idx_fornitore (fornitore NOCASE)\n"
                       "acquisti: idx_data (data DESC, prezzo)\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(CommandsTest, SchemaOfAnUnknownTableIsAnError) {
  // Each failure is reported with its script line, and the script goes on to the next command.
  ShellRun r = Script("l.zdb", ".schema nessuna\n.indexes nessuna\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: near line 1: no such table: nessuna\n"
            "Error: near line 2: no such table: nessuna\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(CommandsTest, CheckReportsEveryTableAndIndex) {
  Write("b.csv", "x\n1\n2\n");
  ASSERT_EQ(Script("l.zdb", ".import " + Path("b.csv") + " buoni\n").status, 0);
  // buoni came from a CSV and has no index; the last line counts tables, not records.
  ShellRun r = Script("l.zdb", ".check\n");
  EXPECT_EQ(r.out,
            "acquisti: 3 records, 3 indexes: ok\n"
            "buoni: 2 records, 0 indexes: ok\n"
            "2 tables checked: ok\n");
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(CommandsTest, ReadRunsAScriptFileAndQuitStopsEverything) {
  // The .quit in deeper.txt ends the whole shell, so neither mai nor the outer dopo prints, and
  // the status stays 0.
  const std::string inner = Write("inner.txt", ".print dentro\n.read " + Path("deeper.txt") + "\n");
  Write("deeper.txt", ".print ancora\n.quit\n.print mai\n");
  ShellRun r = Script("l.zdb", ".print prima\n.read " + inner + "\n.print dopo\n");
  EXPECT_EQ(r.out, "prima\ndentro\nancora\n");
  EXPECT_EQ(r.status, 0);

  // A missing file fails only that .read; the next line of the outer script still runs.
  r = Script("l.zdb", ".read " + Path("missing.txt") + "\n.print dopo\n");
  EXPECT_EQ(r.out, "dopo\n");
  EXPECT_EQ(r.err, "Error: near line 1: cannot open \"" + Path("missing.txt") + "\"\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(CommandsTest, ReadRefusesAScriptThatReadsItself) {
  const std::string loop = Path("loop.txt");
  Write("loop.txt", ".read " + loop + "\n");
  ShellRun r = Script("l.zdb", ".read " + loop + "\n");
  EXPECT_NE(r.err.find(".read nests too deeply"), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 1);
}

TEST_F(CommandsTest, TimerAndChangesReportAfterCommands) {
  Write("b.csv", "x\n1\n2\n");
  // Switched on, the changes count and then the timer line follow the import's message; the second
  // import, after both are off, prints only its message.
  ShellRun r =
      Script("l.zdb", ".timer on\n.changes on\n.import " + Path("b.csv") +
                          " b\n.timer off\n.changes off\n.import " + Path("b.csv") + " b\n");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string first = "2 rows imported into b (table created)\nchanges: 2\nRun Time: real ";
  // The time itself varies, so only the text before it is compared.
  ASSERT_EQ(r.out.substr(0, first.size()), first);
  // 23 is the length of the last message; an import into an existing table gets no "(table
  // created)".
  EXPECT_EQ(r.out.substr(r.out.size() - 23), "2 rows imported into b\n");
}

TEST_F(CommandsTest, OpenSwitchesToAnotherFile) {
  MakeLedger(Path("other.zdb"));
  Write("b.csv", "x\n1\n");
  ASSERT_EQ(Script("other.zdb", ".import " + Path("b.csv") + " solo_qui\n").status, 0);
  ShellRun r = Script("l.zdb", ".tables s%\n.open " + Path("other.zdb") + "\n.tables s%\n" +
                                   ".open --readonly " + Path("nowhere.zdb") + "\n.tables s%\n");
  EXPECT_EQ(r.out, "solo_qui\n");
  EXPECT_EQ(r.err, "Error: near line 4: Database file '" + Path("nowhere.zdb") +
                       "' does not exist\n"
                       "Error: near line 5: no database is open (use .open FILE)\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(CommandsTest, HelpListsTheCommandsAndUnknownOnesAreErrors) {
  ShellRun r = Script("l.zdb", ".help\n.frobnicate\n");
  // Each name must start a line and be followed by a space; the "\n" put before the output lets
  // the first line match as well.
  for (const char* c :
       {".bail",   ".browse",  ".changes", ".check",     ".export", ".headers", ".help",
        ".import", ".indexes", ".mode",    ".nullvalue", ".once",   ".open",    ".output",
        ".print",  ".quit",    ".read",    ".schema",    ".tables", ".timer"})
    EXPECT_NE(("\n" + r.out).find(std::string("\n") + c + " "), std::string::npos) << c;
  EXPECT_EQ(r.err, "Error: near line 2: unknown command \".frobnicate\" (see .help)\n");
}

TEST_F(CommandsTest, BailStopsAScriptAtItsFirstError) {
  // A statement that does not parse.
  const std::string script = "SELEC 1;\n.print dopo\n";
  ShellRun go_on = Script("l.zdb", script);
  EXPECT_EQ(go_on.out, "dopo\n");
  // The parser's message is not fixed, so only its prefix is compared.
  EXPECT_EQ(go_on.err.rfind("Error: near line 1: ", 0), 0u) << go_on.err;
  EXPECT_EQ(go_on.status, 1);

  ShellRun stop = Script("l.zdb", script, {"-bail"});
  EXPECT_EQ(stop.out, "");
  EXPECT_EQ(stop.err, go_on.err);
  EXPECT_EQ(stop.status, 1);

  // .bail on stops the script at a failing dot-command too.
  ShellRun dot = Script("l.zdb", ".bail on\n.schema nessuna\n.print dopo\n");
  EXPECT_EQ(dot.out, "");
  EXPECT_EQ(dot.status, 1);
}

TEST_F(CommandsTest, ArgumentsRunInOrderAndTheFirstFailureEndsTheRun) {
  // The first failing argument ends the run, so tre never prints; errors from arguments name no
  // line.
  ShellRun r = Run({Path("l.zdb"), ".print uno", ".schema nessuna", ".print tre"});
  EXPECT_EQ(r.out, "uno\n");
  EXPECT_EQ(r.err, "Error: no such table: nessuna\n");
  EXPECT_EQ(r.status, 1);

  // The -cmd commands run before the ones after the file, so the browse already sees csv mode with
  // headers.
  r = Run({"-cmd", ".mode csv", "-cmd", ".headers on", Path("l.zdb"), ".browse acquisti"});
  // 45 is the length of the header row, the column names of acquisti joined by commas.
  EXPECT_EQ(r.out.substr(0, 45), "id,fornitore,prezzo,data,consegna,pagato,nota");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace veltra::shell_test

namespace veltra::shell_test {
namespace {

// Empties the B-tree of one index of the table while its records stay: the damage an index
// that lost its pages shows.
void EmptyIndexBehindTheTable(const std::string& path, const std::string& index) {
  // Opened through the components and closed at the end, so the shell can open the file
  // afterwards.
  TZDBDatabase db;
  db.SetDatabaseName("DAMAGE");
  db.SetDatabaseFileName(path);
  db.Open();
  {
    TZDBLocalCursor cursor(db.Handle());
    cursor.FTableName = "acquisti";
    cursor.OpenTableByFieldDefs();
    TZDBDatabaseData* data = cursor.DatabaseData();
    // The data's recursive lock is held over the loop and the commit.
    std::lock_guard<TZDBRecursiveLock> lock(data->CSect());
    for (const auto& table : data->TableDataList()) {
      if (table->TableName() != "acquisti") continue;
      TZDBBaseIndexManager* indexes = table->IndexManager();
      // index must name an index of acquisti: the lookup's result is used without a check.
      const int32_t id = indexes->IndexDefs().GetIndexDefByName(index)->ObjectID();
      indexes->EmptyIndex(cursor.SessionID(), id);
    }
    // Committing under the cursor's session puts the emptied index into the file the shell then
    // checks.
    data->Commit(cursor.SessionID(), true);
  }
  db.Close();
}

TEST_F(CommandsTest, CheckFindsAnIndexThatLostItsEntries) {
  EmptyIndexBehindTheTable(Path("l.zdb"), "idx_fornitore");
  ShellRun r = Script("l.zdb", ".check\n.print dopo\n");
  // One damaged index gives two problems: its entry count disagrees with the three records, and a
  // walk in index order finds none of them.
  EXPECT_EQ(r.out,
            "acquisti: index idx_fornitore: 0 entries for 3 records\n"
            "acquisti: index idx_fornitore: 0 records in index order, 3 stored\n"
            "1 table checked: 2 problems found\n"
            "dopo\n");
  // The error goes to stderr while the script still reaches .print dopo.
  EXPECT_EQ(r.err, "Error: near line 1: the integrity check found problems\n");
  EXPECT_EQ(r.status, 1);
}

// The repair builds every index again from the records: an index that lost its entries comes
// back whole, and the check finds nothing afterwards.
TEST_F(CommandsTest, RepairRebuildsAnIndexThatLostItsEntries) {
  EmptyIndexBehindTheTable(Path("l.zdb"), "idx_fornitore");
  // The damage is confirmed first, so the clean check at the end is owed to the repair.
  ASSERT_EQ(Script("l.zdb", ".check\n").status, 1);
  {
    TZDBDatabase db;
    db.SetDatabaseName("REPAIR");
    db.SetDatabaseFileName(Path("l.zdb"));
    db.SetSilentMode(true);
    std::string log;
    EXPECT_TRUE(db.RepairDatabase(log)) << log;
    EXPECT_EQ(log, "");
  }
  ShellRun r = Script("l.zdb", ".check\n");
  // 20 is the length of the summary line that must end the output.
  EXPECT_EQ(r.out.substr(r.out.size() - 20), "1 table checked: ok\n") << r.out;
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace veltra::shell_test
