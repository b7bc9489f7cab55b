#include "store/eventidentity.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "ical/eventmapping.h"

namespace hinoteku {

namespace {

// The version of an event's series among the items: that of its first item
// that is no RECURRENCE-ID change.
std::optional<EventVersion> seriesOf(const std::vector<ImportItem>& items, const std::string& uid) {
  for (const ImportItem& item : items) {
    if (item.event && !item.override && item.event->uid == uid) return item.event->version();
  }
  return std::nullopt;
}

// UIDs are kept in blocks of this size; a longer one gets a block of its own.
constexpr std::size_t kUidBlock = 64 * 1024;

}  // namespace

std::uint32_t ImportDecisions::entryOf(std::string_view uid, std::size_t hash) const {
  if (buckets_.empty()) return kEnd;
  std::uint32_t at = buckets_[hash & (buckets_.size() - 1)];
  while (at != kEnd) {
    const Entry& e = entries_[at];
    if (e.size == uid.size() && std::string_view(e.text, e.size) == uid) return at;
    at = e.next;
  }
  return kEnd;
}

ImportDecisions::Met* ImportDecisions::find(std::string_view uid) {
  const std::size_t hash = std::hash<std::string_view>{}(uid);
  if (const std::uint32_t at = entryOf(uid, hash); at != kEnd) return &entries_[at].met;
  return forgot_ ? recalled(uid, hash) : nullptr;
}

std::pair<ImportDecisions::Met*, bool> ImportDecisions::meet(std::string_view uid) {
  const std::size_t hash = std::hash<std::string_view>{}(uid);
  if (const std::uint32_t at = entryOf(uid, hash); at != kEnd) return {&entries_[at].met, false};
  if (forgot_) {
    if (Met* met = recalled(uid, hash)) return {met, false};
  }
  return {add(uid, hash), true};
}

ImportDecisions::Met* ImportDecisions::add(std::string_view uid, std::size_t hash) {
  // Entries are numbered in 32 bits; a file the import takes holds far fewer events.
  if (entries_.size() >= kEnd) throw std::length_error("一度に取り込める予定の数を超えました。");
  if (entries_.size() >= buckets_.size()) grow();
  const std::string_view kept = keep(uid);
  std::uint32_t& head = buckets_[hash & (buckets_.size() - 1)];
  entries_.push_back({Met{}, kept.data(), std::uint32_t(kept.size()), head});
  head = std::uint32_t(entries_.size() - 1);
  return &entries_.back().met;
}

// A forgotten UID of which the import wrote no row was decided New and
// nothing more: as good as one never met.
ImportDecisions::Met* ImportDecisions::recalled(std::string_view uid, std::size_t hash) {
  const std::optional<Written> written = recall_(uid);
  if (!written) return nullptr;
  Met* met = add(uid, hash);
  met->event = written->event;
  met->hasEvent = true;
  // The first item with rows writes the components; a row of the series
  // wrote the series' version.
  met->componentWritten = true;
  met->seriesWritten = written->seriesRow;
  return met;
}

void ImportDecisions::forgetNew(std::size_t kept, std::int64_t firstEvent) {
  // UIDs the book knew stay: the table is made again only once `kept` more
  // were met since the last time, not after every part.
  if (entries_.size() <= held_ + kept || !recall_ || firstEvent <= 0) return;
  std::deque<Entry> held;
  std::vector<std::unique_ptr<char[]>> blocks;
  blocks.swap(blocks_);
  next_ = nullptr;
  blockLeft_ = 0;
  for (const Entry& e : entries_) {
    // An event of the book's own that the import took over for a UID it
    // did not know (one with no row left) is not told apart from one the
    // import did not meet: that UID stays.
    const bool madeHere = !e.met.hasEvent || e.met.event >= firstEvent;
    if (e.met.series == Series::New && madeHere) continue;
    const std::string_view text = keep(std::string_view(e.text, e.size));
    held.push_back({e.met, text.data(), e.size, kEnd});
  }
  // Only once a UID was forgotten is the book asked for those not found.
  if (held.size() < entries_.size()) forgot_ = true;
  entries_.swap(held);
  buckets_.clear();
  grow();
  held_ = entries_.size();
}

// Twice the buckets, each entry chained again; the entries stay where they are.
void ImportDecisions::grow() {
  std::size_t n = std::max<std::size_t>(1024, buckets_.size() * 2);
  while (n < entries_.size()) n *= 2;
  buckets_.assign(n, kEnd);
  const std::size_t mask = buckets_.size() - 1;
  for (std::uint32_t i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    std::uint32_t& head = buckets_[std::hash<std::string_view>{}(std::string_view(e.text, e.size)) & mask];
    e.next = head;
    head = i;
  }
}

std::string_view ImportDecisions::keep(std::string_view uid) {
  if (uid.empty()) return {};
  char* at = nullptr;
  if (uid.size() > kUidBlock) {
    blocks_.push_back(std::make_unique<char[]>(uid.size()));
    at = blocks_.back().get();
  } else {
    if (uid.size() > blockLeft_) {
      blocks_.push_back(std::make_unique<char[]>(kUidBlock));
      next_ = blocks_.back().get();
      blockLeft_ = kUidBlock;
    }
    at = next_;
    next_ += uid.size();
    blockLeft_ -= uid.size();
  }
  std::copy(uid.begin(), uid.end(), at);
  return {at, uid.size()};
}

ImportPlan planImport(const std::vector<ImportItem>& items,
                      const std::map<std::string, StoredEvent>& stored, ImportDecisions& decided) {
  using Series = ImportDecisions::Series;
  ImportPlan plan;
  plan.items.assign(items.size(), ImportPlan::Action::Add);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ImportItem& item = items[i];
    if (!item.event) continue;
    const std::string& uid = item.event->uid;
    const auto known = stored.find(uid);
    auto [met, isNew] = decided.meet(uid);
    Series& series = met->series;
    if (isNew && known != stored.end() && !known->second.occurrences.empty()) {
      const StoredEvent& ours = known->second;
      const std::optional<EventVersion> theirs = seriesOf(items, uid);
      // A file with only changes of single occurrences says nothing of the series.
      if (!theirs) series = Series::Same;
      else if (!ours.series || *theirs > *ours.series) series = Series::Later;
      else if (*theirs < *ours.series) series = Series::Earlier;
      else series = Series::Same;
      if (series == Series::Later) plan.replaced.insert(uid);
    }
    switch (series) {
      case Series::New:
      case Series::Later: break;
      case Series::Earlier: plan.items[i] = ImportPlan::Action::Keep; break;
      case Series::Same: {
        plan.items[i] = ImportPlan::Action::Keep;
        if (!item.override || known == stored.end()) break;
        // A change of one occurrence replaces the series' own rows of it, or
        // an earlier change; an occurrence without rows was deleted here.
        const auto occ = known->second.occurrences.find(item.occurrence);
        if (occ == known->second.occurrences.end()) break;
        if (!occ->second.override || item.event->version() > occ->second.version) {
          plan.items[i] = ImportPlan::Action::Add;
          plan.replacedOccurrences.insert({uid, item.occurrence});
        }
        break;
      }
    }
  }
  return plan;
}

std::int64_t shapeOf(const DayRow& row, const EntryContent& content) {
  // FNV-1a over the columns, each followed by U+001F: the same on every
  // machine and build, as it is stored.
  std::uint64_t h = 14695981039346656037ull;
  const auto add = [&h](const std::string& part) {
    for (const char c : part) h = (h ^ std::uint8_t(c)) * 1099511628211ull;
    h = (h ^ 0x1fu) * 1099511628211ull;
  };
  for (const std::string* part :
       {&row.date, &row.start, &row.end, &content.text, &content.notes, &content.flag}) {
    add(*part);
  }
  return std::int64_t(h);
}

bool isOneSpan(const std::vector<StoredEntry>& rows) {
  if (rows.empty()) return false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const StoredEntry& r = rows[i];
    const auto ev = ical::eventOfRow(r.date, r.start, r.end);
    if (!ev) return false;
    if (i == 0) continue;
    const StoredEntry& p = rows[i - 1];
    if (r.text != p.text || r.notes != p.notes || r.flag != p.flag) return false;
    const auto before = ical::dateOfKey(p.date);
    if (!before || std::chrono::sys_days{*before} + std::chrono::days{1} != std::chrono::sys_days{ev->date}) {
      return false;
    }
    if (p.end != "2400" || r.start != "0000") return false;
  }
  return true;
}

}  // namespace hinoteku
