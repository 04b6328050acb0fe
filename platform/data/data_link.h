// `TDataLink`: what a data-aware control (a grid, an edit, a navigator) keeps of a data source:
// whether the dataset is active and editing, its own window of BufferCount records within the
// dataset's window (ActiveRecord, RecordCount), and the notifications it reacts to by
// overriding ActiveChanged, DataSetChanged, DataSetScrolled, EditingChanged, RecordChanged,
// UpdateData, CheckBrowseMode, LayoutChanged and FocusControl. `TDetailDataLink` names the
// dataset it drives; `TMasterDataLink` makes a detail dataset follow the current record of a
// master through the master's fields. A link is not owned by its data source.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/data/data_set_types.h"

namespace veltra {

class TDataSource;

class TDataLink {
 public:
  TDataLink() = default;
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;
  virtual ~TDataLink();

  TDataSource* DataSource() const { return LDataSource; }
  // Refuses a source that leads back to the link's detail dataset ("Circular datalinks are not
  // allowed").
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const;
  bool Active() const { return FActive; }
  bool Editing() const { return FEditing; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value);
  int BufferCount() const { return FBufferCount; }
  void SetBufferCount(int count);
  // The active record's row in this link's window; setting it makes another row of the window
  // the dataset's active record (to read it), which the caller puts back.
  int ActiveRecord() const;
  void SetActiveRecord(int row);
  // Rows of this link's window that hold records.
  int RecordCount() const;
  // Starts editing through the data source (AutoEdit); answers whether the link is editing.
  bool Edit();
  // Asks the control to write its pending value (UpdateData), once.
  void UpdateRecord();
  virtual TDataSet* GetDetailDataSet() const { return nullptr; }

 protected:
  friend class TDataSource;

  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int /*distance*/) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void FocusControl(TField* /*field*/) {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* /*field*/) {}
  virtual void UpdateData() {}

 private:
  void DataEvent(TDataEvent event, intptr_t info);
  void UpdateState();
  // Keeps the dataset's active record inside this link's window; answers how far it moved.
  int AdjustFirstRecord(int window_shift);

  TDataSource* LDataSource = nullptr;
  int FBufferCount = 1;
  int FFirstRecord = 0;  // index of this window's first row in the dataset's window
  bool FActive = false;
  bool FEditing = false;
  bool FReadOnly = false;
  bool FUpdating = false;
};

// A link that belongs to a dataset it drives (a detail, a query's parameters).
class TDetailDataLink : public TDataLink {
 public:
  explicit TDetailDataLink(TDataSet* detail) : LDetail(detail) {}
  TDataSet* GetDetailDataSet() const override { return LDetail; }

 private:
  TDataSet* LDetail;
};

// Follows a master: on every change of the master's current record (or of one of its link
// fields) OnMasterChange runs; when the master closes, OnMasterDisable.
class TMasterDataLink : public TDetailDataLink {
 public:
  explicit TMasterDataLink(TDataSet* detail) : TDetailDataLink(detail) {}
  const std::string& FieldNames() const { return FFieldNames; }
  // Master fields separated by ";", resolved when the master opens.
  void SetFieldNames(const std::string& names);
  const std::vector<TField*>& Fields() const { return FFields; }

  std::function<void(TMasterDataLink* link)> OnMasterChange;
  std::function<void(TMasterDataLink* link)> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* field) override;

 private:
  std::string FFieldNames;
  std::vector<TField*> FFields;
};

}  // namespace veltra
