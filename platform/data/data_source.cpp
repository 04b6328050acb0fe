/*
 * Implements the data source that sits between one dataset and many data links. SetDataSet checks
 * for circular master chains, moves this source's registration from the old dataset's source list
 * to the new one's, and asks both datasets to recount buffers. Events from the dataset arrive
 * through DataEvent, go to the links through NotifyLinks, and then reach the owner's handlers.
 * NotifyState derives the source's own state from Enabled and from the dataset's activity and
 * state.
 */
#include "platform/data/data_source.h"

#include <algorithm>

#include "platform/data/data_link.h"
#include "platform/data/data_set.h"
#include "platform/data/db_error.h"
#include "platform/data/property_stream.h"

namespace veltra {

namespace {

// True when following master links from `start` reaches `target`.
bool LeadsTo(TDataSet* start, TDataSet* target) {
  TDataSet* dataset = start;
  // Walks from a dataset to its data source and on to that source's dataset. A chain still going
  // after 1000 steps counts as reaching the target, even when the loop never passes through it.
  for (int steps = 0; dataset != nullptr && steps < 1000; ++steps) {
    if (dataset == target) return true;
    TDataSource* master = dataset->GetDataSource();
    dataset = master != nullptr ? master->DataSet() : nullptr;
  }
  return dataset != nullptr;
}

}  // namespace

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  MarkDestroying();
  // The links still hear that the data went away; the owner's handlers do not run any more.
  OnStateChange = nullptr;
  OnDataChange = nullptr;
  OnUpdateData = nullptr;
  SetDataSet(nullptr);
  // Iterates over a copy, so the loop stays valid if a link removes itself from FDataLinks during
  // SetDataSource(nullptr).
  std::vector<TDataLink*> links = FDataLinks;
  for (TDataLink* link : links) link->SetDataSource(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataset) {
  if (dataset == LDataSet) return;
  if (dataset != nullptr) {
    // First check: the new dataset's master chain already runs through this source. Second check:
    // the dataset's chain reaches the detail dataset of one of this source's links, which would
    // make that detail its own master.
    if (dataset->IsLinkedTo(this)) DatabaseError(data_texts::kCircularDataLink, this);
    for (TDataLink* link : FDataLinks) {
      if (LeadsTo(dataset, link->GetDetailDataSet())) {
        DatabaseError(data_texts::kCircularDataLink, this);
      }
    }
  }
  TDataSet* old = LDataSet;
  if (old != nullptr) {
    old->FDataSources.erase(std::remove(old->FDataSources.begin(), old->FDataSources.end(), this),
                            old->FDataSources.end());
    // Stops listening to the old dataset; the new one registers for the opRemove notification that
    // Notification handles.
    RemoveFreeNotification(old);
  }
  LDataSet = dataset;
  if (dataset != nullptr) {
    dataset->FDataSources.push_back(this);
    FreeNotification(dataset);
  }
  // Buffer counts are recomputed only after the move. The old dataset is skipped while it is being
  // destroyed.
  if (old != nullptr && !old->IsDestroying()) old->UpdateBufferCount();
  if (dataset != nullptr) dataset->UpdateBufferCount();
  NotifyState();
}

void TDataSource::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == LDataSet) SetDataSet(nullptr);
}

void TDataSource::SetEnabled(bool value) {
  if (value == FEnabled) return;
  FEnabled = value;
  NotifyState();
}

void TDataSource::Edit() {
  // FState is the source's own view, so a disabled source or an inactive dataset never starts
  // editing. A dataset already in edit or insert mode is left alone.
  if (FAutoEdit && FState == dsBrowse && LDataSet != nullptr) LDataSet->Edit();
}

bool TDataSource::IsLinkedTo(TDataSet* dataset) const {
  const TDataSource* source = this;
  // Same walk as LeadsTo, but starting from this source. A source without a dataset ends the chain
  // with false, and 1000 steps without an end count as linked.
  for (int steps = 0; source != nullptr && steps < 1000; ++steps) {
    TDataSet* own = source->DataSet();
    if (own == nullptr) return false;
    if (own == dataset) return true;
    source = own->GetDataSource();
  }
  return source != nullptr;
}

void TDataSource::NotifyState() {
  // A disabled source, or one whose dataset is missing or closed, reports dsInactive whatever
  // state the dataset is in.
  TDataSetState state =
      FEnabled && LDataSet != nullptr && LDataSet->Active() ? LDataSet->State() : dsInactive;
  if (state == FState) return;
  const bool was_active = FState != dsInactive;
  FState = state;
  NotifyLinks(deUpdateState, 0);
  if (OnStateChange) OnStateChange(this);
  // OnDataChange fires only when activity flips. Going from dsInactive to dsBrowse fires it with a
  // null field; going from dsBrowse to dsEdit only sends deUpdateState and runs OnStateChange.
  if (was_active != (FState != dsInactive) && OnDataChange) OnDataChange(this, nullptr);
}

void TDataSource::NotifyLinks(TDataEvent event, intptr_t info) {
  // Iterating a copy keeps the loop valid if FDataLinks changes, and links added meanwhile do not
  // receive this event.
  std::vector<TDataLink*> links = FDataLinks;
  for (TDataLink* link : links) {
    // A link may have left during an earlier notification.
    if (std::find(FDataLinks.begin(), FDataLinks.end(), link) != FDataLinks.end()) {
      link->DataEvent(event, info);
    }
  }
}

void TDataSource::DataEvent(TDataEvent event, intptr_t info) {
  // State updates are handled even while the source is inactive, because they are what turns it
  // active.
  if (event == deUpdateState) {
    NotifyState();
    return;
  }
  // Every other event is dropped while the source is inactive. Links hear an event before the
  // owner's handlers do.
  if (FState == dsInactive) return;
  NotifyLinks(event, info);
  switch (event) {
    case deFieldChange:
      // For deFieldChange, the info word carries the changed field's pointer.
      if (OnDataChange) OnDataChange(this, reinterpret_cast<TField*>(info));
      break;
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (OnDataChange) OnDataChange(this, nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(this);
      break;
    default:
      break;
  }
}

void TDataSource::AddDataLink(TDataLink* link) { FDataLinks.push_back(link); }

void TDataSource::RemoveDataLink(TDataLink* link) {
  FDataLinks.erase(std::remove(FDataLinks.begin(), FDataLinks.end(), link), FDataLinks.end());
}

void TDataSource::GetPublishedProperties(TPublishedProperties& Props) {
  Props.Bool(
      "AutoEdit", [this] { return AutoEdit(); }, [this](bool v) { SetAutoEdit(v); }, true);
  Props.Reference(
      "DataSet", [this] { return static_cast<TComponent*>(DataSet()); },
      [this](TComponent* c) {
        auto* ds = dynamic_cast<TDataSet*>(c);
        // A reference that resolves to a component that is not a dataset is rejected with
        // EReadError; a null reference clears the dataset.
        if (c != nullptr && ds == nullptr) throw EReadError(c->Name() + " is not a dataset");
        SetDataSet(ds);
      });
  Props.Bool(
      "Enabled", [this] { return Enabled(); }, [this](bool v) { SetEnabled(v); }, true);
}

}  // namespace veltra
