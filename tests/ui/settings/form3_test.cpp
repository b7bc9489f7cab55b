#include "settings/form3.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "mainwindow/form1.h"
#include "store/settings.h"
#include "support/testdb.h"
#include "support/widgets/gestures.h"
#include "support/widgets/messagerecorder.h"
#include "toolkit/daypanel.h"
#include "colour/colour.h"
#include "toolkit/flexgrid.h"

namespace hinoteku {
namespace {

using namespace std::chrono;
using test::MessageRecorder;
using test::TestDb;

constexpr year_month_day kToday = 2004y / April / 6d;
// April 2004 begins on a Thursday, so day d of the left panel is cell 3 + d.
constexpr int kTodayCell = 9;      // 6 April
constexpr int kEntriesCell = 13;   // 10 April, which holds an entry
constexpr int kPlainCell = 11;     // 8 April: a weekday without entries
constexpr int kEmptyCell = 0;      // before 1 April, no caption
constexpr int kRightCell = 42 + 9; // 4 May, in the right panel
constexpr const char* kTodayHeader = "予定内容 【2004年04月06日】";

// What the settings held before a test, chcl1 to chcl7: fixed colours that
// no style uses, so a cell showing one can only have got it from the setting.
const std::array<Colour, 7> kBefore = {Colour::rgb(10, 20, 30), Colour::rgb(40, 50, 60),
                                       Colour::rgb(70, 80, 90), Colour::rgb(100, 110, 120),
                                       Colour::rgb(130, 140, 150), Colour::rgb(160, 170, 180),
                                       Colour::rgb(190, 200, 210)};

QRgb backOf(const QWidget* w) { return w->palette().color(QPalette::Window).rgb(); }
QRgb foreOf(const QWidget* w) { return w->palette().color(QPalette::WindowText).rgb(); }
QRgb backOf(const DayCell* c) { return c->palette().color(QPalette::Window).rgb(); }
QRgb buttonFace(const QWidget* w) { return Colour(Colour::kButtonFace).toQColor(w->palette()).rgb(); }
QRgb rgbOf(Colour c) { return c.toQColor(QPalette()).rgb(); }

// Deletes the windows that closed themselves (WA_DeleteOnClose).
void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Runs the chooser of swatch i: sets the colour and confirms or cancels.
// Returns the colour the chooser opened with.
QColor choose(Form3& settings, int swatch, const QColor& colour, bool confirm = true) {
  QColorDialog* dlg = settings.colourDialog();
  QColor openedWith;
  bool ran = false;
  // A timer of this scope: should the chooser never open, nothing fires later.
  QTimer answer;
  answer.setSingleShot(true);
  QObject::connect(&answer, &QTimer::timeout, dlg, [&] {
    ran = true;
    openedWith = dlg->currentColor();
    dlg->setCurrentColor(colour);
    if (confirm) {
      dlg->accept();
    } else {
      dlg->reject();
    }
  });
  answer.start(0);
  // Command1 to Command4, Command7, Command6 and Command8 choose swatches 0 to 6.
  constexpr std::array<int, 7> kCommandOfSwatch = {1, 2, 3, 4, 7, 6, 8};
  settings.Command[std::size_t(kCommandOfSwatch[std::size_t(swatch)])]->click();
  EXPECT_TRUE(ran) << "the chooser of swatch " << swatch << " did not open";
  return openedWith;
}

class SettingsWindow : public ::testing::Test {
 protected:
  void TearDown() override {
    if (main_ != nullptr) {
      if (Form3* open = main_->settingsWindow()) open->close();
    }
    settle();
    main_.reset();
  }

  Form1& openMain() {
    main_ = std::make_unique<Form1>(store_.book(), [] { return kToday; });
    main_->load();
    return *main_;
  }
  // The program started again on the same file.
  Form1& restart() {
    main_.reset();
    return openMain();
  }
  Form3& openSettings() {
    main_->Command3->click();
    Form3* settings = main_->settingsWindow();
    if (settings == nullptr) throw std::runtime_error("設定 opened no window");
    return *settings;
  }

  void storeBefore() {
    for (int n = 1; n <= 7; ++n) store_.setSetting(colourKey(n), kBefore[n - 1].text());
  }
  std::optional<std::string> stored(int n) { return settings::lookup(store_.db(), colourKey(n)); }
  int rowsOf(int n) {
    return store_.count("SELECT COUNT(*) FROM パラム WHERE 項目 = '" + colourKey(n) + "';");
  }
  int colourRows() { return store_.count("SELECT COUNT(*) FROM パラム WHERE 項目 LIKE 'chcl%';"); }
  // The foreground of the list's text in data row r.
  QRgb listTextColour(int r) {
    const QVariant fore = main_->MSFlexGrid1->cellData(r, 1, Qt::ForegroundRole);
    return fore.isValid() ? fore.value<QBrush>().color().rgb() : QRgb(0);
  }
  // The number of day cells whose background is the colour.
  int cellsWithBack(QRgb colour) {
    int n = 0;
    for (const DayCell* cell : main_->Label1) n += backOf(cell) == colour;
    return n;
  }

  TestDb store_;
  MessageRecorder messages_;
  std::unique_ptr<Form1> main_;
};

TEST_F(SettingsWindow, FirstStoreWritesWhatTheMainWindowDrawsForMissingKeys) {
  openMain();
  const QColor backBefore = main_->palette().color(QPalette::Window);
  std::vector<QRgb> cellsBefore;
  for (const DayCell* cell : main_->Label1) cellsBefore.push_back(backOf(cell));
  Form3& settings = openSettings();
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    const Colour missing(i < 4 ? Colour::kButtonText : Colour::kButtonFace);
    EXPECT_EQ(settings.swatches()[i].value(), missing.value());
    EXPECT_EQ(foreOf(settings.Label1[i]), missing.toQColor(settings.Label1[i]->palette()).rgb());
  }

  settings.Command[5]->click();

  // Text colours stay button text; today, days with entries and the
  // background stay "no colour", so the window looks as it did.
  for (int n = 1; n <= 7; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(stored(n), n <= 4 ? "-2147483630" : "-2147483633");
    EXPECT_EQ(rowsOf(n), 1);
  }
  EXPECT_EQ(main_->palette().color(QPalette::Window), backBefore);
  std::vector<QRgb> cellsAfter;
  for (const DayCell* cell : main_->Label1) cellsAfter.push_back(backOf(cell));
  EXPECT_EQ(cellsAfter, cellsBefore);
  EXPECT_EQ(colourRows(), 7);
  EXPECT_TRUE(messages_.messages().isEmpty()) << messages_.messages().join("\n").toStdString();
}

TEST_F(SettingsWindow, StoringUnchangedKeepsSystemColoursAsSystemColours) {
  // A swatch is stored from its value, not from what the screen made of it:
  // a system colour must not turn into the palette's fixed colour.
  store_.setSetting("chcl1", "-2147483633");
  store_.setSetting("chcl2", "255");
  store_.setSetting("chcl3", " 16711680 ");
  store_.setSetting("chcl4", "abc");  // unreadable: shows, and stores, button text
  store_.setSetting("chcl5", "-2147483633");
  store_.setSetting("chcl6", "-2147483630");
  // chcl7 was never written.
  openMain();
  openSettings().Command[5]->click();

  const std::array<const char*, 7> expected = {"-2147483633", "255",         "16711680",
                                               "-2147483630", "-2147483633", "-2147483630",
                                               "-2147483633"};
  for (int n = 1; n <= 7; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(stored(n), expected[n - 1]);
    EXPECT_EQ(rowsOf(n), 1);
  }
}

// "色なし" next to one of the three backgrounds.
struct NoColourCase {
  const char* name;
  int check;         // Check1 index
  int key;           // chcl5, chcl6 or chcl7
  int cell;          // a cell that showed the colour
  bool window;       // the colour is also the main window's background
  bool backgroundAfter;  // the cell then shows chcl7; otherwise button face
};

class NoColour : public SettingsWindow, public ::testing::WithParamInterface<NoColourCase> {};

TEST_P(NoColour, StoresButtonFaceAndTheColourLeavesTheCalendar) {
  const NoColourCase& c = GetParam();
  storeBefore();
  store_.insert("20040410", "1000", "1100", "打ち合わせ", "1");
  const QRgb old = rgbOf(kBefore[c.key - 1]);
  openMain();
  ASSERT_EQ(backOf(main_->Label1[c.cell]), old) << "the setting did not show before";
  if (c.window) {
    EXPECT_EQ(backOf(main_.get()), old);
  }

  Form3& settings = openSettings();
  settings.Check1[c.check]->setChecked(true);
  settings.Command[5]->click();
  settle();
  EXPECT_EQ(main_->settingsWindow(), nullptr);

  EXPECT_EQ(stored(c.key), "-2147483633");
  for (int n = 1; n <= 7; ++n) {
    if (n != c.key) {
      EXPECT_EQ(stored(n), kBefore[n - 1].text()) << "chcl" << n;
    }
  }
  EXPECT_EQ(colourRows(), 7);

  const QRgb after = c.backgroundAfter ? rgbOf(kBefore[6]) : buttonFace(main_.get());
  EXPECT_EQ(cellsWithBack(old), 0);
  EXPECT_EQ(backOf(main_->Label1[c.cell]), after);
  if (c.window) {
    EXPECT_EQ(backOf(main_.get()), after);
    for (const QLabel* header : main_->Label2) EXPECT_EQ(backOf(header), after);
    for (const QLabel* title : main_->Label3) EXPECT_EQ(backOf(title), after);
  }

  // From then on: after moving through the months and after a restart.
  main_->Command1->click();
  main_->Command4->click();
  EXPECT_EQ(cellsWithBack(old), 0);
  restart();
  EXPECT_EQ(cellsWithBack(old), 0);
  EXPECT_EQ(backOf(main_->Label1[c.cell]), after);
  if (c.window) {
    EXPECT_EQ(backOf(main_.get()), after);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Backgrounds, NoColour,
    ::testing::Values(NoColourCase{"Today", 0, 5, kTodayCell, false, true},
                      NoColourCase{"DaysWithEntries", 1, 6, kEntriesCell, false, false},
                      NoColourCase{"Background", 2, 7, kPlainCell, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsWindow, ChosenColoursAreStoredShownAtOnceAndReadBackAfterRestart) {
  // The chosen colours with their stored texts, chcl1 to chcl7: red sits in
  // the low byte.
  struct Chosen {
    QColor colour;
    const char* text;
  };
  const std::array<Chosen, 7> chosen = {{{QColor(255, 0, 0), "255"},
                                         {QColor(0, 255, 0), "65280"},
                                         {QColor(0, 0, 255), "16711680"},
                                         {QColor(0x12, 0x34, 0x56), "5649426"},
                                         {QColor(0x80, 0x40, 0x20), "2113664"},
                                         {QColor(0x33, 0x66, 0x99), "10053171"},
                                         {QColor(0xAA, 0xBB, 0xCC), "13417386"}}};
  storeBefore();
  store_.insert("20040406", "0900", "1000", "会議", "2");
  store_.insert("20040406", "1300", "1400", "歯医者", "4");
  store_.insert("20040410", "1000", "1100", "打ち合わせ", "1");
  openMain();
  ASSERT_EQ(listTextColour(1), rgbOf(kBefore[1]));

  Form3& settings = openSettings();
  for (int i = 0; i < 7; ++i) choose(settings, i, chosen[i].colour);
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(foreOf(settings.Label1[i]), chosen[i].colour.rgb());
    EXPECT_EQ(stored(i + 1), kBefore[i].text()) << "stored before 登録";
  }
  EXPECT_EQ(backOf(main_->Label1[kTodayCell]), rgbOf(kBefore[4]));

  settings.Command[5]->click();
  settle();
  EXPECT_EQ(main_->settingsWindow(), nullptr);
  for (int n = 1; n <= 7; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(stored(n), chosen[n - 1].text);
    EXPECT_EQ(rowsOf(n), 1);
  }

  auto expectShown = [&](const char* when) {
    SCOPED_TRACE(when);
    Form1& form = *main_;
    // Today's colour wins over the entries colour on a day that has both.
    EXPECT_EQ(backOf(form.Label1[kTodayCell]), chosen[4].colour.rgb());
    EXPECT_EQ(backOf(form.Label1[kEntriesCell]), chosen[5].colour.rgb());
    for (int cell : {kPlainCell, kEmptyCell, kRightCell}) {
      EXPECT_EQ(backOf(form.Label1[cell]), chosen[6].colour.rgb()) << "cell " << cell;
    }
    for (const QLabel* header : form.Label2) EXPECT_EQ(backOf(header), chosen[6].colour.rgb());
    for (const QLabel* title : form.Label3) EXPECT_EQ(backOf(title), chosen[6].colour.rgb());
    EXPECT_EQ(backOf(&form), chosen[6].colour.rgb());
    // The list still shows today, in the new text colours by flag.
    EXPECT_EQ(form.MSFlexGrid1->textMatrix(0, 1).toStdString(), kTodayHeader);
    EXPECT_EQ(form.MSFlexGrid1->textMatrix(1, 1).toStdString(), "会議");
    EXPECT_EQ(listTextColour(1), chosen[1].colour.rgb());
    EXPECT_EQ(form.MSFlexGrid1->textMatrix(2, 1).toStdString(), "歯医者");
    EXPECT_EQ(listTextColour(2), chosen[3].colour.rgb());
  };
  expectShown("at once");

  restart();
  expectShown("after a restart");
  Form3& again = openSettings();
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(again.swatches()[i].value(), Colour::fromQColor(chosen[i].colour).value());
    EXPECT_EQ(foreOf(again.Label1[i]), chosen[i].colour.rgb());
  }
}

TEST_F(SettingsWindow, CancelledChooserLeavesSwatchAndStoredValue) {
  store_.setSetting("chcl3", kBefore[2].text());
  const QColor picked(0x12, 0x34, 0x56), declined(0xC8, 0x32, 0x64);
  openMain();
  Form3& settings = openSettings();

  choose(settings, 0, picked);
  choose(settings, 0, declined, false);
  EXPECT_EQ(settings.swatches()[0].value(), Colour::fromQColor(picked).value());
  EXPECT_EQ(foreOf(settings.Label1[0]), picked.rgb());

  choose(settings, 2, declined, false);
  EXPECT_EQ(settings.swatches()[2].value(), kBefore[2].value());
  EXPECT_EQ(foreOf(settings.Label1[2]), rgbOf(kBefore[2]));
  EXPECT_EQ(stored(3), kBefore[2].text());
  EXPECT_EQ(stored(1), std::nullopt);

  settings.Command[5]->click();
  EXPECT_EQ(stored(1), Colour::fromQColor(picked).text());
  EXPECT_EQ(stored(3), kBefore[2].text());
}

TEST_F(SettingsWindow, ChooserOpensWithItsLastColourNotTheSwatch) {
  storeBefore();
  const QColor first(0x12, 0x34, 0x56), second(0x33, 0x66, 0x99);
  openMain();
  Form3& settings = openSettings();
  // The chooser waits for its first use: building it is most of the open.
  EXPECT_TRUE(settings.findChildren<QColorDialog*>().isEmpty());

  EXPECT_NE(choose(settings, 0, first).rgb(), rgbOf(kBefore[0]));
  EXPECT_EQ(choose(settings, 4, second).rgb(), first.rgb());
  EXPECT_EQ(choose(settings, 6, second).rgb(), second.rgb());
  EXPECT_EQ(settings.findChildren<QColorDialog*>().size(), 1);
}

TEST_F(SettingsWindow, TitlesAndHeadersKeepTheirTextColourAfterStoring) {
  // 登録 redraws the panels while the main window is still disabled.
  for (const bool noBackground : {true, false}) {
    SCOPED_TRACE(noBackground ? "色なし" : "a background colour");
    store_.setSetting("chcl7", Colour::rgb(0xF0, 0xE0, 0xC0).text());
    openMain().show();
    std::vector<QRgb> before;
    for (const QLabel* title : main_->Label3) before.push_back(foreOf(title));
    for (const QLabel* header : main_->Label2) before.push_back(foreOf(header));

    Form3& settings = openSettings();
    if (noBackground) {
      settings.Check1[2]->setChecked(true);
    } else {
      choose(settings, 6, QColor(0x20, 0x80, 0x40));
    }
    settings.Command[5]->click();
    settle();
    ASSERT_TRUE(main_->isEnabled());

    std::vector<QRgb> after;
    for (const QLabel* title : main_->Label3) after.push_back(foreOf(title));
    for (const QLabel* header : main_->Label2) after.push_back(foreOf(header));
    EXPECT_EQ(after, before);
    EXPECT_EQ(std::count(after.begin(), after.end(), qRgb(0xBE, 0xBE, 0xBE)), 0);
    main_.reset();
  }
}

// The two ways the settings window closes.
struct CloseCase {
  const char* name;
  std::function<void(Form3&)> close;
};

class MainWindowWhileOpen : public SettingsWindow,
                            public ::testing::WithParamInterface<CloseCase> {};

TEST_P(MainWindowWhileOpen, TakesNoInputAndIsEnabledAgainAfterClosing) {
  store_.insert("20040410", "1000", "1100", "打ち合わせ", "1");
  openMain().show();
  ASSERT_TRUE(main_->isEnabled());

  QPointer<Form3> settings = &openSettings();
  EXPECT_FALSE(main_->isEnabled());
  EXPECT_TRUE(settings->isVisible());
  test::clickOn(main_->Label1[kEntriesCell]);
  EXPECT_EQ(main_->MSFlexGrid1->textMatrix(0, 1).toStdString(), kTodayHeader);

  // Its close button neither: nothing stored, nothing hidden.
  EXPECT_FALSE(main_->close());
  EXPECT_TRUE(main_->isVisible());
  EXPECT_TRUE(settings->isVisible());
  EXPECT_EQ(store_.count("SELECT COUNT(*) FROM パラム WHERE 項目 LIKE 's2%';"), 0);

  GetParam().close(*settings);
  settle();
  EXPECT_TRUE(settings.isNull()) << "the window was not deleted";
  EXPECT_EQ(main_->settingsWindow(), nullptr);
  EXPECT_TRUE(main_->isEnabled());
  test::clickOn(main_->Label1[kEntriesCell]);
  EXPECT_EQ(main_->MSFlexGrid1->textMatrix(0, 1).toStdString(), "予定内容 【2004年04月10日】");

  // And it opens again.
  openSettings();
  EXPECT_FALSE(main_->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Closing, MainWindowWhileOpen,
    ::testing::Values(CloseCase{"ByStoring", [](Form3& f) { f.Command[5]->click(); }},
                      CloseCase{"ByClosingTheWindow", [](Form3& f) { f.close(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsWindow, FailedStoreWritesNoneTellsAndStaysOpen) {
  storeBefore();
  const QColor picked(0x12, 0x34, 0x56);
  openMain();
  QPointer<Form3> settings = &openSettings();
  choose(*settings, 0, picked);
  settings->Check1[0]->setChecked(true);
  // The seventh key's insert fails, after the first six have been written.
  store_.db().exec(
      "CREATE TRIGGER fail_chcl7 BEFORE INSERT ON パラム WHEN NEW.項目 = 'chcl7' "
      "BEGIN SELECT RAISE(ABORT, 'injected'); END;");

  settings->Command[5]->click();
  settle();

  ASSERT_EQ(messages_.messages().size(), 1);
  EXPECT_TRUE(messages_.messages()[0].contains(QStringLiteral("失敗")))
      << messages_.messages()[0].toStdString();
  for (int n = 1; n <= 7; ++n) EXPECT_EQ(stored(n), kBefore[n - 1].text()) << "chcl" << n;
  EXPECT_EQ(colourRows(), 7);
  ASSERT_FALSE(settings.isNull());
  EXPECT_TRUE(settings->isVisible());
  EXPECT_FALSE(main_->isEnabled());
  EXPECT_EQ(backOf(main_->Label1[kTodayCell]), rgbOf(kBefore[4]));

  // The failure left no transaction behind: once the fault is gone, 登録 works.
  store_.db().exec("DROP TRIGGER fail_chcl7;");
  settings->Command[5]->click();
  settle();
  EXPECT_EQ(messages_.messages().size(), 1);
  EXPECT_EQ(stored(1), Colour::fromQColor(picked).text());
  EXPECT_EQ(stored(5), "-2147483633");
  EXPECT_EQ(stored(7), kBefore[6].text());
  EXPECT_TRUE(settings.isNull());
  EXPECT_TRUE(main_->isEnabled());
}

TEST_F(SettingsWindow, FailedStoreLeavesTheSwatchesForTheNextTry) {
  storeBefore();
  openMain();
  Form3& settings = openSettings();
  settings.Check1[0]->setChecked(true);
  store_.db().exec(
      "CREATE TRIGGER fail_chcl7 BEFORE INSERT ON パラム WHEN NEW.項目 = 'chcl7' "
      "BEGIN SELECT RAISE(ABORT, 'injected'); END;");
  settings.Command[5]->click();
  ASSERT_EQ(messages_.messages().size(), 1);
  EXPECT_EQ(settings.swatches()[4].value(), kBefore[4].value())
      << "the failed 登録 changed today's swatch";

  // The person changes their mind about 色なし and tries again: today's
  // colour must survive, since 色なし is no longer ticked.
  settings.Check1[0]->setChecked(false);
  store_.db().exec("DROP TRIGGER fail_chcl7;");
  settings.Command[5]->click();
  EXPECT_EQ(messages_.messages().size(), 1);
  EXPECT_EQ(stored(5), kBefore[4].text());
}

}  // namespace
}  // namespace hinoteku
