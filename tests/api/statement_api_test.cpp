// Prepared statements through the public API: parameters by position and by name, values of
// every type in and out, stepping, re-running and the misuses that are refused.
#include <chrono>

#include "api_fixture.h"

namespace veltra::api_test {
namespace {

using namespace std::chrono;

// Every byte value 0 to 255 once, then 5000 bytes of i * 7 cut to the low byte (i = 37 gives 259,
// stored as 3): 5256 bytes that the round trip must return exactly.
Blob AllBytes() {
  Blob b;
  for (int i = 0; i < 256; ++i) b.push_back(static_cast<std::byte>(i));
  for (int i = 0; i < 5000; ++i) b.push_back(static_cast<std::byte>(i * 7));
  return b;
}

// Each test starts on a fresh database holding table v, one column per type the API binds and
// reads, so no test sees another's rows.
class StatementApiTest : public ApiTest {
 protected:
  void SetUp() override {
    db_.emplace(Create());
    db_->Execute(
        "CREATE TABLE v (i INTEGER, l LARGEINT, f DOUBLE, c CURRENCY, b BOOLEAN, "
        "s VARCHAR(40), w WIDEVARCHAR(40), d DATE, t TIME, ts TIMESTAMP, x BLOB)");
  }
  // Kept in an optional so SetUp can build the Database from Create() after the fixture itself
  // exists.
  std::optional<Database> db_;
};

TEST_F(StatementApiTest, EveryTypeRoundTripsByPositionAndByName) {
  const LocalDate day = 2024y / March / 31;
  const TimeOfDay time = hours(18) + minutes(5) + seconds(7) + milliseconds(250);
  const DateTime moment = local_days(day) + time;
  const std::string latin = "caff\xC3\xA8 \xE2\x82\xAC 5";    // "caffè € 5": code page 1252
  const std::string greek = "\xCE\xA9mega \xE2\x88\x9E";      // "Ωmega ∞": not in 1252
  Statement ins = db_->Prepare("INSERT INTO v VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  ASSERT_EQ(ins.ParameterCount(), 11);
  EXPECT_EQ(ins.ParameterName(0), "");
  // 1 << 40 is 1099511627776, beyond 32 bits, so column l checks the full 64-bit width; 12.34 goes
  // into the CURRENCY column as a double.
  ins.Bind(0, -7).Bind(1, int64_t{1} << 40).Bind(2, 2.5).Bind(3, 12.34).Bind(4, true);
  ins.Bind(5, latin).Bind(6, greek).Bind(7, day).Bind(8, time).Bind(9, moment).Bind(10, AllBytes());
  EXPECT_EQ(ins.Execute(), 1);
  // A second row through names, all NULL but one.
  Statement named = db_->Prepare("INSERT INTO v (i, s, x) VALUES (:n, :text, :bytes)");
  // Names match without regard to case and are numbered from 0 in order of appearance: n is 0,
  // text is 1, bytes is 2.
  EXPECT_EQ(named.ParameterIndex("TEXT"), 1);
  // A name may be given with or without its colon; the empty optional and std::nullopt leave s and
  // x NULL, as the second row's checks expect.
  named.Bind("n", 8).Bind("text", std::optional<std::string>()).Bind(":bytes", std::nullopt);
  EXPECT_EQ(named.Execute(), 1);

  Statement sel = db_->Prepare("SELECT * FROM v ORDER BY i");
  ASSERT_TRUE(sel.Step());
  ASSERT_EQ(sel.ColumnCount(), 11);
  EXPECT_EQ(sel.ColumnName(5), "s");
  EXPECT_EQ(sel.GetInt64(0), -7);
  EXPECT_EQ(sel.GetInt64("l"), int64_t{1} << 40);
  EXPECT_EQ(sel.GetDouble(2), 2.5);
  EXPECT_EQ(sel.GetDouble(3), 12.34);
  EXPECT_EQ(sel.GetBool(4), true);
  EXPECT_EQ(sel.GetText(5), latin);
  EXPECT_EQ(sel.GetText(6), greek);
  EXPECT_EQ(sel.GetDate(7), day);
  EXPECT_EQ(sel.GetTime(8), time);
  EXPECT_EQ(sel.GetDateTime(9), moment);
  EXPECT_EQ(sel.GetBlob(10), AllBytes());
  // Each column's reported type and its text form; nullptr skips the text check for the text and
  // blob columns.
  struct Case {
    int column;
    ColumnType type;
    const char* text;
  } const cases[] = {{0, ColumnType::kInteger, "-7"},
                     {2, ColumnType::kFloat, "2.5"},
                     {3, ColumnType::kDecimal, "12.34"},
                     {4, ColumnType::kBoolean, "true"},
                     {5, ColumnType::kText, nullptr},
                     {7, ColumnType::kDate, "2024-03-31"},
                     {8, ColumnType::kTime, "18:05:07.250"},
                     {9, ColumnType::kDateTime, "2024-03-31 18:05:07.250"},
                     {10, ColumnType::kBlob, nullptr}};
  for (const Case& c : cases) {
    EXPECT_EQ(sel.GetColumnType(c.column), c.type) << sel.ColumnName(c.column);
    if (c.text != nullptr) {
      EXPECT_EQ(sel.GetText(c.column), c.text) << sel.ColumnName(c.column);
    }
  }
  ASSERT_TRUE(sel.Step());
  EXPECT_EQ(sel.GetInt64(0), 8);
  // The second row set only i, so columns 1 to 10 must read as NULL through IsNull, an empty
  // GetText and a monostate from Get.
  for (int col = 1; col < 11; ++col) {
    EXPECT_TRUE(sel.IsNull(col)) << col;
    EXPECT_FALSE(sel.GetText(col).has_value()) << col;
    EXPECT_TRUE(std::holds_alternative<std::monostate>(sel.Get(col))) << col;
  }
  EXPECT_FALSE(sel.Step());
}

TEST_F(StatementApiTest, PreparedOnceRunsManyTimesWithNewValues) {
  Statement ins = db_->Prepare("INSERT INTO v (i, s) VALUES (:i, :s)");
  for (int i = 0; i < 50; ++i) ins.Bind("i", i).Bind("s", "row " + std::to_string(i)).Execute();
  Statement upd = db_->Prepare("UPDATE v SET s = 'even' WHERE i >= :lo AND i < :hi");
  // i from 10 to 19 matches 10 rows; RowsAffected repeats the count of the last Execute.
  EXPECT_EQ(upd.Bind("lo", 10).Bind("hi", 20).Execute(), 10);
  EXPECT_EQ(upd.RowsAffected(), 10);
  Statement sel = db_->Prepare("SELECT i, s FROM v WHERE i >= ? ORDER BY i");
  // The bounds go down and then up, so each loop must start the query afresh with the new value:
  // 45, 0 and 48 give 5, 50 and 2 rows.
  for (int lo : {45, 0, 48}) {
    sel.Bind(0, lo);
    int n = 0;
    while (sel.Step()) {
      EXPECT_EQ(sel.GetInt64(0), lo + n);
      ++n;
    }
    EXPECT_EQ(n, 50 - lo);
  }
  // Stepping after the end runs it again; Reset ends a result early.
  sel.Bind(0, 49);
  ASSERT_TRUE(sel.Step());
  EXPECT_FALSE(sel.Step());
  // After the false Step, this one runs the query again and gets row 49 back; Reset then drops
  // that row, so reading a column is a misuse.
  ASSERT_TRUE(sel.Step());
  sel.Reset();
  EXPECT_EQ(ErrorOf([&] { sel.GetInt64(0); }).Kind(), ErrorKind::kMisuse);
}

TEST_F(StatementApiTest, ColumnsAreFoundByNameOnEveryRun) {
  db_->Execute("INSERT INTO v (i, s) VALUES (1, 'a')");
  // "Quantità": code page 1252 in the engine, UTF-8 here.
  Statement sel = db_->Prepare("SELECT i AS \"Quantit\xC3\xA0\", s FROM v");
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(sel.Step());
    EXPECT_EQ(sel.ColumnName(0), "Quantit\xC3\xA0");
    // Lookup ignores case, the accented letter included, but the spelling without the accent gives
    // -1.
    EXPECT_EQ(sel.ColumnIndex("quantit\xC3\xA0"), 0);
    EXPECT_EQ(sel.ColumnIndex("S"), 1);
    EXPECT_EQ(sel.ColumnIndex("Quantita"), -1);
    EXPECT_EQ(sel.GetInt64("QUANTIT\xC3\xA0"), 1);
    EXPECT_FALSE(sel.Step());
  }
}

TEST_F(StatementApiTest, ParametersAreFoundAsTheEngineReadsThem) {
  // Text in the quoted string and in both comment forms is no parameter, :a used twice counts
  // once, and B keeps the case written.
  Statement s = db_->Prepare(
      "SELECT i FROM v WHERE s = ':not' /* :neither */ AND i = :a OR i = :B OR i = :a -- :no\n");
  ASSERT_EQ(s.ParameterCount(), 2);
  EXPECT_EQ(s.ParameterName(0), "a");
  EXPECT_EQ(s.ParameterName(1), "B");
  EXPECT_EQ(s.ParameterIndex("missing"), -1);
  EXPECT_EQ(ErrorOf([&] { s.Bind("missing", 1); }).Kind(), ErrorKind::kNotFound);
  // With two parameters, index 2 is past the end and is a misuse, while an unknown name is
  // NotFound.
  EXPECT_EQ(ErrorOf([&] { s.Bind(2, 1); }).Kind(), ErrorKind::kMisuse);
  // Mixing ? and :name in one statement is refused already at Prepare.
  EXPECT_EQ(ErrorOf([&] { db_->Prepare("SELECT ? FROM v WHERE i = :a"); }).Kind(),
            ErrorKind::kMisuse);
}

TEST_F(StatementApiTest, StatementsWithoutRowsAndScripts) {
  Statement ddl = db_->Prepare("CREATE TABLE u (a INTEGER)");
  EXPECT_FALSE(ddl.YieldsRows());
  EXPECT_FALSE(ddl.Step());
  // A script's result is its last statement's.
  Statement script = db_->Prepare("INSERT INTO u VALUES (1); INSERT INTO u VALUES (2); SELECT SUM(a) AS total FROM u");
  EXPECT_TRUE(script.YieldsRows());
  ASSERT_TRUE(script.Step());
  EXPECT_EQ(script.GetInt64("total"), 3);
  // SELECT INTO creates w and Execute reports the 2 rows copied, though StatementYieldsRows treats
  // such a statement as giving no rows.
  EXPECT_EQ(db_->Execute("SELECT a INTO w FROM u"), 2);
  Statement w = db_->Prepare("SELECT COUNT(*) FROM w");
  ASSERT_TRUE(w.Step());
  EXPECT_EQ(w.GetInt64(0), 2);
  const Error syntax = ErrorOf([&] { db_->Execute("SELEC 1"); });
  EXPECT_NE(syntax.NativeCode(), 0);
  EXPECT_NE(std::string(syntax.what()).find("Native error"), std::string::npos);
}

TEST(SqlTextTest, CompleteStatementsAndStatementsWithRows) {
  // The semicolon inside the literal does not end the statement; only the trailing one does.
  EXPECT_TRUE(IsCompleteStatement("SELECT 'caff\xC3\xA8;' FROM t;"));
  // An open quote, or a semicolon inside a line comment, leaves the statement incomplete.
  EXPECT_FALSE(IsCompleteStatement("SELECT ';"));
  EXPECT_FALSE(IsCompleteStatement("SELECT 1 -- ;"));
  // A leading comment and an opening parenthesis still count as a statement that yields rows.
  EXPECT_TRUE(StatementYieldsRows("/* c */ (SELECT 1)"));
  EXPECT_FALSE(StatementYieldsRows("SELECT a INTO b FROM c"));
  EXPECT_FALSE(StatementYieldsRows("UPDATE t SET a = 1"));
}

}  // namespace
}  // namespace veltra::api_test
