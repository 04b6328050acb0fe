/*
 * Records a built operator tree so it can run again with new parameter values. Keep accepts only a
 * single left chain of row-count limits, expression blocks and tables. From the chain it collects
 * the parameter constants and LASTAUTOINC nodes found in the expressions, then snapshots the
 * fields and indexes of each table. Before a rerun, SameDefinitions compares those snapshots with
 * the reopened tables, and Ready refreshes the constants, rearms the LASTAUTOINC nodes and readies
 * the table reads. All stored pointers point into the statement's tree.
 */
#include "engine/query/kept_plan.h"

#include "engine/components/table.h"
#include "engine/local/local_cursor.h"
#include "engine/query/ao_block.h"
#include "engine/query/ao_table.h"
#include "engine/query/ao_top_row_count.h"
#include "engine/query/last_autoinc_node.h"
#include "engine/query/subquery_node.h"
#include "engine/sql/expr_node_special.h"
#include "engine/sql/expr_node_value.h"
#include "engine/tables/field_def.h"
#include "engine/tables/index_def.h"

namespace veltra {

namespace {

// Gathers what a run again must refresh in Node's tree; false when the tree holds state that
// a run again would carry over (a subquery's results, ROWNUM's count).
bool GatherNodes(TZDBExprNode* Node, std::vector<TZDBExprNodeConst*>& Params,
                 std::vector<TZDBExprNodeLastAutoInc*>& LastAutoIncs) {
  // An absent child is an empty subtree and blocks nothing.
  if (Node == nullptr) return true;
  if (dynamic_cast<TZDBExprNodeSubquery*>(Node) != nullptr ||
      dynamic_cast<TZDBExprNodeSystem*>(Node) != nullptr)
    return false;
  // Only constants made from a parameter are collected; literal constants keep their value across
  // runs.
  if (auto* c = dynamic_cast<TZDBExprNodeConst*>(Node); c != nullptr && c->ParamSource)
    Params.push_back(c);
  if (auto* l = dynamic_cast<TZDBExprNodeLastAutoInc*>(Node)) LastAutoIncs.push_back(l);
  // One refusing node anywhere below makes the whole expression refuse.
  for (auto& child : Node->Children)
    if (!GatherNodes(child.get(), Params, LastAutoIncs)) return false;
  return true;
}

}  // namespace

bool TZDBKeptPlan::Keep(TZDBAO* Root) {
  // Clearing first means that a false return also drops any plan kept before.
  Forget();
  std::vector<TZDBAOTable*> tables;
  std::vector<TZDBExprNode*> roots;
  // The chain a streamed read is made of: the block's last step, the block, the table.
  for (TZDBAO* node = Root; node != nullptr; node = node->FLeftAO.get()) {
    // A right input (two streams combined) is not a single chain, so the tree is not kept.
    if (node->FRightAO) return false;
    if (TZDBAOTable* t = node->AsTable()) {
      if (!t->Rerunnable() || t->HeldTable() == nullptr) return false;
      // The table's filter conditions join the roots searched below for parameters.
      t->ConditionRoots(roots);
      tables.push_back(t);
    } else if (auto* block = dynamic_cast<TZDBAOTableExpr*>(node)) {
      // The block's own expressions: bound once, evaluated on each row of every run.
      for (const TZDBExprNode* e : block->Expressions()) roots.push_back(const_cast<TZDBExprNode*>(e));
    } else if (dynamic_cast<TZDBAOSQLTopRowCount*>(node) == nullptr) {
      // Any node kind other than a table, an expression block or a row-count limit stops keeping.
      return false;
    }
  }
  // A chain without a stored table has nothing to reread, so it is not kept.
  if (tables.empty()) return false;
  std::vector<TZDBExprNodeConst*> params;
  std::vector<TZDBExprNodeLastAutoInc*> last_autoincs;
  for (TZDBExprNode* r : roots)
    if (!GatherNodes(r, params, last_autoincs)) return false;
  // Filled in table order, so FDefinitions[i] describes FTables[i]; SameDefinitions relies on
  // that.
  std::vector<TDefinition> definitions(tables.size());
  for (size_t i = 0; i < tables.size(); ++i)
    if (!ReadDefinition(*tables[i]->HeldTable(), definitions[i])) return false;
  // The members are set only once every check has passed, so a refusal leaves Kept() false.
  LRoot = Root;
  FTables = std::move(tables);
  FDefinitions = std::move(definitions);
  FParamConsts = std::move(params);
  FLastAutoIncs = std::move(last_autoincs);
  return true;
}

void TZDBKeptPlan::Forget() {
  // Only pointers are dropped; the statement still owns the nodes.
  LRoot = nullptr;
  FTables.clear();
  FDefinitions.clear();
  FParamConsts.clear();
  FLastAutoIncs.clear();
}

void TZDBKeptPlan::Ready() {
  // Constants get this run's values before the reads are readied, so anything the reads build from
  // them sees the new keys.
  for (TZDBExprNodeConst* c : FParamConsts) c->RefreshFromParam();
  for (TZDBExprNodeLastAutoInc* l : FLastAutoIncs) l->Rearm();
  for (TZDBAOTable* t : FTables) t->ReadyToRerun();
}

bool TZDBKeptPlan::SameDefinitions() const {
  for (size_t i = 0; i < FTables.size(); ++i) {
    TZDBTable* t = FTables[i]->HeldTable();
    // A table that is no longer held counts as changed.
    if (t == nullptr || !SameDefinition(*t, FDefinitions[i])) return false;
  }
  return true;
}

bool TZDBKeptPlan::ReadDefinition(TZDBTable& Table, TDefinition& Out) {
  TZDBLocalCursor* c = Table.Handle();
  if (c == nullptr) return false;
  // Synchronised first, so that the fields and indexes reflect the table as it is now.
  c->SyncDefinitions();
  const TZDBFieldDefs& fields = c->FieldDefs();
  for (int32_t i = 0; i < fields.Count(); ++i) {
    const TZDBFieldDef* f = fields.GetFieldDef(i);
    // The type is stored as the integer of its enum, so the comparison needs no enum type.
    Out.Fields.push_back({f->Name(), static_cast<int32_t>(f->AdvancedFieldType()), f->FieldSize()});
  }
  const TZDBIndexDefs& indexes = c->IndexDefs();
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    const TZDBIndexDef* x = indexes.GetIndexDef(i);
    // A temporary index is one session's sorting aid, not the table's definition.
    if (x == nullptr || x->Temporary()) continue;
    TIndex index{x->Name(), x->Unique(), x->Primary(), {}};
    for (int32_t k = 0; k < x->ColumnCount(); ++k) {
      const TZDBIndexColumn& col = x->GetIndexColumn(k);
      index.Columns.push_back({col.FieldName, col.Descending, col.CaseInsensitive});
    }
    Out.Indexes.push_back(std::move(index));
  }
  return true;
}

bool TZDBKeptPlan::SameDefinition(TZDBTable& Table, const TDefinition& Recorded) {
  TZDBLocalCursor* c = Table.Handle();
  if (c == nullptr) return false;
  c->SyncDefinitions();
  const TZDBFieldDefs& fields = c->FieldDefs();
  // Fields are compared position by position, so a reorder with the same names also counts as a
  // change.
  if (fields.Count() != static_cast<int32_t>(Recorded.Fields.size())) return false;
  for (int32_t i = 0; i < fields.Count(); ++i) {
    const TZDBFieldDef* f = fields.GetFieldDef(i);
    const TField& r = Recorded.Fields[static_cast<size_t>(i)];
    if (f->Name() != r.Name || static_cast<int32_t>(f->AdvancedFieldType()) != r.Type ||
        f->FieldSize() != r.Size)
      return false;
  }
  const TZDBIndexDefs& indexes = c->IndexDefs();
  size_t n = 0;
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    const TZDBIndexDef* x = indexes.GetIndexDef(i);
    if (x == nullptr || x->Temporary()) continue;
    // Recorded [PK, ByName] against [PK, temp, ByName, ByCity]: ByCity arrives with n = 2, so
    // false.
    if (n >= Recorded.Indexes.size()) return false;
    const TIndex& r = Recorded.Indexes[n++];
    if (x->Name() != r.Name || x->Unique() != r.Unique || x->Primary() != r.Primary ||
        x->ColumnCount() != static_cast<int32_t>(r.Columns.size()))
      return false;
    for (int32_t k = 0; k < x->ColumnCount(); ++k) {
      const TZDBIndexColumn& col = x->GetIndexColumn(k);
      const TIndexColumn& rc = r.Columns[static_cast<size_t>(k)];
      if (col.FieldName != rc.FieldName || col.Descending != rc.Descending ||
          col.CaseInsensitive != rc.CaseInsensitive)
        return false;
    }
  }
  // Fewer lasting indexes than recorded fail here, for example only PK against a recorded [PK,
  // ByName].
  return n == Recorded.Indexes.size();
}

}  // namespace veltra
