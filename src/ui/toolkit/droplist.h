#pragma once

#include <QComboBox>

#include <memory>

namespace hinoteku {

class Announcer;

// A drop-down list whose popup is as wide as its widest item. The popup draws
// its items as menu items, with room for a check mark, so at a narrow box a
// four-digit year would read "2…6"; the box itself keeps its width. The width
// is worked out when the popup opens, so that no popup is built before then.
//
// Screen readers hear the list by its accessible name and its value
// ("開始 年 2026"), and the new value when a key changes it.
class DropList : public QComboBox {
  Q_OBJECT
 public:
  explicit DropList(QWidget* parent = nullptr);
  ~DropList() override;

  void showPopup() override;
  // A locked list is drawn as a disabled one.
  void initStyleOption(QStyleOptionComboBox* option) const override;
  // The accessible name with the value shown, as screen readers hear the list.
  QString spokenName() const;

 private:
  void tellValue();

  std::unique_ptr<Announcer> announcer_;
};

}  // namespace hinoteku
