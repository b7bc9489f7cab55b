#pragma once

#include <QComboBox>

namespace hinoteku {

// A drop-down list whose popup is as wide as its widest item. The popup draws
// its items as menu items, with room for a check mark, so at a narrow box a
// four-digit year would read "2…6"; the box itself keeps its width. The width
// is worked out when the popup opens, so that no popup is built before then.
class DropList : public QComboBox {
  Q_OBJECT
 public:
  using QComboBox::QComboBox;

  void showPopup() override;
};

}  // namespace hinoteku
