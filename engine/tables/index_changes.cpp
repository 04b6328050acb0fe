#include "engine/tables/index_changes.h"

#include <cstring>
#include <vector>

#include "engine/core/scope_guard.h"
#include "engine/tables/record_index.h"

namespace veltra {

namespace {

// Runs `Step` on every index; when one fails, `Undo` runs on those already done (its own
// failures are swallowed: the first error is the one reported) and the error passes on. The
// steps are taken as they are (no function object per call: an insert runs this per record).
template <typename TStep, typename TUndo>
void ForEachIndex(TZDBBaseIndexManager& Indexes, const TStep& Step, const TUndo& Undo,
                  bool CountsAsChange) {
  // The indexes done are the first `done` definitions (the list does not change meanwhile).
  int32_t done = 0;
  try {
    for (; done < Indexes.IndexDefs().Count(); ++done) {
      TZDBIndexDef* def = Indexes.IndexDefs().GetIndexDef(done);
      TZDBIndex* index = Indexes.OpenIndex(def->ObjectID());
      Step(index);
      if (CountsAsChange) def->SetTableState(def->TableState() + 1);
      def->SetRootPageNo(index->IndexDef().RootPageNo());
    }
  } catch (...) {
    for (int32_t i = done - 1; i >= 0; --i) {
      // Undoing the others goes on; the error in flight is the one reported.
      BestEffort([&] {
        TZDBIndexDef* def = Indexes.IndexDefs().GetIndexDef(i);
        TZDBIndex* index = Indexes.OpenIndex(def->ObjectID());
        Undo(index);
        def->SetRootPageNo(index->IndexDef().RootPageNo());
      });
    }
    throw;
  }
}

// Exchanges the cursor's current and edit records, so that an index step on one works on the
// other; swapped back when the scope ends.
class TSwapBuffers {
 public:
  explicit TSwapBuffers(TZDBBaseCursor* Cursor) : LCursor(Cursor) { Swap(); }
  ~TSwapBuffers() { Swap(); }
  TSwapBuffers(const TSwapBuffers&) = delete;
  TSwapBuffers& operator=(const TSwapBuffers&) = delete;

 private:
  void Swap() { std::swap(LCursor->FCurrentRecordBuffer, LCursor->FEditRecordBuffer); }
  TZDBBaseCursor* LCursor;
};

}  // namespace

void InsertIntoIndexes(TZDBBaseIndexManager& Indexes, TZDBBaseCursor* Cursor) {
  ForEachIndex(
      Indexes, [&](TZDBIndex* i) { i->InsertRecord(Cursor); },
      [&](TZDBIndex* i) { i->DeleteRecord(Cursor); }, true);
}

void DeleteFromIndexes(TZDBBaseIndexManager& Indexes, TZDBBaseCursor* Cursor) {
  ForEachIndex(
      Indexes, [&](TZDBIndex* i) { i->DeleteRecord(Cursor); },
      [&](TZDBIndex* i) { i->InsertRecord(Cursor); }, true);
}

void UpdateIndexesBefore(TZDBBaseIndexManager& Indexes, TZDBBaseCursor* Cursor) {
  ForEachIndex(
      Indexes, [&](TZDBIndex* i) { i->UpdateRecord(Cursor, true); },
      [&](TZDBIndex* i) {
        TSwapBuffers swap(Cursor);
        i->UpdateRecord(Cursor, false);
      },
      false);
}

void UpdateIndexesAfter(TZDBBaseIndexManager& Indexes, TZDBBaseCursor* Cursor) {
  ForEachIndex(
      Indexes, [&](TZDBIndex* i) { i->UpdateRecord(Cursor, false); },
      [&](TZDBIndex* i) {
        TSwapBuffers swap(Cursor);
        i->UpdateRecord(Cursor, true);
      },
      true);
}

void UndoUpdateIndexesBefore(TZDBBaseIndexManager& Indexes, TZDBBaseCursor* Cursor) {
  TSwapBuffers swap(Cursor);
  ForEachIndex(
      Indexes, [&](TZDBIndex* i) { i->UpdateRecord(Cursor, false); }, [&](TZDBIndex*) {}, false);
}

bool UpdateChangesIndexKeys(TZDBBaseIndexManager& Indexes, TZDBBaseCursor* Cursor) {
  const uint8_t* old_record = Cursor->EditRecordBuffer();
  const uint8_t* new_record = Cursor->CurrentRecordBuffer();
  const TZDBIndexDefs& defs = Indexes.IndexDefs();
  const int32_t count = defs.Count();
  for (int32_t i = 0; i < count; ++i) {
    TZDBIndex* index = Indexes.OpenIndex(defs.GetDef(i)->ObjectID());
    // Key fields that keep their null flags and bytes make the same key; only a difference
    // needs the index's own comparison.
    TZDBBTreeRecordIndex* btree = index->AsBTree();
    if (btree != nullptr && btree->KeyRef().SameKeyBytes(old_record, new_record)) continue;
    if (index->CompareRecordBuffersByIndex(old_record, new_record,
                                           index->IndexDef().ColumnCount()) != 0)
      return true;
  }
  return false;
}

void NoteIndexesUpdated(TZDBBaseIndexManager& Indexes) {
  const TZDBIndexDefs& defs = Indexes.IndexDefs();
  const int32_t count = defs.Count();
  for (int32_t i = 0; i < count; ++i) {
    auto* def = static_cast<TZDBIndexDef*>(defs.GetDef(i));
    def->SetTableState(def->TableState() + 1);
  }
}

}  // namespace veltra
