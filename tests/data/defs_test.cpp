/*
 * Tests of the index and field definition collections. Names are found regardless of case, and a
 * name that differs only in case is refused. A table of field lists checks which index each search
 * picks with and without case sensitivity, and a copied collection does not change when its source
 * does. Other checks cover field numbering, the required flag, the field class made for each type,
 * and splitting field-name lists.
 */
#include <gtest/gtest.h>

#include "platform/data/db_error.h"
#include "platform/data/field_defs.h"
#include "platform/data/fields.h"
#include "platform/data/index_defs.h"

namespace veltra::test_support {
namespace {

TEST(DefsTest, IndexSearchesByNameAndFields) {
  TIndexDefs defs(nullptr);
  defs.Add("idxPrimaryKey", "num", ixPrimary | ixUnique);
  defs.Add("ByDateSupplier", "DataOrd;Fornitore", 0);
  defs.Add("BySupplierCI", "Fornitore", ixCaseInsensitive);
  defs.Add("BySupplierProduct", "Fornitore;Prodotto", 0);
  // Find ignores case.
  EXPECT_EQ(defs.Find("BYDATESUPPLIER")->Fields, "DataOrd;Fornitore");
  try {
    defs.Find("nope");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Index 'nope' not found");
  }
  // A name that differs only in case counts as a duplicate.
  EXPECT_THROW(defs.Add("idxprimarykey", "x", 0), EDatabaseError);

  // A null entry means no index is expected: the name helper prints "-", and FindIndexForFields
  // must throw.
  struct Case {
    const char* fields;
    const char* any_case;     // FindIndexForFields
    const char* sensitive;    // GetIndexForFields(.., false)
    const char* insensitive;  // GetIndexForFields(.., true)
  };
  const Case cases[] = {
      {"num", "idxPrimaryKey", "idxPrimaryKey", nullptr},
      {"NUM", "idxPrimaryKey", "idxPrimaryKey", nullptr},
      {"DataOrd", "ByDateSupplier", "ByDateSupplier", nullptr},  // a prefix of the fields
      {" DataOrd ; Fornitore ", "ByDateSupplier", "ByDateSupplier", nullptr},
      {"Fornitore", "BySupplierCI", "BySupplierProduct", "BySupplierCI"},  // exact wins
      {"Fornitore;Prodotto", "BySupplierProduct", "BySupplierProduct", nullptr},
      {"Prodotto", nullptr, nullptr, nullptr},
      {"", nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    auto name = [](const TIndexDef* d) { return d != nullptr ? d->Name : std::string("-"); };
    EXPECT_EQ(name(defs.GetIndexForFields(c.fields, false)), c.sensitive ? c.sensitive : "-");
    EXPECT_EQ(name(defs.GetIndexForFields(c.fields, true)), c.insensitive ? c.insensitive : "-");
    if (c.any_case != nullptr) {
      EXPECT_EQ(defs.FindIndexForFields(c.fields)->Name, c.any_case);
    } else {
      EXPECT_THROW(defs.FindIndexForFields(c.fields), EDatabaseError);
    }
  }
  // The copy keeps all 4 defs after its source deletes one.
  TIndexDefs copy(nullptr);
  copy.Assign(defs);
  defs.Delete(0);
  EXPECT_EQ(copy.Count(), 4);
  EXPECT_EQ(defs.Count(), 3);
}

TEST(DefsTest, FieldDefsMakeTheirFields) {
  TFieldDefs defs(nullptr);
  defs.Add("num", ftAutoInc);
  defs.Add("Fornitore", ftString, 10, true);
  EXPECT_THROW(defs.Add("FORNITORE", ftString, 5), EDatabaseError);
  // FieldNo counts from 1 in order, so the second def is 2; deleting the first renumbers it to 1.
  EXPECT_EQ(defs.Find("fornitore")->FieldNo, 2);
  EXPECT_TRUE(defs.Find("fornitore")->Required());
  EXPECT_EQ(defs.FindDef("x"), nullptr);
  defs.Delete(0);
  EXPECT_EQ(defs.Find("Fornitore")->FieldNo, 1) << "numbers follow the order";

  // A class for every type the engine maps to; none for structured types.
  for (TFieldType t :
       {ftString,     ftSmallint, ftInteger,     ftWord,      ftBoolean,    ftFloat,
        ftCurrency,   ftBCD,      ftDate,        ftTime,      ftDateTime,   ftBytes,
        ftVarBytes,   ftAutoInc,  ftBlob,        ftMemo,      ftGraphic,    ftFmtMemo,
        ftParadoxOle, ftDBaseOle, ftTypedBinary, ftFixedChar, ftWideString, ftLargeint,
        ftOraBlob,    ftOraClob,  ftGuid,        ftTimeStamp, ftWideMemo}) {
    SCOPED_TRACE(static_cast<int>(t));
    std::unique_ptr<TField> f = CreateFieldOfType(t, 8);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->DataType(), t);
  }
  // Structured types get no field class.
  EXPECT_EQ(CreateFieldOfType(ftADT, 0), nullptr);
  EXPECT_EQ(CreateFieldOfType(ftCursor, 0), nullptr);
  // Names are trimmed and empty entries between separators are dropped.
  EXPECT_EQ(SplitFieldNames(" a ;;b; "), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace veltra::test_support
