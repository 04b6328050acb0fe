// The local cursor's filters given as text, Locate by field names and single conditions go
// through the expression parser this layer registers.
#include <gtest/gtest.h>

#include "engine/sql/data_operator.h"
#include "local/local_fixture.h"

namespace veltra::local_test {
namespace {

TEST(LocalCursorFilters, FilterTextLocateAndConditionsUseTheExpressionParser) {
  auto s = NewSession(Storage::Memory, "");
  s->SetConnected(true);
  CreateOrders(s.get(), "SQL_FILTER_ORDERS");
  auto c = NewCursor(s.get(), "SQL_FILTER_ORDERS");
  c->OpenTableByFieldDefs();
  for (const Row& r : {Row{"Amazon", 5, ""}, Row{"Ebay", 15, ""}, Row{"Zalando", 25, ""}})
    ASSERT_EQ(Insert(c.get(), r), 0);

  c->ActivateFilters("PRICE > 10 AND NAME <> 'Zalando'", false, false);
  EXPECT_EQ(c->GetRecordCount(), 1);
  // A text that does not parse keeps the filter there was.
  EXPECT_NE(CodeOf([&] { c->ActivateFilters("PRICE >", false, false); }), 0);
  EXPECT_EQ(c->GetRecordCount(), 1);
  c->DeactivateFilters();
  EXPECT_EQ(c->GetRecordCount(), 3);

  TZDBVariant name, price;
  name.SetAsAnsiString("ebay");
  price.SetAsDouble(15);
  EXPECT_TRUE(c->Locate("NAME;PRICE", {&name, &price}, true, false));
  EXPECT_EQ(ReadRow(c.get()).name, "Ebay");
  price.SetAsDouble(20);
  EXPECT_TRUE(c->IsAnyRecordMatchCondition("PRICE", doGT, price));
  EXPECT_EQ(ReadRow(c.get()).name, "Zalando");
  price.SetAsDouble(2);
  EXPECT_FALSE(c->IsAnyRecordMatchCondition("PRICE", doLT, price));
  c->CloseTable();
  c->DeleteTable();
}

}  // namespace
}  // namespace veltra::local_test
