// The dataset's BLOB streams and the adding of a given record buffer.
#include <cstring>

#include "engine/components/blob_stream.h"
#include "engine/components/data_set.h"
#include "engine/core/scope_guard.h"
#include "engine/core/zdb_exception.h"
#include "engine/local/local_cursor.h"
#include "platform/data/field.h"

namespace veltra {

std::unique_ptr<TZDBBLOBStream> TZDBDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  if (Mode != bmRead && FReadOnly) throw EZDBException(10107, "Dataset is in read only mode");
  auto stream = std::make_unique<TZDBBLOBStream>(Field, Mode);
  // The cursor could not read the record (another session held the table): once, the dataset
  // reads its records again and the stream is asked for anew.
  if (!stream->HasCursorStream() && !FIsRefreshing && State() == dsBrowse && !IsEmpty()) {
    FIsRefreshing = true;
    TScopeGuard done([&] { FIsRefreshing = false; });
    stream.reset();
    Refresh();
    stream = std::make_unique<TZDBBLOBStream>(Field, Mode);
  }
  return stream;
}

TZDBLocalBLOBStream* TZDBDataSet::GetCursorBlobStream(TField* Field, TBlobStreamMode Mode) {
  TZDBLocalCursor* c = CheckHandle(10108);
  const bool inserting = State() == dsInsert;
  const bool editing = State() == dsEdit;
  if (Mode != bmRead && !inserting && !editing)
    throw EZDBException(10111, "Dataset not in edit or insert mode");
  const TZDBBLOBOpenMode open = Mode == bmWrite       ? bomWrite
                                : Mode == bmReadWrite ? bomReadWrite
                                                      : bomRead;
  const int32_t no = Field->FieldNo() - 1;
  TRecordBuffer active = GetActiveRecordBuffer();
  // No record (an empty dataset): no value to read, and writing needs edit or insert state.
  if (active == nullptr) return nullptr;
  const size_t size = static_cast<size_t>(c->FRecordBufferSize);
  if (inserting || editing) {
    // The record being edited is the cursor's: the stream's value goes back into it on close.
    CopyToCursor(active);
    TZDBLocalBLOBStream* s = c->InternalCreateBlobStream(inserting, editing, no, open, false);
    std::memcpy(active, c->CurrentRecordBuffer(), size);
    return s;
  }
  // Browsing: the stream reads the active record's value into a copy of its own; the cursor's
  // position and record come back afterwards.
  const TZDBCursorPosition saved = c->SavePosition();
  ZDBMemPtr current = c->AllocateRecordBuffer();
  std::memcpy(Bytes(current), c->CurrentRecordBuffer(), size);
  TScopeGuard restore([&] {
    c->RestorePosition(saved);
    std::memcpy(c->CurrentRecordBuffer(), Bytes(current), size);
  });
  std::memcpy(c->CurrentRecordBuffer(), active, size);
  c->CurrentRecordID = c->GetBookmark(active);
  c->FirstPosition = c->LastPosition = false;
  TZDBLocalBLOBStream* s = c->InternalCreateBlobStream(false, false, no, open, true);
  if (s != nullptr) c->ReleaseBLOBCache(no);
  return s;
}

void TZDBDataSet::CloseBlob(TField* Field) {
  // Closing the dataset closed every stream already.
  if (LHandle == nullptr) return;
  TZDBLocalCursor* c = LHandle;
  const int32_t no = Field->FieldNo() - 1;
  TRecordBuffer active = GetActiveRecordBuffer();
  if (active == nullptr || (State() != dsEdit && State() != dsInsert)) {
    c->InternalCloseBLOB(no);
    return;
  }
  CopyToCursor(active);
  c->InternalCloseBLOB(no);
  std::memcpy(active, c->CurrentRecordBuffer(), static_cast<size_t>(c->FRecordBufferSize));
}

void TZDBDataSet::BlobChanged(TField* Field) {
  if (State() == dsEdit || State() == dsInsert) DataEvent(deFieldChange, Field);
}

void TZDBDataSet::InternalAddRecord(TRecordBuffer buffer, bool append) {
  (void)append;  // the record's place is the table's order, not the dataset's position
  if (LHandle == nullptr) throw EZDBException(10075, "Dataset is not opened");
  if (State() != dsInsert) throw EZDBException(10076, "Dataset is not in insert or edit mode");
  if (FReadOnly) throw EZDBException(10077, "Dataset is in read only mode");
  CopyToCursor(buffer);
  LHandle->InternalPost(true);
  CheckCursorError();
}

int64_t TZDBDataSet::LastAutoincValue(int32_t FieldIndex) {
  TZDBLocalCursor* c = CheckHandle(10290);
  if (FieldIndex < 0 || FieldIndex >= c->FieldDefs().Count())
    throw EZDBException(10289, "Field index %d out of range", {FieldIndex});
  return c->LastAutoincValue(FieldIndex);
}

}  // namespace veltra
