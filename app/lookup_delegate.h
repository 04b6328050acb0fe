// TLookupDelegate: the cell editor of the grid's "Fornitore" and "MezzoPag" columns: an
// editable drop-down list of the known values (the suppliers or payment methods of orda2TB),
// in which a new value may also be typed. The list comes from a function the window gives; the
// delegate asks it only when an editor opens, never while cells are painted. GUI thread.
#pragma once

#include <QStringList>
#include <QStyledItemDelegate>
#include <functional>

namespace spesario {

class TLookupDelegate : public QStyledItemDelegate {
 public:
  // `chosen` runs after a value was written into the record from the editor.
  TLookupDelegate(std::function<QStringList()> items, std::function<void()> chosen, QObject* parent)
      : QStyledItemDelegate(parent), items_(std::move(items)), chosen_(std::move(chosen)) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override;

 private:
  std::function<QStringList()> items_;
  std::function<void()> chosen_;
};

}  // namespace spesario
