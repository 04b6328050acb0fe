/*
 * Compiles an integer field plus an integer constant, in either order and with the constant
 * possibly negated, into the field's null bit, offset and type. Sum then computes the value
 * straight from a record buffer, without evaluating the expression tree. Compile returns null for
 * any other shape, and Sum declines a NULL field or an int64 overflow, leaving both to the
 * expression.
 */
#include "engine/sql/compiled_value.h"

#include <cstring>

#include "engine/sql/expr_node_arithmetic.h"
#include "engine/sql/expr_node_value.h"
#include "engine/sql/expression.h"
#include "engine/sql/stored_integer.h"
#include "engine/tables/cursor.h"

namespace veltra {

namespace {

// The integer constant of a node (a constant, or the negation of a 32- or 64-bit one), with
// whether it is a 64-bit integer; false for anything else.
bool ConstantOf(TZDBExprNode* Node, int64_t& Value, bool& Wide) {
  // A unary minus is an arithmetic doSUB node with one child, whose operand must then be the
  // constant.
  bool negate = false;
  if (dynamic_cast<const TZDBExprNodeArithmetic*>(Node) != nullptr && Node->Operator == doSUB &&
      Node->ChildCount() == 1) {
    negate = true;
    Node = Node->Child(0);
  }
  auto* constant = dynamic_cast<TZDBExprNodeConst*>(Node);
  if (constant == nullptr) return false;
  const TZDBVariant& v = constant->GetDataValue();
  if (v.IsNull()) return false;
  const TZDBBaseFieldType type = v.DataType();
  if (type == bftSignedInt32) {
    Value = v.AsInt64();
    // Negating the smallest value of a 32- or 64-bit type does not fit that type, so such a
    // constant is left to the expression.
    if (negate && Value == INT32_MIN) return false;
  } else if (type == bftSignedInt64) {
    Value = v.AsInt64();
    if (negate && Value == INT64_MIN) return false;
  } else if (!negate && IsBaseIntegerType(type)) {
    // Narrow and unsigned constants negate modulo their width: only unnegated ones here.
    Value = v.AsInt64();
  } else {
    return false;
  }
  if (negate) Value = -Value;
  // Wide marks a 64-bit constant, which makes Sum always report a 64-bit result.
  Wide = type == bftSignedInt64;
  return true;
}

}  // namespace

std::unique_ptr<TZDBCompiledValue> TZDBCompiledValue::Compile(const TZDBExpression& Expr,
                                                              const TZDBCursor& Cursor) {
  TZDBExprNode* root = Expr.Root();
  if (root == nullptr || dynamic_cast<const TZDBExprNodeArithmetic*>(root) == nullptr ||
      root->Operator != doADD || root->ChildCount() != 2)
    return nullptr;
  for (int32_t field_side = 0; field_side < 2; ++field_side) {
    const auto* field = dynamic_cast<const TZDBExprNodeField*>(root->Child(field_side));
    int64_t constant = 0;
    bool wide = false;
    // Each side is tried as the field, so both 3 + a and a + 3 compile; when neither side is a
    // field beside a constant, the loop ends and null is returned.
    if (field == nullptr || !ConstantOf(root->Child(1 - field_side), constant, wide)) continue;
    // A negated field is left to the expression.
    if (field->Cursor() != &Cursor || field->GetFromParent() || field->FieldNo() < 0 ||
        field->FieldNo() >= Cursor.FieldDefs().Count())
      return nullptr;
    const TZDBFieldDef& def = *Cursor.FieldDefs().GetFieldDef(field->FieldNo());
    // Only an integer field has a stored integer for Sum to load.
    if (!IsBaseIntegerType(def.BaseFieldType())) return nullptr;
    auto compiled = std::unique_ptr<TZDBCompiledValue>(new TZDBCompiledValue());
    // For field 9 the null flag is in byte 1 under mask 0x02.
    compiled->FNullByte = field->FieldNo() >> 3;
    compiled->FNullMask = static_cast<uint8_t>(1u << (field->FieldNo() & 7));
    compiled->FOffset = def.MemoryOffset();
    compiled->FType = def.BaseFieldType();
    compiled->FConstant = constant;
    compiled->FWide = wide || def.BaseFieldType() == bftSignedInt64;
    return compiled;
  }
  return nullptr;
}

bool TZDBCompiledValue::Sum(const uint8_t* RecordBuffer, int64_t& Result,
                            TZDBBaseFieldType& Type) const {
  if (RecordBuffer[FNullByte] & FNullMask) return false;
  // The add is checked in int64; on overflow false is returned, so the expression computes the
  // value instead.
  if (__builtin_add_overflow(LoadStoredInteger(FType, RecordBuffer + FOffset), FConstant, &Result))
    return false;
  // The result is 32-bit only when neither side is 64-bit and it fits: an int32 field at
  // 2147483647 plus 1 gives 2147483648, reported as bftSignedInt64.
  Type = !FWide && Result >= INT32_MIN && Result <= INT32_MAX ? bftSignedInt32 : bftSignedInt64;
  return true;
}

}  // namespace veltra
