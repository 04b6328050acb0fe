/*
 * Compiles a conjunction of filter operands into flat terms, each holding where a field's null bit
 * and bytes lie in a record buffer. Passes then tests a record with plain loads and, per term, one
 * function-pointer comparison or one pattern match. Compile accepts field-op-constant,
 * constant-op-field and field LIKE constant; any other operand makes it return null for the whole
 * conjunction. ForStoredRecords and DropImpliedByRange work on an already compiled list: the first
 * moves terms to the stored layout, the second removes terms a key range already guarantees.
 */
#include "engine/sql/compiled_predicate.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/value_convert.h"
#include "engine/sql/expr_node_logic.h"
#include "engine/sql/expr_node_value.h"
#include "engine/sql/stored_integer.h"
#include "engine/tables/cursor.h"

namespace veltra {

namespace {

// The values of an integer type (false for other types).
bool RangeOf(TZDBBaseFieldType Type, int64_t& Min, int64_t& Max) {
  switch (Type) {
    case bftSignedInt8:
      Min = INT8_MIN, Max = INT8_MAX;
      return true;
    case bftSignedInt16:
      Min = INT16_MIN, Max = INT16_MAX;
      return true;
    case bftSignedInt32:
      Min = INT32_MIN, Max = INT32_MAX;
      return true;
    case bftSignedInt64:
      Min = INT64_MIN, Max = INT64_MAX;
      return true;
    case bftUnsignedInt8:
      Min = 0, Max = UINT8_MAX;
      return true;
    case bftUnsignedInt16:
      Min = 0, Max = UINT16_MAX;
      return true;
    case bftUnsignedInt32:
      Min = 0, Max = UINT32_MAX;
      return true;
    // Unsigned 64-bit and every non-integer type have no range here, so a comparison on them is
    // never compiled.
    default:
      return false;
  }
}

// Whether the comparison compares the two integer values as they are: the field is of an
// integer type, and the type the comparison converts both sides to (which depends on their
// order) holds every value of the field and the constant's value.
bool ComparesValues(TZDBBaseFieldType Field, TZDBBaseFieldType Constant, bool FieldFirst,
                    int64_t Value) {
  // Were the common type int32, an int8 field's [-128, 127] and a constant 300 all fit and the
  // term compiles; a constant 5000000000 would not fit, so Compile returns null.
  const TZDBBaseFieldType common = FieldFirst ? CommonBaseFieldType(Field, Constant, true)
                                              : CommonBaseFieldType(Constant, Field, true);
  int64_t field_min = 0, field_max = 0, min = 0, max = 0;
  return RangeOf(Field, field_min, field_max) && RangeOf(common, min, max) && min <= field_min &&
         field_max <= max && min <= Value && Value <= max;
}

// One comparison of a field of type T with a constant, made for each type and operator so
// that a term tests a record with one call and no switch.
template <typename T, TZDBDataOperator Op>
bool CompareAt(const uint8_t* At, int64_t Constant) {
  // Every type loaded here fits in int64, so the widened field value compares with the 64-bit
  // constant exactly.
  const int64_t value = LoadStoredIntegerAs<T>(At);
  if constexpr (Op == doEQ) return value == Constant;
  if constexpr (Op == doNE) return value != Constant;
  if constexpr (Op == doLT) return value < Constant;
  if constexpr (Op == doLE) return value <= Constant;
  if constexpr (Op == doGT) return value > Constant;
  return value >= Constant;
}

template <typename T>
TZDBCompiledPredicate::TCompare CompareOf(TZDBDataOperator Operator) {
  switch (Operator) {
    case doEQ:
      return &CompareAt<T, doEQ>;
    case doNE:
      return &CompareAt<T, doNE>;
    case doLT:
      return &CompareAt<T, doLT>;
    case doLE:
      return &CompareAt<T, doLE>;
    case doGT:
      return &CompareAt<T, doGT>;
    // Compile admits only the six comparison operators, so this default stands for doGE.
    default:
      return &CompareAt<T, doGE>;
  }
}

// The comparison for a field of Type (the types LoadAs reads).
TZDBCompiledPredicate::TCompare CompareOf(TZDBBaseFieldType Type, TZDBDataOperator Operator) {
  switch (Type) {
    case bftSignedInt8:
      return CompareOf<int8_t>(Operator);
    case bftSignedInt16:
      return CompareOf<int16_t>(Operator);
    case bftSignedInt32:
      return CompareOf<int32_t>(Operator);
    case bftSignedInt64:
      return CompareOf<int64_t>(Operator);
    case bftUnsignedInt8:
      return CompareOf<uint8_t>(Operator);
    case bftUnsignedInt16:
      return CompareOf<uint16_t>(Operator);
    // Only bftUnsignedInt32 reaches this default, since ComparesValues rejected every type RangeOf
    // gives no range for.
    default:
      return CompareOf<uint32_t>(Operator);
  }
}

}  // namespace

std::unique_ptr<TZDBCompiledPredicate> TZDBCompiledPredicate::Compile(
    const std::vector<TZDBExprNode*>& Operands, const TFieldOf& FieldOf) {
  auto compiled = std::unique_ptr<TZDBCompiledPredicate>(new TZDBCompiledPredicate());
  // Operands are ANDed: one operand that does not compile returns null for all, since a partial
  // conjunction would pass records the full filter rejects; no operands at all give an empty term
  // list that passes every record.
  for (TZDBExprNode* node : Operands) {
    if (node != nullptr && (node->Operator == doLIKE || node->Operator == doNOTLIKE)) {
      TTerm term;
      if (!CompileLike(node, FieldOf, term)) return nullptr;
      compiled->FTerms.push_back(std::move(term));
      continue;
    }
    const auto* cmp = dynamic_cast<const TZDBExprNodeComparison*>(node);
    // Only a plain three-valued comparison of exactly two operands means what Passes tests (a NULL
    // field fails), so two-valued logic, ANY/ALL and partial-key comparisons stay with the node.
    if (cmp == nullptr || !cmp->F3ValueLogic || cmp->FQuantifier != qUNDEFINED ||
        cmp->FPartialKey || cmp->ChildCount() != 2)
      return nullptr;
    TZDBDataOperator op = cmp->Operator;
    if (op != doEQ && op != doNE && op != doLT && op != doLE && op != doGT && op != doGE)
      return nullptr;
    // field op constant, or constant op field
    int32_t field_no = -1;
    const TZDBFieldDef* def = FieldOf(cmp->Child(0), field_no);
    auto* constant = dynamic_cast<TZDBExprNodeConst*>(cmp->Child(1));
    bool field_first = true;
    // When the field is not on the left, the mirrored form is tried: 5 < c becomes c > 5, so every
    // term reads field Operator constant; field_first keeps the written order for the type check.
    if (def == nullptr || constant == nullptr) {
      def = FieldOf(cmp->Child(1), field_no);
      constant = dynamic_cast<TZDBExprNodeConst*>(cmp->Child(0));
      op = MirrorComparison(op);
      field_first = false;
    }
    if (def == nullptr || constant == nullptr || field_no < 0) return nullptr;
    const TZDBVariant& value = constant->GetDataValue();
    // A NULL constant makes the comparison NULL and a non-integer one compares by other rules, so
    // both are left to the node.
    if (value.IsNull() || !IsBaseIntegerType(value.DataType()) ||
        !ComparesValues(def->BaseFieldType(), value.DataType(), field_first, value.AsInt64()))
      return nullptr;
    TTerm term;
    term.PlaceField(*def, field_no);
    term.Operator = op;
    term.Constant = value.AsInt64();
    // term.Type was set by PlaceField, so the chosen function reads the field at its own width.
    term.Compare = CompareOf(term.Type, op);
    compiled->FTerms.push_back(term);
  }
  return compiled;
}

void TZDBCompiledPredicate::TTerm::PlaceField(const TZDBFieldDef& Def, int32_t Field) {
  FieldNo = Field;
  // Null flags are one bit per field: field 10 has its flag in byte 1 under mask 0x04 (10 >> 3 =
  // 1, 1 << (10 & 7) = 4).
  NullByte = Field >> 3;
  NullMask = static_cast<uint8_t>(1u << (Field & 7));
  Offset = Def.MemoryOffset();
  DiskOffset = Def.DiskOffset();
  Type = Def.BaseFieldType();
}

bool TZDBCompiledPredicate::CompileLike(const TZDBExprNode* Node, const TFieldOf& FieldOf,
                                        TTerm& Term) {
  const auto* like = dynamic_cast<const TZDBExprNodeBoolean*>(Node);
  if (like == nullptr || like->ChildCount() != 2) return false;
  int32_t field_no = -1;
  const TZDBFieldDef* def = FieldOf(like->Child(0), field_no);
  auto* constant = dynamic_cast<TZDBExprNodeConst*>(like->Child(1));
  if (def == nullptr || constant == nullptr || field_no < 0 ||
      !IsBaseAnsiStringType(def->BaseFieldType()))
    return false;
  // A NULL pattern makes the result NULL, and a 16-bit one compares 16-bit text: both are
  // left to the node.
  const TZDBVariant& pattern = constant->GetDataValue();
  if (pattern.IsNull() || !IsBaseAnsiStringType(pattern.DataType())) return false;
  std::string pattern_copy;
  std::string_view text;
  // The pattern's bytes are viewed in place when the variant allows it, else copied into
  // pattern_copy, which lives past the Compile call below.
  if (!pattern.AnsiTextView(text)) text = pattern_copy = pattern.AsAnsiString();
  // Only the first byte of EscapeStr is used, passed through unsigned char so a byte above 127
  // becomes 128 to 255 rather than a negative value.
  const int32_t escape =
      like->EscapeStr.empty() ? kNoLikeEscape : static_cast<unsigned char>(like->EscapeStr[0]);
  auto compiled = std::make_shared<TZDBLikePattern>();
  compiled->Compile(text, escape, like->FCaseInsensitive);
  Term.PlaceField(*def, field_no);
  Term.Operator = like->Operator;
  // Size bounds the text read from the record: the field's whole in-memory width.
  Term.Size = def->MemoryDataSize();
  Term.Like = std::move(compiled);
  return true;
}

std::unique_ptr<TZDBCompiledPredicate> TZDBCompiledPredicate::Compile(
    const std::vector<TZDBExprNode*>& Operands, const TZDBCursor& Cursor) {
  // The leaf must be a field bound to this very cursor, read from its own record rather than an
  // enclosing one, with a number naming one of its field definitions.
  return Compile(Operands, [&Cursor](const TZDBExprNode* Leaf, int32_t& FieldNo) {
    const auto* field = dynamic_cast<const TZDBExprNodeField*>(Leaf);
    if (field == nullptr || field->Cursor() != &Cursor || field->GetFromParent() ||
        field->FieldNo() < 0 || field->FieldNo() >= Cursor.FieldDefs().Count())
      return static_cast<const TZDBFieldDef*>(nullptr);
    FieldNo = field->FieldNo();
    return static_cast<const TZDBFieldDef*>(Cursor.FieldDefs().GetFieldDef(FieldNo));
  });
}

std::unique_ptr<TZDBRecordPredicate> TZDBCompiledPredicate::ForStoredRecords() const {
  // A stored record holds the null flags where a record buffer does and each field's bytes as
  // the buffer has them, at the field's DiskOffset.
  auto stored = std::unique_ptr<TZDBCompiledPredicate>(new TZDBCompiledPredicate());
  stored->FTerms = FTerms;
  // Null flags lie at the same place in both layouts, so only the data offsets change; LIKE
  // patterns stay shared through the copied shared_ptr.
  for (TTerm& t : stored->FTerms) t.Offset = t.DiskOffset;
  return stored;
}

bool TZDBCompiledPredicate::IsSingleComparison(TSingleComparison& Comparison) const {
  // LIKE terms have no Compare, so a lone LIKE term is not a single comparison.
  if (FTerms.size() != 1 || FTerms.front().Compare == nullptr) return false;
  const TTerm& t = FTerms.front();
  Comparison = {t.NullByte, t.NullMask, t.Offset, t.Compare, t.Constant};
  return true;
}

bool TZDBCompiledPredicate::Passes(const uint8_t* RecordBuffer) const {
  for (const TTerm& t : FTerms) {
    if (t.Like) {
      // A NULL text is matched as an empty view; NOT LIKE inverts by testing the match against
      // whether the operator is doLIKE.
      const std::string_view text = (RecordBuffer[t.NullByte] & t.NullMask)
                                        ? std::string_view()
                                        : AnsiTextOf(RecordBuffer + t.Offset, t.Size);
      if (t.Like->Matches(text) != (t.Operator == doLIKE)) return false;
      continue;
    }
    // Under three-valued logic a NULL field leaves the comparison unknown, which fails the whole
    // conjunction.
    if (RecordBuffer[t.NullByte] & t.NullMask) return false;
    if (!t.Compare(RecordBuffer + t.Offset, t.Constant)) return false;
  }
  return true;
}

void TZDBCompiledPredicate::DropImpliedByRange(int32_t FieldNo, const uint8_t* Low,
                                               bool LowInclusive, const uint8_t* High,
                                               bool HighInclusive) {
  // Without a lower bound no term is dropped.
  if (Low == nullptr) return;
  std::erase_if(FTerms, [&](const TTerm& t) {
    // Only comparison terms on FieldNo are candidates, and none of them when either bound holds
    // NULL for that field.
    if (t.Like || t.FieldNo != FieldNo || (Low[t.NullByte] & t.NullMask) ||
        (High != nullptr && (High[t.NullByte] & t.NullMask)))
      return false;
    // The range's values as a closed interval [low, high] (high: none above).
    int64_t low = LoadStoredInteger(t.Type, Low + t.Offset);
    // Exclusive bounds are tightened to inclusive ones, so (5, 10) becomes [6, 9]; at INT64_MAX or
    // INT64_MIN there is no next value, so the term is kept.
    if (!LowInclusive) {
      if (low == INT64_MAX) return false;
      ++low;
    }
    std::optional<int64_t> high;
    if (High != nullptr) {
      high = LoadStoredInteger(t.Type, High + t.Offset);
      if (!HighInclusive) {
        if (*high == INT64_MIN) return false;
        --*high;
      }
      if (*high < low) return false;  // an empty range: nothing to decide
    }
    // A term is dropped only when every value in [low, high] satisfies it: with [6, 9], a > 5, a <
    // 10 and a <> 3 are dropped and a = 7 is kept; without a high bound, =, < and <= are never
    // dropped.
    switch (t.Operator) {
      case doEQ:
        return high && low == t.Constant && *high == t.Constant;
      case doNE:
        return t.Constant < low || (high && t.Constant > *high);
      case doLT:
        return high && *high < t.Constant;
      case doLE:
        return high && *high <= t.Constant;
      case doGT:
        return low > t.Constant;
      default:
        return low >= t.Constant;
    }
  });
}

}  // namespace veltra
