#include "toolkit/droplist.h"

#include <QAbstractItemView>
#include <QStyle>

namespace hinoteku {

void DropList::showPopup() {
  QAbstractItemView* list = view();
  int wanted = list->sizeHintForColumn(0) + 2 * list->frameWidth();
  if (count() > maxVisibleItems() && !style()->styleHint(QStyle::SH_ComboBox_Popup, nullptr, this)) {
    wanted += style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
  }
  list->setMinimumWidth(wanted);
  QComboBox::showPopup();
}

}  // namespace hinoteku
