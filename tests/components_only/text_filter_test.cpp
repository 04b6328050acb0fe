// A program that links only the components and calls nothing of the SQL layer itself: opening
// a table component installs the expression layer, so filters given as text, Locate and
// expression defaults work with no registration by the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/table.h"
#include "engine/tables/default_value_expr.h"
#include "platform/data/data_set.h"

namespace veltra {
namespace {

std::vector<std::string> Names(TZDBTable& t) {
  std::vector<std::string> out;
  for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("NAME")->AsString());
  return out;
}

TEST(ComponentsOnly, FilterByTextWithoutRegistration) {
  TZDBTable t;
  t.SetDatabaseName("MEMORY");
  t.SetTableName("SHOPS");
  t.FieldDefs().Add("NAME", ftString, 30);
  t.FieldDefs().Add("PRICE", ftFloat);
  t.CreateTable();
  t.Open();
  for (const auto& [name, price] :
       std::vector<std::pair<std::string, double>>{{"amazon", 10}, {"Ebay", 3}, {"AMAZON", 7}}) {
    t.Append();
    t.FieldByName("NAME")->SetAsString(name);
    t.FieldByName("PRICE")->SetAsFloat(price);
    t.Post();
  }
  EXPECT_NE(GetDefaultValueExprParser(), nullptr);

  t.SetFilter("NAME = 'amazon' AND PRICE > 5");
  t.SetFilterOptions(foCaseInsensitive);
  t.SetFiltered(true);
  EXPECT_EQ(Names(t), (std::vector<std::string>{"amazon", "AMAZON"}));
  t.SetFilter("PRICE < 5");
  EXPECT_EQ(Names(t), (std::vector<std::string>{"Ebay"}));
  t.SetFiltered(false);
  EXPECT_EQ(t.RecordCount(), 3);
  t.Close();
  t.DeleteTable();
}

}  // namespace
}  // namespace veltra
