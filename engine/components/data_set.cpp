/*
 * Implements the dataset component over a local cursor (TZDBLocalCursor). It holds a database
 * through a session under bit-flag reasons, opens or adopts a cursor, and turns the framework's
 * buffer, bookmark, editing, filter and search calls into cursor calls. The dataset's record
 * buffers share the cursor's layout, so most steps copy the dataset's record into the cursor's
 * current buffer, call the cursor, and copy the result back. Calls that must not move the dataset
 * save the cursor's position and current buffer and restore both, even when the call raises.
 * Date-time fields are converted between the engine's day and millisecond pair and the framework's
 * forms.
 */
#include "engine/components/data_set.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/components/engine_error.h"
#include "engine/components/session_list.h"
#include "engine/core/date_time.h"
#include "engine/core/scope_guard.h"
#include "engine/core/text_cut_watch.h"
#include "engine/core/zdb_exception.h"
#include "engine/local/local_cursor.h"
#include "engine/tables/cursor_expression.h"
#include "engine/tables/database_open_settings.h"
#include "engine/tables/record_layout.h"
#include "platform/data/date_time_fields.h"
#include "platform/data/db_error.h"
#include "platform/text/collation.h"
#include "platform/text/number_text.h"

namespace veltra {

namespace {

// Message for every call made without a cursor; each caller passes its own error number.
constexpr const char* kNilPointer = "Nil pointer occured";
constexpr const char* kDatabaseNameBlank = "DatabaseName property is blank";

// The record identifier of a bookmark (PageNo 32-bit, PageItemNo 16-bit, little-endian).
TZDBPageItemID IdOfBookmark(const TBookmark& bookmark) {
  // Bytes 0 to 3 hold PageNo, 4 and 5 hold PageItemNo, least significant first; e.g.
  // {0x01,0x02,0,0,0x05,0} gives PageNo 513 and PageItemNo 5.
  TZDBPageItemID id;
  // A bookmark shorter than 6 bytes, an empty one included, becomes kNoPageItem instead of being
  // read past its end.
  if (bookmark.size() < 6) return kNoPageItem;
  uint32_t page = 0;
  for (int i = 0; i < 4; ++i) page |= uint32_t{bookmark[static_cast<size_t>(i)]} << (8 * i);
  id.PageNo = static_cast<int32_t>(page);
  id.PageItemNo = static_cast<uint16_t>(bookmark[4] | (bookmark[5] << 8));
  return id;
}

}  // namespace

TZDBDataSet::TZDBDataSet(TComponent* owner) : TDataSet(owner) {}

// Close runs first so the open reason is dropped through InternalClose; the loop then drops any
// reason still set. Reasons are bit indexes 0 to 31, the width of FDBFlags.
TZDBDataSet::~TZDBDataSet() {
  // A destructor cannot raise.
  BestEffort([&] { Close(); });
  // A borrowed cursor that was never opened stays its owner's: no F field holds it.
  // Reasons other than the open one (a transaction begun through the dataset) go too.
  for (int32_t reason = 0; reason < 32; ++reason) {
    // A destructor cannot raise; every reason is given back on its own.
    BestEffort([&] { CloseDatabase(reason); });
  }
}

// --- Settings ----------------------------------------------------------------------------------

void TZDBDataSet::SetDatabaseName(const std::string& Value) {
  CheckInactive();
  // While any reason holds a database, FDatabase is tied to the current name, so the name cannot
  // change under it.
  if (FDBFlags != 0) DatabaseError(component_texts::kDatabaseOpen, this);
  FDatabaseName = Value;
  // The name decides InMemory: the memory database's name, in any letter case, turns it on, and
  // any other name turns it off.
  FInMemory = SameText(Value, kMemoryDatabaseName);
}

void TZDBDataSet::SetSessionName(const std::string& Value) {
  CheckInactive();
  FSessionName = Value;
}

void TZDBDataSet::SetInMemory(bool Value) {
  CheckInactive();
  if (Value) {
    if (FDBFlags != 0) DatabaseError(component_texts::kDatabaseOpen, this);
    // Switching InMemory on rewrites the database name; switching it off leaves the name as it
    // was.
    FDatabaseName = kMemoryDatabaseName;
  }
  FInMemory = Value;
}

void TZDBDataSet::SetReadOnly(bool Value) {
  CheckInactive();
  FReadOnly = Value;
}

// The session is looked up by name on each call, so a renamed or replaced session is found the
// next time.
TZDBSession* TZDBDataSet::DBSession() const { return ZDBSessions().GetSessionByName(FSessionName); }

// --- Holding the database ----------------------------------------------------------------------

void TZDBDataSet::OpenDatabase(int32_t Reason) {
  // Reason is a bit index into FDBFlags. A reason already held returns at once, so calls for one
  // reason do not nest.
  const uint32_t bit = 1u << Reason;
  if ((FDBFlags & bit) != 0) return;
  // Only the first reason opens the database through the session and registers the dataset with
  // it; later reasons only set their bit.
  if (FDBFlags == 0) {
    TZDBSession* session = DBSession();
    FDatabase = session->OpenDatabase(FDatabaseName, Owner());
    LDatabaseSession = session;
    FDatabase->AddDataSet(this);
  }
  FDBFlags |= bit;
}

void TZDBDataSet::CloseDatabase(int32_t Reason) {
  const uint32_t bit = 1u << Reason;
  if ((FDBFlags & bit) == 0) return;
  // The database is released only when the last reason's bit is cleared.
  FDBFlags &= ~bit;
  if (FDBFlags != 0) return;
  // Both pointers are cleared before the release calls, so the dataset holds no database even when
  // RemoveDataSet or the session's CloseDatabase raises.
  TZDBDatabase* db = FDatabase;
  TZDBSession* session = LDatabaseSession;
  FDatabase = nullptr;
  LDatabaseSession = nullptr;
  db->RemoveDataSet(this);
  session->CloseDatabase(db);
}

// --- Opening and closing -----------------------------------------------------------------------

TZDBLocalCursor* TZDBDataSet::CheckHandle(int32_t code) const {
  // The number passed in becomes the exception's code, which tells which operation found no
  // cursor.
  if (LHandle == nullptr) throw EZDBException(code, kNilPointer);
  return LHandle;
}

void TZDBDataSet::InternalOpen() {
  // A blank name raises before any reason is taken, so nothing needs releasing.
  if (FDatabaseName.empty()) DatabaseError(kDatabaseNameBlank, this);
  OpenDatabase(kDBFlagOpen);
  try {
    // A cursor parked by InternalClose, or lent through SetBorrowedExternalHandle, is adopted. Its
    // ownership moves with FOwnedExternalHandle, which is null for a borrowed cursor. Without one,
    // CreateHandle makes a new cursor that the dataset owns.
    if (LExternalHandle != nullptr) {
      LHandle = std::exchange(LExternalHandle, nullptr);
      FOwnedHandle = std::move(FOwnedExternalHandle);
    } else {
      FOwnedHandle = CreateHandle();
      LHandle = FOwnedHandle.get();
    }
  } catch (...) {
    LHandle = FOwnedHandle.get();
    FBorrowedHandle = false;
    // If adopting or creating raises, the open reason is given back before the error goes on.
    CloseDatabase(kDBFlagOpen);
    throw;
  }
  if (LHandle == nullptr) {
    CloseDatabase(kDBFlagOpen);
    throw EZDBException(20001, "Error creating table handle");
  }
  // 6 bytes of record identifier plus the flag byte that SetBookmarkFlag writes at offset 6.
  FBookmarkSize = 7;
  OpenFields();
  // Set after OpenFields, once the fields that decide CalcFieldsSize exist.
  LHandle->SetCalculatedFieldsSize(CalcFieldsSize());
  ReadIndexFieldMap();
  // The cursor's filter follows Filtered on every opening, including a reopening with a kept
  // cursor that may still carry an old filter.
  if (Filtered())
    ActivateFilters();
  else
    DeactivateFilters();
  AfterHandleOpened();
}

void TZDBDataSet::InternalClose() {
  // The saved edit copy is sized for the closing layout; it goes with the layout.
  FEditRecordBuffer.reset();
  FEditRecordBufferSize = 0;
  FEditRecordSaved = false;
  if (LHandle != nullptr) {
    // Closing goes on whatever releasing the streams raises: their values are dropped anyway.
    BestEffort([&] { LHandle->ClearBLOBStreams(false); });
  }
  CloseFields();
  // Fields kept for a reopening on the same layout keep their definitions too.
  if (!DefaultFieldsKept()) FAdvFieldDefs.Clear();
  FIndexFieldMap.clear();
  FKeySize = 0;
  // FKeepHandle is set only while ApplyProjection reopens; the cursor is parked for InternalOpen
  // to adopt, and the open reason stays set.
  if (FKeepHandle) {
    // The cursor stays open, and the database held, for the reopening.
    LExternalHandle = std::exchange(LHandle, nullptr);
    FOwnedExternalHandle = std::move(FOwnedHandle);
    return;
  }
  TZDBLocalCursor* handle = std::exchange(LHandle, nullptr);
  std::unique_ptr<TZDBLocalCursor> owned = std::move(FOwnedHandle);
  // A projection flag left on the cursor would change how a later opening reads the field
  // definitions.
  if (handle != nullptr) handle->FSettingProjection = false;
  if (FBorrowedHandle) {
    // The owner closes and frees its cursor itself (`owned` is null).
    FBorrowedHandle = false;
    CloseDatabase(kDBFlagOpen);
    return;
  }
  // A CloseTable error is held until the cursor is freed and the database released, so a failed
  // close leaks neither.
  std::exception_ptr error;
  try {
    if (handle != nullptr) handle->CloseTable();
  } catch (...) {
    error = std::current_exception();
  }
  owned.reset();
  CloseDatabase(kDBFlagOpen);
  if (error) std::rethrow_exception(error);
}

// Any owned cursor waiting for a reopening is freed, and the lent one takes its place; passing
// null clears both the pointer and the borrowed mark.
void TZDBDataSet::SetBorrowedExternalHandle(TZDBLocalCursor* Cursor) {
  FOwnedExternalHandle.reset();
  LExternalHandle = Cursor;
  FBorrowedHandle = Cursor != nullptr;
}

void TZDBDataSet::InternalInitFieldDefs() {
  TZDBLocalCursor* c = CheckHandle(10039);
  // A cursor opened for this opening has just copied the table's definitions.
  if (!c->TakeFreshFieldDefs()) c->InternalInitFieldDefs();
  FieldDefs().Clear();
  FAdvFieldDefs.Clear();
  // Fields with a NOT NULL constraint are required, unless the engine gives their values.
  std::vector<std::string> not_null;
  // Column names with a NOT NULL constraint are gathered once and matched by name, ignoring letter
  // case, for each field.
  for (int32_t i = 0; i < c->FConstraintDefs.Count(); ++i) {
    const TZDBConstraintDef* d = c->FConstraintDefs.GetConstraintDef(i);
    if (d->ConstraintType() == ctNotNull)
      not_null.push_back(static_cast<const TZDBConstraintDefColumn*>(d)->ColumnName());
  }
  const TZDBFieldDefs& defs = c->VisibleFieldDefs();
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const TZDBFieldDef& f = *defs.GetFieldDef(i);
    const TZDBAdvancedFieldType type = f.AdvancedFieldType();
    int32_t size = 0;
    // GUID fields get size 38 and text-like fields their stored size; every other type is passed
    // with size 0.
    if (type == aftGuid)
      size = 38;
    else if (IsAdvancedTextLikeType(type))
      size = f.FieldSize();
    bool required = false;
    // An autoinc field is never required, even under NOT NULL, since the engine gives its value.
    if (!f.IsAutoinc())
      required = std::any_of(not_null.begin(), not_null.end(),
                             [&](const std::string& n) { return SameText(n, f.Name()); });
    // FieldDefs and FAdvFieldDefs grow together, so entry i of one matches entry i of the other.
    FieldDefs().Add(f.Name(), AdvancedFieldTypeToFieldType(type), size, required);
    TZDBAdvFieldDef* a = FAdvFieldDefs.AddFieldDef();
    a->AssignFromFieldDef(f);
    a->Required = required;
    a->Size = size;
  }
}

void TZDBDataSet::ReadIndexFieldMap() {
  FIndexFieldMap.clear();
  FKeySize = 0;
  // No cursor, or no active index, leaves the map empty and the key size 0.
  if (LHandle == nullptr || LHandle->IndexName().empty()) return;
  const TZDBIndexDefs& indexes = LHandle->IndexDefs();
  const TZDBIndexDef* index = nullptr;
  // The loop does not stop at the first hit; when several definitions match the name ignoring
  // case, the last one is used.
  for (int32_t i = 0; i < indexes.Count(); ++i)
    if (SameText(indexes.GetIndexDef(i)->Name(), LHandle->IndexName()))
      index = indexes.GetIndexDef(i);
  // The cursor names an index that its own definitions do not list.
  if (index == nullptr) throw EZDBException(10325, "Cannot find index %s", {LHandle->IndexName()});
  const TZDBFieldDefs& fields = LHandle->FieldDefs();
  // The map holds 1-based field numbers in index column order; e.g. columns on fields at positions
  // 2 and 0 give {3, 1}, and FKeySize is the sum of their in-memory sizes. A column whose field is
  // not found is skipped.
  for (int32_t k = 0; k < index->ColumnCount(); ++k) {
    const std::string& name = index->GetIndexColumn(k).FieldName;
    for (int32_t i = 0; i < fields.Count(); ++i) {
      const TZDBFieldDef& f = *fields.GetFieldDef(i);
      if (!SameText(f.Name(), name)) continue;
      FIndexFieldMap.push_back(static_cast<int16_t>(i + 1));
      FKeySize += f.MemoryDataSize();
      break;
    }
  }
}

// --- Record buffers ------------------------------------------------------------------------------

TRecordBuffer TZDBDataSet::AllocRecordBuffer() {
  // Ownership of the cursor's buffer passes to the framework as a raw pointer; FreeRecordBuffer
  // wraps it again.
  return static_cast<TRecordBuffer>(CheckHandle(10040)->AllocateRecordBuffer().release());
}

void TZDBDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  // The caller's pointer is cleared before the cursor is told, so the framework cannot use the
  // freed buffer.
  ZDBMemPtr owned(buffer);
  buffer = nullptr;
  // The cursor lets go of the BLOB values the buffer refers to.
  if (LHandle != nullptr) LHandle->FreeRecordBuffer(owned);
}

int32_t TZDBDataSet::GetCalcFieldsOffset() const {
  return LHandle != nullptr ? LHandle->CalculatedFieldsOffset() : 0;
}

void TZDBDataSet::CopyToCursor(TRecordBuffer buffer) {
  TZDBLocalCursor* c = CheckHandle(10041);
  // Null, and the cursor's own buffer, are left alone; any other record is copied whole over the
  // cursor's current buffer.
  if (buffer != nullptr && buffer != c->CurrentRecordBuffer())
    std::memcpy(c->CurrentRecordBuffer(), buffer, static_cast<size_t>(c->FRecordBufferSize));
}

void TZDBDataSet::CheckCursorError() {
  ZDBCheckEngineError(LHandle->ErrorCode(), LHandle->ErrorMessage());
}

TGetResult TZDBDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool do_check) {
  TZDBLocalCursor* c = CheckHandle(10042);
  // Every mode other than current and next is read as prior.
  const TZDBGetRecordMode m = mode == gmCurrent ? grmCurrent : mode == gmNext ? grmNext : grmPrior;
  TGetResult result = grError;
  switch (c->GetRecordBuffer(m)) {
    case grrOK:
      result = grOK;
      break;
    case grrBOF:
      result = grBOF;
      break;
    case grrEOF:
      result = grEOF;
      break;
    default:
      result = grError;
      break;
  }
  if (result == grOK) {
    // Only the bytes before the calculated-fields area are copied; GetCalcFields fills that area,
    // after the bookmark is set with flag 0.
    std::memcpy(buffer, c->CurrentRecordBuffer(), static_cast<size_t>(c->CalculatedFieldsOffset()));
    c->SetBookmark(buffer, c->CurrentRecordID, 0);
    GetCalcFields(buffer);
  } else if (result == grError && do_check) {
    throw EZDBException(10026, "Cannot retrieve record");
  }
  return result;
}

void TZDBDataSet::InternalInitRecord(TRecordBuffer buffer) {
  TZDBLocalCursor* c = CheckHandle(10043);
  // The flag marks the buffer as an inserted record, paired with kNoPageItem in place of an
  // identifier.
  c->InternalInitRecord(buffer, true);
  // A new record has no identifier yet.
  c->SetBookmark(buffer, kNoPageItem, kBookmarkFlagInserted);
}

void TZDBDataSet::InternalFirst() { CheckHandle(10044)->InternalFirst(); }

void TZDBDataSet::InternalLast() { CheckHandle(10045)->InternalLast(); }

void TZDBDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  TZDBLocalCursor* c = CheckHandle(10046);
  // The cursor goes to the buffer's record. Clearing FirstPosition and LastPosition makes it read
  // that record rather than a position before the first or after the last.
  c->CurrentRecordID = c->GetBookmark(buffer);
  c->FirstPosition = c->LastPosition = false;
}

void TZDBDataSet::InternalGotoBookmark(const TBookmark& bookmark) {
  TZDBLocalCursor* c = CheckHandle(10047);
  c->CurrentRecordID = IdOfBookmark(bookmark);
  c->FirstPosition = c->LastPosition = false;
}

void TZDBDataSet::GetBookmarkData(TRecordBuffer buffer, TBookmark& bookmark) {
  const int32_t at = CheckHandle(10048)->BookmarkOffset();
  // Only the 6 identifier bytes are copied, not the flag byte after them.
  bookmark.assign(buffer + at, buffer + at + 6);
}

void TZDBDataSet::SetBookmarkData(TRecordBuffer buffer, const TBookmark& bookmark) {
  TZDBLocalCursor* c = CheckHandle(10049);
  // The buffer's existing flag is passed back, so only the identifier changes.
  c->SetBookmark(buffer, IdOfBookmark(bookmark), c->GetBookmarkFlag(buffer));
}

TBookmarkFlag TZDBDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
  return static_cast<TBookmarkFlag>(CheckHandle(10050)->GetBookmarkFlag(buffer));
}

void TZDBDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  TZDBLocalCursor* c = CheckHandle(10051);
  // The flag byte follows the 6 identifier bytes; this is the seventh byte counted in
  // FBookmarkSize.
  buffer[c->BookmarkOffset() + 6] = static_cast<uint8_t>(flag);
}

bool TZDBDataSet::BookmarkValid(const TBookmark& bookmark) {
  // Returns false instead of raising when there is no cursor or the bookmark is too short to hold
  // an identifier.
  if (LHandle == nullptr || bookmark.size() < 6) return false;
  TZDBLocalCursor* c = LHandle;
  // The test reads the record into the cursor's buffer: position and buffer are kept.
  const TZDBCursorPosition saved = c->SavePosition();
  ZDBMemPtr current = c->AllocateRecordBuffer();
  std::memcpy(Bytes(current), c->CurrentRecordBuffer(), static_cast<size_t>(c->FRecordBufferSize));
  const bool valid = c->GotoBookmark(IdOfBookmark(bookmark));
  c->RestorePosition(saved);
  std::memcpy(c->CurrentRecordBuffer(), Bytes(current), static_cast<size_t>(c->FRecordBufferSize));
  return valid;
}

int TZDBDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  // An empty bookmark sorts first; two empty ones are equal.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
  return CheckHandle(10052)->CompareRecordsOrder(IdOfBookmark(a), IdOfBookmark(b));
}

// --- Counts and numbers ------------------------------------------------------------------------

int64_t TZDBDataSet::GetRecordCount() {
  // A closed dataset counts 0 records instead of raising.
  if (LHandle == nullptr) return 0;
  return LHandle->GetRecordCount();
}

int64_t TZDBDataSet::GetRecNo() {
  // -1 while inserting, without a cursor, without an active buffer, or when the dataset is empty.
  if (State() == dsInsert || LHandle == nullptr) return -1;
  TRecordBuffer active = ActiveBuffer();
  if (active == nullptr || IsEmpty()) return -1;
  TZDBLocalCursor* c = LHandle;
  const TZDBCursorPosition saved = c->SavePosition();
  // The cursor moves to the active record only to number it; its position is restored on both the
  // normal and the error path.
  c->CurrentRecordID = c->GetBookmark(active);
  c->FirstPosition = c->LastPosition = false;
  int64_t no = -1;
  try {
    no = c->GetRecNo();
  } catch (...) {
    c->RestorePosition(saved);
    throw;
  }
  c->RestorePosition(saved);
  return no;
}

void TZDBDataSet::InternalSetRecNo(int64_t value) {
  CheckBrowseMode();
  CheckHandle(10053)->SetRecNo(value);
  // The buffers are read again around the new record, which then sits in the middle of the buffer
  // window.
  Resync(rmCenter);
  DoAfterScroll();
}

bool TZDBDataSet::GetCanModify() const {
  // Writing needs the dataset's ReadOnly off, an open cursor, and a cursor that is not itself
  // read-only.
  return !FReadOnly && LHandle != nullptr && !LHandle->FReadOnly;
}

// --- Editing -----------------------------------------------------------------------------------

void TZDBDataSet::InternalInsert() {
  // A read-only dataset returns without telling the cursor.
  if (FReadOnly) return;
  CheckHandle(10054)->InternalInsert();
}

void TZDBDataSet::InternalEdit() {
  if (FReadOnly) return;
  TZDBLocalCursor* c = CheckHandle(10055);
  // The buffer is kept from one edit to the next (one allocation per layout).
  if (FEditRecordBuffer == nullptr || FEditRecordBufferSize != c->FRecordBufferSize) {
    FEditRecordBuffer = c->AllocateRecordBuffer();
    FEditRecordBufferSize = c->FRecordBufferSize;
  }
  // The record as it was before editing is kept; InternalPost hands this copy to the cursor's edit
  // buffer.
  std::memcpy(Bytes(FEditRecordBuffer), ActiveBuffer(), static_cast<size_t>(c->FRecordBufferSize));
  FEditRecordSaved = true;
  CopyToCursor(ActiveBuffer());
  try {
    c->InternalEdit();
    CheckCursorError();
  } catch (...) {
    // A failed edit leaves no saved copy, so a later post does not hand on a stale one.
    FEditRecordSaved = false;
    throw;
  }
  // A multi-user edit may have read the record again.
  std::memcpy(ActiveBuffer(), c->CurrentRecordBuffer(),
              static_cast<size_t>(c->CalculatedFieldsOffset()));
}

void TZDBDataSet::InternalPost() {
  // The base post runs first; the state and read-only checks come after it.
  TDataSet::InternalPost();
  if (State() != dsInsert && State() != dsEdit)
    throw EZDBException(10030, "Dataset is not in insert or edit mode");
  if (FReadOnly) throw EZDBException(10032, "Dataset is in read only mode");
  TZDBLocalCursor* c = CheckHandle(10056);
  const bool inserting = State() == dsInsert;
  CopyToCursor(ActiveBuffer());
  // An edit passes the record as it was before the changes; an insert has no earlier record.
  if (!inserting && FEditRecordSaved)
    std::memcpy(c->EditRecordBuffer(), Bytes(FEditRecordBuffer),
                static_cast<size_t>(c->FRecordBufferSize));
  // Cleared before posting, so a post that raises leaves no written record to take; it is set only
  // after the cursor reports success.
  FWrittenRecordFresh = false;
  c->InternalPost(inserting);
  CheckCursorError();
  if (!inserting) FEditRecordSaved = false;
  FWrittenRecordFresh = c->CurrentRecordFresh();
}

void TZDBDataSet::InternalCancel() {
  // Both marks are cleared even without a cursor, so a cancelled edit leaves nothing for a later
  // post or read.
  FWrittenRecordFresh = false;
  FEditRecordSaved = false;
  if (LHandle == nullptr) return;
  CopyToCursor(ActiveBuffer());
  LHandle->InternalCancel(State() == dsInsert);
  CheckCursorError();
}

void TZDBDataSet::InternalDelete() {
  if (LHandle == nullptr) throw EZDBException(10068, "Dataset is not opened");
  if (FReadOnly) throw EZDBException(10069, "Dataset is in read only mode");
  CopyToCursor(ActiveBuffer());
  FWrittenRecordFresh = false;
  LHandle->InternalDelete();
  CheckCursorError();
  FWrittenRecordFresh = LHandle->CurrentRecordFresh();
}

bool TZDBDataSet::TakeWrittenRecord(TRecordBuffer buffer) {
  // One use per write: the mark is cleared before anything else, so a second call returns false
  // until the next post or delete.
  if (!FWrittenRecordFresh) return false;
  FWrittenRecordFresh = false;
  TZDBLocalCursor* c = LHandle;
  if (c == nullptr) return false;
  // What GetRecord gives after reading the current record, without the read.
  c->SetBookmark(c->CurrentRecordBuffer(), c->CurrentRecordID);
  std::memcpy(buffer, c->CurrentRecordBuffer(), static_cast<size_t>(c->CalculatedFieldsOffset()));
  c->SetBookmark(buffer, c->CurrentRecordID, 0);
  GetCalcFields(buffer);
  return true;
}

// --- Field data --------------------------------------------------------------------------------

bool TZDBDataSet::InternalGetFieldData(TField* field, TRecordBuffer record, void* buffer) {
  TZDBLocalCursor* c = CheckHandle(10057);
  // Field numbers start at 1, the cursor's at 0.
  const int32_t no = field->FieldNo() - 1;
  // A null buffer asks the cursor only whether the field holds a value.
  if (buffer == nullptr) return c->GetFieldData(no, nullptr, record);
  switch (field->DataType()) {
    case ftDateTime: {
      TZDBDateTime dt;
      if (!c->GetFieldData(no, &dt, record)) return false;
      // The engine's day and millisecond pair becomes one millisecond count; e.g. Date 2 and Time
      // 43,200,000 give 2 × 86,400,000 + 43,200,000 = 216,000,000.
      const double native = static_cast<double>(dt.Date) * kMSecsPerDay + dt.Time;
      std::memcpy(buffer, &native, sizeof native);
      return true;
    }
    case ftTimeStamp: {
      TZDBDateTime dt;
      if (!c->GetFieldData(no, &dt, record)) return false;
      TSQLTimeStamp ts;
      int y = 0, m = 0, d = 0;
      DecodeZDBDate(dt.Date, y, m, d);
      ts.Year = static_cast<int16_t>(y);
      ts.Month = static_cast<uint16_t>(m);
      ts.Day = static_cast<uint16_t>(d);
      // e.g. Time 45,296,789 gives Hour 12, Minute 754 % 60 = 34, Second 45,296 % 60 = 56 and
      // Fractions 789.
      ts.Hour = static_cast<uint16_t>(dt.Time / 3600000);
      ts.Minute = static_cast<uint16_t>(dt.Time / 60000 % 60);
      ts.Second = static_cast<uint16_t>(dt.Time / 1000 % 60);
      ts.Fractions = static_cast<uint32_t>(dt.Time % 1000);
      std::memcpy(buffer, &ts, sizeof ts);
      return true;
    }
    default:
      return c->GetFieldData(no, buffer, record);
  }
}

// Values the cursor copies unconverted (and the dataset hands on as they are) lie in the
// dataset's buffers where they lie in the cursor's: its buffers are copies of the cursor's.
bool TZDBDataSet::GetDirectFieldLayout(const TField* field, TDirectFieldLayout& layout) {
  // Date-time fields are converted on the way out, so their bytes in the record are not what the
  // framework reads; they never get a direct layout.
  if (LHandle == nullptr || field->DataType() == ftDateTime || field->DataType() == ftTimeStamp)
    return false;
  int32_t offset = 0, size = 0, null_field = 0;
  if (!LHandle->DirectFieldLayout(field->FieldNo() - 1, offset, size, null_field)) return false;
  layout.Offset = offset;
  layout.Size = size;
  // The null bit number splits into byte and bit; e.g. 11 gives NullByte 1 and NullMask 0x08.
  layout.NullByte = null_field >> 3;
  layout.NullMask = static_cast<uint8_t>(1u << (null_field & 7));
  return true;
}

void TZDBDataSet::InternalSetFieldData(TField* field, TRecordBuffer record, const void* buffer) {
  TZDBLocalCursor* c = CheckHandle(10058);
  const int32_t no = field->FieldNo() - 1;
  if (buffer == nullptr) {
    c->SetFieldData(no, nullptr, record);
    return;
  }
  switch (field->DataType()) {
    case ftDateTime: {
      double native;
      std::memcpy(&native, buffer, sizeof native);
      // Any fraction of a millisecond is dropped; e.g. 216,000,000 splits into Date 2 and Time
      // 43,200,000.
      const auto ms = static_cast<int64_t>(native);
      TZDBDateTime dt;
      dt.Date = static_cast<int32_t>(ms / kMSecsPerDay);
      dt.Time = static_cast<int32_t>(ms % kMSecsPerDay);
      c->SetFieldData(no, &dt, record);
      return;
    }
    case ftTimeStamp: {
      TSQLTimeStamp ts;
      std::memcpy(&ts, buffer, sizeof ts);
      TZDBDateTime dt;
      dt.Date = EncodeZDBDate(ts.Year, ts.Month, ts.Day);
      // e.g. 12:34:56 with Fractions 1789 gives 45,296,000 + 789 = 45,296,789; Fractions above 999
      // keep only their last three digits.
      dt.Time = ((ts.Hour * 60 + ts.Minute) * 60 + ts.Second) * 1000 +
                static_cast<int32_t>(ts.Fractions % 1000);
      c->SetFieldData(no, &dt, record);
      return;
    }
    default:
      c->SetFieldData(no, buffer, record);
  }
}

bool TZDBDataSet::InternalGetBlobData(TField* field, TRecordBuffer record, std::string& data) {
  TZDBLocalCursor* c = CheckHandle(10059);
  const int32_t no = field->FieldNo() - 1;
  data.clear();
  // A null BLOB returns false with data empty, before the cursor's buffer is touched.
  if (!c->GetFieldData(no, nullptr, record)) return false;
  // The cursor reads BLOBs of its current record buffer: the record goes there for the read,
  // and the cursor's own record and position come back afterwards.
  const size_t size = static_cast<size_t>(c->FRecordBufferSize);
  const TZDBCursorPosition saved = c->SavePosition();
  ZDBMemPtr current = c->AllocateRecordBuffer();
  std::memcpy(Bytes(current), c->CurrentRecordBuffer(), size);
  std::memcpy(c->CurrentRecordBuffer(), record, size);
  std::exception_ptr error;
  try {
    const bool browsing = State() == dsBrowse;
    TZDBLocalBLOBStream* s =
        c->InternalCreateBlobStream(State() == dsInsert, State() == dsEdit, no, bomRead, browsing);
    if (s != nullptr) {
      // A negative size reads as 0. The loop stops on a read of 0 or fewer bytes, and data is
      // trimmed to the bytes actually read.
      data.resize(static_cast<size_t>(std::max<int64_t>(s->Size(), 0)));
      int64_t got = 0;
      while (got < static_cast<int64_t>(data.size())) {
        const int64_t n = s->Read(data.data() + got, static_cast<int64_t>(data.size()) - got);
        if (n <= 0) break;
        got += n;
      }
      data.resize(static_cast<size_t>(got));
      c->InternalCloseBLOB(no);
    }
  } catch (...) {
    error = std::current_exception();
  }
  // Position and buffer come back before any error is raised again, so a failed read leaves the
  // cursor as it was.
  c->RestorePosition(saved);
  std::memcpy(c->CurrentRecordBuffer(), Bytes(current), size);
  if (error) std::rethrow_exception(error);
  // An empty value reads as false, the same as a null one.
  return !data.empty();
}

void TZDBDataSet::InternalSetBlobData(TField* field, TRecordBuffer record, std::string_view data) {
  if (FReadOnly) throw EZDBException(10107, "Dataset is in read only mode");
  if (State() != dsEdit && State() != dsInsert)
    throw EZDBException(10111, "Dataset not in edit or insert mode");
  TZDBLocalCursor* c = CheckHandle(10060);
  const int32_t no = field->FieldNo() - 1;
  // The written value goes into the cursor's current record buffer when the stream closes;
  // the record is taken there and back.
  const size_t size = static_cast<size_t>(c->FRecordBufferSize);
  CopyToCursor(record);
  TZDBLocalBLOBStream* s =
      c->InternalCreateBlobStream(State() == dsInsert, State() == dsEdit, no, bomWrite, false);
  // Without a stream nothing is written, and the record is not copied back.
  if (s == nullptr) throw EZDBException(10108, kNilPointer);
  // An empty value cuts the BLOB to 0 bytes instead of writing nothing.
  if (data.empty())
    s->SetSize(0);
  else
    s->Write(data.data(), static_cast<int64_t>(data.size()));
  c->InternalCloseBLOB(no);
  // The whole record comes back, including the field's new reference to its BLOB value.
  std::memcpy(record, c->CurrentRecordBuffer(), size);
}

// --- Filters and searches ----------------------------------------------------------------------

void TZDBDataSet::ActivateFilters() {
  TZDBLocalCursor* c = CheckHandle(10266);
  // An empty filter text switches off only the base cursor's text filter; an OnFilterRecord
  // handler is still installed below.
  if (Filter().empty())
    c->TZDBCursor::DeactivateFilters();
  else
    c->ActivateFilters(Filter(), (FilterOptions() & foCaseInsensitive) != 0,
                       (FilterOptions() & foNoPartialCompare) == 0);
  if (OnFilterRecord()) {
    // The cursor asks for each record it considers; the record is in a cursor buffer, which
    // has this dataset's layout.
    c->FilterRecord = [this](const uint8_t* record) {
      auto* buffer = const_cast<uint8_t*>(record);
      // Calculated fields are filled first so the handler can test them as well.
      if (CalcFieldsSize() > 0) GetCalcFields(buffer);
      return FilterRecordAccepted(buffer);
    };
  } else {
    c->FilterRecord = nullptr;
  }
}

void TZDBDataSet::DeactivateFilters() {
  TZDBLocalCursor* c = CheckHandle(10267);
  c->FilterRecord = nullptr;
  c->DeactivateFilters();
}

void TZDBDataSet::DoSetFilterText(const std::string& text) {
  TDataSet::DoSetFilterText(text);
  // A filter changed while filtering applies at once, and the dataset goes to its first record
  // that passes.
  if (Active() && Filtered()) {
    ActivateFilters();
    First();
  }
}

void TZDBDataSet::DoSetFilterOptions(TFilterOptions value) {
  TDataSet::DoSetFilterOptions(value);
  if (Active() && Filtered()) {
    ActivateFilters();
    First();
  }
}

void TZDBDataSet::DoSetOnFilterRecord(TFilterRecordEvent handler) {
  TDataSet::DoSetOnFilterRecord(std::move(handler));
  if (Active() && Filtered()) {
    ActivateFilters();
    First();
  }
}

void TZDBDataSet::DoSetFiltered(bool value) {
  // A pending edit or insert is posted or checked before the set of visible records changes.
  if (Active()) CheckBrowseMode();
  TDataSet::DoSetFiltered(value);
  if (!Active()) return;
  if (value) {
    ActivateFilters();
    First();
  } else {
    DeactivateFilters();
    // Without a filter the same record stays current and the buffers are read again; with one the
    // dataset starts at its first match.
    Refresh();
  }
}

bool TZDBDataSet::FindRecord(bool restart, bool go_forward) {
  CheckBrowseMode();
  TZDBLocalCursor* c = CheckHandle(10268);
  // One search with the filter, even when Filtered is off.
  const bool was_filtered = Filtered();
  // The filter is switched on for this search only, and switched off again on every path out.
  if (!was_filtered) ActivateFilters();
  const TZDBCursorPosition saved = c->SavePosition();
  bool found = false;
  try {
    // Without a record to go on from, the search starts over.
    if (restart || IsEmpty()) {
      if (go_forward)
        c->InternalFirst();
      else
        c->InternalLast();
    } else {
      c->CurrentRecordID = c->GetBookmark(ActiveBuffer());
      c->FirstPosition = c->LastPosition = false;
    }
    // The next or prior filtered record from the start point is the match.
    found = c->GetRecordBuffer(go_forward ? grmNext : grmPrior) == grrOK;
  } catch (...) {
    if (!was_filtered) DeactivateFilters();
    c->RestorePosition(saved);
    throw;
  }
  if (!was_filtered) DeactivateFilters();
  // A miss puts the cursor back where it was and leaves the dataset in place.
  if (!found) {
    c->RestorePosition(saved);
    SetFound(false);
    return false;
  }
  DoBeforeScroll();
  // The cursor stands on the match; Resync reads it with that record placed exactly and centred.
  Resync(rmExact | rmCenter);
  DoAfterScroll();
  SetFound(true);
  return true;
}

namespace {

// Splits on ';', drops spaces before each name and trims them after it; e.g. "Name ; City" gives
// "Name" and "City", "A;;B" gives an empty middle name, and a trailing ';' adds nothing.
std::vector<std::string> SplitNames(const std::string& names) {
  std::vector<std::string> out;
  std::string cur;
  for (char ch : names) {
    if (ch == ';') {
      out.push_back(cur);
      cur.clear();
    } else if (ch != ' ' || !cur.empty()) {
      cur += ch;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  for (std::string& n : out)
    while (!n.empty() && n.back() == ' ') n.pop_back();
  return out;
}

}  // namespace

bool TZDBDataSet::Locate(const std::string& key_fields, const std::vector<Variant>& key_values,
                         TLocateOptions options) {
  if (!Active()) throw EZDBException(10271, "Cannot perform LOCATE on a closed dataset");
  CheckBrowseMode();
  TZDBLocalCursor* c = CheckHandle(10269);
  const std::vector<std::string> names = SplitNames(key_fields);
  // A name without a matching value, or with an empty or null one, keeps a default TZDBVariant;
  // the cursor gets one pointer per name.
  std::vector<TZDBVariant> values(names.size());
  std::vector<const TZDBVariant*> pointers;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i < key_values.size() && !key_values[i].IsEmptyOrNull())
      values[i].SetAsVariant(key_values[i]);
    pointers.push_back(&values[i]);
  }
  // The flags map onto the cursor's case-insensitive and partial-key options.
  const bool found =
      c->Locate(names, pointers, (options & loCaseInsensitive) != 0, (options & loPartialKey) != 0);
  SetFound(found);
  if (!found) return false;
  DoBeforeScroll();
  Resync(rmExact | rmCenter);
  DoAfterScroll();
  return true;
}

std::vector<Variant> TZDBDataSet::Lookup(const std::string& key_fields,
                                         const std::vector<Variant>& key_values,
                                         const std::string& result_fields) {
  // Every result starts null; a closed dataset returns these nulls instead of raising.
  std::vector<TField*> results = GetFieldList(result_fields);
  std::vector<Variant> out(results.size(), Variant::Null());
  if (!Active()) return out;
  TZDBLocalCursor* c = CheckHandle(10270);
  const std::vector<std::string> names = SplitNames(key_fields);
  std::vector<TZDBVariant> values(names.size());
  std::vector<const TZDBVariant*> pointers;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i < key_values.size() && !key_values[i].IsEmptyOrNull())
      values[i].SetAsVariant(key_values[i]);
    pointers.push_back(&values[i]);
  }
  // The dataset does not move: the cursor's position and buffer come back afterwards.
  const size_t size = static_cast<size_t>(c->FRecordBufferSize);
  const TZDBCursorPosition saved = c->SavePosition();
  ZDBMemPtr current = c->AllocateRecordBuffer();
  std::memcpy(Bytes(current), c->CurrentRecordBuffer(), size);
  std::exception_ptr error;
  try {
    // The lookup always compares whole keys with letter case, whatever Locate would use.
    if (c->Locate(names, pointers, false, false)) {
      // The match is copied out before its values are read, because the restore below overwrites
      // the cursor's current buffer.
      ZDBMemPtr found = c->AllocateRecordBuffer();
      std::memcpy(Bytes(found), c->CurrentRecordBuffer(), size);
      out = FieldValuesOf(Bytes(found), results, true);
      c->FreeRecordBuffer(found);
    }
  } catch (...) {
    error = std::current_exception();
  }
  // Position and buffer are restored on success, on a miss and on error, before any error is
  // raised again.
  c->RestorePosition(saved);
  std::memcpy(c->CurrentRecordBuffer(), Bytes(current), size);
  if (error) std::rethrow_exception(error);
  return out;
}

// --- Field values and views for the SQL layer ---------------------------------------------------

void TZDBDataSet::GetFieldValue(TZDBVariant& Value, int32_t FieldNo, bool DirectAccess) {
  TZDBLocalCursor* c = CheckHandle(10276);
  // Direct access reads the cursor's own current record; otherwise the dataset's active record is
  // read.
  if (DirectAccess) {
    c->GetFieldValue(Value, FieldNo, true);
    return;
  }
  TRecordBuffer record = GetActiveRecordBuffer();
  // With no active record the value becomes empty instead of raising.
  if (record == nullptr) {
    Value.Clear();
    return;
  }
  c->GetFieldValue(Value, FieldNo, false, record);
}

namespace {

// Conversions between numeric types cut a value to the target's width without a range check;
// a value stored into an integer field must fit it, or the record would silently hold another
// number (2^40 into a 32-bit field would be stored as 0). 10291 when it does not fit.
void CheckFitsIntegerField(const TZDBVariant& Value, const TZDBFieldDef& Field) {
  const TZDBBaseFieldType type = Field.BaseFieldType();
  if (!IsBaseIntegerType(type) || Value.IsNull() || !Value.IsNumericDataType()) return;
  int64_t lo = 0, hi = 0;
  // Ranges per type; every other integer type falls to 0..UINT32_MAX. e.g. 300 into an unsigned
  // 8-bit field is outside 0..255 and raises 10291.
  switch (type) {
    case bftSignedInt8:
      lo = INT8_MIN, hi = INT8_MAX;
      break;
    case bftSignedInt16:
      lo = INT16_MIN, hi = INT16_MAX;
      break;
    case bftSignedInt32:
      lo = INT32_MIN, hi = INT32_MAX;
      break;
    case bftSignedInt64:
      lo = INT64_MIN, hi = INT64_MAX;
      break;
    case bftUnsignedInt8:
      hi = UINT8_MAX;
      break;
    case bftUnsignedInt16:
      hi = UINT16_MAX;
      break;
    default:
      hi = UINT32_MAX;
      break;
  }
  std::string text;
  if (IsBaseIntegerType(Value.DataType())) {
    const int64_t v = Value.AsInt64();
    if (v >= lo && v <= hi) return;
    text = IntToStr(v);
  } else {
    // Floats and currency are truncated toward zero on the way in.
    const double d = std::trunc(Value.AsDouble());
    // The upper bound below 2^63 refuses doubles too large for int64_t even for a 64-bit field;
    // e.g. 2.9 truncates to 2 and passes, while infinity and NaN fail.
    if (std::isfinite(d) && d >= static_cast<double>(lo) && d < -static_cast<double>(INT64_MIN) &&
        (hi == INT64_MAX || d <= static_cast<double>(hi)))
      return;
    text = FloatToStr(Value.AsDouble());
  }
  throw EZDBException(10291, "%s is not a valid value for field '%s'. Allowed range: %s to %s",
                      {text, Field.Name(), IntToStr(lo), IntToStr(hi)});
}

}  // namespace

// A text longer than a text field is cut to the field's length; a watching caller is told.
void TZDBDataSet::NoteCutText(const TZDBVariant& Value, const TZDBFieldDef& Field) {
  const TZDBBaseFieldType type = Field.BaseFieldType();
  // Only a watched store of a string into a char or varchar field, wide or not, is checked.
  if (!ZDBWatchingTextCuts() || Value.IsNull() || !Value.IsStringDataType() ||
      !(type == bftChar || type == bftVarchar || type == bftWideChar || type == bftWideVarchar))
    return;
  const int64_t size = Field.FieldSize();
  // A field size of 0 or less is treated as unlimited.
  if (size <= 0) return;
  // The length is counted in the value's own units: 16-bit code units for a wide string, bytes for
  // an 8-bit one.
  const int64_t length = IsBaseWideStringType(Value.DataType())
                             ? static_cast<int64_t>(Value.AsWideString().size())
                             : static_cast<int64_t>(Value.AsAnsiString().size());
  if (length > size) ZDBNoteTextCut(Field.Name(), length, size);
}

void TZDBDataSet::SetFieldValue(const TZDBVariant& Value, int32_t FieldNo, bool DirectAccess) {
  TZDBLocalCursor* c = CheckHandle(10277);
  if (DirectAccess) {
    c->SetFieldValue(Value, FieldNo, true);
    return;
  }
  // Direct access skips this check; the active buffer may only be written in edit or insert state.
  if (State() != dsEdit && State() != dsInsert)
    throw EZDBException(10278, "Dataset not in edit or insert mode");
  // A BLOB field's slot holds a reference to its stored value, never the value itself: the
  // value goes through the field, which stores it as the field's BLOB data.
  TField* field = Fields().FieldByNumber(FieldNo + 1);
  if (field != nullptr && field->IsBlob()) {
    // Null clears the field; wide strings and wide CLOBs go through the wide setter and every
    // other type through the 8-bit one.
    if (Value.IsNull())
      field->Clear();
    else if (IsBaseWideStringType(Value.DataType()) || Value.DataType() == bftWideClob)
      field->SetAsWideString(Value.AsWideString());
    else
      field->SetAsString(Value.AsAnsiString());
    return;
  }
  // A field number outside the visible fields skips both checks and is passed to the cursor
  // unchanged.
  if (FieldNo >= 0 && FieldNo < c->VisibleFieldDefs().Count()) {
    const TZDBFieldDef& def = *c->VisibleFieldDefs().GetFieldDef(FieldNo);
    // A value of the field's own type fits it.
    if (Value.DataType() != def.BaseFieldType()) CheckFitsIntegerField(Value, def);
    NoteCutText(Value, def);
  }
  c->SetFieldValue(Value, FieldNo, false, ActiveBuffer());
  // The record counts as modified, as a change through the field would make it.
  if (field != nullptr) DataEvent(deFieldChange, field);
}

void TZDBDataSet::CopyFieldValue(int32_t SrcFieldNo, bool UseDirectFieldAccess, int32_t DestFieldNo,
                                 TZDBDataSet* DestDataSet) {
  TZDBLocalCursor* c = CheckHandle(10279);
  if (DestDataSet == nullptr || DestDataSet->LHandle == nullptr)
    throw EZDBException(10280, kNilPointer);
  TZDBLocalCursor* dest = DestDataSet->LHandle;
  if (DestDataSet->State() != dsEdit && DestDataSet->State() != dsInsert)
    throw EZDBException(10281, "Dataset not in edit or insert mode");
  // Both cursors copy between their current record buffers: the datasets' records go there.
  if (!UseDirectFieldAccess) {
    // The source record goes to the source cursor only without direct access; with it, the
    // cursor's own current record is the source.
    TRecordBuffer record = GetActiveRecordBuffer();
    if (record == nullptr) throw EZDBException(10282, kNilPointer);
    CopyToCursor(record);
  }
  DestDataSet->CopyToCursor(DestDataSet->ActiveBuffer());
  c->CopyFieldValue(SrcFieldNo, UseDirectFieldAccess, DestFieldNo, dest);
  // The whole destination record comes back, so any other field the cursor changed returns with
  // it.
  std::memcpy(DestDataSet->ActiveBuffer(), dest->CurrentRecordBuffer(),
              static_cast<size_t>(dest->FRecordBufferSize));
  // A destination field number with no TField is copied without a change event.
  if (TField* field = DestDataSet->Fields().FieldByNumber(DestFieldNo + 1))
    DestDataSet->DataEvent(deFieldChange, field);
}

void TZDBDataSet::SetChangedField(const TZDBVariant& Value, int32_t FieldNo) {
  // SetFieldValue's checks for a table without BLOB fields, on the record being changed.
  TZDBLocalCursor* c = LHandle;
  if (FieldNo >= 0 && FieldNo < c->VisibleFieldDefs().Count()) {
    const TZDBFieldDef& def = *c->VisibleFieldDefs().GetFieldDef(FieldNo);
    if (Value.DataType() != def.BaseFieldType()) CheckFitsIntegerField(Value, def);
  }
  c->SetFieldValue(Value, FieldNo, false, c->CurrentRecordBuffer());
}

void TZDBDataSet::SetSQLFilter(std::unique_ptr<TZDBCursorExpression> FilterExpr) {
  CheckHandle(10283)->SetSQLFilter(std::move(FilterExpr));
}

void TZDBDataSet::ApplyDistinct(int32_t DistinctFieldCount) {
  // The qualified call reaches the base TZDBCursor form that takes a count of distinct fields.
  CheckHandle(10284)->TZDBCursor::ApplyDistinct(DistinctFieldCount);
}

void TZDBDataSet::ApplyDistinct(const std::vector<std::string>& FieldNamesList,
                                const std::vector<std::string>& AscDescList,
                                const std::vector<std::string>& CaseSensitivityList) {
  CheckHandle(10285)->ApplyDistinct(FieldNamesList, AscDescList, CaseSensitivityList);
}

// False without a cursor rather than raising.
bool TZDBDataSet::IsDistinctApplied() const {
  return LHandle != nullptr && LHandle->IsDistinctApplied();
}

int64_t TZDBDataSet::LastAutoincValue(const std::string& FieldName) {
  TZDBLocalCursor* c = CheckHandle(10286);
  const TZDBFieldDefs& defs = c->FieldDefs();
  // Names match ignoring case, across all field definitions and not just the visible ones; the
  // index found is the one passed to the cursor.
  for (int32_t i = 0; i < defs.Count(); ++i)
    if (SameText(defs.GetFieldDef(i)->Name(), FieldName)) return c->LastAutoincValue(i);
  throw EZDBException(10287, "Field '%s' not found", {FieldName});
}

void TZDBDataSet::ApplyProjection(const std::vector<std::string>& FieldNamesList,
                                  const std::vector<std::string>& AliasList) {
  TZDBLocalCursor* c = CheckHandle(10288);
  CheckBrowseMode();
  c->ApplyProjection(FieldNamesList, AliasList);
  // The flag stays set through the reopening, so the new field definitions are read with the
  // projection; InternalClose clears it only when the cursor is not kept.
  c->FSettingProjection = true;
  auto reopen = [this] {
    // With FKeepHandle on, InternalClose parks the cursor and keeps the database held, and Open
    // adopts the same cursor.
    FKeepHandle = true;
    try {
      Close();
    } catch (...) {
      FKeepHandle = false;
      throw;
    }
    FKeepHandle = false;
    // The parked cursor starts again at its first record before reopening.
    if (LExternalHandle != nullptr) LExternalHandle->InternalFirst();
    Open();
  };
  try {
    reopen();
  } catch (...) {
    // The projection goes: the cursor shows the table's own fields again.
    TZDBLocalCursor* kept = LHandle != nullptr ? LHandle : LExternalHandle;
    if (kept != nullptr) {
      kept->FSettingProjection = false;
      // The projection's own error is the one reported.
      BestEffort([&] { reopen(); });
    }
    throw;
  }
  // After a good reopen the flag is cleared so later reopenings read the definitions normally.
  if (LHandle != nullptr) LHandle->FSettingProjection = false;
}

}  // namespace veltra
