// TZDBKeptPlan: what lets a statement's operator tree run again when only the values of its
// parameters changed (a prepared query reopened for each key), instead of planning the parsed
// statement afresh. The plan stays as built; each run gives the constants made from
// parameters their current values (the filters a table read hands its cursor are made again
// from them, so the cursor's search seeks the new keys) and reads every table again.
//
// Only plans whose rows stream from stored tables (a read, filter and projection of one
// table) are kept, and none that holds state of its own between runs (subqueries, ROWNUM).
// What the plan learnt from its tables (their columns, the indexes it may walk) is recorded
// when it is kept; a run first compares it with the tables as they are open now, and any
// difference (a column added, dropped, renamed or retyped, an index created or dropped, the
// table dropped and created again otherwise) means the plan must be built again. A parameter
// whose type or nullness changed, or a new text, makes the processor parse again, which frees
// the plan with the statement. Not owned: the tree's nodes (the statement owns the tree).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veltra {

class TZDBAO;
class TZDBAOTable;
class TZDBExprNodeConst;
class TZDBExprNodeLastAutoInc;
class TZDBTable;

class TZDBKeptPlan {
 public:
  // Keeps Root for runs again when it can be kept; its tables must still be open for the
  // statement (between AcquireTables and ReleaseTables). False (nothing kept) otherwise.
  bool Keep(TZDBAO* Root);
  void Forget();
  bool Kept() const { return LRoot != nullptr; }
  // Gives the plan's parameter constants their current values and readies its reads.
  void Ready();
  // With the plan's tables open again: whether each still has the columns and indexes the
  // plan was built for.
  bool SameDefinitions() const;

 private:
  struct TField {
    std::string Name;
    int32_t Type = 0;
    int32_t Size = 0;
    bool operator==(const TField&) const = default;
  };
  struct TIndexColumn {
    std::string FieldName;
    bool Descending = false;
    bool CaseInsensitive = false;
    bool operator==(const TIndexColumn&) const = default;
  };
  struct TIndex {
    std::string Name;
    bool Unique = false;
    bool Primary = false;
    std::vector<TIndexColumn> Columns;
    bool operator==(const TIndex&) const = default;
  };
  struct TDefinition {
    std::vector<TField> Fields;
    std::vector<TIndex> Indexes;
  };
  // The definitions of an open table as its cursor has them now; false when it has none.
  static bool ReadDefinition(TZDBTable& Table, TDefinition& Out);
  static bool SameDefinition(TZDBTable& Table, const TDefinition& Recorded);

  TZDBAO* LRoot = nullptr;
  std::vector<TZDBAOTable*> FTables;
  std::vector<TDefinition> FDefinitions;  // one per table
  std::vector<TZDBExprNodeConst*> FParamConsts;
  std::vector<TZDBExprNodeLastAutoInc*> FLastAutoIncs;
};

}  // namespace veltra
