/*
 * Examines a project's .kavel store and the git refs that carry it, heals the faults it can, and
 * reports both on the command line. doctor_report gathers the findings, DoctorReport::healthy
 * turns them into a verdict, and doctor_fix_store takes the same report and repairs in a fixed
 * order, with the local repairs first and publishing last. run_doctor_command drives the two and
 * turns the result into an exit code. The repairs of shard names, active issues and focus look at
 * the store again instead of relying on the report, so they write nothing when the fault has gone
 * meanwhile. A separate helper, project_repair_status, sorts a saved project entry into one of
 * four health states.
 */
#include "model/workspace/store_doctor.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <set>
#include <sstream>
#include <system_error>

#include "core/fs.hpp"
#include "core/time.hpp"
#include "git/integration_publish.hpp"
#include "git/repo.hpp"
#include "git/runner.hpp"
#include "git/store_remote.hpp"
#include "git/store_snapshot.hpp"
#include "model/workspace/linked_projects.hpp"
#include "model/workspace/project_library.hpp"
#include "model/workspace/store_init.hpp"
#include "model/workspace/workspace.hpp"
#include "model/store/sharded_store.hpp"
#include "model/store/store_files.hpp"
#include "model/store/store_io.hpp"
#include "model/store/store_lock.hpp"
#include "model/store/store_sync.hpp"

namespace model::workspace {

using namespace records;
using namespace store;

namespace fs = std::filesystem;

// One finding of any kind makes the store unhealthy. A store with no ref yet (NoRef) passes,
// because there is nothing for the working copy to have drifted from; Ahead and Behind do not. A
// new kind of finding must be added here too, or the command would report a store with that fault
// as healthy.
bool DoctorReport::healthy() const {
  return tracked_store_paths.empty() && zero_byte_regressions.empty() && dangling_plan_refs.empty() &&
         ahead.empty() && !store_unreadable && stale_ref_locks.empty() && !interrupted_write && several_active.empty() &&
         !unfocused_active && misnamed_shards.empty() &&
         (store_drift == git::StoreDrift::NoRef || store_drift == git::StoreDrift::InSync);
}

namespace {

// `git -C <root> <args>` under the local time-out: the run, or nothing when
// git could not start or ran out of time.
std::optional<platform::CommandRun> probe(const fs::path& root, const std::vector<std::string>& args,
                                          const std::optional<fs::path>& index = std::nullopt) {
  // The first argument doubles as the label handed to the bounded runner, so args must not be
  // empty. A run that ended with a non-zero exit code is still returned; callers check succeeded()
  // themselves.
  git::GitCommand command = git::git_command();
  command.args.insert(command.args.end(), {"-C", root.string()});
  command.args.insert(command.args.end(), args.begin(), args.end());
  if (index) command.env.emplace_back("GIT_INDEX_FILE", index->string());
  auto run = git::run_git_bounded(command, args.front());
  if (!run) return std::nullopt;
  return std::move(*run);
}

// False covers more than a missing ref: a git that could not start or ran out of time gives the
// same answer.
bool ref_exists(const fs::path& root, const std::string& ref) {
  auto run = probe(root, {"rev-parse", "--verify", "--quiet", ref});
  return run && run->succeeded();
}

// Compares without regard to case, so "Local" and "LOCAL" both match. The length test comes first
// because the loop reads exactly five characters of the key.
bool is_local_key(std::string_view key) {
  if (key.size() != 5) return false;
  for (std::size_t i = 0; i < 5; ++i)
    if (std::tolower(static_cast<unsigned char>(key[i])) != "local"[i]) return false;
  // The cast to unsigned char above matters: std::tolower is undefined for a negative char, which
  // a non-ASCII byte can be.
  return true;
}

// Reads a whole number that fills the entire text: "3\n" and "+3" give 3, while "", "3x" and
// "4294967296" (one past the 32-bit range) give nothing.
std::optional<std::uint32_t> parse_count(std::string text) {
  text = git::trimmed(text);
  if (!text.empty() && text[0] == '+') text.erase(0, 1);
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use and still reports success, so "3x" is
  // caught only by comparing the end pointer with the end of the text.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

// Runs git like probe does, but keeps the reason for a failure: time-out, failed start and
// non-zero exit each give their own message. With an index given, GIT_INDEX_FILE points git at
// that file, so the repository's own index is neither read nor changed. The output comes back
// trimmed, which lets an object id be passed straight to the next command.
core::Result<std::string> git_with_private_index(const fs::path& root, const std::vector<std::string>& args,
                                                 const std::optional<fs::path>& index) {
  git::GitCommand command = git::git_command();
  command.args.insert(command.args.end(), {"-C", root.string()});
  command.args.insert(command.args.end(), args.begin(), args.end());
  if (index) command.env.emplace_back("GIT_INDEX_FILE", index->string());
  const auto run = git::run_command_with_timeout(command, git::local_git_timeout());
  const std::string head = "git " + (args.empty() ? std::string() : args.front()) + " failed: ";
  if (run.kind == platform::CommandRun::Kind::TimedOut)
    return core::fail(head + "git command timed out (bounded by local_git_timeout)");
  // The time-out and failed-start cases are told apart before the exit code is looked at, since a
  // command that never finished has no exit code worth reporting.
  if (run.kind == platform::CommandRun::Kind::SpawnFailed) return core::fail(head + run.spawn_error);
  if (run.exit_code != 0) return core::fail(head + git::trimmed(run.err));
  return git::trimmed(run.out);
}

bool doctor_rev_parse(const fs::path& root, const std::string& ref) { return ref_exists(root, ref); }

// Trimmed output of a successful run. Nothing is returned for a failed run, and also for an empty
// argument list, since probe reads the first argument.
std::optional<std::string> git_stdout_in(const fs::path& dir, const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  auto run = probe(dir, args);
  if (!run || !run->succeeded()) return std::nullopt;
  return git::trimmed(run->out);
}

// Both the test for the fault and its wording, so the report and the printed line cannot disagree.
// For the ids A and B it gives "2 issues are active (A, B); at most one may be"; with none or one
// active there is no fault.
std::optional<std::string> several_active_fault(const std::vector<std::string>& active) {
  if (active.size() < 2) return std::nullopt;
  std::string ids;
  for (const auto& id : active) ids += (ids.empty() ? "" : ", ") + id;
  return std::to_string(active.size()) + " issues are active (" + ids + "); at most one may be";
}

// A fault only when exactly one issue is active, a focus is set, it names another issue, and that
// issue was not started. Several active issues are left to several_active_fault, and an unset
// focus is accepted. Callers may take active.front() once this returns a value, because the list
// then holds exactly one id.
std::optional<std::string> unfocused_active_fault(const std::vector<std::string>& active,
                                                  const std::optional<std::string>& focus, bool focus_started) {
  if (active.size() != 1 || !focus || *focus == active.front() || focus_started) return std::nullopt;
  return "active issue is not the focus (" + active.front() + " is active, the focus names " + *focus + ")";
}

namespace {

// Ids come out in store order, which fixes the order in which the fault messages list them.
std::vector<std::string> active_ids(const ProjectStore& store) {
  std::vector<std::string> active;
  for (const auto& issue : store.issues.entries)
    if (issue.status == IssueStatus::Active) active.push_back(issue.issue_id);
  return active;
}

// Whether the store's focus names a live issue that was started (and so
// has an owner).
bool focus_started(const ProjectStore& store) {
  const auto& focus = store.metadata.current_focus_issue_id;
  if (!focus) return false;
  // A backlog issue with an owner counts as started, so a focus on work that was set back to the
  // backlog is left alone. A focus that names no issue in the store falls through to false.
  for (const auto& issue : store.issues.entries)
    if (issue.issue_id == *focus)
      return issue.owner_id && (issue.status == IssueStatus::Active || issue.status == IssueStatus::Backlog);
  return false;
}

// The focus moved to the one active issue when it is not on it, in one
// store write.
core::Status focus_the_active(const fs::path& root, DoctorFixOutcome& outcome) {
  ProjectStore store;
  CORE_TRY(open_workspace(root, OpenOptions::unsettled(&store)));
  // The fault is judged again on the store just loaded, so nothing is written when the focus is
  // already right or when several issues are active.
  const auto active = active_ids(store);
  if (!unfocused_active_fault(active, store.metadata.current_focus_issue_id, focus_started(store))) return {};
  // The change is made on a copy, because the save takes the store as it was loaded as the base
  // beside the new one.
  ProjectStore next = store;
  next.metadata.current_focus_issue_id = active.front();
  next.metadata.current_focus_set_at = core::now_rfc3339();
  CORE_TRY(save_store_with_base(root, store, next));
  // Recorded only once the save has succeeded, so the outcome never claims a move that was not
  // written.
  outcome.focused_active = active.front();
  return {};
}

// Of several active issues, the one to keep: the focus when it is one of
// them, else the one started last (the last listed on a tie).
const IssueRecord* issue_to_keep_active(const ProjectStore& store) {
  // Null only when no issue is active.
  const IssueRecord* kept = nullptr;
  for (const auto& issue : store.issues.entries) {
    if (issue.status != IssueStatus::Active) continue;
    // The focus wins at once, whatever the start times. An unset focus equals no id, so the choice
    // then rests on the start times alone.
    if (issue.issue_id == store.metadata.current_focus_issue_id) return &issue;
    // The >= is what makes the last listed win a tie. An issue without a start time compares as
    // the empty text and so loses to one that has a time; if A and then B both lack one, B
    // replaces A and is kept.
    if (kept == nullptr || issue.started_at.value_or("") >= kept->started_at.value_or("")) kept = &issue;
  }
  return kept;
}

// Sets every active issue but the one kept to backlog, and the focus to the
// kept one, in one store write.
core::Status keep_one_active(const fs::path& root, DoctorFixOutcome& outcome) {
  ProjectStore store;
  CORE_TRY(open_workspace(root, OpenOptions::unsettled(&store)));
  // With two or more active issues the choice below cannot be null, so its id can be read without
  // a further test.
  if (active_ids(store).size() < 2) return {};
  const IssueRecord* kept = issue_to_keep_active(store);
  const std::string kept_id = kept->issue_id;
  ProjectStore next = store;
  for (auto& issue : next.issues.entries)
    if (issue.status == IssueStatus::Active && issue.issue_id != kept_id) {
      // Demoted issues lose only their active status here; the other fields, such as owner and
      // start time, stay as they were.
      issue.status = IssueStatus::Backlog;
      outcome.demoted.push_back(issue.issue_id);
    }
  // Moving the focus in the same write means focus_the_active, which runs next, finds the one
  // active issue already in focus.
  next.metadata.current_focus_issue_id = kept_id;
  CORE_TRY(save_store_with_base(root, store, next));
  outcome.kept_active = kept_id;
  return {};
}

// Decodes each shard of one record kind and compares its file name with the name that its record's
// id gives. R and kind must belong together, since R decides how the file is decoded and kind
// decides the folder and the expected name.
template <class R>
void find_misnamed(const fs::path& store_dir, RecordKind kind, std::vector<MisnamedShard>& out) {
  // The id "x" is a placeholder: only the folder part of the path is used, so no such shard needs
  // to exist.
  const fs::path folder = shard_record_path(store_dir, kind, "x").parent_path();
  auto files = list_shard_files(folder);
  // A folder that cannot be listed adds no findings and does not fail the scan.
  if (!files) return;
  // Sorting gives the findings a steady order that does not depend on how the file system lists
  // the folder.
  std::sort(files->begin(), files->end());
  for (const auto& file : *files) {
    auto record = decode_shard_envelope<R>(file);
    if (!record) continue;  // reported as unreadable
    const std::string& id = RecordKindOf<R>::key(*record);
    const std::string expected = shard_record_path(store_dir, kind, id).filename().string();
    if (file.filename() != expected)
      out.push_back({".kavel/" + store_relative_path(store_dir, file), id, expected});
  }
}

// Appends kind by kind to one list, so findings are grouped by record kind and sorted by path
// within each. A record kind that is not listed here is not checked for misnamed shards.
std::vector<MisnamedShard> misnamed_shards(const fs::path& store_dir) {
  std::vector<MisnamedShard> out;
  find_misnamed<IssueRecord>(store_dir, RecordKind::Issues, out);
  find_misnamed<DecisionRecord>(store_dir, RecordKind::Decisions, out);
  find_misnamed<MilestoneRecord>(store_dir, RecordKind::Milestones, out);
  find_misnamed<EpicRecord>(store_dir, RecordKind::Epics, out);
  find_misnamed<PersonRecord>(store_dir, RecordKind::People, out);
  return out;
}

// Each misnamed shard renamed to the name its id gives, when that name is
// free (a shard there too holds the same id, which the load reports).
core::Status rename_misnamed(const fs::path& root, DoctorFixOutcome& outcome) {
  const fs::path store_dir = root / ".kavel";
  // The scan runs inside the hold, so the names it finds and the renames that follow belong to one
  // held stretch. The list in the doctor's report may be older and is not used.
  return with_whole_store_hold(store_dir, [&]() -> core::Status {
    for (auto& shard : misnamed_shards(store_dir)) {
      // The recorded path already starts with ".kavel/", so it is joined to the root and not to
      // the store folder.
      const fs::path from = root / shard.path;
      const fs::path to = from.parent_path() / shard.expected;
      std::error_code ec;
      // symlink_status does not follow links, so even a link that points nowhere counts as taking
      // the name. Without this test the rename could replace an existing file, since on POSIX
      // renaming onto a file replaces it without an error.
      if (fs::exists(fs::symlink_status(to, ec))) continue;
      fs::rename(from, to, ec);
      if (ec) return core::fail("Failed to rename " + from.string() + " -> " + to.string() + ": " + ec.message());
      outcome.renamed_shards.push_back(std::move(shard));
    }
    return {};
  });
}

}  // namespace

core::Result<DoctorReport> doctor_report(const fs::path& workspace) {
  // The workspace may not be where the store lives, so each check below uses the resolved root.
  const fs::path root = git::resolve_store_root(workspace);
  DoctorReport report;
  // The load that converts nothing: examining a store never writes it.
  auto loaded = load_store_at_dir(root, root / ".kavel");
  // Three outcomes: some records did not decode, the load failed outright, or the store is whole.
  // Only a whole store is searched for active, focus and plan faults, because a record missing
  // from a partial load would make sound plan entries look dangling.
  if (loaded && !loaded->unreadable_records.empty()) {
    auto quarantined = check_store_not_quarantined(*loaded);
    report.store_unreadable = quarantined.error().message;
  } else if (!loaded) {
    report.store_unreadable = loaded.error().message;
  } else {
    if (several_active_fault(active_ids(*loaded))) report.several_active = active_ids(*loaded);
    const auto& focus = loaded->metadata.current_focus_issue_id;
    // front() is valid here because the fault is reported only for a list of exactly one id.
    if (unfocused_active_fault(active_ids(*loaded), focus, focus_started(*loaded))) {
      report.unfocused_active = active_ids(*loaded).front();
      report.focus = focus;
    }
    // Ids are put in a set first so that each plan entry costs one lookup, not a walk over all
    // issues.
    std::set<std::string> ids;
    for (const auto& issue : loaded->issues.entries) ids.insert(issue.issue_id);
    // Only entries whose project key is "local" are judged. An entry for another project names an
    // issue that this store is not expected to hold, so its absence here says nothing.
    auto scan = [&](const std::string& plan, const std::vector<PlanEntryStore>& entries) {
      for (const auto& e : entries)
        if (is_local_key(e.project_key) && !ids.contains(e.issue_id))
          report.dangling_plan_refs.push_back({plan, e.issue_id});
    };
    // The main plan has no name of its own in the findings and is reported as "Backlog", alongside
    // the named plans.
    scan("Backlog", loaded->plan.entries);
    for (const auto& plan : loaded->named_plans.plans) scan(plan.name, plan.entries);
  }
  // ls-files lists what git's index tracks, so a .kavel that exists only as untracked files gives
  // no finding. If git fails, the list stays empty.
  if (auto run = probe(root, {"ls-files", "--", ".kavel"}); run && run->succeeded()) {
    std::istringstream lines(run->out);
    std::string line;
    while (std::getline(lines, line)) {
      // Drops a carriage return so that output with CRLF line ends gives the same paths.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      line = git::trimmed(line);
      if (!line.empty()) report.tracked_store_paths.push_back(line);
    }
  }
  // Each local ref is paired with the ref that records what was last seen on origin; no fetch
  // happens here, so the comparison is with that last known state.
  const std::pair<std::string, std::string> pairs[] = {{"refs/heads/main", "refs/remotes/origin/main"},
                                                       {"refs/kavel/store", "refs/kavel/remotes/origin/store"}};
  for (const auto& [local, remote] : pairs) {
    // Without both refs there is nothing to compare, so a clone that has no origin is not reported
    // as unpublished.
    if (!ref_exists(root, local) || !ref_exists(root, remote)) continue;
    // The range remote..local counts commits reachable from the local ref but not from the remote
    // one. With two unpublished commits git prints "2", which becomes ahead_by 2; commits that
    // only origin has are not counted.
    auto run = probe(root, {"rev-list", "--count", remote + ".." + local});
    if (!run || !run->succeeded()) continue;
    if (auto count = parse_count(run->out); count && *count >= 1) report.ahead.push_back({local, remote, *count});
  }
  for (const auto& lock : git::stale_store_ref_locks(root)) report.stale_ref_locks.push_back(lock.string());
  report.interrupted_write = interrupted_store_write_pending(root / ".kavel");
  report.misnamed_shards = misnamed_shards(root / ".kavel");
  auto drift = git::read_store_ref_for_doctor(root);
  // A drift that could not be read is recorded as NoRef, which healthy() accepts.
  report.store_drift = drift ? *drift : git::StoreDrift::NoRef;
  // Unlike the git probes above, a failure of this check fails the whole report.
  CORE_TRY_ASSIGN(regressions, git::check_zero_byte_regression(root));
  report.zero_byte_regressions = std::move(regressions);
  return report;
}

core::Status doctor_untrack_store(const fs::path& root) {
  const std::string dir = root.string();
  // symbolic-ref fails on a detached HEAD, which leaves the branch name empty and leads to the
  // refusal below.
  auto branch = probe(root, {"symbolic-ref", "--short", "HEAD"});
  const std::string current = branch && branch->succeeded() ? git::trimmed(branch->out) : std::string{};
  if (current.empty()) return core::fail("doctor --fix refuses to untrack .kavel from a detached HEAD");
  // main is preferred when both branches exist, and it is also the name used in the message when
  // neither does.
  const std::string integration = ref_exists(root, "refs/heads/main")     ? "main"
                                  : ref_exists(root, "refs/heads/master") ? "master"
                                                                          : "main";
  if (current != integration)
    return core::fail("doctor --fix refuses to untrack .kavel while HEAD is on '" + current + "'; switch the main worktree to '" +
                      integration + "' and retry");
  // This id serves twice: as the parent of the new commit and as the value HEAD must still have
  // when it is moved.
  auto head = git::rev_parse_verify_git(dir, "HEAD");
  if (!head) return core::fail("HEAD does not resolve");
  // --cached keeps the files on disk, and --ignore-unmatch lets the command succeed when nothing
  // under .kavel is tracked.
  CORE_TRY(git::git_run(dir, {"rm", "-r", "--cached", "--quiet", "--ignore-unmatch", "--", ".kavel"}));
  // A private index only this user can reach: git must create the index
  // file itself, so it lives in a fresh mkdtemp folder (0700, no guessable
  // name to pre-plant), removed however the untrack ends.
  std::string pattern = (core::temporary_folder() / "kavel-untrack-index-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable buffer, and pattern afterwards holds
  // the real folder name.
  if (::mkdtemp(pattern.data()) == nullptr)
    return core::fail("Failed to create a private index folder in " + core::temporary_folder().string() + ": " +
                      std::strerror(errno));
  // The destructor runs on each early return that CORE_TRY makes below. It uses the error-code
  // form of remove_all, so a failed removal is not thrown from a destructor.
  struct Remove {
    fs::path path;
    ~Remove() {
      std::error_code e;
      fs::remove_all(path, e);
    }
  } remove_index{pattern};
  const fs::path index = remove_index.path / "index";
  // The private index starts empty, so HEAD's tree is read into it first; otherwise write-tree
  // would produce a tree without the project's other files.
  CORE_TRY(git_with_private_index(root, {"read-tree", "HEAD"}, index));
  CORE_TRY(git_with_private_index(root, {"rm", "-r", "--cached", "--quiet", "--ignore-unmatch", "--", ".kavel"}, index));
  CORE_TRY_ASSIGN(tree, git_with_private_index(root, {"write-tree"}, index));
  CORE_TRY_ASSIGN(commit, git::git_output_bounded(dir, {"commit-tree", tree, "-p", *head, "-m",
                                                        std::string(kDoctorUntrackMessage)}));
  // Compare-and-swap: a HEAD that moved meanwhile is not overwritten.
  return git::git_run(dir, {"update-ref", "HEAD", commit, *head});
}

namespace {

// Puts the ref's copy of one undecodable store file back, or refuses,
// naming the file, when the ref holds no readable copy of it.
core::Status restore_from_ref(const fs::path& root, const std::string& relative, const std::string& reason) {
  // The ref stores files under the same ".kavel/" path as the working tree, so one name serves the
  // git lookup, the target path and the messages.
  const std::string named = ".kavel/" + relative;
  const std::string refused = "refusing to snapshot " + named + ": it cannot be read (" + reason + ")";
  git::GitCommand show = git::plain_git();
  // cat-file gives the blob's bytes, and they are written back untrimmed, so the restored file
  // matches the ref's copy exactly.
  show.args = {"-C", root.string(), "cat-file", "blob", std::string(git::kStoreRef) + ":" + named};
  CORE_TRY_ASSIGN(run, git::run_git_bounded(std::move(show), "read the store ref's copy"));
  if (run.exit_code != 0) return core::fail(refused + " and " + std::string(git::kStoreRef) + " holds no copy of it");
  // The copy is checked before the write, so an undecodable file is not replaced by another one
  // and the damaged file stays in place for the user.
  if (auto bad = store_file_problem(relative, run.out, root / named))
    return core::fail(refused + " and the copy in " + std::string(git::kStoreRef) + " cannot be read either (" +
                      *bad + ")");
  // The caller must already hold the whole store, as restore_unreadable_from_ref does.
  return write_store_file_held(root / named, run.out);
}

}  // namespace

// Returns the paths it restored, each starting with ".kavel/". The first file that cannot be
// restored ends the run with an error, and files restored before it stay restored. A folder
// without store.meta has nothing to check and gives an empty list.
core::Result<std::vector<std::string>> restore_unreadable_from_ref(const fs::path& root) {
  const fs::path store_dir = root / ".kavel";
  if (!store_meta_exists(store_dir)) return std::vector<std::string>{};
  return with_whole_store_hold(store_dir, [&]() -> core::Result<std::vector<std::string>> {
    std::vector<std::string> restored;
    // store.meta is put right before the records are scanned, and it is decoded separately because
    // it is not one of the record shards.
    if (auto meta = read_store_meta_envelope(store_dir / "store.meta"); !meta) {
      CORE_TRY(restore_from_ref(root, "store.meta", meta.error().message));
      restored.push_back(".kavel/store.meta");
    }
    CORE_TRY_ASSIGN(unreadable, scan_unreadable_records(store_dir));
    for (const auto& record : unreadable) {
      CORE_TRY(restore_from_ref(root, record.path, record.reason));
      restored.push_back(".kavel/" + record.path);
    }
    return restored;
  });
}

// The order of steps carries the meaning here: refuse, untrack, clear locks, finish a half write,
// restore, repair records, and only then commit and publish. An error result means a local step
// failed. A failure to publish comes back as an outcome with unpublished_reason set, so the
// repairs already made can still be reported.
core::Result<DoctorFixOutcome> doctor_fix_store(const fs::path& workspace, const DoctorReport& report) {
  const fs::path root = git::resolve_store_root(workspace);
  DoctorFixOutcome outcome;
  // Dangling plan entries are passed through untouched: no step below edits a plan to remove them.
  outcome.unrecoverable_danglers = report.dangling_plan_refs;
  // Checked afresh, not taken from the report, and before the first write, so a refusal leaves the
  // store and the refs as they were.
  CORE_TRY_ASSIGN(regressions, git::check_zero_byte_regression(root));
  if (!regressions.empty()) {
    outcome.refused_zero_byte_regressions = std::move(regressions);
    outcome.publish = std::string(kDoctorRefusedPublish);
    return outcome;
  }
  if (!report.tracked_store_paths.empty()) {
    CORE_TRY(doctor_untrack_store(root));
    outcome.untracked_paths = report.tracked_store_paths;
  }
  // A ref lock left by a killed writer would refuse the re-snapshot below.
  for (const auto& lock : git::stale_store_ref_locks(root)) {
    std::error_code removed;
    // remove returns false without an error when the file is already gone. That case passes, and
    // the lock is still listed as removed.
    if (!fs::remove(lock, removed) && removed)
      return core::fail("Failed to remove the stale lock " + lock.string() + ": " + removed.message());
    outcome.removed_ref_locks.push_back(lock.string());
  }
  (void)git::remove_dead_ref_move_records(root);
  // Half a write is made whole before anything looks at the store.
  if (interrupted_store_write_pending(root / ".kavel")) {
    CORE_TRY(finish_interrupted_store_write(root / ".kavel"));
    outcome.finished_interrupted_write = true;
  }
  // A record that does not decode is never snapshotted over the ref's copy.
  CORE_TRY_ASSIGN(restored, restore_unreadable_from_ref(root));
  outcome.restored_from_ref = std::move(restored);
  CORE_TRY(rename_misnamed(root, outcome));
  // The number of active issues is brought down to one before the focus is looked at, because the
  // focus check has nothing to say while several are active.
  CORE_TRY(keep_one_active(root, outcome));
  CORE_TRY(focus_the_active(root, outcome));
  // A commit on origin that this clone refuses is replaced by ours, kept
  // there under a backup ref, before anything here publishes.
  auto over = git::publish_over_refused_origin_store(root.string());
  if (!over) {
    outcome.publish = "publish failed: " + over.error().message;
    outcome.unpublished_reason = "the store could not be published: " + over.error().message;
    return outcome;
  }
  outcome.replaced_refused_origin = std::move(*over);
  // Brings the working store and the ref into line before anything is committed. A merge error or
  // a conflict stops the heal here, so an unresolved store is not snapshotted.
  CORE_TRY_ASSIGN(gate, reconcile_working_store(root));
  if (gate.merge_error) return core::fail(*gate.merge_error);
  if (!gate.conflicts.empty()) return core::fail(store_conflict_advice(gate.conflicts));
  // A working store that was behind has been brought up from the ref, so it is not committed
  // again.
  if (gate.drift == git::StoreDrift::Behind) {
    outcome.reconciled_from_ref = true;
  } else {
    // Committed the way every store write is; origin hears of it below.
    const auto before = git::read_store_ref_id(root, git::kStoreRef);
    CORE_TRY(commit_after_mutation(root, std::string(git::kDoctorSnapshotMessage), PublishMode::Foreground));
    // Comparing the ref before and after tells whether a commit was really made; the call can
    // succeed with the store already on the ref.
    outcome.resnapshotted = git::read_store_ref_id(root, git::kStoreRef) != before;
  }
  // A clone without origin is a complete heal: unpublished_reason stays unset, so the command can
  // still succeed.
  if (!git::has_origin_remote(root.string())) {
    outcome.publish = git::to_string(git::StoreSyncOutcome::of(git::StoreSyncOutcome::Kind::NoRemote));
    return outcome;
  }
  // Origin moved on: both are brought together the way any store write does.
  auto published = publish_store_change(root);
  if (!published) {
    outcome.publish = "publish failed: " + published.error().message;
    outcome.unpublished_reason = "the store could not be published: " + published.error().message;
    return outcome;
  }
  git::StoreSyncOutcome pushed = published->outcome;
  // The untrack moved the code branch: it goes out with the store it
  // expects, or origin's main still carries the in-tree store.
  if (!outcome.untracked_paths.empty() && pushed.kind != git::StoreSyncOutcome::Kind::Conflict &&
      pushed.kind != git::StoreSyncOutcome::Kind::Deferred) {
    // Reached only when this run made an untrack commit and the store itself was neither in
    // conflict nor deferred.
    const std::string branch = git::default_branch(root.string());
    auto both = git::push_main_and_store_atomic(root.string(), branch, git::store_push_timeout());
    if (!both) {
      outcome.publish = "publish failed: " + both.error().message;
      outcome.unpublished_reason = "the untrack commit on " + branch + " could not be pushed: " + both.error().message;
      return outcome;
    }
    // The result of the joint push replaces that of the store push, so the text and reason below
    // describe the last thing that was sent.
    pushed = *both;
  }
  // Conflict and Deferred are the two results that set a reason, which the command turns into an
  // incomplete heal and exit code 1.
  outcome.publish = git::to_string(pushed);
  if (pushed.kind == git::StoreSyncOutcome::Kind::Conflict)
    outcome.unpublished_reason = store_conflict_advice(pushed.paths);
  else if (pushed.kind == git::StoreSyncOutcome::Kind::Deferred)
    outcome.unpublished_reason = "refs/kavel/store is not on origin yet (" + pushed.reason +
                                 "); run `kavel doctor --fix` again once origin accepts it";
  return outcome;
}

// Returns 0 when the store is healthy or the heal completed, and 1 otherwise, including when
// faults are found and no heal was asked for. Findings and progress go to out, and failures to
// err.
int run_doctor_command(const fs::path& workspace, bool fix, std::ostream& out, std::ostream& err) {
  auto report = doctor_report(workspace);
  if (!report) {
    err << "Error: " << report.error().message << "\n";
    return 1;
  }
  if (report->healthy()) {
    // Nothing to heal here, but origin may hold what this clone lacks: the
    // fix brings it in (fetch, then fast-forward or merge and publish).
    if (fix) {
      const fs::path root = git::resolve_store_root(workspace);
      if (git::has_origin_remote(root.string())) {
        // A commit on origin that this clone refuses is replaced by ours
        // first, kept there under a backup ref.
        auto over = git::publish_over_refused_origin_store(root.string());
        if (!over) {
          err << "Error: " << over.error().message << "\n";
          return 1;
        }
        // The outer value says the call succeeded; the inner one is set only when a commit on
        // origin was in fact replaced, hence the double dereference.
        if (*over) out << "doctor --fix: " << **over << "\n";
        auto synced = sync_store(root.string());
        if (!synced) {
          err << "Error: sync with origin failed: " << synced.error().message << "\n";
          return 1;
        }
        using K = git::StoreSyncOutcome::Kind;
        if (synced->kind == K::Pulled || synced->kind == K::Pushed) {
          (void)reconcile_working_store(root);
          out << "doctor --fix: brought the store together with origin's: " << git::to_string(*synced) << "\n";
        } else if (synced->kind == K::Deferred || synced->kind == K::Conflict) {
          // Nothing is wrong locally, but a sync that was deferred or met a conflict still ends
          // with 1, so a script does not take the store for up to date.
          out << "doctor --fix: could not sync with origin: " << git::to_string(*synced) << "\n";
          return 1;
        }
      }
    }
    out << "doctor: store healthy \u2014 no tracked .kavel paths, no dangling plan refs, nothing unpublished.\n";
    return 0;
  }
  out << "doctor: found store durability faults:\n";
  if (report->store_unreadable) out << "  store unreadable \u2014 dangling-ref scan skipped: " << *report->store_unreadable << "\n";
  // From here each block prints one kind of finding, and a kind with no findings prints nothing.
  if (!report->tracked_store_paths.empty()) {
    out << "  legacy in-tree store: " << report->tracked_store_paths.size()
        << " .kavel path(s) tracked on main (should be sidecar-only, DEC-51)\n";
    for (const auto& p : report->tracked_store_paths) out << "    - " << p << "\n";
  }
  for (const auto& d : report->dangling_plan_refs)
    out << "  dangling plan ref: plan '" << d.plan << "' lists '" << d.issue_id << "' but no record exists\n";
  for (const auto& a : report->ahead)
    out << "  unpublished: " << a.local_ref << " is AHEAD of " << a.remote_ref << " by " << a.ahead_by << " commit(s)\n";
  if (report->interrupted_write)
    out << "  interrupted write: a writer was killed part way through a store write ("
        << ".kavel/write-intent.local.list" << ") \u2014 `--fix` finishes it\n";
  for (const auto& shard : report->misnamed_shards)
    out << "  misnamed shard: " << shard.path << " holds " << shard.id << ", whose shard is named " << shard.expected
        << " \u2014 `--fix` renames it\n";
  // The sentence is built again from the reported ids, so an empty list gives no line.
  if (auto several = several_active_fault(report->several_active))
    out << "  broken invariant: " << *several << " \u2014 `--fix` keeps the focus (or the one started last) active\n";
  // False is passed for focus_started because the report sets unfocused_active only after that
  // test was made. With the one active id and the focus both taken from the report, the call
  // always yields a message to dereference.
  if (report->unfocused_active)
    out << "  broken invariant: "
        << *unfocused_active_fault({*report->unfocused_active}, report->focus, false)
        << " \u2014 `--fix` moves the focus to " << *report->unfocused_active << "\n";
  for (const auto& lock : report->stale_ref_locks)
    out << "  stale lock: " << lock << " was left by a killed writer and refuses every commit of the store \u2014 "
           "`--fix` removes it\n";
  if (report->store_drift == git::StoreDrift::Behind)
    out << "  store drift: working .kavel is BEHIND refs/kavel/store (a bare fetch advanced the ref past it) \u2014 "
           "reads are stale; `--fix` reconciles from the ref (SAFE-08/DURA-09)\n";
  if (report->store_drift == git::StoreDrift::Ahead)
    out << "  store drift: working .kavel holds un-snapshotted/diverged content not in refs/kavel/store \u2014 `--fix` "
           "snapshots it to the ref\n";
  // Without a heal the command stops after listing, with 1, so that a check in a script notices
  // the faults.
  if (!fix) {
    out << "\nRun `kavel doctor --fix` to untrack legacy paths, reconcile/re-snapshot the store, and publish.\n";
    return 1;
  }
  out << "\ndoctor --fix: applying bounded heal\u2026\n";
  // The heal gets the report that was just printed, so what it untracks and the dangling entries
  // it carries over match what the user saw.
  auto healed = doctor_fix_store(workspace, *report);
  if (!healed) {
    err << "Error: heal failed: " << healed.error().message << "\n";
    return 1;
  }
  if (!healed->untracked_paths.empty())
    out << "  untracked " << healed->untracked_paths.size() << " legacy .kavel path(s) (working files preserved)\n";
  for (const auto& lock : healed->removed_ref_locks) out << "  removed stale lock " << lock << "\n";
  if (healed->finished_interrupted_write) out << "  finished the interrupted store write\n";
  for (const auto& shard : healed->renamed_shards)
    out << "  renamed " << shard.path << " to " << shard.expected << " (" << shard.id << ")\n";
  // kept_active is set only after a write that demoted at least one issue, so the list printed
  // here is not empty.
  if (healed->kept_active) {
    std::string demoted;
    for (const auto& id : healed->demoted) demoted += (demoted.empty() ? "" : ", ") + id;
    out << "  kept " << *healed->kept_active << " active and set " << demoted << " to backlog\n";
  }
  if (healed->focused_active) out << "  moved the focus to " << *healed->focused_active << ", the active issue\n";
  if (healed->reconciled_from_ref)
    out << "  reconciled working store FROM refs/kavel/store (it was behind \u2014 never re-snapshotted a stale tree)\n";
  for (const auto& path : healed->restored_from_ref)
    out << "  restored unreadable " << path << " from refs/kavel/store\n";
  if (healed->resnapshotted) out << "  re-snapshotted store to refs/kavel/store\n";
  else if (!healed->reconciled_from_ref) out << "  store already on refs/kavel/store: nothing to re-snapshot\n";
  if (healed->replaced_refused_origin) out << "  " << *healed->replaced_refused_origin << "\n";
  out << "  publish: " << healed->publish << "\n";
  // A refused heal changed nothing: that is a failure, not a completed heal.
  if (!healed->refused_zero_byte_regressions.empty()) {
    err << "Error: heal refused: zero-byte record(s) over non-empty predecessors:";
    for (const auto& r : healed->refused_zero_byte_regressions) err << " " << git::to_string(r);
    err << "\n";
    return 1;
  }
  // The repairs listed above were made even so; only the delivery to origin is outstanding.
  if (healed->unpublished_reason) {
    out << "doctor: heal incomplete \u2014 " << *healed->unpublished_reason << ".\n";
    return 1;
  }
  // Dangling entries keep the exit code at 1 even when every other step succeeded, since the lost
  // records have to be resolved by hand.
  if (healed->unrecoverable_danglers.empty()) {
    out << "doctor: heal complete.\n";
    return 0;
  }
  out << "  unrecoverable: " << healed->unrecoverable_danglers.size()
      << " dangling plan ref(s) \u2014 lost record bodies cannot be rebuilt; resolve manually:\n";
  for (const auto& d : healed->unrecoverable_danglers) out << "    - plan '" << d.plan << "' -> '" << d.issue_id << "'\n";
  return 1;
}

// Sorts a saved project into "missing", "ready", "unreadable" or "unmanaged". Each state but
// "ready" comes with a recovery hint, and only "ready" carries a project id, because the id is
// read from the store itself.
KnownProjectHealth project_repair_status(const ProjectEntry& entry) {
  KnownProjectHealth health;
  health.name = entry.name;
  health.last_opened = entry.last_opened;
  const fs::path path = strip_verbatim_prefix(entry.path);
  std::error_code ec;
  // symlink_status looks at the link and not its target, so only a path with nothing at all there
  // is "missing"; a link that points nowhere goes on to the checks below.
  if (!fs::exists(fs::symlink_status(path, ec))) {
    health.root = path.string();
    health.health = "missing";
    health.recovery = "The saved project path is missing; relink or reopen the project on this machine.";
    return health;
  }
  const fs::path folder = project_root_for(path);
  health.root = folder.string();
  const fs::path issue_root = resolve_issue_root(folder);
  if (fs::exists(issue_root, ec) && store_root_has_store(issue_root)) {
    // Reads a legacy store in place: listing projects never converts or
    // writes anything.
    const fs::path store_root = git::resolve_store_root(issue_root);
    auto loaded = load_store_at_dir(issue_root, store_root / ".kavel");
    // A store can load and still hold records that did not decode, so both tests must pass. When
    // the load failed, the empty Status is only a filler: the test below and the choice of message
    // both look at loaded first.
    core::Status usable = loaded ? check_store_not_quarantined(*loaded) : core::Status{};
    if (loaded && usable) {
      health.health = "ready";
      health.project_id = loaded->project.project_id;
      return health;
    }
    health.health = "unreadable";
    health.recovery = "Repair this project's Kavel store: " + (loaded ? usable.error().message : loaded.error().message);
    return health;
  }
  // Reached when the folder is there but no store was found for it, which calls for setting one up
  // and not for a repair.
  health.health = "unmanaged";
  health.recovery = "Initialize Kavel in '" + folder.string() + "' before targeting it.";
  return health;
}

}  // namespace model::workspace
