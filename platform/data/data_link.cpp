/*
 * Keeps a control's link in step with its data source. SetDataSource, SetReadOnly and
 * SetBufferCount change the link's settings and make the dataset resize its window of buffers.
 * DataEvent, called by the data source, passes each dataset notification to the overridable
 * handlers, after UpdateState or AdjustFirstRecord has brought Active, Editing and FFirstRecord up
 * to date. The link's own window is BufferCount rows starting at FFirstRecord inside the dataset's
 * window, and it moves only as far as needed to keep the dataset's active record inside it.
 * TMasterDataLink resolves its field names whenever the master becomes active or changes layout,
 * and calls OnMasterChange or OnMasterDisable for the detail.
 */
#include "platform/data/data_link.h"

#include <algorithm>

#include "platform/data/data_set.h"
#include "platform/data/data_source.h"
#include "platform/data/db_error.h"

namespace veltra {

// The dataset is fetched before the link leaves the source, so that it can recount its buffers
// without this link. That recount is skipped while the dataset is itself being destroyed.
TDataLink::~TDataLink() {
  if (LDataSource != nullptr) {
    TDataSet* dataset = LDataSource->DataSet();
    LDataSource->RemoveDataLink(this);
    LDataSource = nullptr;
    if (dataset != nullptr && !dataset->IsDestroying()) dataset->UpdateBufferCount();
  }
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == LDataSource) return;
  TDataSet* detail = GetDetailDataSet();
  // The circular check runs before anything changes, so a refused source leaves the link attached
  // where it was.
  if (detail != nullptr && source != nullptr && detail->IsLinkedTo(source)) {
    DatabaseError(data_texts::kCircularDataLink, detail);
  }
  // The old dataset is kept so that it can shrink its window once this link no longer asks for
  // buffers.
  TDataSet* old_dataset = DataSet();
  if (LDataSource != nullptr) LDataSource->RemoveDataLink(this);
  LDataSource = source;
  if (source != nullptr) source->AddDataLink(this);
  if (old_dataset != nullptr && !old_dataset->IsDestroying()) old_dataset->UpdateBufferCount();
  if (DataSet() != nullptr) DataSet()->UpdateBufferCount();
  UpdateState();
}

TDataSet* TDataLink::DataSet() const {
  return LDataSource != nullptr ? LDataSource->DataSet() : nullptr;
}

void TDataLink::SetReadOnly(bool value) {
  if (value == FReadOnly) return;
  FReadOnly = value;
  UpdateState();
}

// A count below 1 becomes 1. The dataset then takes the largest BufferCount of all its links, and
// this link's window is placed again around the active record.
void TDataLink::SetBufferCount(int count) {
  count = std::max(count, 1);
  if (count == FBufferCount) return;
  FBufferCount = count;
  if (DataSet() != nullptr) DataSet()->UpdateBufferCount();
  if (FActive) AdjustFirstRecord(0);
}

int TDataLink::ActiveRecord() const {
  if (!FActive) return 0;
  // Rows count from the link's first row: a dataset active record of 5 with FFirstRecord 3 gives
  // row 2.
  return DataSet()->ActiveRecord() - FFirstRecord;
}

void TDataLink::SetActiveRecord(int row) {
  if (FActive) DataSet()->SetActiveRecordIndex(FFirstRecord + row);
}

int TDataLink::RecordCount() const {
  if (!FActive) return 0;
  // With 10 records in the dataset's window, FFirstRecord 7 and BufferCount 5, n is 3. With
  // FFirstRecord past the filled records, n is negative and becomes 0.
  int n = DataSet()->WindowRecordCount() - FFirstRecord;
  return std::clamp(n, 0, FBufferCount);
}

// The answer is FEditing as the source's edit left it, so a read-only link or one without a source
// answers as it did before.
bool TDataLink::Edit() {
  if (!FReadOnly && LDataSource != nullptr) LDataSource->Edit();
  return FEditing;
}

// While FUpdating is set, DataEvent skips RecordChanged, so the field changes caused by the
// control writing its own value do not come back into it. The flag is cleared on failure too.
void TDataLink::UpdateRecord() {
  FUpdating = true;
  try {
    UpdateData();
  } catch (...) {
    FUpdating = false;
    throw;
  }
  FUpdating = false;
}

void TDataLink::UpdateState() {
  // Becoming active or inactive resets FFirstRecord to 0 before ActiveChanged runs. Editing needs
  // an active link, an edit state and no ReadOnly, so SetReadOnly(true) ends editing at once.
  const bool active = LDataSource != nullptr && LDataSource->State() != dsInactive;
  if (active != FActive) {
    FActive = active;
    FFirstRecord = 0;
    if (active) AdjustFirstRecord(0);
    ActiveChanged();
  }
  const bool editing = FActive && IsEditMode(LDataSource->State()) && !FReadOnly;
  if (editing != FEditing) {
    FEditing = editing;
    EditingChanged();
  }
}

// window_shift is how far the dataset's window slid, which moves the old first row into new
// coordinates. With FFirstRecord 2, shift 1, active record 4 and BufferCount 3: first becomes 1,
// then 4 >= 1+3 gives 2. The result 2+1-2 = 1 is how far this window moved over the data.
int TDataLink::AdjustFirstRecord(int window_shift) {
  const int old_first = FFirstRecord;
  int first = FFirstRecord - window_shift;
  const int active = DataSet()->ActiveRecord();
  if (active < first) first = active;
  if (active >= first + FBufferCount) first = active - FBufferCount + 1;
  first = std::max(first, 0);
  FFirstRecord = first;
  return first + window_shift - old_first;
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info) {
  // deUpdateState is handled even while inactive, because it is how the link becomes active. Every
  // other event is ignored until then.
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  if (!FActive) return;
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      if (!FUpdating) RecordChanged(reinterpret_cast<TField*>(info));
      break;
    case deDataSetChange:
      AdjustFirstRecord(0);
      DataSetChanged();
      break;
    case deDataSetScroll:
      // info carries the dataset's window shift; the link passes on its own movement instead.
      DataSetScrolled(AdjustFirstRecord(static_cast<int>(info)));
      break;
    case deLayoutChange:
      AdjustFirstRecord(0);
      LayoutChanged();
      break;
    case deUpdateRecord:
      UpdateRecord();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case deFocusControl:
      FocusControl(reinterpret_cast<TField*>(info));
      break;
    default:
      break;
  }
}

void TMasterDataLink::SetFieldNames(const std::string& names) {
  FFieldNames = names;
  ActiveChanged();
}

// The fields are resolved again on every activation or layout change, because the master's fields
// may differ after it reopens. The callbacks run only for an open detail that is not being
// destroyed. An active master with no link fields disables the detail.
void TMasterDataLink::ActiveChanged() {
  FFields.clear();
  if (Active()) {
    FFields = DataSet()->GetFieldList(FFieldNames);
  }
  TDataSet* detail = GetDetailDataSet();
  if (detail == nullptr || !detail->Active() || detail->IsDestroying()) return;
  if (Active() && !FFields.empty()) {
    if (OnMasterChange) OnMasterChange(this);
  } else if (OnMasterDisable) {
    OnMasterDisable(this);
  }
}

void TMasterDataLink::CheckBrowseMode() {
  TDataSet* detail = GetDetailDataSet();
  if (detail != nullptr && detail->Active()) detail->CheckBrowseMode();
}

// Changes made while the master is entering key values are ignored. A null field stands for a
// change of the whole record; a single field change matters only when it is one of the link
// fields.
void TMasterDataLink::RecordChanged(TField* field) {
  TDataSet* detail = GetDetailDataSet();
  if (DataSource()->State() == dsSetKey || detail == nullptr || !detail->Active() ||
      FFields.empty()) {
    return;
  }
  if (field == nullptr || std::find(FFields.begin(), FFields.end(), field) != FFields.end()) {
    if (OnMasterChange) OnMasterChange(this);
  }
}

}  // namespace veltra
