/*
 * Evaluates the comparison and boolean nodes of a condition, each answering a logical Value that
 * is NULL where three-valued logic gives unknown. Prepare converts constants once so that
 * per-record comparisons need not. GetDataValue then compares or combines child values for the
 * current record. GetIndexTerm offers an index scan a field, a key and a condition; the term
 * points to a key stored in the node, and Exact false means the node must still be evaluated on
 * each record the scan returns. LIKE keeps its compiled pattern in FLike between records.
 */
#include "engine/sql/expr_node_logic.h"

#include "engine/core/value_convert.h"
#include "engine/core/zdb_exception.h"
#include "engine/sql/expr_node_value.h"
#include "engine/sql/like_match.h"
#include "engine/tables/field_def.h"
#include "platform/text/code_page.h"
#include "platform/text/collation.h"

namespace veltra {

// NULL counts as false with IsNull set, so callers can tell unknown from false.
bool ValueAsCondition(const TZDBVariant& Value, bool& IsNull) {
  IsNull = Value.IsNull();
  if (IsNull) return false;
  return Value.AsBoolean();
}

// --- TZDBExprNodeComparison --------------------------------------------------------------------

TZDBExprNodeComparison::TZDBExprNodeComparison(TZDBDataOperator Operator,
                                               std::unique_ptr<TZDBExprNode> Left,
                                               std::unique_ptr<TZDBExprNode> Right)
    : TZDBExprNode(Operator) {
  AddChild(std::move(Left));
  AddChild(std::move(Right));
}

std::unique_ptr<TZDBExprNode> TZDBExprNodeComparison::Clone() const {
  auto node = std::make_unique<TZDBExprNodeComparison>(Operator, Children[0]->Clone(),
                                                       Children[1]->Clone());
  // The children are cloned through the constructor, and the comparison flags are copied one by
  // one.
  node->FCaseInsensitive = FCaseInsensitive;
  node->FPartialKey = FPartialKey;
  node->F3ValueLogic = F3ValueLogic;
  node->FQuantifier = FQuantifier;
  return node;
}

namespace {

TZDBExprNodeField* TableField(TZDBExprNode* Node) {
  auto* f = dynamic_cast<TZDBExprNodeField*>(Node);
  // Returns a bound field of the table being scanned. A field of the outer query does not qualify,
  // since it does not vary within the scan.
  return f != nullptr && f->IsBound() && !f->GetFromParent() ? f : nullptr;
}

// A constant, or a field of the outer query (constant while this table is scanned).
bool IsConstantSide(TZDBExprNode* Node) {
  if (dynamic_cast<TZDBExprNodeConst*>(Node) != nullptr) return true;
  auto* f = dynamic_cast<TZDBExprNodeField*>(Node);
  return f != nullptr && f->IsBound() && f->GetFromParent();
}

// UPPER(field) or LOWER(field) of a field of the table.
TZDBExprNodeField* CaseMappedField(TZDBExprNode* Node) {
  if ((Node->Operator == doUPPER || Node->Operator == doLOWER) && Node->ChildCount() == 1)
    return TableField(Node->Child(0));
  return nullptr;
}

// Whether comparing a field's values converted to `Common` orders them as the field's own
// type does (an index on the field then serves the comparison).
bool OrdersAsField(TZDBBaseFieldType Field, TZDBBaseFieldType Common) {
  // An integer field compared as a double still orders as the field does, because both types are
  // numeric. A date field compared as text would not.
  if (Common == Field) return true;
  if (IsBaseNumericType(Field)) return IsBaseNumericType(Common);
  if (IsBaseStringType(Field)) return IsBaseStringType(Common);
  if (IsBaseDateTimeType(Field)) return IsBaseDateTimeType(Common);
  return false;
}

// The constant as a key of the field: false when the conversion would lose anything or the
// comparison would not order values as the field does.
bool KeyForField(const TZDBVariant& Constant, const TZDBFieldDef& Field, TZDBVariant& Key) {
  if (Constant.IsNull()) {
    Key.Clear(Field.BaseFieldType());
    return true;
  }
  const TZDBBaseFieldType field_type = Field.BaseFieldType();
  Key.Assign(Constant, true);
  if (Constant.DataType() != field_type) {
    const TZDBBaseFieldType common = CommonBaseFieldType(field_type, Constant.DataType(), true);
    if (common == bftUnknown || !OrdersAsField(field_type, common)) return false;
    try {
      Key.Cast(field_type);
      // The round trip must give back the constant. For example, 2.5 against an integer field
      // casts to some integer, which compares unequal to 2.5, so no key is made.
      if (Key.IsNull() || Key.Compare(Constant, true, false, false) != cmprEqual) return false;
    } catch (const Exception&) {
      // A constant that does not convert to the field's type cannot be an index key: the
      // condition is evaluated record by record instead, where the conversion error shows.
      return false;
    }
  }
  // A text longer than the field's size is not taken as a key.
  if (IsBaseStringType(field_type) && Key.StrLen() > Field.FieldSize()) return false;
  return true;
}

bool IsCaseMapped(const TZDBVariant& Text, bool Upper) {
  if (Text.IsWideStringDataType()) {
    const std::u16string s = Text.AsWideString();
    // True when the mapping leaves the text unchanged: under UPPER, 'ABC' is unchanged and 'AbC'
    // is not.
    return s == (Upper ? WideUpperCase(s) : WideLowerCase(s));
  }
  const std::string s = Text.AsAnsiString();
  return s == (Upper ? AnsiUpperCase(s) : AnsiLowerCase(s));
}

}  // namespace

void TZDBExprNodeComparison::Prepare() {
  TZDBExprNode::Prepare();
  // Both orders are tried: field against constant and constant against field.
  for (int side = 0; side < 2; ++side) {
    auto* field = dynamic_cast<TZDBExprNodeField*>(Children[side].get());
    auto* constant = dynamic_cast<TZDBExprNodeConst*>(Children[1 - side].get());
    if (field == nullptr || constant == nullptr || !field->IsBound()) continue;
    TZDBVariant& c = constant->Value;
    if (c.IsNull()) continue;
    const TZDBBaseFieldType field_type = field->FieldDef().BaseFieldType();
    if (IsBaseAnsiStringType(field_type) && c.IsWideStringDataType()) {
      // When an 8-bit text field is compared with a wide constant, the constant is reduced to
      // 8-bit text where possible.
      c.TryToReduceWideStringToAnsiString();
      continue;
    }
    // A text compared with a date field is read as a date once, not on every record; a text
    // that is no date is left for the comparison to report.
    if (FPartialKey || c.DataType() == field_type) continue;
    const TZDBBaseFieldType common = CommonBaseFieldType(field_type, c.DataType(), true);
    // The constant is cast here only when the common type is the field's own date or time type, so
    // a text compared with a DATE field becomes a DATE once.
    if (common != field_type || !IsBaseDateTimeType(common)) continue;
    try {
      c.Cast(common);
    } catch (const Exception&) {  // a text that is no date stays text: the comparison reports it
    }
  }
}

namespace {

bool IsAnsiText(const TZDBVariant& V) {
  return !V.IsNull() && (V.DataType() == bftChar || V.DataType() == bftVarchar);
}

bool IsWideText(const TZDBVariant& V) {
  return !V.IsNull() && (V.DataType() == bftWideChar || V.DataType() == bftWideVarchar);
}

// Equality of two texts of one width through CollateEqual, which decides ASCII texts on their
// bytes; false when the values are not two such texts (Compare decides).
bool TextEquality(const TZDBVariant& A, const TZDBVariant& B, bool CaseInsensitive, bool& Equal) {
  if (IsAnsiText(A) && IsAnsiText(B)) {
    Equal = CollateEqual(AnsiTextOf(A.pData(), A.DataSize()), AnsiTextOf(B.pData(), B.DataSize()),
                         CaseInsensitive);
    return true;
  }
  if (IsWideText(A) && IsWideText(B)) {
    Equal = CollateEqual(WideTextOf(A.pData(), A.DataSize()), WideTextOf(B.pData(), B.DataSize()),
                         CaseInsensitive);
    return true;
  }
  return false;
}

}  // namespace

TZDBVariant& TZDBExprNodeComparison::GetDataValue() {
  const TZDBVariant& left = Children[0]->GetDataValue();
  const TZDBVariant& right = Children[1]->GetDataValue();
  bool equal = false;
  // Plain equality of two texts of the same width takes the collation fast path. Partial keys and
  // mixed types go through Compare.
  if ((Operator == doEQ || Operator == doNE) && !FPartialKey &&
      TextEquality(left, right, FCaseInsensitive, equal)) {
    if (Value.DataType() != bftLogical) Value.Clear(bftLogical);
    Value.SetAsBoolean(equal == (Operator == doEQ));
    return Value;
  }
  const TZDBCompareResult r = left.Compare(right, F3ValueLogic, FCaseInsensitive, FPartialKey);
  bool result;
  switch (Operator) {
    case doEQ:
      result = r == cmprEqual;
      break;
    case doNE:
      // Under three-valued logic only a definite lower or greater result counts as different; any
      // other result of Compare does not.
      result = F3ValueLogic ? (r == cmprLower || r == cmprGreater) : r != cmprEqual;
      break;
    case doGT:
      result = r == cmprGreater;
      break;
    case doLT:
      result = r == cmprLower;
      break;
    case doGE:
      result = r == cmprEqual || r == cmprGreater;
      break;
    case doLE:
      result = r == cmprEqual || r == cmprLower;
      break;
    default:
      throw EZDBException(30117, "Unknown operator: '%s'", {DataOperatorName(Operator)});
  }
  if (Value.DataType() != bftLogical) Value.Clear(bftLogical);
  Value.SetAsBoolean(result);
  return Value;
}

bool TZDBExprNodeComparison::GetIndexTerm(TZDBIndexTerm& Term, int32_t No) {
  // Only one term (No 0) is offered, and never for quantified, partial-key or <> comparisons.
  if (No != 0 || FQuantifier != qUNDEFINED || FPartialKey || Operator == doNE) return false;
  TZDBDataOperator op = Operator;
  TZDBExprNode* field_side = Children[0].get();
  TZDBExprNode* constant_side = Children[1].get();
  if (!IsConstantSide(constant_side)) {
    std::swap(field_side, constant_side);
    // When the constant is on the left, the operator is mirrored: 5 < f becomes f > 5.
    op = MirrorComparison(op);
    if (!IsConstantSide(constant_side)) return false;
  }
  TZDBExprNodeField* field = TableField(field_side);
  // UPPER(f) or LOWER(f) can use f's index, but only when that side is not a plain field.
  TZDBExprNodeField* mapped = field == nullptr ? CaseMappedField(field_side) : nullptr;
  if (field == nullptr && mapped == nullptr) return false;
  if (field == nullptr) field = mapped;
  const TZDBVariant& constant = constant_side->GetDataValue();
  // Three-valued logic: a comparison with NULL holds for no record.
  if (constant.IsNull() && F3ValueLogic) return false;
  const TZDBFieldDef& def = field->FieldDef();
  bool case_insensitive = FCaseInsensitive;
  bool exact = true;
  if (mapped != nullptr) {
    // UPPER(f) = 'ABC' holds only where f equals ABC ignoring case: an index that ignores
    // case finds a superset, and the node stays to decide.
    if (!IsBaseStringType(def.BaseFieldType()) || constant.IsNull() ||
        !constant.IsStringDataType() || !IsCaseMapped(constant, field_side->Operator == doUPPER))
      return false;
    case_insensitive = true;
    exact = false;
    // Strict bounds widen to GE and LE so that a scan ignoring case does not skip a record the
    // node would accept. The node still makes the final decision.
    if (op == doGT) op = doGE;
    if (op == doLT) op = doLE;
  }
  // The key is stored in FIndexKey, which Term.Key points to, so the next call overwrites it.
  if (!KeyForField(constant, def, FIndexKey)) return false;
  // Three-valued logic fails a NULL field, which an index range bounded only from above
  // includes (NULL keys come first): the node stays to reject it.
  if (F3ValueLogic && (op == doLT || op == doLE)) exact = false;
  Term.Field = field;
  Term.Key = &FIndexKey;
  Term.CaseInsensitive = case_insensitive;
  Term.Exact = exact;
  switch (op) {
    case doEQ:
      Term.Condition = scEqual;
      break;
    case doGT:
      Term.Condition = scGreater;
      break;
    case doLT:
      Term.Condition = scLower;
      break;
    case doGE:
      Term.Condition = scGreaterEqual;
      break;
    case doLE:
      Term.Condition = scLowerEqual;
      break;
    default:
      return false;
  }
  return true;
}

// --- TZDBExprNodeBoolean ---------------------------------------------------------------------

TZDBExprNodeBoolean::TZDBExprNodeBoolean(TZDBDataOperator Operator) : TZDBExprNode(Operator) {}

std::unique_ptr<TZDBExprNode> TZDBExprNodeBoolean::Clone() const {
  auto node = std::make_unique<TZDBExprNodeBoolean>(Operator);
  CopyBaseTo(*node);
  node->EscapeStr = EscapeStr;
  return node;
}

// A NULL result is a NULL of logical type. Otherwise the value is retyped to logical only when it
// is not logical already.
void TZDBExprNodeBoolean::SetResult(bool IsNull, bool Result) {
  if (IsNull) {
    Value.Clear(bftLogical);
    return;
  }
  if (Value.DataType() != bftLogical) Value.Clear(bftLogical);
  Value.SetAsBoolean(Result);
}

bool TZDBExprNodeBoolean::EvaluateLike(const TZDBVariant& Text, const TZDBVariant& Pattern) {
  // A value with no type yet is taken as varchar for the type check. A common type that is not a
  // string raises 30120.
  const TZDBBaseFieldType text_type = Text.DataType() == bftUnknown ? bftVarchar : Text.DataType();
  const TZDBBaseFieldType common = CommonBaseFieldType(text_type, Pattern.DataType(), false);
  if (!IsBaseStringType(common))
    throw EZDBException(30120, "Not string argument in function '%s'", {std::string("LIKE")});
  int32_t escape = kNoLikeEscape;
  if (IsBaseWideStringType(common)) {
    // The escape is the first character of EscapeStr, converted here to its wide code.
    if (!EscapeStr.empty()) escape = AnsiCharToWide(static_cast<unsigned char>(EscapeStr[0]));
    const std::u16string text = Text.IsNull() ? std::u16string() : Text.AsWideString();
    const std::u16string pattern = Pattern.AsWideString();
    // The pattern is compiled again only when its text, escape or case setting has changed since
    // the last call.
    if (!FLike.IsCompiledFrom(pattern, escape, FCaseInsensitive))
      FLike.Compile(pattern, escape, FCaseInsensitive);
    return FLike.Matches(text);
  }
  // Stored 8-bit texts are read where they are; others are converted.
  std::string text_copy;
  std::string_view text;
  // The text is viewed in place when AnsiTextView allows it, and converted into text_copy
  // otherwise; text_copy must outlive the view.
  if (!Text.IsNull() && !Text.AnsiTextView(text)) text = text_copy = Text.AsAnsiString();
  return MatchAnsiLike(text, Pattern);
}

bool TZDBExprNodeBoolean::MatchAnsiLike(std::string_view Text, const TZDBVariant& Pattern) {
  const int32_t escape =
      EscapeStr.empty() ? kNoLikeEscape : static_cast<unsigned char>(EscapeStr[0]);
  std::string pattern_copy;
  std::string_view pattern;
  if (!Pattern.AnsiTextView(pattern)) pattern = pattern_copy = Pattern.AsAnsiString();
  if (!FLike.IsCompiledFrom(pattern, escape, FCaseInsensitive))
    FLike.Compile(pattern, escape, FCaseInsensitive);
  return FLike.Matches(Text);
}

TZDBVariant& TZDBExprNodeBoolean::GetDataValue() {
  bool is_null = false;
  switch (Operator) {
    case doNOT: {
      const bool v = ValueAsCondition(Children[0]->GetDataValue(), is_null);
      SetResult(is_null, !v);
      break;
    }
    case doAND: {
      bool result = true;
      for (auto& c : Children) {
        // Children with a positive FExtracted are skipped, as if they held.
        if (c->FExtracted > 0) continue;
        bool null_operand = false;
        const bool v = ValueAsCondition(c->GetDataValue(), null_operand);
        if (null_operand) {
          is_null = true;
        } else if (!v) {
          is_null = false;
          result = false;
          break;
        }
      }
      // The result is NULL only when some operand was NULL and none was FALSE: TRUE AND NULL is
      // NULL.
      SetResult(is_null && result, result);
      break;
    }
    case doOR: {
      bool result = false;
      for (auto& c : Children) {
        bool null_operand = false;
        const bool v = ValueAsCondition(c->GetDataValue(), null_operand);
        if (null_operand) {
          is_null = true;
        } else if (v) {
          is_null = false;
          result = true;
          break;
        }
      }
      // TRUE OR NULL is TRUE, and FALSE OR NULL is NULL.
      SetResult(is_null && !result, result);
      break;
    }
    case doIN:
    case doNOTIN: {
      const TZDBVariant& v = Children[0]->GetDataValue();
      // A NULL left side makes both IN and NOT IN NULL. Otherwise the list is searched until the
      // first equal member.
      if (v.IsNull()) {
        SetResult(true, false);
        break;
      }
      bool found = false;
      for (size_t i = 1; i < Children.size() && !found; ++i)
        found = v.Compare(Children[i]->GetDataValue(), true, true, false) == cmprEqual;
      SetResult(false, Operator == doIN ? found : !found);
      break;
    }
    case doBETWEEN:
    case doNOTBETWEEN: {
      const TZDBVariant& v = Children[0]->GetDataValue();
      const TZDBVariant& low = Children[1]->GetDataValue();
      const TZDBVariant& high = Children[2]->GetDataValue();
      if (v.IsNull() || low.IsNull() || high.IsNull()) {
        SetResult(true, false);
        break;
      }
      const TZDBCompareResult a = v.Compare(low, true, true, false);
      const TZDBCompareResult b = v.Compare(high, true, true, false);
      // Both bounds are inclusive, so 5 BETWEEN 1 AND 5 is true. Any NULL among the three values
      // gives NULL.
      const bool inside =
          (a == cmprEqual || a == cmprGreater) && (b == cmprEqual || b == cmprLower);
      SetResult(false, Operator == doBETWEEN ? inside : !inside);
      break;
    }
    case doLIKE:
    case doNOTLIKE: {
      // The field cast is redone only when the first child changes, not on every record.
      if (FLikeTextNode != Children[0].get()) {
        FLikeTextNode = Children[0].get();
        FLikeField = dynamic_cast<TZDBExprNodeField*>(Children[0].get());
      }
      // An 8-bit text field is matched where it lies in the record, without a copy.
      std::string_view field_text;
      bool field_null = false;
      const bool in_record =
          FLikeField != nullptr && FLikeField->AnsiTextInBuffer(field_text, field_null);
      // When the text is not read in the record, its value is read once here and reused below.
      const TZDBVariant* text = in_record ? nullptr : &Children[0]->GetDataValue();
      const TZDBVariant& pattern = Children[1]->GetDataValue();
      if (pattern.IsNull()) {
        SetResult(true, false);
        break;
      }
      bool match;
      // The in-record view is used only with an 8-bit pattern. Other patterns take the full value
      // path, which converts both sides.
      if (in_record && IsBaseAnsiStringType(pattern.DataType()))
        match = MatchAnsiLike(field_text, pattern);
      else
        match = EvaluateLike(text != nullptr ? *text : Children[0]->GetDataValue(), pattern);
      SetResult(false, Operator == doLIKE ? match : !match);
      break;
    }
    case doISNULL:
    case doISNOTNULL: {
      const bool null_operand = Children[0]->GetDataValue().IsNull();
      // IS NULL and IS NOT NULL are never NULL themselves.
      SetResult(false, Operator == doISNULL ? null_operand : !null_operand);
      break;
    }
    default:
      throw EZDBException(30116, "Unknown operator: '%s'", {DataOperatorName(Operator)});
  }
  return Value;
}

bool TZDBExprNodeBoolean::GetIndexTerm(TZDBIndexTerm& Term, int32_t No) {
  if (Operator == doBETWEEN) {
    // Two bounds that narrow the scan; the node stays to decide (it compares ignoring case
    // and is NULL for a NULL value).
    if (No < 0 || No > 1 || Children.size() != 3) return false;
    TZDBExprNodeField* field = TableField(Children[0].get());
    TZDBExprNode* bound = Children[1 + No].get();
    if (field == nullptr || !IsConstantSide(bound)) return false;
    const TZDBVariant& constant = bound->GetDataValue();
    if (constant.IsNull() || !KeyForField(constant, field->FieldDef(), FIndexKeys[No]))
      return false;
    Term.Field = field;
    Term.Key = &FIndexKeys[No];
    Term.CaseInsensitive = true;
    Term.Exact = false;
    Term.Condition = No == 0 ? scGreaterEqual : scLowerEqual;
    return true;
  }
  if (No != 0 || (Operator != doISNULL && Operator != doISNOTNULL)) return false;
  if (Children.size() != 1) return false;
  TZDBExprNodeField* field = TableField(Children[0].get());
  if (field == nullptr) return false;
  Term.Field = field;
  Term.Key = nullptr;
  Term.CaseInsensitive = false;
  Term.Exact = true;
  // IS NULL scans for a NULL key. IS NOT NULL scans for keys greater than NULL, since NULL keys
  // come first in the index.
  Term.Condition = Operator == doISNULL ? scEqual : scGreater;
  return true;
}

}  // namespace veltra
