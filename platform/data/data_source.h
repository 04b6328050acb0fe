// `TDataSource`: connects a dataset to the data links of data-aware controls. It forwards the
// dataset's events to its links (unless disabled), keeps its own view of the state (inactive
// while disabled or without a dataset) and offers OnStateChange, OnDataChange, OnUpdateData.
// The dataset and the links are not owned; both sides unregister when either goes away.
#pragma once

#include <functional>
#include <vector>

#include "platform/data/component.h"
#include "platform/data/data_set_types.h"

namespace veltra {

class TDataLink;

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner = nullptr);
  ~TDataSource() override;

  TDataSet* DataSet() const { return LDataSet; }
  // Refuses a dataset whose master links lead back to this source.
  void SetDataSet(TDataSet* dataset);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  // Edit() starts editing the dataset only with AutoEdit (the default).
  bool AutoEdit() const { return FAutoEdit; }
  void SetAutoEdit(bool value) { FAutoEdit = value; }
  TDataSetState State() const { return FState; }
  void Edit();
  bool IsLinkedTo(TDataSet* dataset) const;
  const std::vector<TDataLink*>& DataLinks() const { return FDataLinks; }

  std::function<void(TDataSource* sender)> OnStateChange;
  // Field is null when the whole record (or the dataset) changed.
  std::function<void(TDataSource* sender, TField* field)> OnDataChange;
  std::function<void(TDataSource* sender)> OnUpdateData;

  std::string ClassName() const override { return "TDataSource"; }
  // AutoEdit, DataSet (by name), Enabled.
  void GetPublishedProperties(TPublishedProperties& Props) override;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TDataSet;
  friend class TDataLink;

  void DataEvent(TDataEvent event, intptr_t info);
  void NotifyState();
  void NotifyLinks(TDataEvent event, intptr_t info);
  void AddDataLink(TDataLink* link);
  void RemoveDataLink(TDataLink* link);

  TDataSet* LDataSet = nullptr;
  std::vector<TDataLink*> FDataLinks;
  TDataSetState FState = dsInactive;
  bool FEnabled = true;
  bool FAutoEdit = true;
};

}  // namespace veltra
