#include "app/grid_model.h"

#include <algorithm>

#include "platform/data/data_set.h"
#include "platform/data/data_source.h"
#include "platform/data/field.h"
#include "platform/text/code_page.h"
#include "platform/text/collation.h"

namespace spesario {

using veltra::TDataLink;
using veltra::TDataSet;
using veltra::TField;

// Every notification of the data source brings the model up to date at once: the window and
// the position it reports are only valid until the dataset moves again.
class TGridModel::TLink : public TDataLink {
 public:
  explicit TLink(TGridModel* model) : model_(model) {}

 protected:
  void ActiveChanged() override { model_->Sync(); }
  void DataSetChanged() override { model_->Sync(); }
  void DataSetScrolled(int) override { model_->Sync(); }
  void LayoutChanged() override { model_->Sync(); }
  void EditingChanged() override { model_->Sync(); }
  void RecordChanged(TField*) override { model_->Sync(); }

 private:
  TGridModel* model_;
};

TGridModel::TGridModel(QObject* parent)
    : QAbstractTableModel(parent), link_(std::make_unique<TLink>(this)) {}

TGridModel::~TGridModel() = default;

veltra::TDataSource* TGridModel::DataSource() const { return link_->DataSource(); }

void TGridModel::SetDataSource(veltra::TDataSource* source) {
  link_->SetDataSource(source);
  Sync();
}

void TGridModel::SetColumns(std::vector<TGridColumn> columns) {
  beginResetModel();
  columns_ = std::move(columns);
  endResetModel();
  Sync();
}

TDataSet* TGridModel::DataSet() const { return link_->DataSet(); }

TField* TGridModel::ColumnField(int column) const {
  TDataSet* ds = DataSet();
  if (ds == nullptr || !ds->Active() || column < 0 || column >= static_cast<int>(columns_.size())) {
    return nullptr;
  }
  return ds->FindField(columns_[static_cast<size_t>(column)].FieldName);
}

int TGridModel::ColumnOf(const std::string& field_name) const {
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (veltra::AnsiSameText(columns_[i].FieldName, field_name)) return static_cast<int>(i);
  }
  return -1;
}

void TGridModel::SetWindowRows(int rows) { link_->SetBufferCount(std::max(rows, 1)); }

bool TGridModel::RowInWindow(int row) const {
  const int64_t w = row - top_;
  return w >= 0 && w < link_->RecordCount();
}

void TGridModel::Sync() {
  if (syncing_) return;
  syncing_ = true;
  int64_t rows = 0;
  int64_t top = 0;
  int active = -1;
  try {
    TDataSet* ds = DataSet();
    if (link_->Active() && ds != nullptr) {
      const int64_t count = std::max<int64_t>(ds->RecordCount(), 0);
      const int in_window = link_->RecordCount();
      const int active_in_window = link_->ActiveRecord();
      if (ds->State() == veltra::dsInsert) {
        // The new record is a row of its own: at the end after an append, else before the
        // record it was inserted at (the window around it kept its place).
        rows = count + 1;
        top = ds->Eof() ? rows - in_window : top_;
      } else {
        rows = count;
        const int64_t recno = in_window > 0 ? ds->RecNo() : -1;
        if (recno > 0) {
          top = recno - 1 - active_in_window;
        } else {
          top = ds->Eof() ? count - in_window : 0;
        }
      }
      top = std::clamp<int64_t>(top, 0, std::max<int64_t>(rows - in_window, 0));
      if (in_window > 0) active = static_cast<int>(top + active_in_window);
    }
  } catch (...) {
    // A dataset that cannot answer shows nothing rather than stale rows.
    rows = 0;
    top = 0;
    active = -1;
  }
  if (rows != rows_) {
    if (rows > rows_) {
      beginInsertRows(QModelIndex(), static_cast<int>(rows_), static_cast<int>(rows - 1));
      rows_ = rows;
      endInsertRows();
    } else {
      beginRemoveRows(QModelIndex(), static_cast<int>(rows), static_cast<int>(rows_ - 1));
      rows_ = rows;
      endRemoveRows();
    }
  }
  top_ = top;
  active_row_ = active;
  if (rows_ > 0 && !columns_.empty()) {
    emit dataChanged(index(0, 0), index(static_cast<int>(rows_ - 1), columnCount() - 1));
    emit headerDataChanged(Qt::Vertical, 0, static_cast<int>(rows_ - 1));
  }
  syncing_ = false;
  emit ActiveRowChanged(active_row_);
}

int TGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_);
}

int TGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QString TGridModel::CellText(int row, int column, bool edit_text) const {
  TField* field = ColumnField(column);
  if (field == nullptr || !RowInWindow(row)) return QString();
  auto* link = const_cast<TLink*>(link_.get());
  const int saved = link->ActiveRecord();
  link->SetActiveRecord(static_cast<int>(row - top_));
  std::string text;
  try {
    text = edit_text ? field->Text() : field->DisplayText();
  } catch (...) {
    // A value that cannot be shown leaves its cell empty; the row stays readable.
    text.clear();
  }
  link->SetActiveRecord(saved);
  return QString::fromStdString(veltra::AnsiToUtf8(text));
}

QVariant TGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  switch (role) {
    case Qt::DisplayRole:
      return CellText(index.row(), index.column(), false);
    case Qt::EditRole:
      return CellText(index.row(), index.column(), true);
    case Qt::TextAlignmentRole: {
      TField* field = ColumnField(index.column());
      if (field == nullptr) return {};
      switch (field->DataType()) {
        case veltra::ftSmallint:
        case veltra::ftInteger:
        case veltra::ftWord:
        case veltra::ftFloat:
        case veltra::ftCurrency:
        case veltra::ftAutoInc:
        case veltra::ftLargeint:
          return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        default:
          return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
      }
    }
    default:
      return {};
  }
}

QVariant TGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
  if (orientation == Qt::Horizontal) {
    if (section < 0 || section >= static_cast<int>(columns_.size())) return {};
    const TGridColumn& c = columns_[static_cast<size_t>(section)];
    return c.Title.isEmpty() ? QString::fromStdString(c.FieldName) : c.Title;
  }
  // The indicator: the active record, marked by the dataset's state.
  if (section != active_row_) return QString();
  TDataSet* ds = DataSet();
  if (ds == nullptr) return QString();
  switch (ds->State()) {
    case veltra::dsEdit:
      return QStringLiteral("I");
    case veltra::dsInsert:
      return QStringLiteral("*");
    default:
      return QStringLiteral("\u25BA");
  }
}

Qt::ItemFlags TGridModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  TField* field = ColumnField(index.column());
  if (field != nullptr && field->CanModify() && field->DataType() != veltra::ftAutoInc) {
    f |= Qt::ItemIsEditable;
  }
  return f;
}

bool TGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  last_refused_ = false;
  if (role != Qt::EditRole || !index.isValid() || index.row() != active_row_) return false;
  TField* field = ColumnField(index.column());
  if (field == nullptr) return false;
  const std::string text = veltra::Utf8ToAnsi(value.toString().toStdString());
  const bool was_editing = link_->Editing();
  try {
    // Typing the text the cell already shows changes nothing (and starts no edit).
    if (!was_editing && text == field->Text()) return true;
    if (!link_->Edit()) return false;
    field->SetText(text);
  } catch (const std::exception& e) {
    last_refused_ = true;
    // An edit started only for the refused text ends again: the record is as it was.
    TDataSet* ds = DataSet();
    if (!was_editing && ds != nullptr && veltra::IsEditMode(ds->State()) && !ds->Modified()) {
      try {
        ds->Cancel();
      } catch (...) {
        // Cancelling an unmodified edit only rereads the record; if even that fails the record
        // stays in edit, unchanged, and the user may cancel it with Esc.
      }
    }
    emit ValueRefused(index.row(), index.column(), value.toString(),
                      QString::fromStdString(veltra::AnsiToUtf8(e.what())));
    return false;
  }
  return true;
}

}  // namespace spesario
