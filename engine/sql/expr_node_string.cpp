/*
 * Evaluates the string functions. CONCAT, LENGTH and POS each have their own case. The other
 * functions share one path: the first argument decides whether the text is wide or 8-bit, any NULL
 * input gives a NULL of that width, and the operation runs through a generic lambda over
 * std::string or std::u16string. GetDataType and GetDataSize describe the result before evaluation
 * from the children's types and sizes, and fall back to a default text size when a child gives
 * none.
 */
#include "engine/sql/expr_node_string.h"

#include <algorithm>

#include "engine/core/zdb_exception.h"
#include "engine/sql/expr_node_value.h"
#include "platform/text/collation.h"

namespace veltra {

namespace {

// Size reported for text results when the argument gives no usable size.
constexpr int32_t kDefaultStringSize = 4096;

template <typename Str>
Str Trimmed(const Str& s, bool left, bool right) {
  // Characters with code 32 or below, that is spaces and control characters, are removed. The cast
  // through the unsigned character type stops 8-bit bytes above 127, which are negative as signed
  // char, from counting as 32 or below.
  size_t b = 0, e = s.size();
  if (left)
    while (b < e && static_cast<uint32_t>(
                        static_cast<std::make_unsigned_t<typename Str::value_type>>(s[b])) <= 32)
      ++b;
  if (right)
    while (e > b &&
           static_cast<uint32_t>(
               static_cast<std::make_unsigned_t<typename Str::value_type>>(s[e - 1])) <= 32)
      --e;
  return s.substr(b, e - b);
}

// Characters from Start (1-based; below 1 counts as 1) for Length characters (negative: to the
// end).
template <typename Str>
Str Substring(const Str& s, int64_t Start, int64_t Length) {
  if (Start < 1) Start = 1;
  // Example: Start 2 and Length 3 on 'hello' give from = 1 and 'ell'. A length past the end is cut
  // to the rest of the text, and a start past the end gives empty text.
  if (Start > static_cast<int64_t>(s.size())) return Str();
  const size_t from = static_cast<size_t>(Start - 1);
  if (Length < 0) return s.substr(from);
  return s.substr(from, static_cast<size_t>(std::min<int64_t>(Length, s.size() - from)));
}

TZDBAdvancedFieldType TextResultType(TZDBAdvancedFieldType Argument) {
  // Wide text and wide memo give a wide string, other text types keep their own type, and any
  // non-text type gives an 8-bit string.
  if (Argument == aftWideMemo || IsAdvancedWideStringType(Argument)) return aftWideString;
  if (IsAdvancedStringType(Argument)) return Argument;
  return aftString;
}

}  // namespace

TZDBExprNodeStringFunction::TZDBExprNodeStringFunction(TZDBDataOperator Operator)
    : TZDBExprNode(Operator) {}

std::unique_ptr<TZDBExprNode> TZDBExprNodeStringFunction::Clone() const {
  auto node = std::make_unique<TZDBExprNodeStringFunction>(Operator);
  CopyBaseTo(*node);
  return node;
}

TZDBVariant& TZDBExprNodeStringFunction::GetDataValue() {
  switch (Operator) {
    case doCONCAT: {
      Value.Assign(Children[0]->GetDataValue(), true);
      // A non-text first argument is cast to varchar so the result is text; the later arguments
      // are then added with Add.
      if (!Value.IsStringDataType()) Value.Cast(bftVarchar);
      for (size_t i = 1; i < Children.size(); ++i) Value.Add(Children[i]->GetDataValue());
      return Value;
    }
    case doLENGTH: {
      const TZDBVariant& s = Children[0]->GetDataValue();
      int64_t n = 0;
      // A NULL argument gives 0, not NULL. Wide text is measured in UTF-16 units.
      if (!s.IsNull())
        n = s.IsWideStringDataType() || s.DataType() == bftWideClob
                ? static_cast<int64_t>(s.AsWideString().size())
                : static_cast<int64_t>(s.AsAnsiString().size());
      Value.Clear(bftSignedInt32);
      Value.SetAsInteger(static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX)));
      return Value;
    }
    case doPOS: {
      const TZDBVariant& a = Children[0]->GetDataValue();
      const TZDBVariant& b = Children[1]->GetDataValue();
      int64_t pos = 0;
      if (!a.IsNull() && !b.IsNull()) {
        size_t at;
        bool empty;
        // If either side is wide, both are read as wide text so they can be searched together.
        if (a.IsWideStringDataType() || b.IsWideStringDataType() || a.DataType() == bftWideClob ||
            b.DataType() == bftWideClob) {
          const std::u16string needle = a.AsWideString();
          empty = needle.empty();
          at = b.AsWideString().find(needle);
        } else {
          const std::string needle = a.AsAnsiString();
          empty = needle.empty();
          at = b.AsAnsiString().find(needle);
        }
        // The result is 1-based and 0 when nothing is found. An empty needle gives 0 even though
        // find would match it at 0. Example: 'lo' in 'hello' is found at 3, which gives 4.
        if (!empty && at != std::string::npos) pos = static_cast<int64_t>(at) + 1;
      }
      Value.Clear(bftSignedInt32);
      Value.SetAsInteger(static_cast<int32_t>(std::min<int64_t>(pos, INT32_MAX)));
      return Value;
    }
    case doUPPER:
    case doLOWER:
    case doTRIM:
    case doLTRIM:
    case doRTRIM:
    case doSUBSTRING:
      break;
    default:
      throw EZDBException(30130, "Unknown operator: '%s'", {DataOperatorName(Operator)});
  }
  // For the shared functions, the first argument alone decides how wide the result is.
  const TZDBVariant& s = Children[0]->GetDataValue();
  const bool wide = s.IsWideStringDataType() || s.DataType() == bftWideClob;
  const TZDBBaseFieldType result_type = wide ? bftWideVarchar : bftVarchar;
  if (s.IsNull()) {
    Value.Clear(result_type);
    return Value;
  }
  int64_t start = 1, length = -1;
  if (Operator == doSUBSTRING) {
    const TZDBVariant& from = Children[1]->GetDataValue();
    if (from.IsNull()) {
      Value.Clear(result_type);
      return Value;
    }
    start = from.AsInt64();
    if (Children.size() > 2) {
      const TZDBVariant& count = Children[2]->GetDataValue();
      if (count.IsNull()) {
        Value.Clear(result_type);
        return Value;
      }
      // A negative count becomes 0, which gives empty text. With no count, length stays -1 and
      // Substring runs to the end.
      length = std::max<int64_t>(count.AsInt64(), 0);
    }
  }
  auto apply = [&](const auto& text) {
    using Str = std::decay_t<decltype(text)>;
    switch (Operator) {
      case doUPPER:
        // if constexpr picks the 8-bit or the wide case mapping, so each instance of the lambda
        // compiles only the call that fits its string type.
        if constexpr (std::is_same_v<Str, std::string>)
          return AnsiUpperCase(text);
        else
          return WideUpperCase(text);
      case doLOWER:
        if constexpr (std::is_same_v<Str, std::string>)
          return AnsiLowerCase(text);
        else
          return WideLowerCase(text);
      case doTRIM:
        return Trimmed(text, true, true);
      case doLTRIM:
        return Trimmed(text, true, false);
      case doRTRIM:
        return Trimmed(text, false, true);
      default:
        return Substring(text, start, length);
    }
  };
  Value.Clear(result_type);
  if (wide)
    Value.SetAsWideString(apply(s.AsWideString()));
  else
    Value.SetAsAnsiString(apply(s.AsAnsiString()));
  return Value;
}

TZDBAdvancedFieldType TZDBExprNodeStringFunction::GetDataType() {
  switch (Operator) {
    case doLENGTH:
    case doPOS:
      return aftInteger;
    case doCONCAT:
      return TextResultType(Children[0]->GetDataType());
    default:
      return TextResultType(Children[0]->GetDataType());
  }
}

int32_t TZDBExprNodeStringFunction::GetDataSize() {
  switch (Operator) {
    case doLENGTH:
    case doPOS:
      return BaseFieldTypeDataSize(bftSignedInt32);
    case doCONCAT: {
      int64_t size = 0;
      for (auto& c : Children) size += c->GetDataSize();
      // Sizes are added in 64 bits and capped at INT32_MAX, so many large arguments cannot
      // overflow int32_t.
      return static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
    }
    case doSUBSTRING: {
      const int32_t size = Children[0]->GetDataSize();
      // When the child has no size (0 or less), a positive constant count is used instead, so
      // SUBSTRING(x, 1, 10) reports 10; failing that, the default size is used.
      if (size > 0) return size;
      auto* count =
          Children.size() > 2 ? dynamic_cast<TZDBExprNodeConst*>(Children[2].get()) : nullptr;
      if (count != nullptr && !count->Value.IsNull() && count->Value.IsNumericDataType()) {
        const int64_t n = count->Value.AsInt64();
        if (n > 0 && n <= INT32_MAX) return static_cast<int32_t>(n);
      }
      return kDefaultStringSize;
    }
    default: {
      const int32_t size = Children[0]->GetDataSize();
      return size > 0 ? size : kDefaultStringSize;
    }
  }
}

}  // namespace veltra
