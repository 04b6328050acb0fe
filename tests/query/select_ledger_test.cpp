// The ledger's own statements over a purchases table shaped like the application's, run
// through the SQL processor: the two report orders, the distinct supplier and payment pairs,
// and the searches "Cerca" builds, which read through the index on the supplier.
#include "engine/query/ao_table.h"
#include "engine/query/sql_cursor_command.h"
#include "select_fixture.h"

namespace veltra::select_test {
namespace {

class LedgerQueries : public SelectTest {
 protected:
  void SetUp() override {
    SelectTest::SetUp();
    MakeTable("ordaTB",
              {{"num", aftAutoInc},
               {"DataOrd", aftDate},
               {"Fornitore", aftString, 10},
               {"Prodotto", aftString, 20},
               {"Prezzo", aftDouble},
               {"MezzoPag", aftString, 20}},
              {{"NULL", "2024-03-01", "Amazon", "cavo usb", "9.5", "Paypal"},
               {"NULL", "2024-01-15", "ebay", "mouse", "12", "Carta"},
               {"NULL", "2024-02-10", "Amazon", "hub usb", "25", "Carta"},
               {"NULL", "2024-02-10", "Zalando", "scarpe", "60", "Paypal"},
               {"NULL", "2024-01-02", "Amazon", "libro", "15", "Paypal"}},
              {{"IdxForn", "Fornitore"}});
  }
  // The column of every row.
  static std::vector<std::string> Column(const Rows& rows, size_t no) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r[no]);
    return out;
  }
  // Whether the table operator of the last statement found its rows through an index.
  bool LastScanUsedIndex() const {
    const TZDBAO* ao = last_->Root();
    while (ao != nullptr && ao->AsTable() == nullptr) ao = ao->FLeftAO.get();
    return ao != nullptr && ao->AsTable()->UsedIndex();
  }
};

TEST_F(LedgerQueries, ReportOrders) {
  EXPECT_EQ(Column(Query("select * from ordaTB ORDER BY DataOrd ASC"), 0),
            (std::vector<std::string>{"5", "2", "3", "4", "1"}));
  EXPECT_EQ(Column(Query("select * from ordaTB ORDER by DataOrd Desc"), 0),
            (std::vector<std::string>{"1", "3", "4", "2", "5"}));
  // Suppliers sort in the text collation's order ("ebay" between "Amazon" and "Zalando").
  EXPECT_EQ(Column(Query("select * from ordaTB ORDER BY Fornitore,DataOrd ASC"), 0),
            (std::vector<std::string>{"5", "3", "1", "2", "4"}));
}

TEST_F(LedgerQueries, DistinctPairs) {
  EXPECT_EQ(
      Sorted(Query("SELECT DISTINCT Fornitore, MezzoPag from ordaTB")),
      (Rows{{"Amazon", "Carta"}, {"Amazon", "Paypal"}, {"Zalando", "Paypal"}, {"ebay", "Carta"}}));
}

TEST_F(LedgerQueries, SearchesUseTheSupplierIndex) {
  EXPECT_EQ(Column(Query("select * from ordaTB where Fornitore ='Amazon' AND  Prodotto LIKE "
                         "'%usb%' AND  MezzoPag= 'Paypal'"),
                   0),
            (std::vector<std::string>{"1"}));
  EXPECT_TRUE(LastScanUsedIndex());
  EXPECT_EQ(Query("select * from ordaTB where Fornitore ='Amazon'").size(), 3u);
  EXPECT_TRUE(LastScanUsedIndex());
  // No index on the product or the payment method: the rows are tested one by one.
  EXPECT_EQ(Column(Query("select * from ordaTB where Prodotto LIKE '%usb%' AND  MezzoPag= "
                         "'Carta'"),
                   0),
            (std::vector<std::string>{"3"}));
  EXPECT_FALSE(LastScanUsedIndex());
  EXPECT_EQ(Column(Query("select * from ordaTB where MezzoPag= 'Paypal' ORDER BY num"), 0),
            (std::vector<std::string>{"1", "4", "5"}));
}

TEST_F(LedgerQueries, TotalsAndDateRange) {
  EXPECT_EQ(Query("SELECT COUNT(*), SUM(Prezzo), MIN(DataOrd) FROM ordaTB"),
            (Rows{{"5", "121.5", Query("SELECT DataOrd FROM ordaTB WHERE num = 5")[0][0]}}));
  EXPECT_EQ(Column(Query("SELECT num FROM ordaTB WHERE DataOrd >= '2024-02-01' AND DataOrd <= "
                         "'2024-02-29' ORDER BY num"),
                   0),
            (std::vector<std::string>{"3", "4"}));
  EXPECT_EQ(
      Query("SELECT Fornitore, SUM(Prezzo) FROM ordaTB GROUP BY Fornitore ORDER BY 2 DESC").front(),
      (std::vector<std::string>{"Zalando", "60"}));
}

}  // namespace
}  // namespace veltra::select_test
