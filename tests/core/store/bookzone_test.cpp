// A book keeps the zone it was made in, or first opened in, whatever TZ
// says on a later open.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <string>

#include "store/book.h"
#include "support/testdb.h"

namespace hinoteku {
namespace {

// Sets TZ for the test's life and puts back what was there.
class ZoneForTest {
 public:
  explicit ZoneForTest(const char* zone) : had_(qEnvironmentVariableIsSet("TZ")), old_(qgetenv("TZ")) {
    set(zone);
  }
  ~ZoneForTest() {
    if (had_) qputenv("TZ", old_);
    else qunsetenv("TZ");
  }
  void set(const char* zone) { qputenv("TZ", zone); }

 private:
  bool had_;
  QByteArray old_;
};

TEST(BookZone, AnOlderBookRecordsTheSystemsZoneOnItsFirstOpenAndKeepsIt) {
  ZoneForTest tz("America/New_York");
  QTemporaryDir dir;
  const std::string path = (dir.path() + "/data.mdb").toStdString();
  std::filesystem::copy_file(std::string(HINOTEKU_TEST_DATA) + "/books/version0.mdb", path);
  std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write);
  {
    Book book(path, test::kTestPassword);
    EXPECT_EQ(book.zone(), "America/New_York");
  }
  tz.set("UTC");
  Book book(path, test::kTestPassword);
  EXPECT_EQ(book.zone(), "America/New_York");
}

TEST(BookZone, ANewBookRecordsTheZoneItIsMadeIn) {
  ZoneForTest tz("Asia/Tokyo");
  test::TestDb t;
  tz.set("UTC");
  EXPECT_EQ(t.book().zone(), "Asia/Tokyo");
}

}  // namespace
}  // namespace hinoteku
