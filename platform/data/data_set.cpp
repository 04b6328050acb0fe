/*
 * Carries out the dataset protocol on top of the abstract Internal* cursor operations and record
 * buffers: opening and closing, a sliding window of FBufferCount record buffers plus one scratch
 * buffer at index FBufferCount, navigation, bookmarks, editing with post, cancel and delete, and
 * field access with calculated and lookup values in an area at GetCalcFieldsOffset of each buffer.
 * Navigation reads a record into the scratch buffer and then swaps or rotates it into the window,
 * keeping FRecordCount, FActiveRecord, FCurrentRecord (the buffer the underlying cursor is on, -1
 * for none) and FWindowShift, the distance the window slid for links. SetState notifies links
 * through deUpdateState, while SetTempState and RestoreState switch state silently for calculation
 * and filtering and must always be paired. SendDataEvent marks modifications, recalculates and
 * tells each data source.
 */
#include "platform/data/data_set.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>

#include "platform/data/data_link.h"
#include "platform/data/data_source.h"
#include "platform/data/db_error.h"

namespace veltra {

TDataSet::TDataSet(TComponent* owner) : TComponent(owner) {}

TDataSet::~TDataSet() {
  MarkDestroying();
  // Descendants close in their own destructor: the protocol is gone by now.
  assert(FBuffers.empty() && "a dataset descendant must call Close() in its destructor");
  // The sources are detached from a copy, so the loop stays valid if a source leaves the list
  // while being detached.
  std::vector<TDataSource*> sources = FDataSources;
  for (TDataSource* source : sources) source->SetDataSet(nullptr);
}

// --- Opening and closing ------------------------------------------------------------------------

void TDataSet::SetActive(bool value) {
  // While properties are read from a form resource, Active is only remembered; Loaded opens the
  // dataset once every property is set.
  if (IsLoading()) {
    FStreamedActive = value;
    return;
  }
  if (value == Active()) return;
  if (value) {
    DoEvent(BeforeOpen);
    OpenCursor();
    SetState(dsBrowse);
    DoEvent(AfterOpen);
    // AfterScroll fires only when there is a record to stand on.
    if (!IsEmpty()) DoEvent(AfterScroll);
  } else {
    if (!IsDestroying()) DoEvent(BeforeClose);
    // A pending edit or insert is dropped, not posted.
    SetState(dsInactive);
    CloseCursor();
    if (!IsDestroying()) DoEvent(AfterClose);
  }
}

void TDataSet::OpenCursor() {
  // FState is set directly, without SetState, so links are not told of a state that may never
  // finish.
  FState = dsOpening;
  try {
    InternalOpen();
    // The window holds as many records as the largest BufferCount among linked controls, at least
    // 1; AllocateBuffers adds the scratch buffer.
    int count = 1;
    for (TDataSource* source : FDataSources) {
      for (TDataLink* link : source->FDataLinks) count = std::max(count, link->BufferCount());
    }
    AllocateBuffers(count);
    ClearBuffers();
    InternalFirst();
    GetNextRecord();
    GetNextRecords();
    FBof = true;
    // EOF holds at open only when no record was read.
    FEof = FRecordCount == 0;
  } catch (...) {
    FState = dsInactive;
    FreeBuffers();
    if (IsCursorOpen()) {
      try {
        InternalClose();
      } catch (...) {  // the open's error is the one reported
      }
    }
    // Fields made for this open go with it, even when the open failed half-way.
    if (FDefaultFields) {
      FFields.ClearDefaultFields();
      FDefaultFields = false;
    }
    FDefaultFieldsKept = false;
    FCalcFieldsSize = 0;
    FFieldDefs.SetUpdated(false);
    throw;
  }
}

void TDataSet::CloseCursor() {
  FreeBuffers();
  // A cursor that never opened is not closed again.
  if (IsCursorOpen()) InternalClose();
  FBof = FEof = false;
  // The structure may change while closed: the next open describes the fields again (unless
  // they were kept for a reopening on the same layout).
  if (!FDefaultFieldsKept) FFieldDefs.SetUpdated(false);
}

void TDataSet::Loaded() {
  TComponent::Loaded();
  if (FStreamedActive) {
    FStreamedActive = false;
    SetActive(true);
  }
}

void TDataSet::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation != opRemove) return;
  for (int i = 0; i < FFields.Count(); ++i) {
    TField* field = FFields[i];
    // A lookup dataset that is going away is forgotten by every field that used it, so no field
    // keeps a dangling pointer.
    if (field->LookupDataSet() == component) field->LLookupDataSet = nullptr;
  }
}

uint32_t TDataSet::NextFieldLayoutStamp() {
  static std::atomic<uint32_t> counter{0};
  uint32_t stamp = counter.fetch_add(1, std::memory_order_relaxed) + 1;
  // 0 stands for "never asked" in the fields' memory of the layout.
  if (stamp == 0) stamp = counter.fetch_add(1, std::memory_order_relaxed) + 1;
  return stamp;
}

void TDataSet::SetKeepDefaultFields(bool value) {
  FKeepDefaultFields = value;
  // Turning keeping off while fields are held drops them and marks the definitions stale, so the
  // next open builds the fields again.
  if (value || !FDefaultFieldsKept) return;
  FDefaultFieldsKept = false;
  FFields.ClearDefaultFields();
  FDefaultFields = false;
  FFieldDefs.SetUpdated(false);
}

void TDataSet::OpenFields() {
  if (FDefaultFieldsKept) {
    // Fields kept through the close serve while keeping is still asked for; otherwise they
    // are made again.
    if (FKeepDefaultFields) {
      FDefaultFieldsKept = false;
      BindFields(true);
      return;
    }
    SetKeepDefaultFields(false);
  }
  FFieldDefs.Update();
  // Default fields are made only when the dataset has no persistent fields.
  FDefaultFields = FFields.Count() == 0;
  if (FDefaultFields) CreateFields();
  BindFields(true);
}

void TDataSet::CloseFields() {
  BindFields(false);
  // Default fields survive the close only while keeping is asked for; OpenFields then binds them
  // again without describing the fields afresh.
  if (FDefaultFields && FKeepDefaultFields) {
    FDefaultFieldsKept = true;
    return;
  }
  if (FDefaultFields) {
    FFields.ClearDefaultFields();
    FDefaultFields = false;
  }
}

void TDataSet::CreateFields() {
  for (int i = 0; i < FFieldDefs.Count(); ++i) FFieldDefs[i]->CreateField(this);
}

void TDataSet::BindFields(bool binding) {
  FieldLayoutChanged();
  FCalcFieldsSize = 0;
  if (!binding) return;
  // Calculated and lookup fields are laid out one after another in the calculation area. Two such
  // fields of DataSize 4 and 8 get offsets 0 and 5, and FCalcFieldsSize becomes 14.
  int32_t offset = 0;
  for (int i = 0; i < FFields.Count(); ++i) {
    TField* field = FFields[i];
    if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) {
      // A persistent field takes its number again at every open: the dataset may have been
      // reopened on data whose fields lie in another order.
      TFieldDef* def = FFieldDefs.FindDef(field->FieldName());
      if (def != nullptr)
        field->SetFieldNo(def->FieldNo);
      else if (field->FieldNo() == 0)
        DatabaseErrorFmt(data_texts::kFieldNotFound, {field->FieldName()}, this);
      continue;
    }
    // The calculation area holds only fixed-size values, so a blob cannot be calculated.
    if (field->IsBlob())
      DatabaseErrorFmt(data_texts::kFieldTypeUnsupported, {field->FieldName()}, this);
    if (field->FieldKind() == fkLookup &&
        (field->LookupDataSet() == nullptr || field->KeyFields().empty() ||
         field->LookupKeyFields().empty() || field->LookupResultField().empty())) {
      DatabaseErrorFmt(data_texts::kLookupInfo, {field->DisplayName()}, this);
    }
    // A null flag byte, then the native value.
    field->SetOffset(offset);
    offset += 1 + field->DataSize();
  }
  FCalcFieldsSize = offset;
}

void TDataSet::InitFieldDefs() {
  FFieldDefs.Clear();
  InternalInitFieldDefs();
  FFieldDefs.SetUpdated(true);
}

// --- The window of record buffers -------------------------------------------------------------

void TDataSet::AllocateBuffers(int count) {
  FreeBuffers();
  FBuffers.reserve(static_cast<size_t>(count) + 1);
  // count + 1 buffers: indices 0 to count-1 are the window, index count is the scratch.
  for (int i = 0; i <= count; ++i) FBuffers.push_back(AllocRecordBuffer());
  FBufferCount = count;
}

void TDataSet::FreeBuffers() {
  for (TRecordBuffer& buffer : FBuffers) FreeRecordBuffer(buffer);
  FBuffers.clear();
  FBufferCount = 0;
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
}

void TDataSet::ClearBuffers() {
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  FBof = FEof = false;
}

void TDataSet::SetCurrentRecord(int index) {
  if (FCurrentRecord == index) return;
  TRecordBuffer buffer = FBuffers[static_cast<size_t>(index)];
  // Buffers flagged BOF or EOF hold no real record, so the cursor goes to that end instead of to a
  // record.
  switch (GetBookmarkFlag(buffer)) {
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
    default:
      InternalSetToRecord(buffer);
      break;
  }
  FCurrentRecord = index;
}

void TDataSet::UpdateCursorPos() {
  if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

// Reads the record after the last one of the window into the window; when the window is full
// its first record drops out (the window slides by one).
bool TDataSet::GetNextRecord() {
  // The cursor first goes to the window's last record so that gmNext reads the one after it.
  // Reading into the scratch buffer leaves the window untouched when there is no next record.
  if (FRecordCount > 0) SetCurrentRecord(FRecordCount - 1);
  TRecordBuffer& scratch = FBuffers[static_cast<size_t>(FBufferCount)];
  if (GetRecord(scratch, gmNext, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  if (FRecordCount < FBufferCount) {
    std::swap(FBuffers[static_cast<size_t>(FRecordCount)], scratch);
    ++FRecordCount;
  } else {
    // The window moves up by one: its first buffer becomes the scratch (a rotation by one,
    // written out; a window is often a single record).
    TRecordBuffer first = FBuffers.front();
    std::move(FBuffers.begin() + 1, FBuffers.end(), FBuffers.begin());
    FBuffers.back() = first;
    // The active record moved up with the window (MoveBy steps it down again).
    --FActiveRecord;
    ++FWindowShift;
  }
  FCurrentRecord = FRecordCount - 1;
  return true;
}

// Reads the record before the first one of the window into its first place; when the window is
// full its last record drops out.
bool TDataSet::GetPriorRecord() {
  if (FRecordCount > 0) SetCurrentRecord(0);
  TRecordBuffer& scratch = FBuffers[static_cast<size_t>(FBufferCount)];
  if (GetRecord(scratch, gmPrior, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  // With 2 of 3 buffers filled, [A,B,-,S] becomes [A,B,S,-] and then [S,A,B,-]. A full [A,B,C,S]
  // becomes [S,A,B,C], with C as the new scratch. The active record index rises with its record,
  // except for the first record read into an empty window.
  const bool was_empty = FRecordCount == 0;
  if (FRecordCount < FBufferCount) {
    std::swap(FBuffers[static_cast<size_t>(FRecordCount)], scratch);
    std::rotate(FBuffers.begin(), FBuffers.begin() + FRecordCount,
                FBuffers.begin() + FRecordCount + 1);
    ++FRecordCount;
  } else {
    std::rotate(FBuffers.begin(), FBuffers.begin() + FBufferCount, FBuffers.end());
    --FWindowShift;
  }
  if (!was_empty) ++FActiveRecord;
  FCurrentRecord = 0;
  return true;
}

void TDataSet::GetNextRecords() {
  while (FRecordCount < FBufferCount && GetNextRecord()) {
  }
}

void TDataSet::GetPriorRecords() {
  while (FRecordCount < FBufferCount && GetPriorRecord()) {
  }
}

void TDataSet::SetBufferCount(int count) {
  count = std::max(count, 1);
  // Before the buffers are allocated, nothing is resized; the open allocates them from the links'
  // counts.
  if (count == FBufferCount || FBuffers.empty()) return;
  if (count > FBufferCount) {
    // New buffers go before the scratch buffer.
    for (int i = FBufferCount; i < count; ++i) {
      FBuffers.insert(FBuffers.begin() + i, AllocRecordBuffer());
    }
    FBufferCount = count;
    // The grown window fills forward first, then backward when the data ran out.
    if (FState == dsBrowse && FRecordCount > 0) {
      GetNextRecords();
      GetPriorRecords();
    }
  } else {
    // Keep the active record: drop records before it first, then after it.
    int drop_front = std::max(0, FActiveRecord - count + 1);
    if (drop_front > 0) {
      std::rotate(FBuffers.begin(), FBuffers.begin() + drop_front, FBuffers.begin() + FBufferCount);
      FActiveRecord -= drop_front;
      FRecordCount -= drop_front;
      FWindowShift += drop_front;
    }
    FRecordCount = std::min(FRecordCount, count);
    for (int i = FBufferCount - 1; i >= count; --i) {
      FreeRecordBuffer(FBuffers[static_cast<size_t>(i)]);
      FBuffers.erase(FBuffers.begin() + i);
    }
    FBufferCount = count;
    // The cursor may have stood on a buffer that was dropped.
    CursorPosChanged();
  }
  if (Active()) DataEvent(deDataSetChange, intptr_t{0});
}

void TDataSet::UpdateBufferCount() {
  if (FBuffers.empty()) return;
  int count = 1;
  for (TDataSource* source : FDataSources) {
    for (TDataLink* link : source->FDataLinks) count = std::max(count, link->BufferCount());
  }
  SetBufferCount(count);
}

void TDataSet::SetActiveRecordIndex(int index) {
  // Indices outside the filled window are ignored; index 0 is accepted even on an empty window.
  if (index >= 0 && index < std::max(FRecordCount, 1)) FActiveRecord = index;
}

// --- Navigation ---------------------------------------------------------------------------------

void TDataSet::First() {
  CheckBrowseMode();
  DoEvent(BeforeScroll);
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecord();
    GetNextRecords();
  } catch (...) {
    FBof = true;
    FEof = FRecordCount == 0;
    DataEvent(deDataSetChange, intptr_t{0});
    throw;
  }
  FBof = true;
  FEof = FRecordCount == 0;
  DataEvent(deDataSetChange, intptr_t{0});
  DoEvent(AfterScroll);
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoEvent(BeforeScroll);
  ClearBuffers();
  try {
    InternalLast();
    GetPriorRecord();
    GetPriorRecords();
  } catch (...) {
    FEof = true;
    FBof = FRecordCount == 0;
    DataEvent(deDataSetChange, intptr_t{0});
    throw;
  }
  FEof = true;
  FBof = FRecordCount == 0;
  DataEvent(deDataSetChange, intptr_t{0});
  DoEvent(AfterScroll);
}

int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int moved = 0;
  DoEvent(BeforeScroll);
  // A move toward an end already reached does nothing and fires no AfterScroll.
  if ((distance > 0 && !FEof) || (distance < 0 && !FBof)) {
    FBof = FEof = false;
    FWindowShift = 0;
    try {
      while (distance > 0) {
        // With 3 records, active record 1 and distance 3: one step inside the window, then two
        // GetNextRecord reads. Each read slides a full window, lowering the active index that the
        // step raises again, so it stays 2 with FWindowShift 2. The result is the signed number of
        // steps actually taken.
        if (FActiveRecord < FRecordCount - 1) {
          ++FActiveRecord;
        } else if (FRecordCount > 0 && GetNextRecord()) {
          ++FActiveRecord;
        } else {
          FEof = true;
          break;
        }
        --distance;
        ++moved;
      }
      while (distance < 0) {
        if (FActiveRecord > 0) {
          --FActiveRecord;
        } else if (FRecordCount > 0 && GetPriorRecord()) {
          --FActiveRecord;
        } else {
          FBof = true;
          break;
        }
        ++distance;
        --moved;
      }
    } catch (...) {
      DataEvent(deDataSetChange, intptr_t{0});
      throw;
    }
    DataEvent(deDataSetScroll, static_cast<intptr_t>(FWindowShift));
    DoEvent(AfterScroll);
  }
  return moved;
}

void TDataSet::Resync(TResyncMode mode) {
  CheckActive();
  TRecordBuffer& scratch = FBuffers[static_cast<size_t>(FBufferCount)];
  // An exact resync must find the current record again. Otherwise the nearest record, next or
  // prior, is shown; with none, the window is emptied.
  if ((mode & rmExact) != 0) {
    CursorPosChanged();
    if (GetRecord(scratch, gmCurrent, true) != grOK)
      DatabaseError(data_texts::kRecordNotFound, this);
  } else if (GetRecord(scratch, gmCurrent, false) != grOK &&
             GetRecord(scratch, gmNext, false) != grOK &&
             GetRecord(scratch, gmPrior, false) != grOK) {
    // Nothing left to show.
    ClearBuffers();
    FBof = FEof = true;
    DataEvent(deDataSetChange, intptr_t{0});
    return;
  }
  // Centring places (FBufferCount - 1) / 2 records before the shown one: 2 for a window of 5.
  ShowScratchRecord((mode & rmCenter) != 0 ? (FBufferCount - 1) / 2 : FActiveRecord);
}

void TDataSet::ShowScratchRecord(int Before) {
  // The record read into the scratch buffer becomes the window's only record at slot 0.
  std::swap(FBuffers[0], FBuffers[static_cast<size_t>(FBufferCount)]);
  FRecordCount = 1;
  FActiveRecord = 0;
  FCurrentRecord = 0;
  FBof = FEof = false;
  try {
    // A one-record window has nothing to fill around its record.
    if (FBufferCount > 1) {
      while (Before > 0 && GetPriorRecord()) --Before;
      GetNextRecords();
      GetPriorRecords();
    }
  } catch (...) {
    DataEvent(deDataSetChange, intptr_t{0});
    throw;
  }
  DataEvent(deDataSetChange, intptr_t{0});
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  DoEvent(BeforeRefresh);
  // The cursor is put on the active record so that InternalRefresh and the resync keep it there.
  UpdateCursorPos();
  InternalRefresh();
  Resync(0);
  DoEvent(AfterRefresh);
}

bool TDataSet::FindFirst() {
  // FFound keeps the outcome of the last of the four searches.
  FFound = FindRecord(true, true);
  return FFound;
}
bool TDataSet::FindLast() {
  FFound = FindRecord(true, false);
  return FFound;
}
bool TDataSet::FindNext() {
  FFound = FindRecord(false, true);
  return FFound;
}
bool TDataSet::FindPrior() {
  FFound = FindRecord(false, false);
  return FFound;
}

// --- Bookmarks ----------------------------------------------------------------------------------

bool TDataSet::BookmarkAvailable() {
  // Only a buffer flagged bfCurrent holds a stored record; an inserted record or an end marker has
  // no bookmark, and GetBookmark then answers an empty one.
  return (FState == dsBrowse || FState == dsEdit || FState == dsInsert) && !IsEmpty() &&
         GetBookmarkFlag(ActiveBuffer()) == bfCurrent;
}

TBookmark TDataSet::GetBookmark() {
  TBookmark bookmark;
  if (BookmarkAvailable()) GetBookmarkData(ActiveBuffer(), bookmark);
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  DoEvent(BeforeScroll);
  InternalGotoBookmark(bookmark);
  Resync(rmExact | rmCenter);
  DoEvent(AfterScroll);
}

void TDataSet::ShowReadRecord(const std::function<bool(TRecordBuffer)>& Fill) {
  CheckBrowseMode();
  DoEvent(BeforeScroll);
  // The window no longer knows which buffer the cursor is on once Fill has read a record.
  CursorPosChanged();
  TRecordBuffer& scratch = FBuffers[static_cast<size_t>(FBufferCount)];
  // Fill writes the record into the scratch buffer; when it fails, the error comes before the
  // window changes.
  if (!Fill(scratch)) DatabaseError(data_texts::kRecordNotFound, this);
  // A wider window is filled around the record as Resync centres it.
  ShowScratchRecord((FBufferCount - 1) / 2);
  DoEvent(AfterScroll);
}

bool TDataSet::Unobserved() const {
  // True only with no calculated area, no dataset event handler, no error handler, only data
  // fields, and no field OnChange or OnValidate.
  if (!FieldChangesUnobserved() || FCalcFieldsSize > 0) return false;
  for (const TDataSetNotifyEvent* e :
       {&BeforeInsert, &AfterInsert, &BeforeEdit, &AfterEdit, &BeforePost, &AfterPost,
        &BeforeCancel, &AfterCancel, &BeforeDelete, &AfterDelete, &BeforeScroll, &AfterScroll,
        &BeforeRefresh, &AfterRefresh, &OnNewRecord, &OnCalcFields})
    if (*e) return false;
  if (OnPostError || OnEditError || OnDeleteError) return false;
  for (int i = 0; i < FFields.Count(); ++i) {
    const TField* field = FFields[i];
    if (field->FieldKind() != fkData || field->OnChange || field->OnValidate) return false;
  }
  return true;
}

void TDataSet::EmptyWindow() {
  // Only the window is emptied; the cursor is not moved. Both BOF and EOF are set, as for an empty
  // dataset.
  CheckActive();
  ClearBuffers();
  FBof = FEof = true;
  DataEvent(deDataSetChange, intptr_t{0});
}

// --- Editing ------------------------------------------------------------------------------------

void TDataSet::CheckOperation(const Operation& operation, const TDataSetErrorEvent& on_error) {
  // Only database errors go through on_error. daFail passes the error on, daAbort calls Abort, and
  // any other action runs the operation again.
  for (;;) {
    try {
      operation();
      return;
    } catch (EDatabaseError& e) {
      if (!on_error) throw;
      TDataAction action = daFail;
      on_error(this, e, action);
      if (action == daFail) throw;
      if (action == daAbort) Abort();
    }
  }
}

void TDataSet::Edit() {
  if (FState == dsEdit || FState == dsInsert) return;
  // An empty dataset has no record to edit, so Edit starts an insert instead.
  if (FRecordCount == 0) {
    // Nothing to edit: begin a new record instead.
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  DoEvent(BeforeEdit);
  // The cursor is put on the active record before InternalEdit; calculated fields are refreshed
  // before the state turns to dsEdit.
  UpdateCursorPos();
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, intptr_t{0});
  DoEvent(AfterEdit);
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  // The bfInserted flag keeps the buffer from answering a bookmark.
  SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  DoEvent(BeforeInsert);
  DoEvent(BeforeScroll);
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    DoEvent(OnNewRecord);
  } catch (...) {
    InternalCancel();
    SetState(dsBrowse);
    Resync(0);
    throw;
  }
  // Values set by OnNewRecord do not count as changes, so CheckBrowseMode cancels a record that
  // only received defaults.
  FModified = false;
  DataEvent(deDataSetChange, intptr_t{0});
  DoEvent(AfterInsert);
  DoEvent(AfterScroll);
}

void TDataSet::Insert() {
  BeginInsertAppend();
  if (FRecordCount == 0) {
    InitRecord(FBuffers[0]);
    FRecordCount = 1;
    FActiveRecord = 0;
    // The cursor stands on no buffer of the window, since the one record is new.
    FCurrentRecord = -1;
    FBof = FEof = true;
  } else {
    // The concrete dataset stays on the record the new one is placed before.
    UpdateCursorPos();
    const size_t at = static_cast<size_t>(FActiveRecord);
    // With 2 of 3 records and the active record at 1, [A,B,-,S] becomes [A,B,S,-] and then
    // [A,S,B,-]: the new record at 1, B at 2, where the cursor stays. A full [A,B,C,S] becomes
    // [A,S,B,C], with C as the scratch.
    if (FRecordCount < FBufferCount) {
      std::swap(FBuffers[static_cast<size_t>(FRecordCount)],
                FBuffers[static_cast<size_t>(FBufferCount)]);
      std::rotate(FBuffers.begin() + static_cast<long>(at), FBuffers.begin() + FRecordCount,
                  FBuffers.begin() + FRecordCount + 1);
      ++FRecordCount;
    } else {
      // A full window lets its last record go.
      std::rotate(FBuffers.begin() + static_cast<long>(at), FBuffers.begin() + FBufferCount,
                  FBuffers.end());
    }
    InitRecord(FBuffers[at]);
    // When the displaced record was the last of a full window it left the window, so
    // FCurrentRecord becomes -1.
    FCurrentRecord = FActiveRecord + 1 < FRecordCount ? FActiveRecord + 1 : -1;
    FBof = FEof = false;
  }
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer buffer = FBuffers[0];
  InitRecord(buffer);
  // The bfEOF flag lets Cancel know the record was appended.
  SetBookmarkFlag(buffer, bfEOF);
  FRecordCount = 1;
  FActiveRecord = 0;
  // The concrete dataset sits after its last record, where the new record goes.
  InternalLast();
  // FCurrentRecord 0 keeps GetPriorRecord from moving the cursor off the end, so the reads start
  // from the last record.
  FCurrentRecord = 0;
  GetPriorRecords();
  InternalInsert();
  FBof = false;
  FEof = true;
  EndInsertAppend();
}

void TDataSet::FinishEditOperation() {
  SetState(dsBrowse);
  // For a one-record window the concrete dataset may hand over the written record directly, which
  // saves a Resync.
  if (FBufferCount == 1 && TakeWrittenRecord(FBuffers[0])) {
    // The window is the one record the change left current, as Resync would show it.
    FRecordCount = 1;
    FActiveRecord = 0;
    FCurrentRecord = 0;
    FBof = FEof = false;
    DataEvent(deDataSetChange, intptr_t{0});
    return;
  }
  Resync(0);
}

void TDataSet::Post() {
  // Controls write their pending values first; the call raises when the dataset is in no edit
  // state.
  UpdateRecord();
  if (FState != dsEdit && FState != dsInsert) return;
  // Links and detail datasets finish their own edits before the record is written.
  DataEvent(deCheckBrowseMode, intptr_t{0});
  DoEvent(BeforePost);
  // An inserted record has its cursor place from Insert or Append already.
  if (FState == dsEdit) UpdateCursorPos();
  CheckOperation([this] { InternalPost(); }, OnPostError);
  FinishEditOperation();
  DoEvent(AfterPost);
}

void TDataSet::Cancel() {
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode, intptr_t{0});
  DoEvent(BeforeCancel);
  if (FState == dsEdit) {
    UpdateCursorPos();
  } else {
    // Back to where the new record stood: after the last record for an appended one, else on
    // the record it displaced (when that one is still in the window).
    if (GetBookmarkFlag(ActiveBuffer()) == bfEOF) {
      InternalLast();
      CursorPosChanged();
    } else if (FActiveRecord + 1 < FRecordCount) {
      SetCurrentRecord(FActiveRecord + 1);
    }
  }
  InternalCancel();
  FinishEditOperation();
  DoEvent(AfterCancel);
}

void TDataSet::Delete() {
  CheckActive();
  // A record being inserted or key values being entered are only cancelled, never deleted.
  if (FState == dsInsert || FState == dsSetKey) {
    Cancel();
    return;
  }
  if (FRecordCount == 0) DatabaseError(data_texts::kDataSetEmpty, this);
  DataEvent(deCheckBrowseMode, intptr_t{0});
  DoEvent(BeforeDelete);
  DoEvent(BeforeScroll);
  UpdateCursorPos();
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  FinishEditOperation();
  DoEvent(AfterDelete);
  DoEvent(AfterScroll);
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode, intptr_t{0});
  switch (FState) {
    case dsEdit:
    case dsInsert:
      UpdateRecord();
      // An edit with no changed value is cancelled instead of posted.
      if (FModified) {
        Post();
      } else {
        Cancel();
      }
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::UpdateRecord() {
  if (!IsEditMode(FState)) DatabaseError(data_texts::kNotEditing, this);
  DataEvent(deUpdateRecord, intptr_t{0});
}

void TDataSet::InternalPost() { CheckRequiredFields(); }

void TDataSet::InternalAddRecord(TRecordBuffer, bool) {
  DatabaseError("Operation not supported", this);
}

void TDataSet::CheckRequiredFields() {
  for (int i = 0; i < FFields.Count(); ++i) {
    TField* field = FFields[i];
    // The first required data field left null gets the focus, and the error names it.
    if (field->Required() && !field->ReadOnly() && field->FieldKind() == fkData &&
        field->IsNull()) {
      field->FocusControl();
      DatabaseErrorFmt(data_texts::kFieldRequired, {field->DisplayName()}, this);
    }
  }
}

void TDataSet::ClearFields() {
  if (!IsEditMode(FState)) DatabaseError(data_texts::kNotEditing, this);
  DataEvent(deCheckBrowseMode, intptr_t{0});
  InternalInitRecord(ActiveBuffer());
  // Calculated values are not kept while key values are entered.
  if (FState != dsSetKey) GetCalcFields(ActiveBuffer());
  DataEvent(deRecordChange, intptr_t{0});
}

void TDataSet::SetFields(const std::vector<Variant>& values) {
  // Values match fields by position: 3 values for 5 fields set the first 3; extra values are
  // ignored.
  const int n = std::min(static_cast<int>(values.size()), FFields.Count());
  for (int i = 0; i < n; ++i) FFields[i]->SetAsVariant(values[static_cast<size_t>(i)]);
}

void TDataSet::InsertRecord(const std::vector<Variant>& values) {
  Insert();
  SetFields(values);
  Post();
}

void TDataSet::AppendRecord(const std::vector<Variant>& values) {
  Append();
  SetFields(values);
  Post();
}

// --- State --------------------------------------------------------------------------------------

void TDataSet::SetState(TDataSetState state) {
  if (FState == state) return;
  FState = state;
  // Every real change of state starts with no modification.
  FModified = false;
  DataEvent(deUpdateState, intptr_t{0});
}

TDataSetState TDataSet::SetTempState(TDataSetState state) {
  // No event is sent; each caller restores the old state, also when it fails.
  TDataSetState old = FState;
  FState = state;
  return old;
}

void TDataSet::RestoreState(TDataSetState state) { FState = state; }

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError(data_texts::kDataSetClosed, this);
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError(data_texts::kDataSetOpen, this);
}

void TDataSet::CheckCanModify() const {
  if (!CanModify()) DatabaseError(data_texts::kDataSetReadOnly, this);
}

// --- Field values -------------------------------------------------------------------------------

TRecordBuffer TDataSet::GetActiveRecordBuffer() {
  switch (FState) {
    case dsBrowse:
      // An empty dataset in browse state has no buffer, so every field reads null.
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
      return ActiveBuffer();
    case dsCalcFields:
      return FCalcBuffer;
    case dsFilter:
      return FFilterBuffer;
    default:
      return nullptr;
  }
}

bool TDataSet::GetDirectFieldLayout(const TField*, TDirectFieldLayout&) { return false; }

bool TDataSet::GetFieldData(TField* field, void* buffer) {
  TRecordBuffer record = GetActiveRecordBuffer();
  if (record == nullptr) return false;
  if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup) {
    const uint8_t* p = record + GetCalcFieldsOffset() + field->Offset();
    // A calculated value starts with a flag byte; 0 means null. A null buffer only asks whether
    // there is a value.
    if (p[0] == 0) return false;
    if (buffer != nullptr) std::memcpy(buffer, p + 1, static_cast<size_t>(field->DataSize()));
    return true;
  }
  return InternalGetFieldData(field, record, buffer);
}

// Checks that the field may take a value now; false when no change event is to follow.
bool TDataSet::CheckFieldWrite(TField* field) {
  switch (FState) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
      break;
    default:
      DatabaseError(data_texts::kNotEditing, this);
  }
  const bool calculated = field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup;
  // Calculated and lookup fields take values only while they are being calculated, and read-only
  // fields only in key, calculation or filter states.
  if (calculated && FState != dsCalcFields) {
    DatabaseErrorFmt(data_texts::kFieldReadOnly, {field->DisplayName()}, this);
  }
  if (field->ReadOnly() && FState != dsSetKey && FState != dsCalcFields && FState != dsFilter) {
    DatabaseErrorFmt(data_texts::kFieldReadOnly, {field->DisplayName()}, this);
  }
  // Writes while calculating, filtering or in dsNewValue send no field change and mark nothing
  // modified.
  return FState != dsCalcFields && FState != dsFilter && FState != dsNewValue;
}

void TDataSet::SetFieldData(TField* field, const void* buffer) {
  const bool notify = CheckFieldWrite(field);
  if (FState != dsSetKey && FState != dsCalcFields) field->Validate(buffer);
  TRecordBuffer record = GetActiveRecordBuffer();
  if (record == nullptr) DatabaseError(data_texts::kNotEditing, this);
  if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup) {
    uint8_t* p = record + GetCalcFieldsOffset() + field->Offset();
    const auto size = static_cast<size_t>(field->DataSize());
    // A null buffer stores null: flag 0 and a zeroed value.
    p[0] = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr) {
      std::memcpy(p + 1, buffer, size);
    } else {
      std::memset(p + 1, 0, size);
    }
  } else {
    InternalSetFieldData(field, record, buffer);
  }
  if (notify) DataEvent(deFieldChange, field);
}

bool TDataSet::GetBlobData(TField* field, std::string& data) {
  data.clear();
  TRecordBuffer record = GetActiveRecordBuffer();
  if (record == nullptr) return false;
  // Empty blob data counts as null.
  return InternalGetBlobData(field, record, data) && !data.empty();
}

void TDataSet::SetBlobData(TField* field, std::string_view data) {
  const bool notify = CheckFieldWrite(field);
  if (FState != dsSetKey && FState != dsCalcFields) field->Validate(nullptr);
  TRecordBuffer record = GetActiveRecordBuffer();
  if (record == nullptr) DatabaseError(data_texts::kNotEditing, this);
  InternalSetBlobData(field, record, data);
  if (notify) DataEvent(deFieldChange, field);
}

bool TDataSet::InternalGetBlobData(TField* field, TRecordBuffer, std::string&) {
  // The base dataset stores no blobs; descendants that do override these.
  DatabaseErrorFmt(data_texts::kFieldTypeUnsupported, {field->DisplayName()}, this);
}

void TDataSet::InternalSetBlobData(TField* field, TRecordBuffer, std::string_view) {
  DatabaseErrorFmt(data_texts::kFieldTypeUnsupported, {field->DisplayName()}, this);
}

std::vector<TField*> TDataSet::GetFieldList(std::string_view names) const {
  std::vector<TField*> list;
  for (const std::string& name : SplitFieldNames(names)) list.push_back(FieldByName(name));
  return list;
}

// --- Calculated fields and filters ------------------------------------------------------------

void TDataSet::ClearCalcFields(TRecordBuffer buffer) {
  if (FCalcFieldsSize > 0) {
    std::memset(buffer + GetCalcFieldsOffset(), 0, static_cast<size_t>(FCalcFieldsSize));
  }
}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (FCalcFieldsSize > 0) CalculateFields(buffer);
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
  // The buffer in use is saved and restored, so nested calculations return to the outer buffer.
  // The area is cleared first, then lookups fill in their values and OnCalcFields runs last.
  TDataSetState saved = SetTempState(dsCalcFields);
  TRecordBuffer saved_buffer = FCalcBuffer;
  FCalcBuffer = buffer;
  try {
    ClearCalcFields(buffer);
    for (int i = 0; i < FFields.Count(); ++i) {
      if (FFields[i]->FieldKind() == fkLookup) ComputeLookupField(FFields[i]);
    }
    DoEvent(OnCalcFields);
  } catch (...) {
    FCalcBuffer = saved_buffer;
    RestoreState(saved);
    throw;
  }
  FCalcBuffer = saved_buffer;
  RestoreState(saved);
}

void TDataSet::ComputeLookupField(TField* field) {
  TDataSet* lookup = field->LookupDataSet();
  // An inactive lookup dataset or any null key leaves the field null, as the cleared area has it.
  // Only the first result is used.
  if (lookup == nullptr || !lookup->Active()) return;
  std::vector<Variant> keys;
  for (TField* key : GetFieldList(field->KeyFields())) {
    if (key->IsNull()) return;  // no key, no value
    keys.push_back(key->AsVariant());
  }
  std::vector<Variant> values =
      lookup->Lookup(field->LookupKeyFields(), keys, field->LookupResultField());
  if (!values.empty()) field->SetAsVariant(values[0]);
}

std::vector<Variant> TDataSet::FieldValuesOf(TRecordBuffer buffer,
                                             const std::vector<TField*>& fields, bool calculate) {
  if (calculate) GetCalcFields(buffer);
  std::vector<Variant> values;
  values.reserve(fields.size());
  // Fields are read from any buffer by pointing the calculation state at it for the duration.
  TDataSetState saved = SetTempState(dsCalcFields);
  TRecordBuffer saved_buffer = FCalcBuffer;
  FCalcBuffer = buffer;
  try {
    for (TField* field : fields) values.push_back(field->AsVariant());
  } catch (...) {
    FCalcBuffer = saved_buffer;
    RestoreState(saved);
    throw;
  }
  FCalcBuffer = saved_buffer;
  RestoreState(saved);
  return values;
}

bool TDataSet::FilterRecordAccepted(TRecordBuffer buffer) {
  // With no handler every record is accepted.
  if (!FOnFilterRecord) return true;
  TDataSetState saved = SetTempState(dsFilter);
  TRecordBuffer saved_buffer = FFilterBuffer;
  FFilterBuffer = buffer;
  bool accept = true;
  try {
    FOnFilterRecord(this, accept);
  } catch (...) {
    // Not swallowed: the error (message and class intact) goes to the application's handler,
    // as every error of an event handler does; the record stays visible, so that a faulty
    // filter hides nothing and navigation goes on.
    accept = true;
    FFilterBuffer = saved_buffer;
    RestoreState(saved);
    InternalHandleException();
    return accept;
  }
  FFilterBuffer = saved_buffer;
  RestoreState(saved);
  return accept;
}

bool TDataSet::Locate(const std::string&, const std::vector<Variant>&, TLocateOptions) {
  // The base dataset finds nothing and answers one null per result field name.
  return false;
}

std::vector<Variant> TDataSet::Lookup(const std::string&, const std::vector<Variant>&,
                                      const std::string& result_fields) {
  return std::vector<Variant>(SplitFieldNames(result_fields).size(), Variant::Null());
}

// --- Data sources and events --------------------------------------------------------------------

void TDataSet::DisableControls() {
  // Calls nest: the state is remembered at the first disable, and only the last enable sends
  // events. An extra enable is ignored.
  if (FDisableCount == 0) {
    FDisableState = FState;
    FEnableEvent = deDataSetChange;
  }
  ++FDisableCount;
}

void TDataSet::EnableControls() {
  if (FDisableCount == 0) return;
  if (--FDisableCount > 0) return;
  // Links hear the state change first, then one deDataSetChange, or deLayoutChange if a layout
  // change was held back, provided the dataset was active before and is active now.
  if (FDisableState != FState) DataEvent(deUpdateState, intptr_t{0});
  if (FDisableState != dsInactive && FState != dsInactive) DataEvent(FEnableEvent, intptr_t{0});
}

bool TDataSet::IsLinkedTo(TDataSource* source) const {
  // Bounded walk: a chain longer than the number of steps taken so far is a loop.
  for (int steps = 0; source != nullptr && steps < 1000; ++steps) {
    // The walk goes from a source to its dataset and on to that dataset's own data source;
    // reaching this dataset means a loop.
    TDataSet* dataset = source->DataSet();
    if (dataset == nullptr) return false;
    if (dataset == this) return true;
    source = dataset->GetDataSource();
  }
  return source != nullptr;
}

void TDataSet::SendDataEvent(TDataEvent event, intptr_t info) {
  if (event == deFieldChange) {
    auto* field = reinterpret_cast<TField*>(info);
    // Only data and internal calculated fields mark the record modified. With AutoCalcFields, a
    // data field change recomputes the calculated fields, except while key values are entered.
    if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) FModified = true;
    if (FState != dsSetKey && FCalcFieldsSize > 0 && FAutoCalcFields &&
        field->FieldKind() == fkData) {
      CalculateFields(ActiveBuffer());
    }
  }
  if (FDisableCount == 0) {
    // Told from a copy (a source may leave the list while it is told); a data set stepped by
    // code has no source and makes no copy on every step.
    if (!FDataSources.empty()) {
      std::vector<TDataSource*> sources = FDataSources;
      for (TDataSource* source : sources) source->DataEvent(event, info);
    }
  } else if (event == deLayoutChange) {
    // While controls are disabled only a layout change is remembered; other events are dropped.
    FEnableEvent = deLayoutChange;
  }
  // The field's own change handling runs even while controls are disabled, after the sources have
  // been told.
  if (event == deFieldChange) reinterpret_cast<TField*>(info)->Change();
}

}  // namespace veltra
