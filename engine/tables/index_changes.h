// Record changes applied to every index of a table (stored and temporary) one index at a
// time, so that a failure part-way is undone on the indexes already changed and the table's
// indexes never disagree with its records. Used by the in-memory and temporary tables; every
// call is made under the database lock.
#pragma once

#include "engine/tables/base_cursor.h"
#include "engine/tables/index_manager.h"

namespace veltra {

// Enters the cursor's current record (CurrentRecordBuffer, CurrentRecordID) in every index.
void InsertIntoIndexes(TZDBBaseIndexManager& Indexes, TZDBBaseCursor* Cursor);
// Removes the cursor's current record from every index.
void DeleteFromIndexes(TZDBBaseIndexManager& Indexes, TZDBBaseCursor* Cursor);
// Before the new record is stored: removes the old keys (EditRecordBuffer) that change.
void UpdateIndexesBefore(TZDBBaseIndexManager& Indexes, TZDBBaseCursor* Cursor);
// After it is stored: enters the new keys (CurrentRecordBuffer) that changed.
void UpdateIndexesAfter(TZDBBaseIndexManager& Indexes, TZDBBaseCursor* Cursor);
// Undo of UpdateIndexesBefore: enters the old keys again.
void UndoUpdateIndexesBefore(TZDBBaseIndexManager& Indexes, TZDBBaseCursor* Cursor);
// Whether an update changes the key of any index (old record in EditRecordBuffer, new in
// CurrentRecordBuffer). When it changes none, UpdateIndexesBefore and UpdateIndexesAfter would
// leave every entry as it is; NoteIndexesUpdated then counts the change on every index as
// UpdateIndexesAfter does, without their steps.
bool UpdateChangesIndexKeys(TZDBBaseIndexManager& Indexes, TZDBBaseCursor* Cursor);
void NoteIndexesUpdated(TZDBBaseIndexManager& Indexes);

}  // namespace veltra
