#pragma once

#include <chrono>
#include <filesystem>
#include <string>

class QString;

namespace hinoteku {

struct PasswordSetting;

// The program's name for Qt, which places its configuration directory; works
// before the application exists.
void setApplicationNames();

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
