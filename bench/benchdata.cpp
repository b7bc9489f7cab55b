#include "benchdata.h"

#include <QDate>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "calendar/textforms.h"
#include "entry/entry.h"
#include "store/database.h"
#include "store/schedule.h"

namespace hinoteku::bench {

namespace {

using namespace std::chrono;

// Common kanji of everyday appointments, so that the texts draw with the
// program's own font rather than sending Qt hunting for a fallback.
constexpr std::u32string_view kKanji =
    U"会議打合出張面談病院歯科予約誕生日旅行帰省研修発表締切提出支払振込買物掃除洗濯料理"
    U"映画観劇音楽練習試合運動散歩読書勉強講義授業試験説明資料作成確認報告連絡相談訪問"
    U"来客電話送迎保育園学校塾習事水泳英語数学理科社会国語美術書道茶道華道家族友人先輩"
    U"後輩上司部長課長社長営業企画開発総務経理人事採用契約請求見積納品検査修理点検車検"
    U"引越更新申込手続市役所銀行郵便局図書館公園駅空港新幹線飛行機朝昼夕夜午前後半休";
constexpr std::u32string_view kHiragana =
    U"あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわをん"
    U"がぎぐげござじずぜぞだでどばびぶべぼぱぴぷぺぽっゃゅょ";
constexpr std::u32string_view kKatakana =
    U"アイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワン"
    U"ガギグゲゴザジズゼゾダヂヅデドバビブベボパピプペポッャュョー";

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

class Texts {
 public:
  explicit Texts(std::mt19937_64& rng) : rng_(rng) {}

  // A run of characters, mostly kanji with kana between them, as Japanese reads.
  std::string make(int minChars, int maxChars) {
    std::string out;
    const int n = std::uniform_int_distribution<int>(minChars, maxChars)(rng_);
    for (int i = 0; i < n; ++i) {
      const int kind = std::uniform_int_distribution<int>(0, 9)(rng_);
      const std::u32string_view pool = kind < 5 ? kKanji : kind < 8 ? kHiragana : kKatakana;
      appendUtf8(out, pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(rng_)]);
    }
    return out;
  }

 private:
  std::mt19937_64& rng_;
};

std::string hhmm(int minutes) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d%02d", minutes / 60, minutes % 60);
  return buf;
}

std::string calcurseDate(const std::string& key) {
  // YYYYMMDD to calcurse's MM/DD/YYYY.
  return key.substr(4, 2) + "/" + key.substr(6, 2) + "/" + key.substr(0, 4);
}

std::string calcurseTime(const std::string& t) { return t.substr(0, 2) + ":" + t.substr(2, 2); }

std::string nextDayKey(const std::string& key) {
  const year_month_day d{year{std::stoi(key.substr(0, 4))},
                         month{unsigned(std::stoi(key.substr(4, 2)))},
                         day{unsigned(std::stoi(key.substr(6, 2)))}};
  return dateKey(year_month_day{sys_days{d} + days{1}});
}

}  // namespace

year firstYear() { return year{QDate::currentDate().year() - 28}; }

year lastYear() { return year{QDate::currentDate().year() + 1}; }

FillReport fillDatabase(const std::string& path, std::int64_t rows, std::uint64_t seed,
                        const std::string& calcurseDir) {
  if (std::filesystem::exists(path)) throw std::runtime_error(path + " already exists");
  const auto started = steady_clock::now();

  // The program's own constructor makes the file, so the schema is its own.
  Database db(path, kPassword);
  // The whole fill stays in memory until the one commit.
  db.exec("PRAGMA cache_size = -1048576;");

  std::ofstream apts;
  if (!calcurseDir.empty()) {
    std::filesystem::create_directories(calcurseDir);
    apts.open(std::filesystem::path(calcurseDir) / "apts");
    if (!apts) throw std::runtime_error("cannot write " + calcurseDir + "/apts");
  }

  FillReport report;
  report.first = firstYear() / January / 1;
  report.last = lastYear() / December / 31;
  const sys_days first{report.first};
  const int span = int((sys_days{report.last} - first).count()) + 1;

  std::mt19937_64 rng(seed);
  Texts texts(rng);
  std::uniform_int_distribution<int> dayOf(0, span - 1);
  std::uniform_int_distribution<int> percent(0, 99);
  // Starts from 07:00 to 20:45 on the quarter hour; half an hour to four hours.
  std::uniform_int_distribution<int> quarterOf(7 * 4, 20 * 4 + 3);
  std::uniform_int_distribution<int> quartersLong(2, 16);
  std::uniform_int_distribution<int> runDays(2, 7);
  std::uniform_int_distribution<int> flagOf(1, 4);

  {
    Transaction tx(db);
    Statement insert(
        db,
        "INSERT INTO スケジュール (日付, 開始時間, 終了時間, スケジュール, 備考, フラグ) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6);");
    while (report.rows < rows) {
      // Entries come in no order of date, as people enter them.
      const sys_days startDay = first + days{dayOf(rng)};
      const int startMin = quarterOf(rng) * 15;
      const int endMin = std::min(24 * 60, startMin + quartersLong(rng) * 15);
      // One entry in twenty runs over several days (a trip, a stay).
      const bool multi = percent(rng) < 5;
      sys_days endDay = startDay;
      if (multi) endDay = std::min(startDay + days{runDays(rng) - 1}, first + days{span - 1});

      std::vector<DayRow> dayRows =
          splitOverDays(year_month_day{startDay}, hhmm(startMin), year_month_day{endDay},
                        endMin == 24 * 60 ? "2400" : hhmm(endMin));
      const std::string text = texts.make(3, 16);
      // The editor stores a single space for empty notes.
      const std::string notes = percent(rng) < 60 ? std::string(kNoNotes) : texts.make(5, 30);
      const std::string flag = std::to_string(flagOf(rng));
      ++report.entries;
      for (const DayRow& r : dayRows) {
        if (report.rows == rows) break;
        insert.reset();
        insert.bind(1, r.date).bind(2, r.start).bind(3, r.end);
        insert.bind(4, text).bind(5, notes).bind(6, flag);
        insert.run();
        ++report.rows;
        if (apts) {
          // calcurse has no 24:00; the end of the day is 00:00 of the next.
          const bool endOfDay = r.end == "2400";
          apts << calcurseDate(r.date) << " @ " << calcurseTime(r.start) << " -> "
               << calcurseDate(endOfDay ? nextDayKey(r.date) : r.date) << " @ "
               << (endOfDay ? std::string("00:00") : calcurseTime(r.end)) << " |" << text << "\n";
        }
      }
    }
    tx.commit();
  }
  // Everything goes into the file itself, so that no start-up replays a log.
  db.exec("PRAGMA wal_checkpoint(TRUNCATE);");
  if (apts) {
    apts.close();
    std::ofstream(std::filesystem::path(calcurseDir) / "todo");
  }
  report.seconds = duration<double>(steady_clock::now() - started).count();
  return report;
}

}  // namespace hinoteku::bench
