// TGridModel: the table model of the data-aware grid. It is bound to a data source through a
// data link and reads the dataset's window of record buffers (the rows around the active
// record), never a copy of the table: row r of the model is the r-th record of the dataset in
// its order, and only the rows inside the link's window have text. The grid moves the dataset
// so that its window covers the rows on screen. Columns name dataset fields and carry titles.
// The data source is not owned. Editing a cell writes the field's text through the dataset
// (which starts editing on the data source). A value the field refuses leaves the record as it
// was and is reported by the signal ValueRefused, which views connect queued: no dialog may
// open while the cell editor that sent the value is still being committed. GUI thread.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/data_link.h"

namespace veltra {
class TDataSource;
class TDataSet;
class TField;
}  // namespace veltra

namespace spesario {

struct TGridColumn {
  std::string FieldName;
  QString Title;  // empty: the field's name
  int Width = 0;  // pixels; 0: from the field's display width
};

class TGridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit TGridModel(QObject* parent = nullptr);
  ~TGridModel() override;

  veltra::TDataSource* DataSource() const;
  void SetDataSource(veltra::TDataSource* source);
  void SetColumns(std::vector<TGridColumn> columns);
  const std::vector<TGridColumn>& Columns() const { return columns_; }
  // The dataset's field of a column (null when the dataset is closed or lacks it).
  veltra::TField* ColumnField(int column) const;
  // The column showing `field_name` (compared without regard to case); -1 when none.
  int ColumnOf(const std::string& field_name) const;
  veltra::TDataSet* DataSet() const;
  // Row of the dataset's active record; -1 when there is none.
  int ActiveRow() const { return active_row_; }
  // Rows the link's window holds; the grid asks for twice the rows on screen.
  void SetWindowRows(int rows);
  bool RowInWindow(int row) const;
  // True while the model tells its views about a change (the views must not move the
  // dataset meanwhile).
  bool InSync() const { return syncing_; }
  // True when the last value written through setData was refused.
  bool LastValueRefused() const { return last_refused_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

 signals:
  // The dataset's active record moved to `row` (or the dataset changed around it).
  void ActiveRowChanged(int row);
  // Field `column` refused the text typed into the cell of `row` (conversion, range, engine);
  // `reason` is the engine's message. The record keeps its value.
  void ValueRefused(int row, int column, const QString& text, const QString& reason);

 private:
  class TLink;
  friend class TLink;
  // Reads the dataset's count, state and position and tells the views what changed.
  void Sync();
  // Reads field `column` of window row `row - top_` as text (display or edit form).
  QString CellText(int row, int column, bool edit_text) const;

  std::unique_ptr<TLink> link_;
  std::vector<TGridColumn> columns_;
  int64_t rows_ = 0;
  int64_t top_ = 0;  // model row of the window's first record
  int active_row_ = -1;
  bool syncing_ = false;
  bool last_refused_ = false;
};

}  // namespace spesario
