// TWidestRowDelegate: the delegate of the window's file list. Every row is as wide as the widest
// entry ever listed since the list was last emptied, so a list of uniform row size still scrolls
// sideways to the end of its longest path. Only entries as they arrive are measured; a removal
// keeps the width, which is harmless.
#pragma once

#include <QListWidget>
#include <QStyledItemDelegate>
#include <cstddef>

namespace mirvo {

class TWidestRowDelegate : public QStyledItemDelegate {
 public:
  explicit TWidestRowDelegate(QListWidget* list);

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  void Measure(int first, int last);

  static constexpr size_t MeasuredPerBatch = 256;

  QListWidget* FList;
  int FWidest = 0;
};

}  // namespace mirvo
