#pragma once

#include <chrono>
#include <filesystem>
#include <string>

class QApplication;
class QFont;
class QString;

namespace hinoteku {

struct PasswordSetting;

// The name of the program's desktop entry, icon and metainfo.
inline constexpr char kApplicationId[] = "io.github.hinoteku.Hinoteku";

// The program's name for Qt, which places its configuration directory; works
// before the application exists.
void setApplicationNames();

// Reads the font configuration and its caches, which Qt otherwise does on the
// main thread at the first text it measures (docs/performance.md has the
// cost). Safe on any thread and before the application exists; Qt then finds
// it done.
void loadFontConfiguration();

// The program's name for Qt (configuration directory), its Japanese
// translation, the font substitution for "ＭＳ Ｐゴシック", the desktop entry
// it belongs to and the windows' icon.
void setUpApplication(QApplication& app);

// The user interface font at the given size in points: "ＭＳ Ｐゴシック", or
// its stand-in IPAPGothic where it is not installed.
QFont uiFont(double points, bool bold = false);

// Today's date on this machine.
std::chrono::year_month_day today();

// The Olson name of this machine's time zone ("Asia/Tokyo"), which the stored
// times are in; UTC where the system names none.
std::string localZoneName();

// The directory the program runs from; data.mdb lives there. Works before
// the application exists.
std::filesystem::path programDirectory();

// The file that holds the database password.
std::filesystem::path passwordFilePath();

// Why the password file cannot be used, naming it, for the window's message
// and the command line's error alike; empty when it can.
QString passwordFileProblem(const PasswordSetting& setting, const QString& file);

}  // namespace hinoteku
