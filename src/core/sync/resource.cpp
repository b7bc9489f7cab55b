/*
 * Turns a resource's calendar text into the rows the book would store, and converts rows between
 * the sync's form and the stored one that the hashes in plan.cpp take. The importer supplies the
 * rows, while the UID comes from a second parse of the same text. A failure is reported in fault,
 * with the rows left empty.
 */
#include "sync/resource.h"

#include "ical/icalptr.h"
#include "ical/importer.h"
#include "sync/plan.h"

namespace hinoteku::sync {

namespace {

// The UID of the resource's first event: every event of one resource
// shares it.
std::string uidOf(const std::string& text) {
  const ical::ComponentPtr root(icalparser_parse_string(text.c_str()));
  if (!root) return {};
  // The parsed root may be the event itself or a component that contains it.
  icalcomponent* ev = icalcomponent_isa(root.get()) == ICAL_VEVENT_COMPONENT
                          ? root.get()
                          : icalcomponent_get_first_component(root.get(), ICAL_VEVENT_COMPONENT);
  if (ev == nullptr) return {};
  const char* uid = icalcomponent_get_uid(ev);
  // The text belongs to the parsed tree, so it is copied before root frees it.
  return uid != nullptr ? std::string(uid) : std::string();
}

}  // namespace

ResourceEvent readResource(const std::string& text, const std::string& zone,
                           std::chrono::year_month_day today) {
  ResourceEvent out;
  ical::ImportOptions options;
  options.zone = zone;
  options.today = today;
  ImportBatch batch;
  try {
    ical::readCalendar(text, "サーバーの予定", options, batch);
  } catch (const ical::ImportError& e) {
    out.fault = QString::fromStdString(e.what());
    return out;
  }
  out.uid = uidOf(text);
  if (out.uid.empty()) {
    out.fault = QStringLiteral("サーバーの予定に UID がありません。");
    return out;
  }
  for (const ImportItem& item : batch.items) {
    for (const DayRow& d : item.rows) {
      out.rows.push_back({d, item.content.text, item.content.notes, item.content.flag,
                          item.occurrence, item.override});
    }
  }
  return out;
}

std::vector<StoredEntry> entriesOf(const std::vector<SyncRow>& rows) {
  std::vector<StoredEntry> out;
  for (const SyncRow& r : rows) {
    // occurrence and override are not carried over, so they have no part in the hashes.
    out.push_back({0, r.day.date, r.day.start, r.day.end, r.text, r.notes, r.flag});
  }
  return out;
}

std::vector<SyncRow> conflictCopies(const std::vector<StoredEntry>& rows) {
  std::vector<SyncRow> out;
  for (const StoredEntry& r : rows) {
    out.push_back({{r.date, r.start, r.end}, conflictText(r.text), r.notes, r.flag});
  }
  return out;
}

}  // namespace hinoteku::sync
