// TFieldDelegate: the grid's cell editor for plain fields. A text field's editor takes no more
// characters than the field holds, so nothing typed is cut off unseen when the record is
// stored. TextLimit gives that limit for any cell of the grid's model (the drop-down editors
// use it too). GUI thread.
#pragma once

#include <QStyledItemDelegate>

namespace spesario {

// The characters the field of `index` holds when it is a text field; 0 when unlimited or not
// text.
int TextLimit(const QModelIndex& index);

class TFieldDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
};

}  // namespace spesario
