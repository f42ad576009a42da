// The list's delegate; see widestrowdelegate.h.
#include "app/gui/widestrowdelegate.h"

#include <QFontMetrics>
#include <QStyle>
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace mirvo {

TWidestRowDelegate::TWidestRowDelegate(QListWidget* list) : QStyledItemDelegate(list), FList(list) {
  QAbstractItemModel* model = list->model();
  QObject::connect(model, &QAbstractItemModel::rowsInserted, this,
                   [this](const QModelIndex&, int first, int last) { Measure(first, last); });
  QObject::connect(model, &QAbstractItemModel::modelReset, this, [this] { FWidest = 0; });
  QObject::connect(model, &QAbstractItemModel::rowsRemoved, this, [this] {
    if (FList->count() == 0) FWidest = 0;
  });
}

QSize TWidestRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  size.setWidth(std::max(size.width(), FWidest));
  return size;
}

void TWidestRowDelegate::Measure(int first, int last) {
  // Measuring a text costs tens of microseconds; of a large batch only the entries longest in
  // characters are measured, among which the widest is.
  std::vector<std::pair<qsizetype, int>> rows;
  rows.reserve(static_cast<size_t>(last - first + 1));
  for (int row = first; row <= last; ++row) rows.emplace_back(FList->item(row)->text().size(), row);
  if (rows.size() > MeasuredPerBatch) {
    std::nth_element(rows.begin(), rows.begin() + MeasuredPerBatch, rows.end(), std::greater<>());
    rows.resize(MeasuredPerBatch);
  }
  const QFontMetrics metrics(FList->font());
  // Room for the text's margins, as the style lays a row out.
  const int margins = 2 * (FList->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, FList) + 1);
  for (const auto& [length, row] : rows)
    FWidest = std::max(FWidest, metrics.horizontalAdvance(FList->item(row)->text()) + margins);
}

}  // namespace mirvo
