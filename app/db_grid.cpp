#include "app/db_grid.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <cstdlib>

#include "app/dialogs.h"
#include "platform/data/data_set.h"
#include "platform/text/code_page.h"

namespace spesario {

using veltra::TDataSet;

TDBGrid::TDBGrid(TDialogs* dialogs, QWidget* parent)
    : QTableView(parent), model_(new TGridModel(this)), dialogs_(dialogs) {
  setModel(model_);
  connect(model_, &TGridModel::ActiveRowChanged, this, &TDBGrid::ActiveRowChanged);
  connect(model_, &TGridModel::ValueRefused, this, &TDBGrid::RefusedValue, Qt::QueuedConnection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setTabKeyNavigation(true);
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
  setWordWrap(false);
  setShowGrid(true);
  setCornerButtonEnabled(false);
  setAlternatingRowColors(false);

  QPalette p = palette();
  p.setColor(QPalette::Base, QColor(255, 255, 0));
  p.setColor(QPalette::Window, QColor(255, 255, 0));
  p.setColor(QPalette::Highlight, QColor(0, 0, 128));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Text, Qt::black);
  setPalette(p);

  const int row_height = fontMetrics().height() + 4;
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(row_height);
  verticalHeader()->setMinimumSectionSize(row_height);
  verticalHeader()->setFixedWidth(16);
  verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setStretchLastSection(true);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  horizontalHeader()->setSectionsClickable(true);
  connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
    SetSelectedIndex(section);
    emit TitleClicked(section);
  });
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { FollowScroll(); });
  connect(this, &QAbstractItemView::clicked, this,
          [this](const QModelIndex& index) { emit CellClicked(index.column()); });
  UpdateWindowRows();
}

void TDBGrid::SetColumns(std::vector<TGridColumn> columns) {
  std::vector<int> widths;
  for (const TGridColumn& c : columns) widths.push_back(c.Width);
  model_->SetColumns(std::move(columns));
  const int char_width = fontMetrics().averageCharWidth();
  for (size_t i = 0; i < widths.size(); ++i) {
    int w = widths[i];
    if (w <= 0) {
      veltra::TField* f = model_->ColumnField(static_cast<int>(i));
      w = (f != nullptr ? f->DisplayWidth() : 10) * char_width + 8;
    }
    setColumnWidth(static_cast<int>(i), w);
  }
}

int TDBGrid::SelectedIndex() const { return column_; }

void TDBGrid::SetSelectedIndex(int column) {
  if (column < 0 || column >= model_->columnCount()) return;
  const int row = model_->ActiveRow();
  if (row < 0) {
    if (column != column_) {
      const int old = column_;
      column_ = column;
      emit ColumnExited(old);
    }
    return;
  }
  setCurrentIndex(model_->index(row, column));
}

int TDBGrid::VisibleRows() const {
  const int h = std::max(verticalHeader()->defaultSectionSize(), 1);
  return viewport()->height() / h + 1;
}

void TDBGrid::UpdateWindowRows() {
  // Twice the rows on screen: whichever visible row the active record is moved to, the
  // window around it covers the whole screen.
  model_->SetWindowRows(2 * VisibleRows() + 2);
}

void TDBGrid::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  UpdateWindowRows();
}

void TDBGrid::showEvent(QShowEvent* event) {
  QTableView::showEvent(event);
  FillScreen();
}

void TDBGrid::Report(const std::exception& error) {
  const QString message = QString::fromStdString(veltra::AnsiToUtf8(error.what()));
  QMetaObject::invokeMethod(
      this,
      [this, message] {
        if (OnError) OnError(message);
      },
      Qt::QueuedConnection);
}

void TDBGrid::RefusedValue(int row, int column, const QString& text, const QString& reason) {
  emit ValueRefused(column, text, reason);
  // The record is still the one the value was typed into: its cell stays the current one, ready
  // to be typed into again.
  if (row == model_->ActiveRow() && column >= 0 && column < model_->columnCount()) {
    setCurrentIndex(model_->index(row, column));
  }
}

void TDBGrid::ActiveRowChanged(int row) {
  syncing_ = true;
  if (row >= 0 && model_->columnCount() > 0) {
    const int column = std::clamp(column_, 0, model_->columnCount() - 1);
    const QModelIndex target = model_->index(row, column);
    // The highlight (the selection) and the current cell both follow the active record.
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    if (currentIndex() != target || selected.size() != 1 || selected.front() != target) {
      selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
    }
  }
  viewport()->update();
  syncing_ = false;
}

void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  if (!current.isValid()) return;
  if (syncing_ || model_->InSync()) {
    column_ = current.column();
    return;
  }
  if (current.column() != column_) {
    const int old = column_;
    column_ = current.column();
    emit ColumnExited(old);
  }
  if (current.row() != model_->ActiveRow()) MoveToRow(current.row());
}

void TDBGrid::MoveToRow(int row) {
  TDataSet* ds = model_->DataSet();
  const int active = model_->ActiveRow();
  if (ds == nullptr || !ds->Active() || active < 0 || row == active) return;
  try {
    const int delta = row - active;
    if (std::abs(delta) <= 2 * VisibleRows()) {
      ds->MoveBy(delta);
    } else {
      ds->SetRecNo(row + 1);
    }
  } catch (const std::exception& e) {
    Report(e);
  }
  // Back on the active record when the move stopped short (or failed), and once more when the
  // key or click that asked for the move is over: the view may still select the cell it meant
  // (a row that a cancelled new record took away).
  ActiveRowChanged(model_->ActiveRow());
  QMetaObject::invokeMethod(
      this, [this] { ActiveRowChanged(model_->ActiveRow()); }, Qt::QueuedConnection);
}

void TDBGrid::FollowScroll() {
  if (syncing_ || model_->InSync() || model_->rowCount() == 0) return;
  TDataSet* ds = model_->DataSet();
  if (ds == nullptr || !ds->Active()) return;
  const int first = rowAt(0);
  if (first < 0) return;
  int last = rowAt(viewport()->height() - 1);
  if (last < 0) last = model_->rowCount() - 1;
  const int active = model_->ActiveRow();
  if (active < first) {
    MoveToRow(first);
  } else if (active > last) {
    MoveToRow(last);
  }
  FillScreen();
}

void TDBGrid::FillScreen() {
  if (syncing_ || model_->InSync() || model_->rowCount() == 0) return;
  TDataSet* ds = model_->DataSet();
  // A record being edited stays where it is: moving would post or cancel it.
  if (ds == nullptr || !ds->Active() || ds->State() != veltra::dsBrowse) return;
  const int first = rowAt(0);
  if (first < 0) return;
  int last = rowAt(viewport()->height() - 1);
  if (last < 0) last = model_->rowCount() - 1;
  const int active = model_->ActiveRow();
  if (active < 0 || (model_->RowInWindow(first) && model_->RowInWindow(last))) return;
  // Going to the active record by number fills the window centred on it; the window holds
  // twice the rows on screen, so it covers every row of the screen the active one is on.
  try {
    ds->SetRecNo(active + 1);
  } catch (const std::exception& e) {
    Report(e);
  }
}

void TDBGrid::DeleteWithConfirmation() {
  TDataSet* ds = model_->DataSet();
  if (ds == nullptr || !ds->Active() || ds->IsEmpty() || !ds->CanModify()) return;
  if (dialogs_ != nullptr && !dialogs_->AskYesNoDefaultNo(QString::fromUtf8(kConfirmDeleteText)))
    return;
  try {
    ds->Delete();
  } catch (const std::exception& e) {
    Report(e);
  }
}

void TDBGrid::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // Enter in a cell editor reaches the grid too, once the editor has seen it; the grid goes on
  // from it when the editor closes (closeEditor), so it is told once.
  if (enter && state() == QAbstractItemView::EditingState) {
    event->accept();
    return;
  }
  emit KeyPressed(event->key());
  TDataSet* ds = model_->DataSet();
  const bool active = ds != nullptr && ds->Active();
  if (event->key() == Qt::Key_Delete && (event->modifiers() & Qt::ControlModifier)) {
    // The question waits until the key has been handled.
    QMetaObject::invokeMethod(
        this, [this] { DeleteWithConfirmation(); }, Qt::QueuedConnection);
    return;
  }
  if (event->key() == Qt::Key_Insert && active && event->modifiers() == Qt::NoModifier) {
    try {
      ds->Insert();
    } catch (const std::exception& e) {
      Report(e);
    }
    return;
  }
  if (event->key() == Qt::Key_Escape && active && veltra::IsEditMode(ds->State())) {
    try {
      ds->Cancel();
    } catch (const std::exception& e) {
      Report(e);
    }
    return;
  }
  QTableView::keyPressEvent(event);
}

void TDBGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  QTableView::closeEditor(editor, hint);
  // Enter in a cell editor: the text is in the record; the grid goes on as after Enter. A
  // refused text keeps the cell (the refusal is reported once this event is over).
  if (hint == QAbstractItemDelegate::SubmitModelCache && !model_->LastValueRefused())
    emit KeyPressed(Qt::Key_Return);
}

void TDBGrid::focusOutEvent(QFocusEvent* event) {
  QTableView::focusOutEvent(event);
  QWidget* now = QApplication::focusWidget();
  if (now != nullptr && isAncestorOf(now)) return;
  if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
    return;
  TDataSet* ds = model_->DataSet();
  // A new record nobody typed into goes away when the user leaves the grid.
  if (ds != nullptr && ds->Active() && ds->State() == veltra::dsInsert && !ds->Modified()) {
    try {
      ds->Cancel();
    } catch (const std::exception& e) {
      Report(e);
    }
  }
}

}  // namespace spesario
