// The leaves of expression trees: TZDBExprNodeConst holds a constant in its value (literals,
// bound parameters, locate keys); TZDBExprNodeField reads one field of the current record of
// the cursor it is bound to (or of the outer query's cursor for a correlated reference) from a
// record buffer at the offset fixed when it was bound. Nodes do not own cursors or buffers.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/sql/expr_node.h"

namespace veltra {

class TZDBFieldDef;

class TZDBExprNodeConst : public TZDBExprNode {
 public:
  TZDBExprNodeConst() = default;
  // A copy of the value.
  explicit TZDBExprNodeConst(const TZDBVariant& Constant);
  // A NULL constant of the type.
  static std::unique_ptr<TZDBExprNodeConst> Null(TZDBBaseFieldType Type = bftSignedInt32);

  std::unique_ptr<TZDBExprNode> Clone() const override;
  TZDBVariant& GetDataValue() override { return Value; }
  TZDBAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  // Takes the value of the parameter it was parsed from again (after the parameter tokens
  // were given new values of the same type); nothing for a plain constant.
  void RefreshFromParam();

  // The parameter token's value this constant was made from (shared with the token), or null.
  std::shared_ptr<const TZDBVariant> ParamSource;
};

class TZDBExprNodeField : public TZDBExprNode {
 public:
  TZDBExprNodeField(std::string TableName, std::string FieldName);

  std::unique_ptr<TZDBExprNode> Clone() const override;
  // The field's value in the bound buffer (the cursor's current record when none is set):
  // NULL when its null bit is set; CLOB and wide CLOB values are read whole from the table.
  // Unbound: 30196.
  TZDBVariant& GetDataValue() override;
  // Looks the name up among the cursor's fields, then its visible fields (taking the field
  // they refer to), then both lists by the name the field has in a plan operator. A reference
  // marked as read from the parent, or found only there, binds to ParentCursor. Not found:
  // 30115; no cursor: 30202.
  void AssignCursor(TZDBCursor* Cursor, TZDBCursor* ParentCursor) override;
  void AssignCursorBuffer(const uint8_t* Buffer, bool ApplyToParentQueryFields) override;
  TZDBAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  int32_t GetPrecision() override;

  const std::string& TableName() const { return FTableName; }
  const std::string& FieldName() const { return FFieldName; }
  bool IsBound() const { return LCursor != nullptr; }
  TZDBCursor* Cursor() const { return LCursor; }
  // The table field number in the bound cursor's field definitions (-1 unbound).
  int32_t FieldNo() const { return FFieldNo; }
  // The bound field's definition; unbound raises 20054.
  const TZDBFieldDef& FieldDef() const;
  // The field's 8-bit text read where it lies in the bound buffer (the cursor's current record
  // when none is set), as GetDataValue would give it but without copying it into the value.
  // False when the field is not a stored 8-bit text or is unbound (GetDataValue answers then);
  // IsNull tells a NULL field.
  bool AnsiTextInBuffer(std::string_view& Text, bool& IsNull) const;
  bool GetFromParent() const { return FGetFromParent; }
  void SetGetFromParent(bool Value) { FGetFromParent = Value; }

  // The name under which a plan operator knows the field (set by the planner).
  std::string FFieldNameInAO;
  bool FScanOnlyVisibleFieldsInAO = false;

 private:
  TZDBCursor* LCursor = nullptr;
  const uint8_t* LRecordBuffer = nullptr;
  std::string FTableName;
  std::string FFieldName;
  int32_t FFieldNo = -1;
  int32_t FFieldOffsetInBuffer = 0;
  int32_t FFieldMemorySize = 0;
  TZDBAdvancedFieldType FFieldType = aftUnknown;
  TZDBBaseFieldType FBaseFieldType = bftUnknown;
  int32_t FFieldSize = 0;
  int32_t FFieldPrecision = 0;
  bool FGetFromParent = false;
};

}  // namespace veltra
