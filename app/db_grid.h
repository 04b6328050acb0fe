// TDBGrid: the data-aware grid. A QTableView over its own TGridModel (owned) on a data
// source: the current row is the dataset's active record, the indicator column shows it with
// the dataset's state, scrolling moves the active record so that the dataset's window covers
// the rows on screen (as a data-aware grid does), and moving to another row posts or cancels
// the record being edited. Options: editing, Tab between cells, confirmation before deleting
// (Ctrl+Del), cancel of an untouched new record when the grid loses focus, title click selects
// the column. Dialogs and error messages go through TDialogs (not owned). GUI thread.
#pragma once

#include <QTableView>
#include <functional>
#include <string>
#include <vector>

#include "app/grid_model.h"

namespace veltra {
class TDataSource;
}

namespace spesario {

class TDialogs;

inline constexpr const char* kConfirmDeleteText = "Cancellare il record ?";

class TDBGrid : public QTableView {
  Q_OBJECT

 public:
  explicit TDBGrid(TDialogs* dialogs, QWidget* parent = nullptr);

  TGridModel* Model() const { return model_; }
  void SetDataSource(veltra::TDataSource* source) { model_->SetDataSource(source); }
  void SetColumns(std::vector<TGridColumn> columns);
  // The selected column (the current cell's); SetSelectedIndex moves the current cell there.
  int SelectedIndex() const;
  void SetSelectedIndex(int column);
  // Moves the dataset to the record of model row `row` (posting or cancelling an edit first).
  void MoveToRow(int row);
  // Rows that fit on screen.
  int VisibleRows() const;
  // Errors of the dataset met while moving, editing or deleting.
  std::function<void(const std::exception& error)> OnError;

 signals:
  // A cell was clicked (after the current cell moved there).
  void CellClicked(int column);
  // A key reached the grid (or its cell editor); sent before the grid handles it.
  void KeyPressed(int key);
  // The current cell left column `column` for another one.
  void ColumnExited(int column);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

 private:
  void ActiveRowChanged(int row);
  // Keeps the active record on screen after a scroll, moving it to the nearest visible row.
  void FollowScroll();
  void Report(const std::exception& error);
  void DeleteWithConfirmation();
  void UpdateWindowRows();

  TGridModel* model_;
  TDialogs* dialogs_;
  int column_ = 0;
  bool syncing_ = false;
};

}  // namespace spesario
