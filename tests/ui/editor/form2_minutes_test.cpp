/*
 * Checks that entries whose minutes are not 00 or 30 open with those minutes and are saved with
 * them, whether or not something else was changed.
 */
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "editor/form2.h"
#include "support/widgets/editorfixture.h"

// Entries that other calendars brought in keep their minutes in the editor.
namespace hinoteku {
namespace {

using namespace test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Both minute lists gain both stored values: 10:15 to 11:45 turns the usual 00 and 30 into 00, 15,
// 30, 45 on either side.
TEST_F(EditorTest, StoredMinutesOffTheHalfHourOpenAndSaveUnchanged) {
  const std::int64_t id = tdb_.insert("20040406", "1015", "1145", "歯医者", "2");
  const auto before = tdb_.rows();
  Form2* e = openEntry(id);
  EXPECT_EQ(e->Combo2[0]->currentText(), QStringLiteral("10"));
  EXPECT_EQ(e->Combo2[1]->currentText(), QStringLiteral("15"));
  EXPECT_EQ(e->Combo2[2]->currentText(), QStringLiteral("11"));
  EXPECT_EQ(e->Combo2[3]->currentText(), QStringLiteral("45"));
  EXPECT_THAT(items(e->Combo2[1]), ElementsAre("00", "15", "30", "45"));
  EXPECT_THAT(items(e->Combo2[3]), ElementsAre("00", "15", "30", "45"));

  e->Command4->click();
  e->Command1->click();
  EXPECT_THAT(texts(messages_.messages()), IsEmpty());
  EXPECT_EQ(tdb_.rows(), before);
  expectEditorClosed();
}

// Only the start minute is unusual here, and only the text changes; the row must still begin at
// 1015.
TEST_F(EditorTest, AChangedEntryKeepsItsStoredMinute) {
  const std::int64_t id = tdb_.insert("20040406", "1015", "1100", "歯医者");
  Form2* e = openEntry(id);
  e->Command4->click();
  e->Text1->setText(QStringLiteral("歯医者（再診）"));
  e->Command1->click();
  EXPECT_THAT(texts(messages_.messages()), IsEmpty());
  EXPECT_THAT(tdb_.rows(), ElementsAre("20040406 1015 1100 歯医者（再診）   1"));
  expectEditorClosed();
}

}  // namespace
}  // namespace hinoteku
