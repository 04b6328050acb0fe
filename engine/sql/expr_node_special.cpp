/*
 * Evaluates CAST, CASE and COALESCE, MIMETOBIN and ROWNUM nodes. Each GetDataValue pulls its
 * children's values when it needs them and writes the result into the node's own Value, returning
 * a reference to it, so a result holds only until the node is evaluated again. Clone builds a node
 * of the same kind, copies the shared base through CopyBaseTo, then copies the kind's own flags
 * and repoints any cached child pointer. CASE reads its children by position, so its three flags
 * must match the child list it was built with.
 */
#include "engine/sql/expr_node_special.h"

#include <algorithm>

#include "engine/core/zdb_exception.h"
#include "engine/sql/expr_node_value.h"

namespace veltra {

namespace {

// Size given to string targets when CAST has no size expression or that expression evaluates to
// NULL.
constexpr int32_t kDefaultCastSize = 4096;

}  // namespace

// --- TZDBExprNodeCast ------------------------------------------------------------------------

TZDBExprNodeCast::TZDBExprNodeCast(TZDBAdvancedFieldType CastType)
    : TZDBExprNode(doCAST), FCastType(CastType) {}

std::unique_ptr<TZDBExprNode> TZDBExprNodeCast::Clone() const {
  auto node = std::make_unique<TZDBExprNodeCast>(FCastType);
  CopyBaseTo(*node);
  // The cached pointer is moved to the clone's second child, so the clone reads its size from its
  // own child list and not from this node's.
  if (LCastSizeNode != nullptr && node->Children.size() > 1)
    node->LCastSizeNode = node->Children[1].get();
  return node;
}

int32_t TZDBExprNodeCast::CastSize() {
  if (LCastSizeNode == nullptr) return kDefaultCastSize;
  const TZDBVariant& size = LCastSizeNode->GetDataValue();
  if (size.IsNull()) return kDefaultCastSize;
  const int64_t n = size.AsInt64();
  // A negative size becomes 0 and a large one stops at INT32_MAX / 2 - 1, so the result always
  // fits int32_t; a size of 0 cuts every text to empty.
  return static_cast<int32_t>(std::clamp<int64_t>(n, 0, INT32_MAX / 2 - 1));
}

TZDBVariant& TZDBExprNodeCast::GetDataValue() {
  const TZDBBaseFieldType target = AdvancedToBaseFieldType(FCastType);
  const TZDBVariant& v = Children[0]->GetDataValue();
  // A NULL input gives a NULL of the target base type and no conversion is attempted.
  if (v.IsNull()) {
    Value.Clear(target);
    return Value;
  }
  // Cast works on this node's Value, not on the child's.
  Value.Assign(v, true);
  Value.Cast(target);
  if (IsBaseStringType(target) && !Value.IsNull()) {
    const int32_t size = CastSize();
    // StrLen is compared in the string's own units, which for a wide target are UTF-16 code units.
    // Example: a 6-character text cast with size 3 keeps its first 3 characters.
    if (Value.StrLen() > size) {
      if (IsBaseWideStringType(target)) {
        const std::u16string s = Value.AsWideString().substr(0, static_cast<size_t>(size));
        // Clearing with the target type before setting the shortened text keeps the result typed
        // as the target.
        Value.Clear(target);
        Value.SetAsWideString(s);
      } else {
        const std::string s = Value.AsAnsiString().substr(0, static_cast<size_t>(size));
        Value.Clear(target);
        Value.SetAsAnsiString(s);
      }
    }
  }
  return Value;
}

int32_t TZDBExprNodeCast::GetDataSize() {
  if (IsAdvancedStringType(FCastType)) return CastSize();
  const TZDBBaseFieldType target = AdvancedToBaseFieldType(FCastType);
  try {
    return BaseFieldTypeDataSize(target);
  } catch (const EZDBException&) {
    throw EZDBException(30466, "Unsupported data type '%s'", {AdvancedFieldTypeName(FCastType)});
  }
}

// --- TZDBExprNodeCase ------------------------------------------------------------------------

std::unique_ptr<TZDBExprNode> TZDBExprNodeCase::Clone() const {
  auto node = std::make_unique<TZDBExprNodeCase>();
  CopyBaseTo(*node);
  node->FIsCoalesceExpression = FIsCoalesceExpression;
  node->FHasInputExpression = FHasInputExpression;
  node->FHasElseResult = FHasElseResult;
  return node;
}

int32_t TZDBExprNodeCase::BranchCount() const {
  // Example: the simple form with two branches and an ELSE has 1 + 4 + 1 = 6 children, so (6 - 1 -
  // 1) / 2 = 2 branches.
  const int32_t n = ChildCount() - (FHasInputExpression ? 1 : 0) - (FHasElseResult ? 1 : 0);
  return n / 2;
}

TZDBExprNode* TZDBExprNodeCase::WhenExpression(int32_t Branch) const {
  // Branch b's WHEN sits at 2b after the optional input, and its THEN comes right after it; with
  // an input, branch 1's WHEN is child 3 and its THEN is child 4.
  return Child((FHasInputExpression ? 1 : 0) + 2 * Branch);
}

TZDBExprNode* TZDBExprNodeCase::ResultExpression(int32_t Branch) const {
  return Child((FHasInputExpression ? 1 : 0) + 2 * Branch + 1);
}

TZDBVariant& TZDBExprNodeCase::GetDataValue() {
  // COALESCE evaluates its arguments in order only until one is non-NULL; when all are NULL the
  // result is an untyped NULL.
  if (FIsCoalesceExpression) {
    for (auto& c : Children) {
      const TZDBVariant& v = c->GetDataValue();
      if (!v.IsNull()) {
        Value.Assign(v, true);
        return Value;
      }
    }
    Value.Clear(bftUnknown);
    return Value;
  }
  // The input is evaluated once, before any branch, and then compared with each WHEN in turn.
  const TZDBVariant* input = FHasInputExpression ? &Children[0]->GetDataValue() : nullptr;
  for (int32_t b = 0; b < BranchCount(); ++b) {
    const TZDBVariant& when = WhenExpression(b)->GetDataValue();
    bool chosen;
    if (input != nullptr) {
      chosen = input->Compare(when, false, true, false) == cmprEqual;
    } else {
      // In the searched form a NULL WHEN counts as false, so the next branch is tried.
      chosen = !when.IsNull() && when.AsBoolean();
    }
    if (chosen) {
      Value.Assign(ResultExpression(b)->GetDataValue(), true);
      return Value;
    }
  }
  // When no branch is chosen the result is the ELSE, which is the last child, or else an untyped
  // NULL.
  if (FHasElseResult)
    Value.Assign(Children.back()->GetDataValue(), true);
  else
    Value.Clear(bftUnknown);
  return Value;
}

TZDBAdvancedFieldType TZDBExprNodeCase::GetDataType() {
  TZDBAdvancedFieldType t = aftUnknown;
  auto fold = [&t](TZDBExprNode* n) {
    // A NULL literal says nothing about the type of the result.
    auto* c = dynamic_cast<TZDBExprNodeConst*>(n);
    // A NULL literal is skipped only once some type is known. When it comes first, its own type
    // starts the fold, and a constant with an unknown type reports integer.
    if (c != nullptr && c->Value.IsNull() && t != aftUnknown) return;
    const TZDBAdvancedFieldType nt = n->GetDataType();
    // Each further result is merged through CommonAdvancedFieldType, and a pair with no common
    // type raises at once.
    t = t == aftUnknown ? nt : CommonAdvancedFieldType(t, nt, false);
    if (t == aftUnknown) RaiseCannotDetermineType();
  };
  if (FIsCoalesceExpression) {
    for (auto& c : Children) fold(c.get());
  } else {
    for (int32_t b = 0; b < BranchCount(); ++b) fold(ResultExpression(b));
    if (FHasElseResult) fold(Children.back().get());
  }
  // Reached when there was nothing to fold, for example a CASE with no branches and no ELSE.
  if (t == aftUnknown) RaiseCannotDetermineType();
  return t;
}

int32_t TZDBExprNodeCase::GetDataSize() {
  // Only the results count toward the size, which is the largest of them; WHEN and input
  // expressions are left out.
  int32_t size = 0;
  if (FIsCoalesceExpression) {
    for (auto& c : Children) size = std::max(size, c->GetDataSize());
  } else {
    for (int32_t b = 0; b < BranchCount(); ++b)
      size = std::max(size, ResultExpression(b)->GetDataSize());
    if (FHasElseResult) size = std::max(size, Children.back()->GetDataSize());
  }
  return size;
}

// --- TZDBExprNodeBlob ------------------------------------------------------------------------

std::string DecodeBase64(std::string_view Text) {
  // Standard Base64 decoding: each character adds 6 bits to an accumulator, and every 4 characters
  // give 24 bits, which become 3 bytes.
  std::string out;
  out.reserve(Text.size() / 4 * 3);
  uint32_t bits = 0;
  int count = 0;
  for (char ch : Text) {
    int v;
    if (ch >= 'A' && ch <= 'Z')
      v = ch - 'A';
    else if (ch >= 'a' && ch <= 'z')
      v = ch - 'a' + 26;
    else if (ch >= '0' && ch <= '9')
      v = ch - '0' + 52;
    else if (ch == '+')
      v = 62;
    else if (ch == '/')
      v = 63;
    else if (ch == '=')
      break;
    else
      continue;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<char>((bits >> 16) & 0xFF));
      out.push_back(static_cast<char>((bits >> 8) & 0xFF));
      out.push_back(static_cast<char>(bits & 0xFF));
      bits = 0;
      count = 0;
    }
  }
  // Leftover characters: 2 hold 12 bits, and shifting by 4 leaves their top 8 as one byte; 3 hold
  // 18 bits, whose top 16 are two bytes taken by shifts of 10 and 2. A single leftover character
  // gives no byte.
  if (count == 2) {
    out.push_back(static_cast<char>((bits >> 4) & 0xFF));
  } else if (count == 3) {
    out.push_back(static_cast<char>((bits >> 10) & 0xFF));
    out.push_back(static_cast<char>((bits >> 2) & 0xFF));
  }
  return out;
}

TZDBExprNodeBlob::TZDBExprNodeBlob() : TZDBExprNode(doMIMETOBIN) {}

std::unique_ptr<TZDBExprNode> TZDBExprNodeBlob::Clone() const {
  auto node = std::make_unique<TZDBExprNodeBlob>();
  CopyBaseTo(*node);
  return node;
}

TZDBVariant& TZDBExprNodeBlob::GetDataValue() {
  const TZDBVariant& text = Children[0]->GetDataValue();
  // NULL text, and text that decodes to no bytes, both leave the value cleared as a BLOB with no
  // data.
  const std::string bytes = text.IsNull() ? std::string() : DecodeBase64(text.AsAnsiString());
  Value.Clear(bftBlob);
  if (!bytes.empty()) Value.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), bftBlob);
  return Value;
}

int32_t TZDBExprNodeBlob::GetDataSize() { return BaseFieldTypeDataSize(bftBlob); }

// --- TZDBExprNodeSystem ----------------------------------------------------------------------

TZDBExprNodeSystem::TZDBExprNodeSystem(TZDBDataOperator Operator) : TZDBExprNode(Operator) {}

std::unique_ptr<TZDBExprNode> TZDBExprNodeSystem::Clone() const {
  auto node = std::make_unique<TZDBExprNodeSystem>(Operator);
  CopyBaseTo(*node);
  return node;
}

TZDBVariant& TZDBExprNodeSystem::GetDataValue() {
  // Only doROWNUM is evaluated; any other operator raises 30338 when it is first evaluated, not
  // when the node is built.
  if (Operator != doROWNUM)
    throw EZDBException(30338, "Unknown operator: '%s'", {DataOperatorName(Operator)});
  // The counter lives in the node and stops at INT32_MAX instead of wrapping.
  if (FRowNumValue < INT32_MAX) ++FRowNumValue;
  Value.Clear(bftSignedInt32);
  Value.SetAsInteger(FRowNumValue);
  return Value;
}

}  // namespace veltra
