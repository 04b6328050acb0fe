// TZDBCompiledValue: a value expression of the form `field + constant`, `field - constant` or
// `constant + field` over an integer field of one cursor's table and an integer constant,
// compiled to read the field's bytes where they lie in a record buffer and add the constant
// without walking the expression tree or making a value. It gives what the expression gives: a
// 32-bit integer when neither side is a 64-bit integer and the sum fits, else a 64-bit integer.
// What it cannot answer exactly (a NULL field, a sum outside the 64-bit range, which raises an
// error in the expression) it leaves to the expression: Sum answers false. Compile answers null for
// any other expression. The compiled form copies what it needs from the expression and the cursor;
// it answers for records of the table's layout at the time of compiling.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/core/data_types.h"

namespace veltra {

class TZDBCursor;
class TZDBExpression;

class TZDBCompiledValue {
 public:
  static std::unique_ptr<TZDBCompiledValue> Compile(const TZDBExpression& Expr,
                                                    const TZDBCursor& Cursor);
  // The value for the record in RecordBuffer (a record buffer of the cursor's layout) as a
  // number, with the type the expression's value would have (bftSignedInt32 or
  // bftSignedInt64); false when the expression must be evaluated instead.
  bool Sum(const uint8_t* RecordBuffer, int64_t& Result, TZDBBaseFieldType& Type) const;

 private:
  TZDBCompiledValue() = default;
  int32_t FNullByte = 0;
  uint8_t FNullMask = 0;
  int32_t FOffset = 0;
  TZDBBaseFieldType FType = bftUnknown;
  int64_t FConstant = 0;
  // Whether either side is a 64-bit integer: the sum is then one too.
  bool FWide = false;
};

}  // namespace veltra
