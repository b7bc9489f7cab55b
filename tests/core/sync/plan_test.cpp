/*
 * Checks how a sync is planned, with plain values in place of a server or database. A case hands
 * decide() the remembered links, local events, a listing and the fetched resources, and compares
 * the steps returned with those expected. Both lists are sorted first, so a case fixes which steps
 * come out but not their order. The last three tests cover the helpers around it: which hrefs must
 * be fetched before deciding, how rows are hashed and how an upload's href is built.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/plan.h"

namespace hinoteku::sync {
namespace {

// One case: what the book remembers and holds, what the server lists and
// what its fetched resources say, and the steps expected (in any order).
struct PlanCase {
  const char* name;
  // A link holds href, UID, ETag, the hash of the rows as last synced, and the hash of an upload
  // recorded but not yet confirmed. An empty last field means nothing is pending.
  std::vector<Link> links;
  std::vector<LocalEvent> local;
  Listing listing;
  // A changed ETag whose resource is absent here yields no step, as in
  // edited_there_not_fetched_waits.
  std::vector<ServerEvent> fetched;
  // An action holds step, href, UID, ETag and the local UID. The last is filled only when a link
  // joins events whose UIDs differ, as for server event z and local event a.
  std::vector<Action> expected;
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

// Works on copies. The ETag and local UID are not in the sort key, so two actions for the same
// href, UID and step would have no fixed order between them.
std::vector<Action> sorted(std::vector<Action> a) {
  std::sort(a.begin(), a.end(), [](const Action& x, const Action& y) {
    return std::tie(x.href, x.uid, x.step) < std::tie(y.href, y.uid, y.step);
  });
  return a;
}

class Decide : public ::testing::TestWithParam<PlanCase> {};

TEST_P(Decide, TakesTheSteps) {
  const PlanCase& c = GetParam();
  EXPECT_EQ(sorted(decide(c.links, c.local, c.listing, c.fetched)), sorted(c.expected));
}

// The same event A on both sides, linked as /c/a.ics with ETag "1" and rows h1.
const Link kA{"/c/a.ics", "a", "\"1\"", "h1", ""};
// The fields are UID, content hash, match key and whether the event was deleted here.
const LocalEvent kLocalA{"a", "h1", "ka", false};
Listing full(std::map<std::string, std::string> etags) { return {true, std::move(etags), {}}; }
// A delta lists changes only, so a linked href it omits is unchanged and a deletion must be named
// in removed. In a full listing the omission itself means the resource has gone.
Listing delta(std::map<std::string, std::string> etags, std::set<std::string> removed = {}) {
  return {false, std::move(etags), std::move(removed)};
}

// For a linked event, h1 is the agreed content, so h9 here means a local edit and ETag "2" a
// change there. An edit beats a deletion on either side; two edits conflict unless their hashes
// agree. Without a link, an equal UID is tried before an equal match key. With a pending hash hp,
// a fetched hp shows that the upload arrived, so a local h9 is a later edit and goes up against
// the new ETag "5".
INSTANTIATE_TEST_SUITE_P(
    Cases, Decide,
    ::testing::Values(
        PlanCase{"first_sync_up", {}, {kLocalA, {"b", "h2", "kb", false}}, full({}), {},
                 {{Step::Upload, "", "a", "", ""}, {Step::Upload, "", "b", "", ""}}},
        PlanCase{"first_sync_down", {}, {}, full({{"/c/x.ics", "\"7\""}}),
                 {{"/c/x.ics", "\"7\"", "x", "hx", "kx"}},
                 {{Step::Download, "/c/x.ics", "x", "\"7\"", ""}}},
        PlanCase{"nothing_changed_full", {kA}, {kLocalA}, full({{"/c/a.ics", "\"1\""}}), {}, {}},
        PlanCase{"nothing_changed_delta", {kA}, {kLocalA}, delta({}), {}, {}},
        PlanCase{"edited_here", {kA}, {{"a", "h9", "ka", false}}, delta({}), {},
                 {{Step::Upload, "/c/a.ics", "a", "\"1\"", ""}}},
        PlanCase{"deleted_here", {kA}, {{"a", "h1", "ka", true}}, delta({}), {},
                 {{Step::DeleteRemote, "/c/a.ics", "a", "\"1\"", ""}}},
        PlanCase{"deleted_here_event_unknown", {kA}, {}, full({{"/c/a.ics", "\"1\""}}), {},
                 {{Step::DeleteRemote, "/c/a.ics", "a", "\"1\"", ""}}},
        PlanCase{"edited_there", {kA}, {kLocalA}, delta({{"/c/a.ics", "\"2\""}}),
                 {{"/c/a.ics", "\"2\"", "a", "h2", "ka2"}},
                 {{Step::Download, "/c/a.ics", "a", "\"2\"", ""}}},
        PlanCase{"edited_there_not_fetched_waits", {kA}, {kLocalA},
                 delta({{"/c/a.ics", "\"2\""}}), {}, {}},
        PlanCase{"deleted_there_delta", {kA}, {kLocalA}, delta({}, {"/c/a.ics"}), {},
                 {{Step::DeleteLocal, "/c/a.ics", "a", "", ""}}},
        PlanCase{"deleted_there_full", {kA}, {kLocalA}, full({}), {},
                 {{Step::DeleteLocal, "/c/a.ics", "a", "", ""}}},
        PlanCase{"both_edited", {kA}, {{"a", "h9", "ka", false}}, delta({{"/c/a.ics", "\"2\""}}),
                 {{"/c/a.ics", "\"2\"", "a", "h2", "ka2"}},
                 {{Step::Conflict, "/c/a.ics", "a", "\"2\"", ""}}},
        PlanCase{"both_edited_alike", {kA}, {{"a", "h2", "ka", false}},
                 delta({{"/c/a.ics", "\"2\""}}), {{"/c/a.ics", "\"2\"", "a", "h2", "ka2"}},
                 {{Step::Link, "/c/a.ics", "a", "\"2\"", ""}}},
        PlanCase{"deleted_here_edited_there", {kA}, {{"a", "h1", "ka", true}},
                 delta({{"/c/a.ics", "\"2\""}}), {{"/c/a.ics", "\"2\"", "a", "h2", "ka2"}},
                 {{Step::Download, "/c/a.ics", "a", "\"2\"", ""}}},
        PlanCase{"edited_here_deleted_there", {kA}, {{"a", "h9", "ka", false}},
                 delta({}, {"/c/a.ics"}), {}, {{Step::Upload, "/c/a.ics", "a", "", ""}}},
        PlanCase{"deleted_both", {kA}, {{"a", "h1", "ka", true}}, full({}), {},
                 {{Step::DropLink, "/c/a.ics", "a", "", ""}}},
        PlanCase{"first_contact_same_uid", {}, {kLocalA}, full({{"/c/a.ics", "\"5\""}}),
                 {{"/c/a.ics", "\"5\"", "a", "h1", "ka"}},
                 {{Step::Link, "/c/a.ics", "a", "\"5\"", ""}}},
        PlanCase{"first_contact_same_uid_other_text", {}, {kLocalA},
                 full({{"/c/a.ics", "\"5\""}}), {{"/c/a.ics", "\"5\"", "a", "h8", "k8"}},
                 {{Step::Conflict, "/c/a.ics", "a", "\"5\"", ""}}},
        PlanCase{"first_contact_same_content", {}, {kLocalA, {"b", "h2", "kb", false}},
                 full({{"/c/z.ics", "\"5\""}}), {{"/c/z.ics", "\"5\"", "z", "hz", "ka"}},
                 {{Step::Link, "/c/z.ics", "z", "\"5\"", "a"}, {Step::Upload, "", "b", "", ""}}},
        PlanCase{"first_contact_two_equal_each_linked_once", {},
                 {{"a", "h1", "k", false}, {"b", "h1", "k", false}},
                 full({{"/c/y.ics", "\"1\""}, {"/c/z.ics", "\"2\""}}),
                 {{"/c/y.ics", "\"1\"", "y", "h1", "k"}, {"/c/z.ics", "\"2\"", "z", "h1", "k"}},
                 {{Step::Link, "/c/y.ics", "y", "\"1\"", "a"}, {Step::Link, "/c/z.ics", "z", "\"2\"", "b"}}},
        PlanCase{"first_contact_uid_beats_content", {}, {{"a", "h1", "k", false}},
                 full({{"/c/y.ics", "\"1\""}, {"/c/a.ics", "\"2\""}}),
                 {{"/c/y.ics", "\"1\"", "y", "h1", "k"}, {"/c/a.ics", "\"2\"", "a", "h1", "k"}},
                 {{Step::Link, "/c/a.ics", "a", "\"2\"", ""}, {Step::Download, "/c/y.ics", "y", "\"1\"", ""}}},
        PlanCase{"deleted_unsynced_stays_away", {}, {{"a", "h1", "ka", true}}, full({}), {}, {}},
        // An upload recorded before it went, its answer never stored.
        PlanCase{"pending_upload_arrived", {{"/c/a.ics", "a", "", "", "hp"}}, {{"a", "hp", "ka", false}},
                 delta({{"/c/a.ics", "\"5\""}}), {{"/c/a.ics", "\"5\"", "a", "hp", "ka"}},
                 {{Step::Link, "/c/a.ics", "a", "\"5\"", ""}}},
        PlanCase{"pending_upload_arrived_then_edited", {{"/c/a.ics", "a", "", "", "hp"}},
                 {{"a", "h9", "ka", false}}, delta({{"/c/a.ics", "\"5\""}}),
                 {{"/c/a.ics", "\"5\"", "a", "hp", "ka"}},
                 {{Step::Upload, "/c/a.ics", "a", "\"5\"", ""}}},
        PlanCase{"pending_upload_never_arrived", {{"/c/a.ics", "a", "", "", "hp"}},
                 {{"a", "hp", "ka", false}}, delta({}), {}, {{Step::Upload, "/c/a.ics", "a", "", ""}}},
        PlanCase{"pending_upload_never_arrived_then_deleted", {{"/c/a.ics", "a", "", "", "hp"}},
                 {{"a", "hp", "ka", true}}, delta({}), {}, {{Step::DropLink, "/c/a.ics", "a", "", ""}}},
        PlanCase{"pending_edit_arrived_then_edited_again", {{"/c/a.ics", "a", "\"1\"", "h1", "h2"}},
                 {{"a", "h3", "ka", false}}, delta({{"/c/a.ics", "\"2\""}}),
                 {{"/c/a.ics", "\"2\"", "a", "h2", "ka"}},
                 {{Step::Upload, "/c/a.ics", "a", "\"2\"", ""}}},
        PlanCase{"pending_edit_then_changed_there", {{"/c/a.ics", "a", "\"1\"", "h1", "h2"}},
                 {{"a", "h2", "ka", false}}, delta({{"/c/a.ics", "\"3\""}}),
                 {{"/c/a.ics", "\"3\"", "a", "h7", "ka"}},
                 {{Step::Conflict, "/c/a.ics", "a", "\"3\"", ""}}},
        PlanCase{"new_there_deleted_here_unlinked", {}, {{"a", "h1", "ka", true}},
                 full({{"/c/a.ics", "\"3\""}}), {{"/c/a.ics", "\"3\"", "a", "h1", "ka"}},
                 {{Step::Download, "/c/a.ics", "a", "\"3\"", ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HrefsToFetch, NewAndChangedOnly) {
  const std::vector<Link> links = {kA, {"/c/b.ics", "b", "\"1\"", "h", ""}};
  const Listing l = full({{"/c/a.ics", "\"1\""}, {"/c/b.ics", "\"2\""}, {"/c/n.ics", "\"1\""}});
  // a.ics keeps ETag "1" and is left out, b.ics went from "1" to "2", and n.ics has no link.
  EXPECT_EQ(hrefsToFetch(links, l), (std::vector<std::string>{"/c/b.ics", "/c/n.ics"}));
}

TEST(ContentHash, OrderDoesNotCountButEveryFieldDoes) {
  const StoredEntry a{1, "20270101", "0900", "1000", "会議", " ", "1"};
  const StoredEntry b{2, "20270102", "0000", "2400", "休み", " ", "2"};
  EXPECT_EQ(contentHash({a, b}), contentHash({b, a}));
  StoredEntry notes = a;
  notes.notes = "x";
  EXPECT_NE(contentHash({a}), contentHash({notes}));
  // Notes count towards the content hash but not the match key, so events that differ only there
  // can still be paired on first contact.
  EXPECT_EQ(matchKey({a}), matchKey({notes}));
  // Fields do not run into each other.
  const StoredEntry c{1, "2027010", "10900", "1000", "会議", " ", "1"};
  // Date and start time join to 202701010900 in both a and c; only the boundary between the fields
  // tells them apart.
  EXPECT_NE(contentHash({a}), contentHash({c}));
}

TEST(ResourceHref, PlainNameInTheCollection) {
  EXPECT_EQ(resourceHref("/u/cal/", "12-ab@hinoteku"), "/u/cal/12-ab_hinoteku.ics");
  // The slash is added when the collection lacks one, and slashes in the UID become underscores,
  // so the name cannot climb out of the collection.
  EXPECT_EQ(resourceHref("/u/cal", "a/../b"), "/u/cal/a_.._b.ics");
  // A UID of ".." would name the parent directory, so it is not used as it stands. Only the length
  // of its replacement is fixed here.
  EXPECT_EQ(resourceHref("/u/cal/", "..").size(), std::string("/u/cal/").size() + 40 + 4);
}

}  // namespace
}  // namespace hinoteku::sync
