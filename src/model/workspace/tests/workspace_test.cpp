/*
 * Checks how a workspace is opened, changed and saved, mostly against real stores in temporary
 * folders. An open yields the records plus a base copy of what was loaded, and a save compares the
 * two, so it writes the records that changed, leaves alone what was not loaded, and notices when
 * another writer got there first. Many tests prove this by comparing the identity of shard files
 * before and after a save. Others cover the choice of new ids, across processes too, the repair of
 * timestamps, changes of ownership, and the conversion between stored records and their edited
 * form.
 */
#include "model/workspace/workspace.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "model/workspace/issue_ids.hpp"
#include "model/store/store_files.hpp"
#include "model/store/store_io.hpp"
#include "workspace_fixture.hpp"

namespace {
using namespace workspace_test;

model::workspace::Decision decision(std::string id, std::string title = "a decision") {
  model::workspace::Decision d;
  d.decision_id = std::move(id);
  d.title = std::move(title);
  return d;
}

// Reads without the repairs of the default open. A failed load marks the test as failed but still
// returns an empty workspace, because ASSERT cannot be used in a function that returns a value.
// The streamed error text is evaluated only when the check fails.
model::workspace::Workspace load(const fs::path& root) {
  auto ws = model::workspace::open_workspace(root, model::workspace::OpenOptions::as_stored());
  EXPECT_TRUE(ws.has_value()) << ws.error().text();
  return ws ? std::move(*ws) : model::workspace::Workspace{};
}

// Although the workspace is taken as const, a successful save moves its base on to the saved
// state, which is what lets a test save the same value repeatedly. A failed ASSERT leaves this
// helper only, not the calling test.
void save(const model::workspace::Workspace& ws) {
  auto saved = model::workspace::save_workspace(ws);
  ASSERT_TRUE(saved.has_value()) << saved.error().text();
}

// Identity of the file at a path: a rewrite goes through a new file.
std::pair<ino_t, std::int64_t> file_identity(const fs::path& p) {
  struct stat st {};
  // A missing file gives a pair of zeros, so a test that expects an unchanged file should first
  // know that the file exists.
  if (::stat(p.c_str(), &st) != 0) return {0, 0};
  // The inode number alone could be reused by a replacement file, so the modification time in
  // nanoseconds is paired with it: 2 s and 5 ns become 2000000005.
  return {st.st_ino, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

fs::path issue_shard(const fs::path& root, std::string_view id) {
  return model::store::shard_record_path(root / ".kavel", model::store::RecordKind::Issues, id);
}

TEST(DecisionForms, PlaceholdersOnLoadAndCopiesOnWrite) {
  model::records::DecisionRecord r;
  r.decision_id = "DEC-01";
  r.title = "t";
  // An empty decision text falls back to the trimmed summary, while an empty or blank problem or
  // scope gets the placeholder. The supporting note has no placeholder and stays empty.
  r.decision = "";
  r.summary = "  from summary ";
  r.problem = "";
  r.scope = "   ";
  r.rule = " keep ";
  r.supporting_note = "";
  const auto d = model::workspace::decision_from_record(r);
  EXPECT_EQ(d.decision, "from summary");
  EXPECT_EQ(d.problem, "None.");
  EXPECT_EQ(d.scope, "None.");
  EXPECT_EQ(d.rule, "keep");
  EXPECT_EQ(d.supporting_note, "");

  // The rationale stands in for an empty supporting note, trimmed like the other texts. The form d
  // was made before this line, which is why its record further down still has an empty rationale.
  r.rationale = " why ";
  EXPECT_EQ(model::workspace::decision_from_record(r).supporting_note, "why");

  // The placeholder is written out as ordinary text. That makes the form stable, since the next
  // load finds a filled field and changes nothing.
  const auto back = model::workspace::decision_to_record(d);
  EXPECT_EQ(back.problem, "None.");
  EXPECT_EQ(back.summary, "from summary");
  EXPECT_EQ(back.rationale, "");
  // Converting the loaded form twice gives the same record, so an untouched
  // decision is never rewritten.
  EXPECT_EQ(model::workspace::decision_to_record(model::workspace::decision_from_record(back)), back);
}

TEST(WorkspaceSave, WritesOnlyTheShardsThatChanged) {
  TempDir tmp;
  make_store(tmp.path());
  {
    auto ws = load(tmp.path());
    ws.issues.push_back(backlog_issue("ISS-01", "one"));
    ws.issues.push_back(backlog_issue("ISS-02", "two"));
    save(ws);
  }
  const auto meta_before = file_identity(tmp.path() / ".kavel/store.meta");
  const auto one_before = file_identity(issue_shard(tmp.path(), "ISS-01"));
  const auto two_before = file_identity(issue_shard(tmp.path(), "ISS-02"));
  // Guards the comparisons below: were the path wrong, both identities would be zero and an
  // unchanged file would prove nothing.
  ASSERT_NE(one_before.first, 0u);

  auto ws = load(tmp.path());
  ASSERT_EQ(ws.issues.size(), 2u);
  EXPECT_EQ(ws.issues[1].title, "two");
  // A fresh load has a base equal to its records, so any later difference is the caller's edit.
  EXPECT_EQ(ws.base.issues, ws.issues);
  ws.issues[1].title = "two, edited";
  save(ws);
  // The base now holds the edited title. Without that step the next save would take ISS-02 for
  // changed again and rewrite its shard.
  EXPECT_EQ(ws.base.issues[1].title, "two, edited");

  EXPECT_EQ(file_identity(tmp.path() / ".kavel/store.meta"), meta_before);
  EXPECT_EQ(file_identity(issue_shard(tmp.path(), "ISS-01")), one_before);
  // Exactly one shard is replaced. ISS-01 and store.meta keep their files, so a writer of one
  // issue does not disturb the others.
  EXPECT_NE(file_identity(issue_shard(tmp.path(), "ISS-02")), two_before);

  // A save with nothing changed writes nothing.
  const auto two_after = file_identity(issue_shard(tmp.path(), "ISS-02"));
  save(ws);
  EXPECT_EQ(file_identity(issue_shard(tmp.path(), "ISS-02")), two_after);

  const auto again = load(tmp.path());
  EXPECT_EQ(again.issues, ws.issues);
  auto store = model::store::load_store(tmp.path());
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(store->issues.entries[1].document_id, "doc-1");
}

TEST(IssueRecordIndex, SavedRecordsStandBeforeEarlierOnesAndLaterSavesShareThem) {
  using model::records::IssueRecord;
  using model::workspace::IssueRecordIndex;
  const auto record = [](std::string id, std::string title) {
    IssueRecord r;
    r.issue_id = std::move(id);
    r.title = std::move(title);
    return r;
  };
  // Two loaded records share ISS-01 and the first one is found, so the twin never shows up in a
  // lookup.
  const auto loaded = std::make_shared<const IssueRecordIndex>(
      std::vector{record("ISS-01", "loaded one"), record("ISS-02", "loaded two"), record("ISS-01", "a twin")});
  // Each call puts a new layer in front of an existing index without changing it. This is why the
  // table below still finds the old ISS-02 through loaded after two later saves.
  const auto first = model::workspace::with_saved_records(loaded, {record("ISS-02", "saved two"), record("ISS-03", "three")});
  const auto second =
      model::workspace::with_saved_records(first, {record("ISS-03", "three again"), record("ISS-04", "four")});
  // A lookup goes from the newest layer to the oldest. Through second, ISS-03 comes from its own
  // records, ISS-02 from first and ISS-01 from loaded, while ISS-05 is in none of them.
  const struct {
    const IssueRecordIndex* index;
    std::string id;
    std::string title;  // empty: none
  } cases[] = {
      {loaded.get(), "ISS-01", "loaded one"},  {loaded.get(), "ISS-02", "loaded two"},
      {loaded.get(), "ISS-03", ""},            {first.get(), "ISS-01", "loaded one"},
      {first.get(), "ISS-02", "saved two"},    {first.get(), "ISS-03", "three"},
      {first.get(), "ISS-04", ""},             {second.get(), "ISS-01", "loaded one"},
      {second.get(), "ISS-02", "saved two"},   {second.get(), "ISS-03", "three again"},
      {second.get(), "ISS-04", "four"},        {second.get(), "ISS-05", ""},
  };
  for (const auto& c : cases) {
    const IssueRecord* found = c.index->find(c.id);
    EXPECT_EQ(found ? found->title : std::string(), c.title) << c.id;
  }
  // The layer counts ISS-02, ISS-03 and ISS-04. ISS-03 was saved twice but counts once, and ISS-01
  // was only loaded, so it is not included.
  EXPECT_EQ(second->size(), 3u);  // its own layer: every saved id once
  // A record saved earlier is the very one the earlier index holds, not a
  // copy made again for each later save.
  EXPECT_EQ(second->find("ISS-02"), first->find("ISS-02"));
  // With nothing to add the same shared index comes back, so empty saves do not pile up layers.
  EXPECT_EQ(model::workspace::with_saved_records(second, {}), second);
}

TEST(WorkspaceSave, SuccessiveSavesOfOneValueKeepStoredSortOrders) {
  TempDir tmp;
  make_store(tmp.path());
  auto ws = load(tmp.path());
  // Reads the sort orders from disk each time, because the workspace value under test is
  // deliberately never reloaded.
  auto orders = [&] {
    std::map<std::string, std::uint32_t> out;
    auto store = model::store::load_store(tmp.path());
    EXPECT_TRUE(store.has_value());
    if (store)
      for (const auto& r : store->issues.entries) out[r.issue_id] = r.sort_order;
    return out;
  };
  // Sorts copies by id, so the comparison of base and issues does not depend on the order in which
  // either list holds them.
  auto by_id = [](std::vector<model::records::WorkspaceIssue> issues) {
    std::sort(issues.begin(), issues.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return issues;
  };
  ws.issues.push_back(backlog_issue("ISS-01", "one"));
  ws.issues.push_back(backlog_issue("ISS-02", "two"));
  save(ws);
  const auto first = orders();
  // Without a reload: an edit keeps the stored order, a new issue goes past
  // the largest, and a removal leaves the others where they were.
  ws.issues[0].title = "one, edited";
  ws.issues.push_back(backlog_issue("ISS-03", "three"));
  save(ws);
  // Index 1 is ISS-02, removed in the same save that adds ISS-04. Three orders remain, and ISS-04
  // must still land past ISS-03 rather than fill the gap.
  ws.issues.erase(ws.issues.begin() + 1);
  ws.issues.push_back(backlog_issue("ISS-04", "four"));
  save(ws);
  const auto last = orders();
  ASSERT_EQ(last.size(), 3u);
  EXPECT_EQ(last.at("ISS-01"), first.at("ISS-01"));
  EXPECT_GT(last.at("ISS-03"), first.at("ISS-02"));
  EXPECT_GT(last.at("ISS-04"), last.at("ISS-03"));
  EXPECT_EQ(by_id(ws.base.issues), by_id(ws.issues));

  // Two issues of one id are refused before anything is written.
  ws.issues.push_back(backlog_issue("ISS-03", "a twin"));
  // Taken before the refused save, to show that the duplicate check comes ahead of the first
  // write.
  const auto three = file_identity(issue_shard(tmp.path(), "ISS-03"));
  auto refused = model::workspace::save_workspace(ws);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "Store invariant violated for " + (tmp.path() / ".kavel").string() +
                                        ": duplicate issue_id 'ISS-03'");
  EXPECT_EQ(file_identity(issue_shard(tmp.path(), "ISS-03")), three);
}

// A store whose issues differ in what a write's narrow load takes them by:
// ISS-02 declined, ISS-03 active, ISS-05 numbered last, ISS-01 stored under
// a file name other than its id.
void make_selection_store(const fs::path& root) {
  make_store(root);
  auto ws = load(root);
  for (const char* id : {"ISS-01", "ISS-02", "ISS-03", "ISS-04", "ISS-05"}) ws.issues.push_back(backlog_issue(id, id));
  ws.issues[1].status = model::records::IssueStatus::Declined;
  // The closing and starting times match the two statuses, so these records do not lack a time
  // that their status calls for.
  ws.issues[1].closed_at = "2026-01-02T00:00:00Z";
  ws.issues[2].status = model::records::IssueStatus::Active;
  ws.issues[2].started_at = "2026-01-02T00:00:00Z";
  save(ws);
  // The record inside still says ISS-01 but the file name no longer does, so a load that selects
  // by file name cannot rule this shard out without reading it.
  fs::rename(issue_shard(root, "ISS-01"), issue_shard(root, "ISS-01").parent_path() / "moved.rec");
}

// Returns the records ordered by id, so that two stores can be compared even if their shards were
// read in different orders.
std::vector<model::records::IssueRecord> stored_issues(const fs::path& root) {
  auto store = model::store::load_store(root);
  EXPECT_TRUE(store.has_value()) << store.error().text();
  if (!store) return {};
  auto issues = store->issues.entries;
  std::ranges::sort(issues, {}, &model::records::IssueRecord::issue_id);
  return issues;
}

TEST(WorkspaceSave, AFilingLoadedNarrowSavesWhatAWholeLoadWould) {
  TempDir whole, narrow;
  make_selection_store(whole.path());
  make_selection_store(narrow.path());
  model::store::IssueSelection selection;
  // The status picks ISS-02 and the largest sort order picks ISS-05. ISS-01 comes along because
  // its file name does not show its id, while ISS-03 and ISS-04 stay unread.
  selection.statuses = {model::records::IssueStatus::Declined};
  selection.largest_sort_order = true;
  auto loaded = model::workspace::open_workspace(narrow.path(), model::workspace::OpenOptions::for_write(selection));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  model::workspace::Workspace& ws = *loaded;
  std::set<std::string> ids;
  for (const auto& issue : ws.issues) ids.insert(issue.id);
  EXPECT_EQ(ids, (std::set<std::string>{"ISS-01", "ISS-02", "ISS-05"}));
  // The base is as narrow as the issue list. If it named the unread issues, the save would take
  // their absence for deletions.
  EXPECT_EQ(ws.base.issues, ws.issues);
  EXPECT_EQ(ws.people.size(), load(narrow.path()).people.size());

  auto both = load(whole.path());
  // The same new issue is filed through the whole and the narrow load. Both must arrive at ISS-06,
  // although the narrow one holds only three of the five issues.
  for (auto* w : {&both, &ws}) {
    auto id = model::workspace::next_issue_id(*w, "ISS");
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(*id, "ISS-06");
    w->issues.push_back(backlog_issue(*id, "six"));
    save(*w);
  }
  // Whole records are compared, sort order included, which is why the narrow selection had to
  // bring in the issue with the largest one.
  EXPECT_EQ(stored_issues(narrow.path()), stored_issues(whole.path()));
}

TEST(WorkspaceSave, AWriteLoadedNarrowIsRefusedOnAStoreWithAnUnreadableShard) {
  TempDir tmp;
  make_selection_store(tmp.path());
  std::string bytes = slurp(issue_shard(tmp.path(), "ISS-03"));
  // XOR with a non-zero value always changes the byte, so the shard is sure to differ from what
  // was written, whatever was stored there.
  bytes[bytes.size() / 2] ^= 0x5a;
  spit(issue_shard(tmp.path(), "ISS-03"), bytes);
  model::store::IssueSelection selection;
  selection.ids = {"ISS-04"};
  // The open succeeds because ISS-03 is not among the issues asked for. The damage comes to light
  // only at the save.
  auto loaded = model::workspace::open_workspace(tmp.path(), model::workspace::OpenOptions::for_write(selection));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  model::workspace::Workspace& ws = *loaded;
  ASSERT_EQ(ws.issues.size(), 2u);  // ISS-04 and the one not named by its id
  const auto four = file_identity(issue_shard(tmp.path(), "ISS-04"));
  for (auto& issue : ws.issues)
    if (issue.id == "ISS-04") issue.title = "four, edited";
  // The edited record itself is readable, yet the save is refused because another shard in the
  // store is not. The identity check below shows that ISS-04 was left untouched.
  auto refused = model::workspace::save_workspace(ws);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().text().starts_with(model::store::kQuarantineTag)) << refused.error().text();
  EXPECT_EQ(file_identity(issue_shard(tmp.path(), "ISS-04")), four);
}

TEST(WorkspaceSave, RemovedIssueLosesItsShard) {
  TempDir tmp;
  make_store(tmp.path());
  auto ws = load(tmp.path());
  ws.issues.push_back(backlog_issue("ISS-01", "one"));
  ws.issues.push_back(backlog_issue("ISS-01", "twin"));
  // The second issue gets its own id before the save, since two issues with one id would be
  // refused.
  ws.issues.back().id = "ISS-02";
  save(ws);
  // Deleting through the workspace also saves: the shard is gone with no separate save call, and
  // the removed issue is handed back.
  auto removed = ws.delete_issue("ISS-01");
  ASSERT_TRUE(removed.has_value()) << removed.error().text();
  EXPECT_EQ(removed->title, "one");
  EXPECT_FALSE(fs::exists(issue_shard(tmp.path(), "ISS-01")));
  EXPECT_TRUE(fs::exists(issue_shard(tmp.path(), "ISS-02")));
  auto missing = ws.delete_issue("ISS-09");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "Issue ISS-09 not found");
}

TEST(WorkspaceSave, KeepsWhatTheCallerDidNotLoad) {
  TempDir tmp;
  make_store(tmp.path());
  {
    auto ws = load(tmp.path());
    ws.issues.push_back(backlog_issue("ISS-01", "one"));
    model::records::MilestoneRecord m;
    m.milestone_id = "M1";
    m.title = "first";
    ws.milestones.push_back(m);
    ws.decisions.push_back(decision("DEC-01"));
    save(ws);
  }
  // The light load carries no shards; its save must not read that as
  // "every issue, milestone and decision was deleted".
  auto light = model::workspace::open_workspace(tmp.path(), model::workspace::OpenOptions::store_meta());
  ASSERT_TRUE(light.has_value()) << light.error().text();
  EXPECT_TRUE(light->issues.empty());
  light->roadmap.push_back("EPIC");
  // The empty lists match an empty base, so the save sees one change, the roadmap, and the later
  // full load still finds the issue, the milestone and the decision.
  save(*light);
  const auto full = load(tmp.path());
  EXPECT_EQ(full.issues.size(), 1u);
  EXPECT_EQ(full.milestones.size(), 1u);
  EXPECT_EQ(full.decisions.size(), 1u);
  EXPECT_EQ(full.roadmap, std::vector<std::string>{"EPIC"});
}

TEST(WorkspaceOpen, StoreMetaAndFactsReadOnlyWhatTheyAnswer) {
  TempDir tmp;
  make_store(tmp.path());
  {
    auto ws = load(tmp.path());
    ws.issues.push_back(backlog_issue("ISS-01", "one"));
    ws.issues.push_back(backlog_issue("ISS-02", "two"));
    ws.roadmap.push_back("EPIC");
    save(ws);
    // The focus is set through the save options, not through a field of the workspace, and it is
    // stored even though no record changed since the last save.
    auto focused = model::workspace::save_workspace(ws, model::workspace::SaveOptions::with_focus("ISS-01"));
    ASSERT_TRUE(focused.has_value()) << focused.error().text();
  }
  {
    // The stream lives in its own block so that the text is flushed and the file closed before
    // anything opens the store.
    std::ofstream broken(issue_shard(tmp.path(), "ISS-02"), std::ios::binary | std::ios::trunc);
    broken << "not a shard";
  }
  const auto before = file_identity(tmp.path() / ".kavel" / "store.meta");

  model::records::ProjectStore meta;
  // The store part is returned through the pointer while the workspace itself carries no issues.
  // The broken ISS-02 shard does not matter here, as this open does not depend on issue shards.
  auto light = model::workspace::open_workspace(tmp.path(), model::workspace::OpenOptions::store_meta(&meta));
  ASSERT_TRUE(light.has_value()) << light.error().text();
  EXPECT_TRUE(light->issues.empty());
  EXPECT_EQ(meta.roadmap.sequence, std::vector<std::string>{"EPIC"});
  EXPECT_EQ(meta.metadata.current_focus_issue_id, std::optional<std::string>("ISS-01"));
  EXPECT_TRUE(meta.issues.entries.empty());
  auto meta_only = model::workspace::open_store_meta(tmp.path());
  ASSERT_TRUE(meta_only.has_value()) << meta_only.error().text();
  EXPECT_EQ(meta_only->metadata.current_focus_issue_id, std::optional<std::string>("ISS-01"));
  EXPECT_TRUE(meta_only->issues.entries.empty());

  // The whole store as stored, with the record that cannot be read named.
  model::records::ProjectStore whole;
  // This open tolerates the broken shard: the readable record is delivered, the other is listed as
  // unreadable, and the call still succeeds. The records go to the caller's store and not to the
  // returned workspace.
  auto unsettled = model::workspace::open_workspace(tmp.path(), model::workspace::OpenOptions::unsettled(&whole));
  ASSERT_TRUE(unsettled.has_value()) << unsettled.error().text();
  EXPECT_TRUE(unsettled->issues.empty());
  ASSERT_EQ(whole.issues.entries.size(), 1u);
  EXPECT_EQ(whole.issues.entries[0].issue_id, "ISS-01");
  EXPECT_EQ(whole.metadata.current_focus_issue_id, std::optional<std::string>("ISS-01"));
  EXPECT_EQ(whole.unreadable_records.size(), 1u);

  std::optional<model::workspace::LookFacts> looked;
  // The facts come back through the optional, and the workspace has its root set but no issues. An
  // unreadable shard is reported by path instead of failing the open.
  auto facts = model::workspace::open_workspace(tmp.path(), model::workspace::OpenOptions::facts(&looked));
  ASSERT_TRUE(facts.has_value()) << facts.error().text();
  EXPECT_TRUE(facts->issues.empty());
  EXPECT_EQ(facts->root, tmp.path());
  ASSERT_TRUE(looked.has_value());
  EXPECT_EQ(looked->focus_issue_id, std::optional<std::string>("ISS-01"));
  ASSERT_EQ(looked->unreadable.size(), 1u);
  EXPECT_NE(looked->unreadable[0].path.find("ISS-02.rec"), std::string::npos) << looked->unreadable[0].path;
  // No open wrote anything.
  EXPECT_EQ(file_identity(tmp.path() / ".kavel" / "store.meta"), before);

  // Without a store these opens fail, and the optional stays empty, so a caller cannot mistake
  // missing facts for empty ones.
  TempDir empty;
  std::optional<model::workspace::LookFacts> none;
  EXPECT_FALSE(model::workspace::open_workspace(empty.path(), model::workspace::OpenOptions::facts(&none)).has_value());
  EXPECT_FALSE(none.has_value());
  EXPECT_FALSE(model::workspace::open_store_meta(empty.path()).has_value());
  model::records::ProjectStore nothing;
  EXPECT_FALSE(
      model::workspace::open_workspace(empty.path(), model::workspace::OpenOptions::unsettled(&nothing)).has_value());

  // With store.meta unreadable the one-issue open fails, and the shard alone
  // is still read.
  {
    std::ofstream broken(tmp.path() / ".kavel" / "store.meta", std::ios::binary | std::ios::trunc);
    broken << "not a store";
  }
  using model::workspace::OpenOptions;
  EXPECT_FALSE(model::workspace::open_workspace(tmp.path(), OpenOptions::one_issue("ISS-01")).has_value());
  // A shard that does not exist is a success with no issues, while one that exists but cannot be
  // read is an error, as ISS-02 shows below. Callers rely on this to tell absent from damaged.
  for (const char* id : {"ISS-01", "ISS-09"}) {
    auto shard = model::workspace::open_workspace(tmp.path(), OpenOptions::issue_shard(id));
    ASSERT_TRUE(shard.has_value()) << id << ": " << shard.error().text();
    ASSERT_EQ(shard->issues.size(), std::string_view(id) == "ISS-01" ? 1u : 0u) << id;
    if (!shard->issues.empty()) {
      EXPECT_EQ(shard->issues[0].title, "one");
    }
  }
  EXPECT_FALSE(model::workspace::open_workspace(tmp.path(), OpenOptions::issue_shard("ISS-02")).has_value())
      << "a shard that cannot be read";
}

TEST(WorkspaceSave, ConcurrentWritersMeetAtTheStore) {
  struct Case {
    const char* name;
    void (*first)(model::workspace::Workspace&);
    void (*second)(model::workspace::Workspace&);
    std::string error;  // empty: the second save succeeds
  };
  // In each case the first change is saved before the second, although both started from the same
  // state holding ISS-01. Clearing the list counts as deleting ISS-01, because the base still
  // names it.
  const std::vector<Case> cases = {
      {"both create the same id",
       [](model::workspace::Workspace& w) { w.issues.push_back(backlog_issue("ISS-02", "mine")); },
       [](model::workspace::Workspace& w) { w.issues.push_back(backlog_issue("ISS-02", "theirs")); },
       "SAVE_CONFLICT: Issue ISS-02 already exists in the store: another writer created it first. Reload and use a new id."},
      {"edit of an issue deleted meanwhile",
       [](model::workspace::Workspace& w) { w.issues.clear(); },
       [](model::workspace::Workspace& w) { w.issues[0].title = "edited"; },
       "SAVE_CONFLICT: Issue ISS-01 was deleted from the store after it was loaded; reload before changing it."},
      {"both create the same decision",
       [](model::workspace::Workspace& w) { w.decisions.push_back(decision("DEC-01", "a")); },
       [](model::workspace::Workspace& w) { w.decisions.push_back(decision("DEC-01", "b")); },
       "SAVE_CONFLICT: Decision DEC-01 already exists in the store: another writer created it first. Reload and use a new id."},
      {"different records both survive",
       [](model::workspace::Workspace& w) { w.issues.push_back(backlog_issue("ISS-02", "mine")); },
       [](model::workspace::Workspace& w) { w.issues[0].title = "edited"; },
       ""},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    make_store(tmp.path());
    {
      auto ws = load(tmp.path());
      ws.issues.push_back(backlog_issue("ISS-01", "one"));
      save(ws);
    }
    auto a = load(tmp.path());
    // Both copies have to be loaded before either is saved, otherwise the second would already
    // contain the first one's change and nothing would collide.
    auto b = load(tmp.path());
    c.first(a);
    save(a);
    c.second(b);
    // Kept to show that a refused save leaves the base alone. Had it moved on, a retry would take
    // the unsaved changes for stored ones.
    const auto base_before = b.base;
    auto saved = model::workspace::save_workspace(b);
    if (c.error.empty()) {
      EXPECT_TRUE(saved.has_value()) << c.name << ": " << saved.error().text();
      const auto merged = load(tmp.path());
      // The two issues are ISS-01 with the edit from b and ISS-02 added by a, which b never
      // loaded. Its absence from b must not be read as a deletion.
      EXPECT_EQ(merged.issues.size(), 2u) << c.name;
    } else {
      ASSERT_FALSE(saved.has_value()) << c.name;
      EXPECT_EQ(saved.error().text(), c.error) << c.name;
      EXPECT_EQ(b.base, base_before) << c.name;
    }
  }
}

TEST(WorkspaceSave, OwnershipCheckNamesBothSides) {
  TempDir tmp;
  make_store(tmp.path());
  auto ws = load(tmp.path());
  auto owned = backlog_issue("ISS-01", "one");
  // The quote in the owner id shows that the error message escapes it.
  owned.owner_id = "a\"b";
  owned.ownership_epoch = 3;
  ws.issues.push_back(owned);
  save(ws);
  auto other = load(tmp.path());
  // Only the title changes, while owner and epoch stay as they were. The check must still notice,
  // since it compares the whole stored record with the base.
  other.issues[0].title = "changed elsewhere";
  save(other);

  const std::vector<std::string> ids{"ISS-01"};
  auto current = ws.collections();
  current.issues[0].ownership_epoch = 4;
  // The id list names the records that must be unchanged since the base was loaded. The message
  // shows the same owner and epoch on both sides, because the difference lies in the title.
  auto refused = model::workspace::save_store_via_owner(ws.root, ws.base, current, nullptr, &ids);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(),
            "ownership CAS rejected for ISS-01: expected unchanged record generation (owner=Some(\"a\\\"b\"), "
            "epoch=3), found owner=Some(\"a\\\"b\"), epoch=3");

  const std::vector<std::string> gone{"ISS-07"};
  current.issues.push_back(backlog_issue("ISS-07", "new"));
  // Absent on both sides passes.
  auto fresh = load(tmp.path());
  auto next = fresh.collections();
  next.issues[0].ownership_epoch = 9;
  // Only ISS-07 is checked, and it is in neither the base nor the store. The changed epoch of
  // ISS-01 is therefore saved without a check of its own.
  EXPECT_TRUE(model::workspace::save_store_via_owner(fresh.root, fresh.base, next, nullptr, &gone).has_value());
  EXPECT_EQ(load(tmp.path()).issues[0].ownership_epoch, 9u);
}

TEST(OpenWorkspace, StampsMissingTimesAndReturnsAFreshLoad) {
  TempDir tmp;
  make_store(tmp.path());
  auto ws = load(tmp.path());
  // One issue is done without a closing time and the other is in the backlog with one. The default
  // open adds the first and removes the second.
  auto done = backlog_issue("ISS-01", "done one");
  done.status = model::records::IssueStatus::Done;
  auto live = backlog_issue("ISS-02", "live");
  live.closed_at = "2026-01-02T00:00:00Z";
  ws.issues = {done, live};
  save(ws);
  auto opened = model::workspace::open_workspace(tmp.path());
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  ASSERT_TRUE(opened->issues[0].closed_at.has_value());
  EXPECT_FALSE(opened->issues[1].closed_at.has_value());
  // The repaired times are part of the base too, so they do not look like unsaved edits of the
  // caller. The next line shows that they also reached the store.
  EXPECT_EQ(opened->base.issues, opened->issues);
  EXPECT_EQ(load(tmp.path()).issues, opened->issues);
}

TEST(NormalizeIssueTimestamps, FollowsTheStatus) {
  const std::string now = "2026-05-05T05:05:05Z";
  auto active = backlog_issue("A-1", "a");
  active.status = model::records::IssueStatus::Active;
  // A blank time counts as missing and is filled like an absent one.
  active.recorded_at = " ";
  EXPECT_TRUE(model::workspace::normalize_issue_timestamps(active, now));
  EXPECT_EQ(active.recorded_at, now);
  EXPECT_EQ(active.started_at, now);
  // The second call gets another time and still reports no change: times already present are kept,
  // so repeated repairs settle.
  EXPECT_FALSE(model::workspace::normalize_issue_timestamps(active, "later"));
  auto declined = backlog_issue("A-2", "b");
  declined.status = model::records::IssueStatus::Declined;
  EXPECT_TRUE(model::workspace::normalize_issue_timestamps(declined, now));
  EXPECT_EQ(declined.closed_at, now);
  // A declined issue gets a closing time but no starting time, since it may never have been worked
  // on.
  EXPECT_FALSE(declined.started_at.has_value());
}

// A reader that only looks checks with issue_timestamps_normal instead of
// repairing a copy: the two must agree on every status and stamp.
TEST(NormalizeIssueTimestamps, TheCheckAgreesWithTheRepair) {
  using model::records::IssueStatus;
  // Absent, blank and filled stamps in three fields, over four statuses, give 4 x 27 = 108
  // combinations.
  const std::optional<std::string> stamps[] = {std::nullopt, std::string(" "), std::string("2026-01-01T00:00:00Z")};
  for (IssueStatus status : {IssueStatus::Backlog, IssueStatus::Active, IssueStatus::Done, IssueStatus::Declined})
    for (const auto& recorded : stamps)
      for (const auto& started : stamps)
        for (const auto& closed : stamps) {
          auto issue = backlog_issue("A-1", "a");
          issue.status = status;
          issue.recorded_at = recorded;
          issue.started_at = started;
          issue.closed_at = closed;
          // The repair runs on a copy, so the check sees the issue in its unrepaired state. A
          // normal issue is one for which the repair reports no change.
          auto repaired = issue;
          EXPECT_EQ(model::workspace::issue_timestamps_normal(issue),
                    !model::workspace::normalize_issue_timestamps(repaired, "2026-05-05T05:05:05Z"))
              << static_cast<int>(status) << " " << recorded.value_or("-") << "|" << started.value_or("-") << "|"
              << closed.value_or("-");
        }
}

TEST(NoStoreDiagnostic, ExplainsHowToCreateTheStore) {
  TempDir tmp;
  const fs::path repo = tmp.path() / "repo";
  make_repo(repo);
  fs::create_directories(repo / "sub");
  const std::string generic = " Initialize with `kavel init` and input issues through the CLI.";
  auto head = [](const fs::path& root) { return "No canonical store found at " + (root / ".kavel").string() + "."; };
  EXPECT_EQ(model::workspace::no_store_diagnostic(repo), head(repo) + generic);
  // With these two files in place the text changes from the general hint to one saying that the
  // repository is configured and only the store is missing.
  spit(repo / ".mcp.json", R"({"mcpServers": {"kavel": {}}})");
  spit(repo / "AGENTS.md", "Use Kavel for issues.\n");
  EXPECT_EQ(model::workspace::no_store_diagnostic(repo),
            head(repo) + " This repository is already Kavel-configured but its store is not initialized. Expected store path: " +
                (repo / ".kavel").string() + ". Run `kavel init`.");
  // For a folder below the repository root the suggested command names the path, as a plain init
  // would not refer to this folder.
  const fs::path sub = repo / "sub";
  EXPECT_EQ(model::workspace::no_store_diagnostic(sub),
            head(sub) + " This repository is already Kavel-configured but its store is not initialized. Expected store path: " +
                (sub / ".kavel").string() + ". Run `mkdir -p \"" + sub.string() + "\" && kavel init --path \"" +
                sub.string() + "\"`.");
  // A failed open gives exactly this text, so users see the same advice whichever way they get
  // there.
  auto missing = model::workspace::open_workspace(sub, model::workspace::OpenOptions::as_stored());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), model::workspace::no_store_diagnostic(sub));
}

TEST(WorkspaceRoot, LinkedWorktreeUsesThePrimaryCheckoutStore) {
  TempDir tmp;
  const fs::path repo = tmp.path() / "repo";
  make_repo(repo);
  make_store(repo);
  // The relative path is resolved from the repository, so the worktree ends up beside it and not
  // inside it.
  workspace_test::git(repo, "worktree add -q ../wt");
  const fs::path wt = tmp.path() / "wt";
  // The trailing dot checks that the path is normalised. The worktree, a folder inside it and the
  // repository itself must all lead to one root, or each checkout would look for a store of its
  // own.
  EXPECT_EQ(model::workspace::workspace_root_paths(wt / "."), repo);
  fs::create_directories(wt / "nested");
  EXPECT_EQ(model::workspace::workspace_root_paths(wt / "nested"), repo);
  EXPECT_EQ(model::workspace::workspace_root_paths(repo), repo);
  auto ws = model::workspace::open_workspace(wt, model::workspace::OpenOptions::as_stored());
  ASSERT_TRUE(ws.has_value()) << ws.error().text();
  EXPECT_EQ(ws->root, repo);
}

TEST(IssueIds, FollowTheHighestNumberOfThePrefix) {
  struct Case {
    std::vector<std::string> ids;
    std::string category;
    std::string expected;
  };
  // A category without letters falls back to ISS, a long one is cut to four letters, and digits
  // are dropped, so ab1c2 gives ABC. Only exact ids of the upper-case prefix count: iss-40,
  // ISSUE-40 and ISS-+3 are passed over, which leaves ISS-3 and gives ISS-04. Numbers are compared
  // by value and padded to two digits. 4294967295 is the largest 32-bit number, so the one after
  // it is an error.
  const std::vector<Case> cases = {
      {{}, "ISS", "ISS-01"},
      {{}, "123", "ISS-01"},
      {{}, "feature request", "FEAT-01"},
      {{}, "ab1c2", "ABC-01"},
      {{"ISS-01", "ISS-02", "ISS-07"}, "iss", "ISS-08"},
      {{"ISS-7", "ISS-007"}, "ISS", "ISS-08"},
      {{"FIX-40", "iss-40", "ISSUE-40", "ISS-+3", "ISS-3"}, "ISS", "ISS-04"},
      {{"ISS-+3", "ISS-1-2"}, "ISS", "ISS-01"},
      {{"ISS-00"}, "ISS", "ISS-01"},
      {{"ISS-99"}, "ISS", "ISS-100"},
      {{"ISS-4294967295"}, "ISS", "error"},
  };
  for (const auto& c : cases) {
    // Each case needs a folder of its own, because ids handed out earlier in this process are
    // remembered for their root.
    TempDir tmp;
    model::workspace::Workspace ws;
    ws.root = tmp.path();
    for (const auto& id : c.ids) ws.issues.push_back(backlog_issue(id, "x"));
    auto id = model::workspace::next_issue_id(ws, c.category);
    EXPECT_EQ(id ? *id : "error", c.expected) << c.category;
  }
  EXPECT_EQ(model::records::parse_issue_id(" ISS-012 "), (std::pair<std::string, std::uint32_t>{"ISS", 12}));
  EXPECT_FALSE(model::records::parse_issue_id("ISS-+12").has_value());
  // One more than a 32-bit number can hold, so the id is rejected and not wrapped round to 0.
  EXPECT_FALSE(model::records::parse_issue_id("ISS-4294967296").has_value());
  EXPECT_FALSE(model::records::parse_issue_id("ISS-").has_value());
}

// Ids another process or clone stored since this workspace was loaded are
// seen in the shard folder's names; files that are not shards are not.
TEST(IssueIds, IdsStoredByOthersCountByTheirShardNames) {
  struct Case {
    std::vector<std::string> files;
    std::string expected;
  };
  // In the second case only ISS-12.rec counts: the temporary file, the upper-case ending, the bare
  // ending, the lock file and the other prefix are all skipped. In the third, 0099 is read as 99
  // and gives ISS-100.
  const std::vector<Case> cases = {
      {{"ISS-12.rec"}, "ISS-13"},
      {{"ISS-12.rec", "ISS-40.rec.tmp.77", "ISS-50.REC", ".rec", "ISS-60.lock", "FIX-70.rec"}, "ISS-13"},
      {{"ISS-3.rec", "ISS-0099.rec"}, "ISS-100"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path folder = tmp.path() / ".kavel" / "records" / "issues";
    fs::create_directories(folder);
    // The content is not a valid shard, which shows that the names alone decide. Each stream
    // closes at the end of its statement.
    for (const auto& name : c.files) std::ofstream(folder / name) << "x";
    model::workspace::Workspace ws;
    ws.root = tmp.path();
    ws.issues.push_back(backlog_issue("ISS-02", "loaded"));
    auto id = model::workspace::next_issue_id(ws, "ISS");
    EXPECT_EQ(id ? *id : "error", c.expected) << c.files.front();
  }
}

TEST(IssueIds, OneProcessNeverRepeatsAnUnsavedId) {
  TempDir a, b;
  model::workspace::Workspace ws;
  ws.root = a.path();
  EXPECT_EQ(*model::workspace::next_issue_id(ws, "ISS"), "ISS-01");
  // Nothing was added to the workspace or stored in between, so the second id differs only because
  // the process remembers what it has handed out.
  EXPECT_EQ(*model::workspace::next_issue_id(ws, "ISS"), "ISS-02");
  ws.issues.push_back(backlog_issue("ISS-05", "from elsewhere"));
  // An id seen in the workspace lifts the count as well: the result follows the larger of the
  // remembered and the present number.
  EXPECT_EQ(*model::workspace::next_issue_id(ws, "ISS"), "ISS-06");
  model::workspace::Workspace other;
  other.root = b.path();
  // The memory is kept per root, so a different store starts again at 01.
  EXPECT_EQ(*model::workspace::next_issue_id(other, "ISS"), "ISS-01");

  model::workspace::Workspace decisions;
  EXPECT_EQ(model::workspace::next_decision_id(decisions), "DEC-01");
  decisions.decisions.push_back(decision("DEC-09"));
  EXPECT_EQ(model::workspace::next_decision_id(decisions), "DEC-10");
}

// Each child process creates issues until it has stored `count`, taking a
// fresh id whenever the save reports that another process stored it first.
int create_issues(const fs::path& root, int count) {
  int stored = 0;
  // The bound keeps a child that loses again and again from running forever. The exit codes tell
  // the failures apart: 10 for the open, 11 for the id, 12 for another save error and 13 for too
  // few issues stored.
  for (int attempt = 0; attempt < 200 && stored < count; ++attempt) {
    // The store is loaded anew on every attempt, so after a lost race the winner's issue is in
    // view and the next id moves past it.
    auto ws = model::workspace::open_workspace(root, model::workspace::OpenOptions::as_stored());
    if (!ws) return 10;
    auto id = model::workspace::next_issue_id(*ws, "ISS");
    if (!id) return 11;
    ws->issues.push_back(backlog_issue(*id, "from " + std::to_string(::getpid())));
    auto saved = model::workspace::save_workspace(*ws);
    if (saved) ++stored;
    else if (saved.error().tag != "SAVE_CONFLICT") return 12;
  }
  return stored == count ? 0 : 13;
}

TEST(IssueIds, TwoProcessesNeverStoreTheSameId) {
  TempDir tmp;
  make_store(tmp.path());
  constexpr int kEach = 6;
  std::vector<pid_t> children;
  for (int i = 0; i < 2; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, so it neither returns into the test runner nor runs the
    // destructor of the temporary folder it shares with its parent and the other child.
    if (pid == 0) ::_exit(create_issues(tmp.path(), kEach));
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit code, so this has to hold before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  const auto ws = load(tmp.path());
  std::set<std::string> ids;
  for (const auto& issue : ws.issues) ids.insert(issue.id);
  EXPECT_EQ(ids.size(), ws.issues.size());
  std::set<std::string> expected;
  for (int n = 1; n <= 2 * kEach; ++n) expected.insert(model::records::format_issue_id("ISS", n));
  // Two children with six issues each must fill ISS-01 to ISS-12 without a gap: the loser of a
  // race takes the next number, and no number is lost.
  EXPECT_EQ(ids, expected);
}

}  // namespace

namespace {

TEST(WorkspaceSave, OwnershipChangesTakeTheAuthorityPath) {
  TempDir tmp;
  make_store(tmp.path());
  auto ws = load(tmp.path());
  ws.issues = {backlog_issue("ISS-01", "one"), backlog_issue("ISS-02", "two"), backlog_issue("ISS-03", "three")};
  save(ws);

  std::vector<model::workspace::OwnershipRequest> requests;
  // The confirmer is set for the whole process and holds a reference to the local list, so it has
  // to be cleared before this test returns.
  model::workspace::set_ownership_confirmer([&](const model::workspace::OwnershipRequest& r) {
    requests.push_back(r);
    // The confirmer does the saving itself. If it only recorded the request, the ownership change
    // would never reach the store.
    return model::workspace::save_store_via_owner(r.root, r.base, r.current, nullptr, &r.issue_ids);
  });
  struct Case {
    const char* name;
    void (*change)(model::workspace::Workspace&);
    std::string message;  // empty: the plain path
  };
  // The cases share one store and run in order. Only a change of owner or epoch on an issue that
  // was already stored and still exists goes to the confirmer. Creating an owned issue or deleting
  // one takes the plain path.
  const std::vector<Case> cases = {
      {"title only", [](model::workspace::Workspace& w) { w.issues[0].title = "renamed"; }, ""},
      {"new issue with an owner",
       [](model::workspace::Workspace& w) {
         auto i = backlog_issue("ISS-04", "owned");
         i.owner_id = "ana";
         w.issues.push_back(i);
       },
       ""},
      {"two owners changed",
       [](model::workspace::Workspace& w) {
         // ISS-03 is changed before ISS-01 on purpose, since the message lists the ids in issue
         // order and not in the order of the edits.
         w.issues[2].owner_id = "ana";
         w.issues[0].owner_id = "bo";
       },
       "chore(kavel): authority-confirmed ownership mutation (ISS-01,ISS-03)"},
      {"epoch only", [](model::workspace::Workspace& w) { w.issues[1].ownership_epoch = 7; },
       "chore(kavel): authority-confirmed ownership mutation (ISS-02)"},
      {"owned issue deleted", [](model::workspace::Workspace& w) { w.issues.erase(w.issues.begin()); }, ""},
  };
  for (const auto& c : cases) {
    requests.clear();
    auto current = load(tmp.path());
    c.change(current);
    save(current);
    if (c.message.empty()) {
      EXPECT_TRUE(requests.empty()) << c.name;
    } else {
      ASSERT_EQ(requests.size(), 1u) << c.name;
      EXPECT_EQ(requests[0].commit_message, c.message) << c.name;
    }
  }
  model::workspace::set_ownership_confirmer({});
  // Three issues at the start, one added and one deleted leave three, so the plain and the
  // confirmed saves all reached the store.
  EXPECT_EQ(load(tmp.path()).issues.size(), 3u);
}

TEST(WorkspaceSave, UnchangedAvatarKeepsThePersonRecord) {
  TempDir tmp;
  make_store(tmp.path());
  auto ws = load(tmp.path());
  model::records::PersonRecord ana;
  ana.user_id = "ana";
  ana.name = "Ana";
  ana.avatar = "data:image/png;base64,UE5H";
  ws.people.push_back(ana);
  save(ws);
  const fs::path shard = model::store::shard_record_path(tmp.path() / ".kavel", model::store::RecordKind::People, "ana");
  auto store = model::store::load_store(tmp.path());
  ASSERT_TRUE(store.has_value());
  // The stored record keeps only a marker with the image type, while the image bytes go to a file
  // named after the person.
  EXPECT_EQ(store->people.entries[0].avatar, "stored:png");
  EXPECT_EQ(slurp(tmp.path() / ".kavel/avatars/ana.png"), "PNG");

  // Loading turns the marker back into the data URL. Comparing that form with the marker directly
  // would make every person with an avatar look changed.
  auto again = load(tmp.path());
  EXPECT_EQ(again.people[0].avatar, "data:image/png;base64,UE5H");
  const auto before = file_identity(shard);
  again.people[0].name = again.people[0].name;  // nothing changed
  // An unrelated issue gives the save something to write, so the unchanged person shard is not
  // just the effect of a save that did nothing.
  again.issues.push_back(backlog_issue("ISS-01", "unrelated"));
  save(again);
  EXPECT_EQ(file_identity(shard), before);
}

TEST(DiffIssueIds, NewChangedAndRemoved) {
  const std::vector<model::records::WorkspaceIssue> before = {backlog_issue("A-1", "a"), backlog_issue("A-2", "b"), backlog_issue("A-3", "c")};
  auto after = before;
  after[1].title = "changed";
  after.erase(after.begin());
  after.push_back(backlog_issue("A-4", "new"));
  // The first list holds changed and new issues, the second the removed ones. A-3 is equal on both
  // sides and appears in neither.
  const auto [refresh, removed] = model::workspace::diff_issue_ids(before, after);
  EXPECT_EQ(refresh, (std::vector<std::string>{"A-2", "A-4"}));
  EXPECT_EQ(removed, std::vector<std::string>{"A-1"});

  // Of two earlier entries with one id the later one is compared.
  const std::vector<model::records::WorkspaceIssue> twice = {backlog_issue("A-5", "old"), backlog_issue("A-5", "new")};
  EXPECT_TRUE(model::workspace::diff_issue_ids(twice, {backlog_issue("A-5", "new")}).first.empty());
  EXPECT_EQ(model::workspace::diff_issue_ids(twice, {backlog_issue("A-5", "old")}).first, std::vector<std::string>{"A-5"});
}

}  // namespace

namespace {

using namespace model::records;
using namespace model::workspace;

// Packing an edited issue: shape pairs, extra fields and references.
TEST(IssuePacking, ShapePairsExtraFieldsAndReferences) {
  const DocumentRegistry documents;
  const LinkedProjectRegistryStore linked;
  struct Case {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::optional<ExecutionShape> execution;
    std::optional<RiskShape> risk;
    std::vector<std::string> extras;  // names kept as extra fields, in order
  };
  // Values are matched exactly, so Protected with a capital is not recognised. Pairs with a shape
  // name are taken out of the extra fields even then, while other names are kept in their order.
  const std::vector<Case> cases = {
      // The first pair of a name decides; a later valid value never overrides it.
      {{{"kavel:shape:execution", "reasoning"}, {"kavel:shape:execution", "mechanical"}},
       ExecutionShape::Reasoning, std::nullopt, {}},
      // An unrecognised first value leaves the axis unset and is not kept.
      {{{"kavel:shape:risk", "high"}, {"kavel:shape:risk", "protected"}}, std::nullopt, std::nullopt, {}},
      {{{"a", "1"}, {"kavel:shape:risk", "Protected"}, {"b", "2"}}, std::nullopt, std::nullopt, {"a", "b"}},
      {{{"kavel:shape:risk", "protected"}, {"kavel:mcp:mutation_id", "m"}}, std::nullopt, RiskShape::Protected,
       {"kavel:mcp:mutation_id"}},
  };
  for (const auto& c : cases) {
    WorkspaceIssue issue;
    issue.id = "ISS-01";
    issue.extra_fields = c.pairs;
    // The null pointer means that there is no stored record to build on, so everything in the
    // result comes from the issue.
    const IssueRecord record = issue_record_from_workspace_issue(issue, documents, linked, nullptr);
    EXPECT_EQ(record.shape_facts.execution, c.execution) << c.pairs.front().first;
    EXPECT_EQ(record.shape_facts.risk, c.risk) << c.pairs.front().first;
    std::vector<std::string> names;
    for (const auto& field : record.extra_fields) names.push_back(field.name);
    EXPECT_EQ(names, c.extras);
  }

  WorkspaceIssue issue;
  issue.id = "ISS-02";
  // A single entry may hold several ids. The last one splits at its commas into FIX-03, an empty
  // piece and FIX-01. The empty piece and the repeated id are dropped, which leaves three links.
  issue.links = {"FIX-01", "FIX-02", "FIX-03,,FIX-01"};
  // Spaces are trimmed before duplicates are looked for, so these two entries become one.
  issue.depends_on = {" ISS-01 ", "ISS-01"};
  issue.decision_refs = {"DEC-1", "DEC-1", " DEC-2"};
  // A blank reference becomes no reference at all, rather than one with an empty text.
  issue.decomposed_from = "   ";
  issue.superseded_by = " ISS-09 ";
  const IssueRecord record = issue_record_from_workspace_issue(issue, documents, linked, nullptr);
  std::vector<std::string> links;
  for (const auto& ref : record.links) links.push_back(ref.text());
  EXPECT_EQ(links, (std::vector<std::string>{"FIX-01", "FIX-02", "FIX-03"}));
  ASSERT_EQ(record.depends_on.size(), 1u);
  EXPECT_EQ(record.depends_on.front().text(), "ISS-01");
  EXPECT_EQ(record.decision_refs, (std::vector<std::string>{"DEC-1", "DEC-2"}));
  EXPECT_FALSE(record.decomposed_from.has_value());
  ASSERT_TRUE(record.superseded_by.has_value());
  EXPECT_EQ(record.superseded_by->text(), "ISS-09");

  // Unpacking puts the shape facts ahead of the stored extra fields, so a
  // stored pair of a shape name never overrides the fact on the next save.
  IssueRecord stored;
  stored.issue_id = "ISS-03";
  stored.shape_facts.scope = ScopeShape::Open;
  // The stored pair contradicts the scope fact on purpose: the fact says open and the pair says
  // closed.
  stored.extra_fields = {{"kavel:shape:scope", "closed"}, {"note", "x"}};
  WorkspaceIssue unpacked = workspace_issue_from_record(stored, {});
  // The three are the pair made from the fact followed by the two stored ones. This order matters,
  // because packing lets the first pair of a name decide.
  ASSERT_EQ(unpacked.extra_fields.size(), 3u);
  EXPECT_EQ(unpacked.extra_fields[0], (std::pair<std::string, std::string>{"kavel:shape:scope", "open"}));
  unpacked.title = "edited";
  const IssueRecord repacked = issue_record_from_workspace_issue(unpacked, documents, linked, &stored);
  EXPECT_EQ(repacked.shape_facts.scope, ScopeShape::Open);
  // Packing uses up both scope pairs, the outdated closed one included, so the contradiction
  // disappears with the first save and only the note remains.
  ASSERT_EQ(repacked.extra_fields.size(), 1u);
  EXPECT_EQ(repacked.extra_fields.front().name, "note");
}

}  // namespace
