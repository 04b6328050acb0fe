// `field + constant` compiled to add where the field lies in the record, against the
// expression's own evaluation: the value and its type (32-bit while it fits, else 64-bit),
// both orders and subtraction, at the edges of the 32- and 64-bit ranges. What it cannot
// answer (NULL, a 64-bit overflow, which the expression raises) and every other expression
// are left to the expression.
#include "engine/sql/compiled_value.h"

#include <gtest/gtest.h>

#include "engine/core/variant.h"
#include "tests/sql/expr_test_util.h"

namespace veltra::test_support {
namespace {

class CompiledValue : public ::testing::Test {
 protected:
  void SetUp() override {
    t.Create();
    const std::vector<std::pair<const char*, const char*>> rows = {
        {"NULL", "NULL"},
        {"0", "0"},
        {"-1", "-5"},
        {"2147483647", "9223372036854775807"},
        {"-2147483648", "-9223372036854775808"},
        {"5", "NULL"}};
    for (const auto& [i, l] : rows) ids.push_back(t.Insert({{"I", i}, {"L", l}}));
  }
  std::unique_ptr<TZDBExpression> Parse(const std::string& text) {
    auto e = std::make_unique<TZDBExpression>();
    e->LCursor = t.cursor();
    TZDBLexer lexer(text, nullptr, false);
    if (!lexer.GetNextCommand()) return nullptr;
    e->ParseForValueExpression(lexer);
    return e;
  }

  ExprTable t;
  std::vector<TZDBPageItemID> ids;
};

TEST_F(CompiledValue, AgreesWithTheEvaluatorOnEveryRecord) {
  int sums = 0, left = 0;
  for (const char* text :
       {"I + 1", "1 + I", "I - 1", "I + 2147483647", "I - 2147483647", "I + -3", "L + 1", "L - 1",
        "2 + L", "I + 9223372036854775807", "L + 9223372036854775807"}) {
    SCOPED_TRACE(text);
    auto e = Parse(text);
    ASSERT_NE(e, nullptr);
    auto compiled = TZDBCompiledValue::Compile(*e, *t.cursor());
    ASSERT_NE(compiled, nullptr);
    for (size_t k = 0; k < ids.size(); ++k) {
      t.Goto(ids[k]);
      const uint8_t* record = t.cursor()->CurrentRecordBuffer();
      int64_t sum = 0;
      TZDBBaseFieldType type = bftUnknown;
      e->AssignCursorBuffer(record);
      if (!compiled->Sum(record, sum, type)) {
        // Left to the expression: a NULL sum, or an overflow it reports.
        ++left;
        try {
          const TZDBVariant* v = e->GetValue(true);
          EXPECT_TRUE(v == nullptr || v->IsNull()) << "record " << k;
        } catch (const EZDBException& error) {
          EXPECT_EQ(error.NativeError(), 30525) << "record " << k;
        }
        continue;
      }
      ++sums;
      const TZDBVariant* v = e->GetValue(true);
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(type, v->DataType()) << "record " << k;
      EXPECT_EQ(sum, v->AsInt64()) << "record " << k;
    }
  }
  EXPECT_GT(sums, 40);
  EXPECT_GT(left, 10);
}

TEST_F(CompiledValue, LeavesOtherExpressionsToThemselves) {
  for (const char* text : {"I * 2", "I + 1.5", "I + N", "D + 1", "I + 1 + 2", "-I + 1", "I",
                           "S + 'a'", "I + NULL", "- I"}) {
    SCOPED_TRACE(text);
    auto e = Parse(text);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(TZDBCompiledValue::Compile(*e, *t.cursor()), nullptr);
  }
}

}  // namespace
}  // namespace veltra::test_support
