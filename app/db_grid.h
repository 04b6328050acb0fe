// TDBGrid: the data-aware grid. A QTableView over its own TGridModel (owned) on a data
// source: the current row is the dataset's active record, the indicator column shows it with
// the dataset's state, scrolling moves the active record so that the dataset's window covers
// the rows on screen (as a data-aware grid does), and moving to another row posts or cancels
// the record being edited. Options: editing, Tab between cells, confirmation before deleting
// (Ctrl+Del), cancel of an untouched new record when the grid loses focus, title click selects
// the column. Dialogs and error messages go through TDialogs (not owned), always after the
// event that met them has been handled (queued): a dialog's event loop must never run while a
// cell editor is being committed or destroyed. GUI thread.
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
  // Errors of the dataset met while moving, editing or deleting (the engine's message), called
  // once the event that met them is over.
  std::function<void(const QString& message)> OnError;

 signals:
  // A cell was clicked (after the current cell moved there).
  void CellClicked(int column);
  // A key reached the grid (or its cell editor); sent before the grid handles it.
  void KeyPressed(int key);
  // The current cell left column `column` for another one.
  void ColumnExited(int column);
  // The title of `column` was clicked (the column is selected first).
  void TitleClicked(int column);
  // The field of `column` refused `text`, typed into the current record (the engine's
  // `reason`). Sent after the editor closed; the cell stays the current one.
  void ValueRefused(int column, const QString& text, const QString& reason);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

 private:
  void ActiveRowChanged(int row);
  // Keeps the active record on screen after a scroll, moving it to the nearest visible row.
  void FollowScroll();
  // Moves the dataset's window of records over the rows on screen when some are outside it
  // (the active record stays where it is).
  void FillScreen();
  void Report(const std::exception& error);
  void DeleteWithConfirmation();
  void UpdateWindowRows();
  void RefusedValue(int row, int column, const QString& text, const QString& reason);

  TGridModel* model_;
  TDialogs* dialogs_;
  int column_ = 0;
  bool syncing_ = false;
};

}  // namespace spesario
