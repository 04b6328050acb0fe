/*
 * Plan walks each expression through Collect and gathers one TAggregate per aggregate node into
 * FItems, so Plan must come before Run. Run hands the table's ScanRecords a layout check and a
 * per-record visitor. The layout check fills each item's offset and type from the field
 * definitions. The visitor adds each record's bytes to the items. Afterwards Run writes the counts
 * and sums into the nodes.
 */
#include "engine/query/ao_table_totals.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/core/data_types.h"
#include "engine/core/zdb_exception.h"
#include "engine/query/ao_table.h"
#include "engine/query/query_scope.h"
#include "engine/sql/expr_node_aggregated.h"
#include "engine/tables/field_def.h"
#include "engine/tables/record_layout.h"

namespace veltra {

namespace {

// Reads the field's bytes with memcpy, so the record needs no alignment. Any type not listed is
// read as four unsigned bytes: bytes FF FF FF FF give 4294967295, not -1.
int64_t ReadInteger(const uint8_t* P, TZDBBaseFieldType T) {
  switch (T) {
    case bftSignedInt8:
      // The cast sign-extends, so byte 0xFF gives -1.
      return static_cast<int8_t>(*P);
    case bftSignedInt16: {
      int16_t v;
      std::memcpy(&v, P, sizeof v);
      return v;
    }
    case bftSignedInt32: {
      int32_t v;
      std::memcpy(&v, P, sizeof v);
      return v;
    }
    case bftSignedInt64: {
      int64_t v;
      std::memcpy(&v, P, sizeof v);
      return v;
    }
    case bftUnsignedInt8:
      return *P;
    case bftUnsignedInt16: {
      uint16_t v;
      std::memcpy(&v, P, sizeof v);
      return v;
    }
    default: {
      uint32_t v;
      std::memcpy(&v, P, sizeof v);
      return v;
    }
  }
}

}  // namespace

// Recurses into children; a column of another scope is allowed, but a column of Scope outside any
// aggregate makes the whole plan fail.
bool TZDBAOTableTotals::Collect(const TZDBExprNode* Node, const TZDBQueryScope* Scope) {
  if (Node == nullptr) return true;
  if (const auto* c = dynamic_cast<const TZDBExprNodeColumn*>(Node))
    return c->Scope() != Scope;  // a value of the group's representative row
  if (const auto* a = dynamic_cast<const TZDBExprNodeAggregated*>(Node)) {
    TAggregate item;
    item.Node = const_cast<TZDBExprNodeAggregated*>(a);
    if (a->Operator == doCOUNTALL) {
      FItems.push_back(item);
      return true;
    }
    // DISTINCT, or an aggregate of several arguments, cannot be folded as a running sum.
    if (a->distinct || a->ChildCount() != 1) return false;
    if (a->Operator != doCOUNT && a->Operator != doSUM && a->Operator != doAVG) return false;
    const auto* c = dynamic_cast<const TZDBExprNodeColumn*>(a->Child(0));
    if (c == nullptr || c->Scope() != Scope) return false;
    item.Column = c->Index();
    FItems.push_back(item);
    return true;
  }
  for (int32_t i = 0; i < Node->ChildCount(); ++i)
    if (!Collect(Node->Child(i), Scope)) return false;
  return true;
}

bool TZDBAOTableTotals::Plan(const std::vector<const TZDBExprNode*>& Exprs,
                             const TZDBQueryScope* Scope) {
  FItems.clear();
  for (const TZDBExprNode* e : Exprs)
    if (!Collect(e, Scope)) return false;
  // With no aggregates there is nothing to fold, so the caller takes the ordinary path.
  return !FItems.empty();
}

bool TZDBAOTableTotals::Run(TZDBAOTable& Table) {
  auto layout = [&](const TZDBFieldDefs& Defs) {
    for (TAggregate& a : FItems) {
      if (a.Column < 0) continue;
      if (a.Column >= Defs.Count()) return false;
      const TZDBFieldDef& f = *Defs.GetFieldDef(a.Column);
      const TZDBBaseFieldType t = f.BaseFieldType();
      a.Offset = f.MemoryOffset();
      a.BaseType = t;
      if (a.Node->Operator == doCOUNT) {
        if (f.IsBlob()) return false;
        continue;
      }
      // SUM of a double column is a double, of an integer column a 64-bit integer; AVG
      // accumulates a double either way.
      a.IntegerSum = IsBaseIntegerType(t);
      // Only integer and double columns are summed here; any other type refuses the fold.
      if (t != bftDouble && !a.IntegerSum) return false;
      // The node's own result type must match what the fold stores: a LARGEINT sum for integers, a
      // double for doubles.
      if (a.Node->Operator == doSUM &&
          a.Node->GetDataType() != (a.IntegerSum ? aftLargeint : aftDouble))
        return false;
    }
    return true;
  };
  auto visit = [&](const uint8_t* Record) {
    for (TAggregate& a : FItems) {
      if (a.Column < 0) {
        ++a.Count;
        continue;
      }
      // A null field counts toward neither COUNT(col) nor the sum.
      if (IsNullFlagSet(Record, a.Column)) continue;
      ++a.Count;
      if (a.Node->Operator == doCOUNT) continue;
      const uint8_t* p = Record + a.Offset;
      if (a.IntegerSum) {
        const int64_t v = ReadInteger(p, static_cast<TZDBBaseFieldType>(a.BaseType));
        if (a.Node->Operator == doSUM) {
          // Overflow throws rather than wrapping: an IntSum of INT64_MAX plus 1 raises 30525.
          if (__builtin_add_overflow(a.IntSum, v, &a.IntSum))
            throw EZDBException(30525, "Integer overflow: the sum is out of the 64-bit range");
        } else {
          // Any marks the first value, so the sum starts from it instead of from zero.
          a.Sum = a.Any ? a.Sum + static_cast<double>(v) : static_cast<double>(v);
        }
      } else {
        double v;
        std::memcpy(&v, p, sizeof v);
        a.Sum = a.Any ? a.Sum + v : v;
      }
      a.Any = true;
    }
  };
  if (!Table.ScanRecords(layout, visit)) return false;
  // Counts are clamped to the node's 32-bit field: 3,000,000,000 records leave 2147483647.
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  for (TAggregate& a : FItems) {
    TZDBExprNodeAggregated& n = *a.Node;
    switch (n.Operator) {
      case doCOUNTALL:
      case doCOUNT:
        n.count = static_cast<int32_t>(std::min(a.Count, kMax));
        break;
      case doSUM:
        // A SUM that met no non-null value leaves the node's value as the caller initialised it.
        if (!a.Any) break;
        if (a.IntegerSum) {
          n.Value.Clear(bftSignedInt64);
          n.Value.SetAsInt64(a.IntSum);
        } else {
          n.Value.Clear(bftDouble);
          n.Value.SetAsDouble(a.Sum);
        }
        break;
      default:  // doAVG
        n.count = static_cast<int32_t>(std::min(a.Count, kMax));
        if (a.Any) {
          n.AvgSum.Clear(bftDouble);
          n.AvgSum.SetAsDouble(a.Sum);
        }
        break;
    }
  }
  return true;
}

}  // namespace veltra
