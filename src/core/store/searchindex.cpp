#include "store/searchindex.h"

#include "store/book.h"
#include "store/database.h"
#include "store/engine.h"
#include "store/schedule.h"
#include "store/searchtext.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

namespace hinoteku {

namespace {

// A character of the folded text: its code point, or 0x110000 plus the byte
// where the bytes are no UTF-8, so that every byte belongs to one character.
constexpr char32_t kByteBase = 0x110000;

char32_t nextChar(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  int more = 0;
  char32_t c = 0;
  if (b < 0x80) {
    ++i;
    return b;
  } else if ((b & 0xE0) == 0xC0) {
    more = 1;
    c = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    more = 2;
    c = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    more = 3;
    c = b & 0x07;
  } else {
    ++i;
    return kByteBase + b;
  }
  if (i + std::size_t(more) >= s.size()) {
    ++i;
    return kByteBase + b;
  }
  for (int k = 1; k <= more; ++k) {
    const auto n = static_cast<unsigned char>(s[i + std::size_t(k)]);
    if ((n & 0xC0) != 0x80) {
      ++i;
      return kByteBase + b;
    }
    c = (c << 6) | (n & 0x3F);
  }
  i += std::size_t(more) + 1;
  return c;
}

// The spaces a word never holds (searchWords splits at them): a run of text
// between them is indexed on its own.
bool isSpace(char32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Four letters or digits: the character in base 36. "zzzz" is no character
// (36^4 - 1 lies above every code point and byte).
void appendChar(std::string& out, char32_t c) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  char buf[4];
  for (int k = 3; k >= 0; --k) {
    buf[k] = kDigits[c % 36];
    c /= 36;
  }
  out.append(buf, 4);
}

constexpr std::string_view kRunEnd = "zzzz";

// The characters of a folded text, split into runs at spaces.
std::vector<std::vector<char32_t>> runsOf(std::string_view folded) {
  std::vector<std::vector<char32_t>> runs(1);
  for (std::size_t i = 0; i < folded.size();) {
    const char32_t c = nextChar(folded, i);
    if (isSpace(c)) {
      if (!runs.back().empty()) runs.emplace_back();
    } else {
      runs.back().push_back(c);
    }
  }
  if (runs.back().empty()) runs.pop_back();
  return runs;
}

void appendTerms(std::string& out, std::string_view folded) {
  for (const auto& run : runsOf(folded)) {
    for (std::size_t k = 0; k < run.size(); ++k) {
      if (!out.empty()) out += ' ';
      appendChar(out, run[k]);
      if (k + 1 < run.size()) appendChar(out, run[k + 1]);
      else out += kRunEnd;
    }
  }
}

// Packed document numbers: bit 62 set, the date in bits 40..61 (year * 372 +
// (month - 1) * 31 + day - 1), the start in bits 29..39 (hour * 60 + minute)
// and the ID in bits 0..28. Every other row is numbered by its ID, below 2^62.
constexpr std::int64_t kPacked = std::int64_t(1) << 62;
constexpr std::int64_t kIdBits = 29;
constexpr std::int64_t kStartShift = kIdBits;
constexpr std::int64_t kDateShift = kIdBits + 11;

std::optional<int> digits(std::string_view s, std::size_t at, std::size_t n) {
  int v = 0;
  for (std::size_t k = at; k < at + n; ++k) {
    if (s[k] < '0' || s[k] > '9') return std::nullopt;
    v = v * 10 + (s[k] - '0');
  }
  return v;
}

// Whether a row can be numbered at all: an ID that is not packed is its own
// number, which must stay below the packed ones.
bool numberable(std::string_view date, std::string_view start, std::int64_t id) {
  return searchDocid(date, start, id) != id || id < kPacked;
}

std::string foldedOf(const std::string& s) { return searchFolded(std::string_view(s)); }

std::string documentOf(const std::string& text, const std::string& notes) {
  return searchDocument(foldedOf(text), foldedOf(notes));
}

int builtState(Database& db) {
  Statement s(db, "SELECT built FROM hinoteku_search_state;");
  return s.step() ? int(s.integer(0)) : 0;
}

bool hasIndex(Database& db) {
  Statement s(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'hinoteku_search_state';");
  return s.step();
}

// The index can hold no row whose ID is not numberable; the book is then
// searched by the scan. (No program of ours writes such an ID.)
constexpr int kNotMade = 0, kMade = 1, kCannot = 2;

// How long a search waits for the write lock to catch the index up.
constexpr int kCatchUpWaitMs = 100;

void setState(Database& db, int state) {
  Statement s(db, "UPDATE hinoteku_search_state SET built = ?1;");
  s.bind(1, std::int64_t(state)).run();
}

// Writes and removes documents; each document number must come in rising
// order, or the engine writes out what it holds so far.
class IndexWriter {
 public:
  explicit IndexWriter(Database& db, std::string_view table = "hinoteku_search")
      : add_(db, "INSERT INTO " + std::string(table) + " (docid, words) VALUES (?1, ?2);"),
        hold_(db, "INSERT OR REPLACE INTO hinoteku_search_old (docid, words) VALUES (?1, ?2);"),
        remove_(db, "DELETE FROM hinoteku_search WHERE docid = ?1;") {}

  void add(std::int64_t docid, const std::string& words) {
    add_.reset();
    add_.bind(1, docid).bind(2, words).run();
  }

  // The engine finds the terms to remove in the content table, which holds
  // a removed document only for the moment of its removal.
  void remove(std::int64_t docid, const std::string& words) {
    hold_.reset();
    hold_.bind(1, docid).bind(2, words).run();
    remove_.reset();
    remove_.bind(1, docid).run();
  }

 private:
  Statement add_, hold_, remove_;
};

// The first fill is written to a database of its own in memory, never to a
// disk, and only its finished pieces are copied into the book: the engine
// writes a large index in many pieces and merges them as it goes, which in
// the book would cost every page twice over and leave the merged pieces'
// pages free in the file. Attached outside the transaction, as the engine
// asks; the same table definition, so that the pieces read the same.
class FillSpace {
 public:
  explicit FillSpace(Database& db) : db_(db) {
    db.exec("ATTACH DATABASE ':memory:' AS hinoteku_fill KEY '';");
    db.exec(
        "CREATE VIRTUAL TABLE hinoteku_fill.fill USING fts4 (words, content='hinoteku_search_old', "
        "tokenize=simple, matchinfo=fts3);");
  }
  ~FillSpace() {
    try {
      db_.exec("DETACH DATABASE hinoteku_fill;");
    } catch (const DbError&) {
      // Gone with the connection at the latest.
    }
  }
  FillSpace(const FillSpace&) = delete;
  FillSpace& operator=(const FillSpace&) = delete;

 private:
  Database& db_;
};

bool build(Database& db) {
  db.exec("DELETE FROM hinoteku_search_queue;");
  db.exec("DELETE FROM hinoteku_search_old;");
  // With its content table empty, a rebuild empties the index.
  db.exec("INSERT INTO hinoteku_search (hinoteku_search) VALUES ('rebuild');");
  {
    IndexWriter writer(db, "hinoteku_fill.fill");
    struct Loose {
      std::int64_t docid;
      std::string words;
    };
    std::vector<Loose> loose;
    // In the order of the date index, which is the order of the packed numbers.
    Statement rows(db,
                   "SELECT ID, 日付, 開始時間, スケジュール, 備考 FROM スケジュール "
                   "ORDER BY 日付, 開始時間, ID;");
    while (rows.step()) {
      const std::int64_t id = rows.integer(0);
      const std::string date = rows.text(1), start = rows.text(2);
      if (!numberable(date, start, id)) return false;
      const std::int64_t docid = searchDocid(date, start, id);
      std::string words = documentOf(rows.text(3), rows.text(4));
      if (docid >= kPacked) writer.add(docid, words);
      else loose.push_back({docid, std::move(words)});
    }
    std::sort(loose.begin(), loose.end(), [](const Loose& a, const Loose& b) { return a.docid < b.docid; });
    for (const Loose& l : loose) writer.add(l.docid, l.words);
  }
  // One piece, at the highest level: the pieces that later changes add are
  // merged among themselves for thousands of searches before they meet it.
  db.exec("INSERT INTO hinoteku_fill.fill (fill) VALUES ('optimize');");
  db.exec("INSERT INTO hinoteku_search_segments SELECT * FROM hinoteku_fill.fill_segments;");
  db.exec("INSERT INTO hinoteku_search_segdir SELECT * FROM hinoteku_fill.fill_segdir;");
  return true;
}

// Brings the queued changes into the index. The first queued entry of a row
// holds what the index has of it (or says it had nothing); the row as it is
// now is indexed again.
bool drain(Database& db) {
  struct First {
    bool indexed = false;
    std::string date, start, text, notes;
  };
  std::unordered_map<std::int64_t, First> firsts;
  std::vector<std::int64_t> order;
  {
    Statement q(db,
                "SELECT row_id, old, date, start, text, notes FROM hinoteku_search_queue ORDER BY seq;");
    while (q.step()) {
      const std::int64_t id = q.integer(0);
      auto [it, isNew] = firsts.try_emplace(id);
      if (!isNew) continue;
      order.push_back(id);
      if (q.integer(1) != 0) {
        it->second = {true, q.text(2), q.text(3), q.text(4), q.text(5)};
      }
    }
  }
  struct Step {
    std::int64_t docid;
    bool remove;
    std::string words;
  };
  std::vector<Step> steps;
  Statement now(db, "SELECT 日付, 開始時間, スケジュール, 備考 FROM スケジュール WHERE ID = ?1;");
  for (const std::int64_t id : order) {
    const First& f = firsts[id];
    if (f.indexed) steps.push_back({searchDocid(f.date, f.start, id), true, documentOf(f.text, f.notes)});
    now.reset();
    now.bind(1, id);
    if (now.step()) {
      const std::string date = now.text(0), start = now.text(1);
      if (!numberable(date, start, id)) return false;
      steps.push_back({searchDocid(date, start, id), false, documentOf(now.text(2), now.text(3))});
    }
  }
  now.reset();
  // Every removal first, then every addition, each in rising numbers: a
  // number that comes again would make the engine write out what it holds.
  std::sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) {
    if (a.remove != b.remove) return a.remove;
    return a.docid < b.docid;
  });
  IndexWriter writer(db);
  for (const Step& s : steps) {
    if (s.remove) writer.remove(s.docid, s.words);
    else writer.add(s.docid, s.words);
  }
  db.exec("DELETE FROM hinoteku_search_old;");
  db.exec("DELETE FROM hinoteku_search_queue;");
  return true;
}

bool queueEmpty(Database& db) {
  Statement s(db, "SELECT NOT EXISTS (SELECT 1 FROM hinoteku_search_queue);");
  return s.step() && s.integer(0) != 0;
}

}  // namespace

std::string searchDocument(std::string_view foldedText, std::string_view foldedNotes) {
  std::string out;
  out.reserve((foldedText.size() + foldedNotes.size()) * 3);
  appendTerms(out, foldedText);
  appendTerms(out, foldedNotes);
  return out;
}

std::optional<std::string> searchMatch(const std::vector<std::string>& words) {
  std::string match;
  for (const std::string& word : words) {
    for (const auto& run : runsOf(word)) {
      if (!match.empty()) match += ' ';
      if (run.size() == 1) {
        appendChar(match, run[0]);
        match += '*';
        continue;
      }
      match += '"';
      for (std::size_t k = 0; k + 1 < run.size(); ++k) {
        if (k > 0) match += ' ';
        appendChar(match, run[k]);
        appendChar(match, run[k + 1]);
      }
      match += '"';
    }
  }
  if (match.empty()) return std::nullopt;
  return match;
}

std::int64_t searchDocid(std::string_view date, std::string_view start, std::int64_t id) {
  if (date.size() == 8 && start.size() == 4 && id >= 0 && id < (std::int64_t(1) << kIdBits)) {
    const auto y = digits(date, 0, 4), mo = digits(date, 4, 2), d = digits(date, 6, 2);
    const auto h = digits(start, 0, 2), mi = digits(start, 2, 2);
    if (y && mo && d && h && mi && *mo >= 1 && *mo <= 12 && *d >= 1 && *d <= 31 && *h <= 24 &&
        *mi <= 59) {
      const std::int64_t day = std::int64_t(*y) * 372 + (*mo - 1) * 31 + (*d - 1);
      const std::int64_t minute = std::int64_t(*h) * 60 + *mi;
      return kPacked | (day << kDateShift) | (minute << kStartShift) | id;
    }
  }
  return id;
}

std::optional<PackedKey> unpackDocid(std::int64_t docid) {
  if (docid < kPacked) return std::nullopt;
  const std::int64_t day = (docid >> kDateShift) & ((std::int64_t(1) << 22) - 1);
  const std::int64_t minute = (docid >> kStartShift) & ((std::int64_t(1) << 11) - 1);
  char date[16], start[8];
  std::snprintf(date, sizeof date, "%04d%02d%02d", int(day / 372), int(day % 372 / 31 + 1),
                int(day % 31 + 1));
  std::snprintf(start, sizeof start, "%02d%02d", int(minute / 60), int(minute % 60));
  return PackedKey{date, start, docid & ((std::int64_t(1) << kIdBits) - 1)};
}

void createSearchIndex(Database& db) {
  // The index's own content table holds a document only while it is
  // removed. No document sizes are kept: the hits are not ranked.
  db.exec("CREATE TABLE IF NOT EXISTS hinoteku_search_old (docid INTEGER PRIMARY KEY, words TEXT);");
  db.exec(
      "CREATE VIRTUAL TABLE IF NOT EXISTS hinoteku_search USING fts4 (words, "
      "content='hinoteku_search_old', tokenize=simple, matchinfo=fts3);");
  // built: 0 until the index is first made, 1 once it holds every row, 2
  // where it cannot (the book is then scanned).
  db.exec("CREATE TABLE IF NOT EXISTS hinoteku_search_state (built INTEGER NOT NULL);");
  db.exec(
      "INSERT INTO hinoteku_search_state (built) SELECT 0 "
      "WHERE NOT EXISTS (SELECT 1 FROM hinoteku_search_state);");
  // old = 1: the row as the index has it, in date, start, text and notes.
  db.exec(
      "CREATE TABLE IF NOT EXISTS hinoteku_search_queue (seq INTEGER PRIMARY KEY, row_id INTEGER NOT NULL, "
      "old INTEGER NOT NULL, date TEXT, start TEXT, text TEXT, notes TEXT);");
  // Plain SQL only, so that every program that writes スケジュール keeps
  // the queue. A row that an insert replaces is queued before it goes.
  const std::string when = " WHEN (SELECT built FROM hinoteku_search_state) = 1 ";
  db.exec("CREATE TRIGGER IF NOT EXISTS hinoteku_search_before_insert BEFORE INSERT ON スケジュール" + when +
          "BEGIN INSERT INTO hinoteku_search_queue (row_id, old, date, start, text, notes) "
          "SELECT ID, 1, 日付, 開始時間, スケジュール, 備考 FROM スケジュール WHERE ID = NEW.ID; END;");
  db.exec("CREATE TRIGGER IF NOT EXISTS hinoteku_search_insert AFTER INSERT ON スケジュール" + when +
          "BEGIN INSERT INTO hinoteku_search_queue (row_id, old) VALUES (NEW.ID, 0); END;");
  db.exec("CREATE TRIGGER IF NOT EXISTS hinoteku_search_before_update BEFORE UPDATE OF ID ON スケジュール" + when +
          "AND NEW.ID IS NOT OLD.ID "
          "BEGIN INSERT INTO hinoteku_search_queue (row_id, old, date, start, text, notes) "
          "SELECT ID, 1, 日付, 開始時間, スケジュール, 備考 FROM スケジュール WHERE ID = NEW.ID; END;");
  db.exec("CREATE TRIGGER IF NOT EXISTS hinoteku_search_update AFTER UPDATE OF ID, 日付, 開始時間, スケジュール, 備考 "
          "ON スケジュール" + when +
          "BEGIN INSERT INTO hinoteku_search_queue (row_id, old, date, start, text, notes) "
          "VALUES (OLD.ID, 1, OLD.日付, OLD.開始時間, OLD.スケジュール, OLD.備考); "
          "INSERT INTO hinoteku_search_queue (row_id, old) SELECT NEW.ID, 0 WHERE NEW.ID IS NOT OLD.ID; "
          "END;");
  db.exec("CREATE TRIGGER IF NOT EXISTS hinoteku_search_delete AFTER DELETE ON スケジュール" + when +
          "BEGIN INSERT INTO hinoteku_search_queue (row_id, old, date, start, text, notes) "
          "VALUES (OLD.ID, 1, OLD.日付, OLD.開始時間, OLD.スケジュール, OLD.備考); END;");
}

bool catchUpSearchIndex(Database& db) {
  if (db.readOnly() || !hasIndex(db)) return false;
  const int state = builtState(db);
  if (state == kCannot) return false;
  if (state == kMade && queueEmpty(db)) return true;
  std::optional<FillSpace> fill;
  if (state == kNotMade) fill.emplace(db);
  {
    // Another connection that writes (an import on its worker, the command
    // line) may hold the lock for a while: the search then scans rather than
    // wait, and a later search brings the index up to date.
    std::optional<Transaction> writing;
    sqlite3_busy_timeout(db.handle(), kCatchUpWaitMs);
    try {
      writing.emplace(db);
    } catch (const DbError& e) {
      sqlite3_busy_timeout(db.handle(), kBusyTimeoutMs);
      if (e.primaryCode() == SQLITE_BUSY) return false;
      throw;
    }
    sqlite3_busy_timeout(db.handle(), kBusyTimeoutMs);
    Transaction& tx = *writing;
    // Read again under the write lock: another copy may have done it meanwhile.
    const int now = builtState(db);
    if (now == kCannot) return false;
    if (now == kNotMade && !fill) return false;
    if (now == kNotMade ? build(db) : drain(db)) {
      if (now == kNotMade) setState(db, kMade);
      tx.commit();
      return true;
    }
  }
  // A row the index cannot number: what was written goes back with the
  // transaction, and from now on the book is scanned.
  Transaction tx(db);
  setState(db, kCannot);
  tx.commit();
  return false;
}

std::optional<std::vector<SearchHit>> searchIndexed(Database& db, const std::vector<std::string>& words,
                                                    std::size_t limit) {
  const std::optional<std::string> match = searchMatch(words);
  if (!match || limit == 0) return std::vector<SearchHit>{};
  if (!catchUpSearchIndex(db)) return std::nullopt;
  std::vector<SearchHit> hits;
  {
    Statement packed(db,
                     "SELECT docid FROM hinoteku_search WHERE hinoteku_search MATCH ?1 AND docid >= ?2 "
                     "ORDER BY docid DESC LIMIT ?3;");
    packed.bind(1, *match).bind(2, kPacked).bind(3, std::int64_t(limit));
    while (packed.step()) {
      PackedKey k = *unpackDocid(packed.integer(0));
      hits.push_back({k.id, std::move(k.date), std::move(k.start)});
    }
  }
  {
    Statement loose(db,
                    "SELECT docid FROM hinoteku_search WHERE hinoteku_search MATCH ?1 AND docid < ?2;");
    loose.bind(1, *match).bind(2, kPacked);
    bool any = false;
    while (loose.step()) {
      any = true;
      if (auto e = schedule::entryById(db, loose.integer(0))) hits.push_back({e->id, e->date, e->start});
    }
    if (any) {
      std::sort(hits.begin(), hits.end(), [](const SearchHit& a, const SearchHit& b) {
        if (a.date != b.date) return a.date > b.date;
        if (a.start != b.start) return a.start > b.start;
        return a.id > b.id;
      });
      if (hits.size() > limit) hits.resize(limit);
    }
  }
  return hits;
}

}  // namespace hinoteku
