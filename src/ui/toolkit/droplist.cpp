#include "toolkit/droplist.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QStyle>
#include <QStyleOptionComboBox>

#include "toolkit/announcer.h"
#include "toolkit/fieldlock.h"

namespace hinoteku {

namespace {

// The list as screen readers see it: a combo box named by its label and its
// value. Qt's own names a list by its value alone, so that two year lists
// sound the same.
class DropListAccessible : public QAccessibleWidget {
 public:
  explicit DropListAccessible(DropList* list) : QAccessibleWidget(list, QAccessible::ComboBox) {}

  QString text(QAccessible::Text t) const override {
    switch (t) {
      case QAccessible::Name: return list()->spokenName();
      case QAccessible::Value: return list()->currentText();
      default: return QAccessibleWidget::text(t);
    }
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    if (isFieldLocked(widget())) s.readOnly = true;
    return s;
  }
  // The popup's list of items, as Qt's own combo box has it.
  int childCount() const override { return 1; }
  QAccessibleInterface* child(int index) const override {
    return index == 0 ? QAccessible::queryAccessibleInterface(list()->view()) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child != nullptr && child->object() == list()->view() ? 0 : -1;
  }

 private:
  DropList* list() const { return static_cast<DropList*>(widget()); }
};

QAccessibleInterface* dropListAccessible(const QString& className, QObject* object) {
  if (className == QLatin1String("hinoteku::DropList") && object->isWidgetType()) {
    return new DropListAccessible(static_cast<DropList*>(object));
  }
  return nullptr;
}

}  // namespace

DropList::DropList(QWidget* parent) : QComboBox(parent) {
  static const bool factory = [] {
    QAccessible::installFactory(dropListAccessible);
    return true;
  }();
  (void)factory;
  connect(this, &QComboBox::currentIndexChanged, this, &DropList::tellValue);
}

DropList::~DropList() = default;

QString DropList::spokenName() const {
  const QString label = accessibleName(), value = currentText();
  if (label.isEmpty()) return value;
  if (value.isEmpty()) return label;
  return label + QLatin1Char(' ') + value;
}

void DropList::tellValue() {
  // A value changed by the arrows while the popup is closed; the open popup
  // speaks for itself.
  if (!hasFocus() || view()->isVisible()) return;
  if (!announcer_) announcer_ = std::make_unique<Announcer>(window());
  announcer_->say(spokenName());
}

void DropList::initStyleOption(QStyleOptionComboBox* option) const {
  QComboBox::initStyleOption(option);
  if (isFieldLocked(this)) option->state &= ~QStyle::State_Enabled;
}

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
