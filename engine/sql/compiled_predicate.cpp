#include "engine/sql/compiled_predicate.h"

#include <cstring>

#include "engine/sql/expr_node_logic.h"
#include "engine/sql/expr_node_value.h"
#include "engine/tables/cursor.h"

namespace veltra {

namespace {

bool IsCompiledFieldType(TZDBBaseFieldType t) {
  switch (t) {
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32:
      return true;
    default:
      return false;
  }
}

template <typename T>
int64_t Load(const uint8_t* At) {
  T v;
  std::memcpy(&v, At, sizeof v);
  return static_cast<int64_t>(v);
}

}  // namespace

std::unique_ptr<TZDBCompiledPredicate> TZDBCompiledPredicate::Compile(
    const std::vector<TZDBExprNode*>& Operands, const TZDBCursor& Cursor) {
  auto compiled = std::unique_ptr<TZDBCompiledPredicate>(new TZDBCompiledPredicate());
  for (TZDBExprNode* node : Operands) {
    const auto* cmp = dynamic_cast<const TZDBExprNodeComparison*>(node);
    if (cmp == nullptr || !cmp->F3ValueLogic || cmp->FQuantifier != qUNDEFINED ||
        cmp->FPartialKey || cmp->ChildCount() != 2)
      return nullptr;
    TZDBDataOperator op = cmp->Operator;
    if (op != doEQ && op != doNE && op != doLT && op != doLE && op != doGT && op != doGE)
      return nullptr;
    const auto* field = dynamic_cast<const TZDBExprNodeField*>(cmp->Child(0));
    auto* constant = dynamic_cast<TZDBExprNodeConst*>(cmp->Child(1));
    if (field == nullptr || constant == nullptr) {
      // constant op field
      field = dynamic_cast<const TZDBExprNodeField*>(cmp->Child(1));
      constant = dynamic_cast<TZDBExprNodeConst*>(cmp->Child(0));
      op = MirrorComparison(op);
    }
    if (field == nullptr || constant == nullptr) return nullptr;
    if (field->Cursor() != &Cursor || field->GetFromParent() || field->FieldNo() < 0 ||
        field->FieldNo() >= Cursor.FieldDefs().Count())
      return nullptr;
    const TZDBFieldDef& def = *Cursor.FieldDefs().GetFieldDef(field->FieldNo());
    if (!IsCompiledFieldType(def.BaseFieldType())) return nullptr;
    const TZDBVariant& value = constant->GetDataValue();
    if (value.IsNull() || !IsBaseIntegerType(value.DataType())) return nullptr;
    TTerm term;
    term.NullByte = field->FieldNo() >> 3;
    term.NullMask = static_cast<uint8_t>(1u << (field->FieldNo() & 7));
    term.Offset = def.MemoryOffset();
    term.Type = def.BaseFieldType();
    term.Operator = op;
    term.Constant = value.AsInt64();
    compiled->FTerms.push_back(term);
  }
  return compiled;
}

bool TZDBCompiledPredicate::Passes(const uint8_t* RecordBuffer) const {
  for (const TTerm& t : FTerms) {
    if (RecordBuffer[t.NullByte] & t.NullMask) return false;
    const uint8_t* at = RecordBuffer + t.Offset;
    int64_t v = 0;
    switch (t.Type) {
      case bftSignedInt8:
        v = Load<int8_t>(at);
        break;
      case bftSignedInt16:
        v = Load<int16_t>(at);
        break;
      case bftSignedInt32:
        v = Load<int32_t>(at);
        break;
      case bftSignedInt64:
        v = Load<int64_t>(at);
        break;
      case bftUnsignedInt8:
        v = Load<uint8_t>(at);
        break;
      case bftUnsignedInt16:
        v = Load<uint16_t>(at);
        break;
      default:
        v = Load<uint32_t>(at);
        break;
    }
    bool pass = false;
    switch (t.Operator) {
      case doEQ:
        pass = v == t.Constant;
        break;
      case doNE:
        pass = v != t.Constant;
        break;
      case doLT:
        pass = v < t.Constant;
        break;
      case doLE:
        pass = v <= t.Constant;
        break;
      case doGT:
        pass = v > t.Constant;
        break;
      default:
        pass = v >= t.Constant;
        break;
    }
    if (!pass) return false;
  }
  return true;
}

}  // namespace veltra
