/*
 * Implements the aggregates COUNT, COUNT(*), SUM, AVG, MIN and MAX as expression nodes that keep
 * running state across records. Init clears the state before a group, and Accumulate folds in the
 * child's value for the current record. GetDataValue turns that state into the result. SetCountAll
 * lets COUNT(*) take a record count without reading the records. DISTINCT is handled by
 * remembering a byte key for each value seen.
 */
#include "engine/sql/expr_node_aggregated.h"

#include <limits>

#include "engine/core/zdb_exception.h"

namespace veltra {

TZDBExprNodeAggregated::TZDBExprNodeAggregated(TZDBDataOperator Operator)
    : TZDBExprNode(Operator) {}

std::unique_ptr<TZDBExprNode> TZDBExprNodeAggregated::Clone() const {
  auto node = std::make_unique<TZDBExprNodeAggregated>(Operator);
  CopyBaseTo(*node);
  // The distinct flag is copied, but the count, sums and seen set are not, so Init must run on the
  // clone before it accumulates.
  node->distinct = distinct;
  return node;
}

void TZDBExprNodeAggregated::Init() {
  count = 0;
  // COUNT results start as a 64-bit integer; the others start as an untyped NULL, so the first
  // value decides what is stored.
  Value.Clear(Operator == doCOUNT || Operator == doCOUNTALL ? bftSignedInt64 : bftUnknown);
  AvgSum.Clear(bftDouble);
  FSeen.clear();
}

bool TZDBExprNodeAggregated::FirstOccurrence(const TZDBVariant& V) {
  // Texts count by their characters (bytes after the terminator are not part of the value).
  std::string key(1, static_cast<char>(V.DataType()));
  if (V.IsWideStringDataType()) {
    const std::u16string s = V.AsWideString();
    key.append(reinterpret_cast<const char*>(s.data()), s.size() * 2);
  } else if (V.IsStringDataType()) {
    key += V.AsAnsiString();
  } else {
    // Other values are keyed by their raw bytes: DataSize bytes starting at pData.
    key.append(reinterpret_cast<const char*>(V.pData()), static_cast<size_t>(V.DataSize()));
  }
  // The insert answers true only when the key was not in the set yet, which marks the first
  // occurrence.
  return FSeen.insert(std::move(key)).second;
}

void TZDBExprNodeAggregated::Accumulate() {
  if (Operator == doCOUNTALL) {
    ++count;
    return;
  }
  const TZDBVariant& v = Children[0]->GetDataValue();
  switch (Operator) {
    case doCOUNT:
      // NULLs are never counted; with DISTINCT, a value counts only the first time it appears.
      if (!v.IsNull() && (!distinct || FirstOccurrence(v))) ++count;
      return;
    case doSUM: {
      if (v.IsNull()) return;
      if (!v.IsNumericDataType())
        throw EZDBException(30132, "Not numeric argument in numeric operator '%s'",
                            {std::string("SUM")});
      if (distinct && !FirstOccurrence(v)) return;
      if (Value.IsNull()) {
        Value.Assign(v, true);
        // The first value is cast to the aggregate's result type, so integer inputs sum as 64-bit
        // integers and floating or currency inputs keep the child's type.
        Value.Cast(AdvancedToBaseFieldType(GetDataType()));
      } else if (Value.DataType() == bftSignedInt64 && IsBaseIntegerType(v.DataType())) {
        // Integer sums are exact in 64 bits; past them the sum is refused, never wrapped.
        int64_t r = 0;
        if (__builtin_add_overflow(Value.AsInt64(), v.AsInt64(), &r))
          throw EZDBException(30525, "Integer overflow: the sum is out of the 64-bit range");
        Value.SetAsInt64(r);
      } else {
        // Other combinations, such as floating sums or a non-integer added to a non-64-bit sum,
        // use the variant's own addition.
        Value.Add(v);
      }
      return;
    }
    case doAVG: {
      if (v.IsNull()) return;
      if (!v.IsNumericDataType())
        throw EZDBException(30133, "Not numeric argument in numeric operator '%s'",
                            {std::string("AVG")});
      if (distinct && !FirstOccurrence(v)) return;
      if (AvgSum.IsNull()) {
        AvgSum.Assign(v, true);
        // AVG always sums in double. count holds how many non-NULL values were summed, which is
        // the divisor GetDataValue uses.
        AvgSum.Cast(bftDouble);
      } else {
        AvgSum.Add(v);
      }
      ++count;
      return;
    }
    case doMIN:
    case doMAX: {
      const TZDBCompareResult wanted = Operator == doMIN ? cmprLower : cmprGreater;
      // A NULL current value is replaced by any value, even a NULL one. After that, only a
      // non-NULL value that compares strictly lower (MIN) or greater (MAX) replaces it, so among
      // equal values the first one is kept.
      if (Value.IsNull() || (!v.IsNull() && v.Compare(Value, true, true, false) == wanted))
        Value.Assign(v, true);
      return;
    }
    default:
      throw EZDBException(30134, "Unknown operator: '%s'", {DataOperatorName(Operator)});
  }
}

void TZDBExprNodeAggregated::SetCountAll(int64_t RecordCount) {
  if (Operator == doCOUNTALL)
    count = std::max<int64_t>(RecordCount, 0);
}

TZDBVariant& TZDBExprNodeAggregated::GetDataValue() {
  switch (Operator) {
    case doCOUNT:
    case doCOUNTALL:
      Value.Clear(bftSignedInt64);
      Value.SetAsInt64(count);
      break;
    case doAVG:
      Value.Clear(bftDouble);
      // AVG over no values stays NULL, typed as a double.
      if (count > 0 && !AvgSum.IsNull()) Value.SetAsDouble(AvgSum.AsDouble() / count);
      break;
    case doSUM:
    case doMIN:
    case doMAX:
      // SUM, MIN and MAX already hold their result in Value; a group with no usable values leaves
      // it NULL.
      break;
    default:
      throw EZDBException(30134, "Unknown operator: '%s'", {DataOperatorName(Operator)});
  }
  return Value;
}

TZDBAdvancedFieldType TZDBExprNodeAggregated::GetDataType() {
  switch (Operator) {
    case doCOUNT:
    case doCOUNTALL:
      return aftLargeint;
    case doAVG:
      return aftDouble;
    case doSUM: {
      const TZDBAdvancedFieldType t = Children[0]->GetDataType();
      // Floating and currency sums keep the child's type; any other type sums as a 64-bit integer.
      if (t == aftSingle || t == aftDouble || t == aftExtended || t == aftCurrency) return t;
      return aftLargeint;
    }
    case doMIN:
    case doMAX:
      return Children[0]->GetDataType();
    default:
      throw EZDBException(30134, "Unknown operator: '%s'", {DataOperatorName(Operator)});
  }
}

int32_t TZDBExprNodeAggregated::GetDataSize() {
  if (Operator == doMIN || Operator == doMAX) return Children[0]->GetDataSize();
  // COUNT, AVG and SUM take the size of their result's base type, while MIN and MAX take the
  // child's size because they return one of its values.
  return BaseFieldTypeDataSize(AdvancedToBaseFieldType(GetDataType()));
}

}  // namespace veltra
