// The status card's sections that look past the store: whether history is
// backed up and the store published, urgent work waiting for review, hotfix
// overuse, and execution worktrees left behind by finished issues.
#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "core/text.hpp"
#include "core/time.hpp"
#include "git/store_doctor.hpp"
#include "git/store_remote.hpp"
#include "main_dispatch/status_report.hpp"
#include "model/workspace/board_sync.hpp"
#include "model/services/plans/plan_next.hpp"

namespace fs = std::filesystem;

namespace main_dispatch {

namespace {

bool has_label(const model::records::WorkspaceIssue& issue, std::string_view label) {
  return std::ranges::find(issue.labels, label) != issue.labels.end();
}

// Judged by status alone, so a superseded issue with an unfinished status is still live here,
// unlike in the active plan's finished map.
bool is_live(const model::records::WorkspaceIssue& issue) { return !model::records::is_finished(issue.status); }

// The numbers are row indexes into kWords, so the two must change together. A value outside the
// enumerators is treated as unverified, the cautious answer.
int publish_status_number(git::StoreVerification v) {
  switch (v) {
    case git::StoreVerification::LocalOnly: return 0;
    case git::StoreVerification::Verified: return 1;
    case git::StoreVerification::Behind: return 2;
    case git::StoreVerification::Unverified: return 3;
  }
  return 3;
}

// What a publish status means for the card when a remote is set and no commits wait;
// store_sync_verdict overrides parts of it in other cases.
struct StatusWords {
  const char* currency;
  const char* state;
  const char* system_action;
  const char* attention;
};
// Rows follow publish_status_number: 2, for example, picks the row "behind" with the action
// "observe".
constexpr StatusWords kWords[] = {{"local_only", "synced", "none", "synced"},
                                  {"verified", "synced", "none", "synced"},
                                  {"behind", "behind", "observe", "behind"},
                                  {"unverified", "unverified", "observe", "unverified"}};

enum class AgeClass { InSync, Pending, Stale };

// Sorts a line by how long its commits have waited. `minutes` is set only once a push time has
// been parsed, so callers start it at 0 and use it for Stale alone.
AgeClass age_class(const PublishLine& line, std::uint64_t threshold, std::chrono::system_clock::time_point now,
                   std::uint64_t& minutes) {
  // A watermark equal to the tip settles it even with `ahead_by` above 0. With no commits ahead
  // but an unknown remote, the line is not taken as in sync and its age is looked at.
  if ((line.ahead_by == 0 && !line.remote_unknown) || line.watermark_matches_tip) return AgeClass::InSync;
  // With no recorded push there is no age to measure, so the line cannot become stale; an
  // unreadable time is handled the same way below.
  if (!line.last_pushed_at) return AgeClass::Pending;
  auto at = core::parse_rfc3339(std::string(core::trim(*line.last_pushed_at)));
  if (!at) return AgeClass::Pending;
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *at).count();
  // A push time ahead of this clock would be negative and wrap in the unsigned cast, so it counts
  // as just now.
  if (seconds < 0) seconds = 0;
  minutes = static_cast<std::uint64_t>(seconds) / 60;
  // Whole minutes are compared, and reaching the threshold is enough: with 10, a push 599 seconds
  // ago is 9 minutes and Pending, one 600 seconds ago is 10 and Stale.
  return minutes < threshold ? AgeClass::Pending : AgeClass::Stale;
}

// Attention for unpublished commits by their age; the minutes only when stale.
void set_unpublished_attention(StoreSyncStatus& sync, const PublishLine& line, std::uint64_t threshold,
                               std::chrono::system_clock::time_point now) {
  std::uint64_t minutes = 0;
  switch (age_class(line, threshold, now, minutes)) {
    case AgeClass::InSync: sync.attention = "synced"; break;
    case AgeClass::Pending: sync.attention = "unsynced"; break;
    case AgeClass::Stale:
      sync.attention = "not_syncing";
      sync.minutes_stale = minutes;
      break;
  }
}

}  // namespace

std::string backup_status_text(DurabilityState state, std::string_view remote) {
  // An owned copy, because a string_view cannot be joined to the literals with + here.
  const std::string r(remote);
  switch (state) {
    case DurabilityState::NoRepository:
      return "This folder has no history yet, so there is no record of what changed and nothing to undo to.";
    case DurabilityState::LocalOnly:
      return "Full history is saved on this computer, so you can undo and see what changed. Nothing is copied "
             "anywhere else — if this drive fails, the project is gone.";
    case DurabilityState::RemoteNotReached:
      return "Full history is saved on this computer, and a backup location (" + r +
             ") is set up — but nothing has been copied there yet, so if this drive fails the project is still gone.";
    case DurabilityState::BackupUnconfirmed:
      return "Full history is saved on this computer, and a backup location (" + r +
             ") is set up. Something was copied out earlier, but nothing recorded where it went, so it cannot be "
             "confirmed as a copy at " + r + " — if this drive fails, the project may be gone.";
    case DurabilityState::BackedUp: return "History is saved on this computer and copied to " + r + ".";
  }
  // Only a value outside the enumerators gets here, and it has no text.
  return {};
}

// Decides from facts passed in, clock included, and does no reading of its own, so the same
// arguments give the same verdict. Cases are tried in order: no store line, no remote, commits
// waiting, and last the plain words for the publish status. `currency` comes from the publish
// status in all four.
StoreSyncStatus store_sync_verdict(bool has_origin, int publish_status, const std::optional<PublishLine>& store_line,
                                   std::uint64_t stale_minutes, std::chrono::system_clock::time_point now) {
  // Clamped so that a number outside the table picks its nearest end: 7 reads as "unverified", -1
  // as "local_only".
  const StatusWords& words = kWords[std::clamp(publish_status, 0, 3)];
  StoreSyncStatus sync;
  sync.currency = words.currency;
  // Nothing is known about the store's commits, so the count is 0 with remote_unknown set.
  if (!store_line) {
    sync.ahead_by = 0;
    sync.remote_unknown = true;
    sync.state = has_origin ? "unknown" : "no_remote";
    sync.system_action = has_origin ? "observe" : "none";
    sync.attention = words.attention;
    return sync;
  }
  const PublishLine& line = *store_line;
  if (!has_origin) {
    sync.state = "no_remote";
    sync.system_action = "none";
    sync.ahead_by = 0;
    sync.remote_unknown = true;
    if (line.ahead_by > 0) set_unpublished_attention(sync, line, stale_minutes, now);
    else sync.attention = "synced";
    return sync;
  }
  sync.remote_unknown = line.remote_unknown;
  sync.last_pushed_at = line.last_pushed_at;
  // Waiting commits outrank the words for the publish status. With status 1 and 2 commits ahead,
  // currency stays "verified" but the state is "retry_publish".
  if (line.ahead_by > 0) {
    sync.state = "retry_publish";
    sync.system_action = "background_retry";
    sync.ahead_by = line.ahead_by;
    set_unpublished_attention(sync, line, stale_minutes, now);
    return sync;
  }
  sync.state = words.state;
  sync.system_action = words.system_action;
  sync.ahead_by = 0;
  sync.attention = words.attention;
  return sync;
}

// Shorter forms for callers without a blob reader; they end in the Text form, which includes the
// drift check.
StoreSections store_sections(const std::optional<fs::path>& repository, std::chrono::system_clock::time_point now) {
  return store_sections(repository, now, nullptr);
}

StoreSections store_sections(const std::optional<fs::path>& repository, std::chrono::system_clock::time_point now,
                             const git::ReadBlobs* read) {
  return store_sections(repository, now, read, CardForm::Text);
}

StoreSections store_sections(const std::optional<fs::path>& repository, std::chrono::system_clock::time_point now,
                             const git::ReadBlobs* read, CardForm form) {
  StoreSections s;
  // True only when there is a repository, which later lets the publish status dereference it
  // behind this one flag.
  const bool has_origin = repository && git::has_origin_remote(repository->string());

  if (!repository) {
    s.durability.state = DurabilityState::NoRepository;
  } else if (has_origin) {
    // Turns a freshness number into a state by arithmetic: 0 gives 4, 1 gives 3, and 2 or more
    // gives 2. The result depends on the numeric values of DurabilityState, so reordering its
    // enumerators would change what is reported.
    s.durability.state =
        static_cast<DurabilityState>(4 - std::min<int>(model::workspace::store_watermark_freshness(*repository), 2));
    s.durability.on = true;
    s.durability.remote = "origin";
  } else {
    s.durability.state = DurabilityState::LocalOnly;
  }
  // The remote's name is passed in each case; the texts for no repository and local-only history
  // do not use it.
  s.durability.summary = backup_status_text(s.durability.state, "origin");

  if (repository) s.publish = git::publish_status_main_and_store(*repository);
  // The same reading of the working store as the doctor's.
  if (repository && form == CardForm::Text)
    if (auto drift = git::read_store_ref_for_doctor(*repository, read); drift && *drift == git::StoreDrift::Ahead)
      s.store_uncommitted = true;

  // Taken first because a store ref found behind or diverged replaces it whole, including a
  // conflict and its paths. With other relations, or when the relation cannot be read, the
  // snapshot stands.
  s.publish_health = model::workspace::publish_health_snapshot();
  if (repository) {
    if (auto relation = git::store_ref_divergence(repository->string())) {
      if (relation->relation == git::StoreRefDivergence::Behind)
        s.publish_health = PublishHealth{PublishHealth::Kind::Deferred,
                                         "local refs/kavel/store is behind the last-fetched remote tip; reload to "
                                         "fast-forward before mutating",
                                         0, true, {}};
      else if (relation->relation == git::StoreRefDivergence::Diverged)
        s.publish_health = PublishHealth{PublishHealth::Kind::Deferred,
                                         "local refs/kavel/store and the remote tip have diverged; every push is "
                                         "rejected non-fast-forward until `kavel_admin op:resolve-store` runs",
                                         0, true, {}};
    }
  }

  // Without an origin the status is 0, the "local_only" row, and git is not asked.
  const int publish_status =
      has_origin ? publish_status_number(git::store_publish_status(*repository, git::store_verify_fresh_minutes(), now))
                 : 0;
  std::optional<PublishLine> store_line;
  // The store's line is found by its label, and the first match is used.
  for (const auto& line : s.publish)
    if (line.label == "store") {
      store_line = line;
      break;
    }
  // The 10 has no effect on the verdict: without a store line store_sync_verdict returns before it
  // looks at the threshold.
  const std::uint64_t stale = store_line ? git::store_stale_minutes() : 10;
  s.store_sync = store_sync_verdict(has_origin, publish_status, store_line, stale, now);
  return s;
}

// Returns the references as the issue spells them, not the split form used for the lookup. Only
// Done settles a dependency, so one ended in another way, or absent from the store, still holds
// the issue back.
std::vector<std::string> unfinished_dependency_refs(std::string_view default_key,
                                                    const model::records::WorkspaceIssue& issue,
                                                    const std::vector<model::records::WorkspaceIssue>& issues) {
  // Keys are views into `issues`, which must outlive the map. If an id occurs twice, the later
  // status wins.
  std::map<std::string_view, model::records::IssueStatus, std::less<>> status;
  for (const auto& other : issues) status[other.id] = other.status;
  std::vector<std::string> kept;
  for (const auto& dep : issue.depends_on) {
    auto [key, id] = model::services::plans::qualify_issue_ref(default_key, dep);
    auto it = status.find(id);
    if (it != status.end() && it->second == model::records::IssueStatus::Done) continue;
    kept.push_back(dep);
  }
  return kept;
}

// Counts live issues labelled "urgent" and not "shelved", split into ready and blocked by their
// unfinished dependencies. Shelved ones appear in neither count.
UrgentReview urgent_review(const std::vector<model::records::WorkspaceIssue>& issues) {
  UrgentReview review;
  std::vector<const model::records::WorkspaceIssue*> ready;
  for (const auto& issue : issues) {
    if (!is_live(issue) || !has_label(issue, "urgent") || has_label(issue, "shelved")) continue;
    if (unfinished_dependency_refs("local", issue, issues).empty()) ready.push_back(&issue);
    else ++review.blocked_count;
  }
  // Oldest first, compared as text, so the order follows time only while the stamps share one
  // format. An issue without a stamp has an empty view and sorts ahead of dated ones; equal stamps
  // fall back to the id.
  std::ranges::stable_sort(ready, [](const model::records::WorkspaceIssue* a, const model::records::WorkspaceIssue* b) {
    const std::string_view ta = a->recorded_at ? std::string_view(*a->recorded_at) : std::string_view();
    const std::string_view tb = b->recorded_at ? std::string_view(*b->recorded_at) : std::string_view();
    if (ta != tb) return ta < tb;
    return a->id < b->id;
  });
  review.ready_count = ready.size();
  // At most five ids are listed, while ready_count keeps the full number: 12 ready issues give 12
  // and five names.
  for (std::size_t i = 0; i < ready.size() && i < 5; ++i) review.top_ready.push_back(ready[i]->id);
  const std::string n = std::to_string(review.ready_count);
  // Tested from the largest down: 16 or more gets the sequencing advice, 1 to 15 the plain one.
  // Blocked work is mentioned only when nothing is ready, and with neither the guidance stays
  // unset, which drops its key from the JSON.
  if (review.ready_count >= 16)
    review.guidance = n + " urgent issues are ready — too many to eyeball. Use the charter→lens→candidate workflow "
                          "(kavel_candidates) to sequence the most critical urgent work first, then plan next.";
  else if (review.ready_count >= 1)
    review.guidance = "Review urgent work first: " + n +
                      " urgent issue(s) ready. `plan next` recommends urgent interrupts ahead of ordinary work (DEC-90).";
  else if (review.blocked_count >= 1)
    review.guidance = std::to_string(review.blocked_count) +
                      " urgent issue(s) are blocked; `plan next` surfaces their ready blockers as urgent-derived work "
                      "(URGE-03).";
  return review;
}

// Names the worktree directories that match no live issue. That covers finished issues and also
// names the store does not know. `held` may be null, and the store at `repository` is then read.
std::vector<std::string> leaked_worktrees(const fs::path& repository, const model::workspace::Workspace* held) {
  std::error_code ec;
  fs::directory_iterator it(repository / ".kavel" / "worktrees", ec);
  // A missing or unreadable directory means nothing to report, and the store is not opened for it.
  if (ec || it == fs::directory_iterator()) return {};
  // Read only when there are worktrees to judge and the caller holds no
  // copy of the store.
  std::optional<model::workspace::Workspace> loaded;
  if (held == nullptr) {
    auto read = model::workspace::open_workspace(
        repository, model::workspace::OpenOptions::as_stored(model::workspace::LoadMode::ReadOnly));
    // Without the store no issue would look live and all worktrees would be named as leaked, so an
    // unreadable store reports none.
    if (!read) return {};
    loaded = std::move(*read);
    held = &*loaded;
  }
  // Views into the held issues; this is why `loaded` is declared outside the block that fills it,
  // so that it lasts as long as the set.
  std::unordered_set<std::string_view> live;
  for (const auto& issue : held->issues)
    if (is_live(issue)) live.insert(issue.id);
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return {};
    std::string name = it->path().filename().string();
    // Only issue worktrees: the worktree build settings (".cargo") and the
    // links to sibling checkouts live beside them and belong to no issue.
    std::error_code kind;
    // The link test is separate because is_directory follows links and would accept a link to a
    // sibling checkout. An entry whose kind cannot be read is passed over.
    if (name.starts_with('.') || it->is_symlink(kind) || !it->is_directory(kind)) continue;
    if (!live.contains(name)) names.push_back(std::move(name));
  }
  // Directory iteration has no fixed order; sorting makes the list the same from one run to the
  // next.
  std::ranges::sort(names);
  return names;
}

}  // namespace main_dispatch
