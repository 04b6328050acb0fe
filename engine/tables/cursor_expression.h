// TZDBCursorExpression: what a cursor asks of a per-record predicate (a dataset filter, an SQL
// filter, a Locate search): evaluate it on a record buffer, offer the index conditions its
// top-level conjunction proves, and take such a condition out of (and give it back to) its
// own evaluation while an index scan guarantees it. The expression engine implements it; the
// cursor owns or borrows expressions as its fields say. Called under the database lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace veltra {

class TZDBBaseCursor;
class TZDBIndexDefs;
class TZDBScanSearchCondition;

// Identifies one node of an expression (a comparison of its top-level conjunction).
using TZDBExprNodeHandle = const void*;

// A predicate compiled for one pass over a table: it answers as the expression's Evaluate
// would, on record buffers of that table, while nothing it was compiled from changes (the
// nodes taken out of the expression, its parameters' values).
class TZDBRecordPredicate {
 public:
  // A test that is one comparison of a field's bytes with a constant: the record passes when
  // its null flag (RecordBuffer[NullByte] & NullMask) is clear and Compare(RecordBuffer +
  // Offset, Constant) holds. A pass over many records makes it without a call per record.
  struct TSingleComparison {
    int32_t NullByte = 0;
    uint8_t NullMask = 0;
    int32_t Offset = 0;
    bool (*Compare)(const uint8_t* At, int64_t Constant) = nullptr;
    int64_t Constant = 0;
    bool Passes(const uint8_t* RecordBuffer) const {
      return (RecordBuffer[NullByte] & NullMask) == 0 && Compare(RecordBuffer + Offset, Constant);
    }
  };

  virtual ~TZDBRecordPredicate() = default;
  virtual bool Passes(const uint8_t* RecordBuffer) const = 0;
  // True, with the comparison, when the test is exactly one such comparison.
  virtual bool IsSingleComparison(TSingleComparison& Comparison) const {
    (void)Comparison;
    return false;
  }
  // False when every record passes (nothing of it needs reading).
  virtual bool ReadsRecord() const { return true; }
  // The same test on records as the table stores them (each field at its DiskOffset, the null
  // flags first, as in a record buffer), or null when the kind cannot make one.
  virtual std::unique_ptr<TZDBRecordPredicate> ForStoredRecords() const { return nullptr; }
  // Forgets what every record of an index range meets: the range holds exactly the records
  // whose table field FieldNo lies between its values in the key record buffers Low (never
  // null: no record of the range has NULL there) and High (null: no upper end), each end
  // inclusive as said.
  virtual void DropImpliedByRange(int32_t FieldNo, const uint8_t* Low, bool LowInclusive,
                                  const uint8_t* High, bool HighInclusive) {
    (void)FieldNo, (void)Low, (void)LowInclusive, (void)High, (void)HighInclusive;
  }
};

class TZDBCursorExpression {
 public:
  virtual ~TZDBCursorExpression() = default;

  // True when the record (a record buffer of the cursor's table) passes. A node that is
  // extracted counts as true.
  virtual bool Evaluate(TZDBBaseCursor* Cursor, const uint8_t* RecordBuffer) = 0;

  // Appends the index conditions the expression can prove on the given indexes: each with
  // IndexID, key buffer (AllocateKeyRecordBuffer of the cursor), KeyFieldCount and operator,
  // CreatedFromExpression set and this expression and its node in the parent lists.
  virtual void CreateIndexScanConditions(
      const TZDBIndexDefs& IndexDefs, TZDBBaseCursor* Cursor,
      std::vector<std::unique_ptr<TZDBScanSearchCondition>>& Conditions) {
    (void)IndexDefs, (void)Cursor, (void)Conditions;
  }

  // Extends an equality index condition on a multi-column index by the next index column
  // when the expression holds a matching condition on it; true when it did.
  virtual bool ExtendMultiFieldIndexCondition(const TZDBIndexDefs& IndexDefs,
                                              TZDBBaseCursor* Cursor,
                                              TZDBScanSearchCondition& Condition) {
    (void)IndexDefs, (void)Cursor, (void)Condition;
    return false;
  }

  // Binds the expression's field references to the cursor it filters and, for correlated
  // references, to the parent query's cursor (may be null).
  virtual void Bind(TZDBBaseCursor* Cursor, TZDBBaseCursor* ParentCursor) {
    (void)Cursor, (void)ParentCursor;
  }

  // False when evaluating reads nothing of the record: every operand of its top-level
  // conjunction is taken out, so every record passes.
  virtual bool ReadsRecord() const { return true; }

  // The expression as it stands compiled for a pass over the cursor's records, or null when
  // it has parts only Evaluate answers.
  virtual std::unique_ptr<TZDBRecordPredicate> CompilePredicate(TZDBBaseCursor* Cursor) {
    (void)Cursor;
    return nullptr;
  }

  // Takes a node out of the evaluation (it then counts as true) and gives it back.
  virtual void ExtractNode(TZDBExprNodeHandle Node) { (void)Node; }
  virtual void ReturnNode(TZDBExprNodeHandle Node) { (void)Node; }
};

}  // namespace veltra
