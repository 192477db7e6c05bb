#include "write_plan.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

#include "core/fs.hpp"
#include "core/worker_pool.hpp"
#include "model/store/store_files.hpp"
#include "model/store/store_lock.hpp"
#include "changed_files.hpp"
#include "flush_group.hpp"
#include "model/store/grouped_flush.hpp"

namespace model::store::detail {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIntentHead = "kavel write intent 1";

// The intent file listing `earlier` steps and then `mine`.
std::string intent_text(const std::vector<FlushGroup::Step>& earlier, const std::vector<FlushGroup::Step>& mine = {}) {
  std::string text(kIntentHead);
  text += '\n';
  for (const auto& step : earlier) text += step.line;
  for (const auto& step : mine) text += step.line;
  text += "end\n";
  return text;
}

// A target that exists and is not a regular file (a link, a folder, a FIFO,
// a device) is never replaced: "<path> is not a regular file".
core::Status check_replaceable(const fs::path& target) {
  struct stat st{};
  if (::lstat(target.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
  return core::fail(core::write_error_text(target, core::kNotRegularFile));
}

// The temporary file created and written, left open for flush_all: its
// bytes are flushed together with the write's other files.
core::Result<int> write_temporary(const fs::path& temp, std::string_view bytes) {
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return core::fail("Failed to create temp file " + temp.string() + ": " + std::strerror(errno));
  if (const int error = core::write_all_bytes(fd, bytes); error != 0) {
    ::close(fd);
    return core::fail("Failed to write " + temp.string() + ": " + std::strerror(error));
  }
  return fd;
}

// Runs `flush(i)` for i in [0, count) at once rather than one after another:
// a flush mostly waits for the disk, and flushes under way together are
// mostly made durable by the same journal commit, so a write of several
// files waits about as long as for one.
void flush_at_once(std::size_t count, const std::function<void(std::size_t)>& flush) {
  constexpr std::size_t kMostAtOnce = 16;
  if (count == 1) return flush(0);
  core::parallel_for(count, flush, std::min(count, kMostAtOnce));
}


std::string relative_to(const fs::path& store_dir, const fs::path& path) {
  return path.lexically_relative(store_dir).generic_string();
}

// A debugging hook, documented in docs/store.md: with
// KAVEL_DEBUG_KILL_AFTER_RENAMES=<n> a write of several files kills its own
// process once n of its renames and removals are made, as a crash there
// would. Read once; unset in every normal run.
std::optional<std::size_t> kill_after_renames() {
  static const std::optional<std::size_t> count = []() -> std::optional<std::size_t> {
    const char* text = std::getenv("KAVEL_DEBUG_KILL_AFTER_RENAMES");
    if (text == nullptr || *text == '\0') return std::nullopt;
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(text, text + std::strlen(text), n);
    if (ec != std::errc() || *end != '\0') return std::nullopt;
    return n;
  }();
  return count;
}

}  // namespace

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// The renames of a write made durable: each folder they were made in flushed.
void sync_folders(const std::set<fs::path>& folders) {
  const std::vector<fs::path> listed(folders.begin(), folders.end());
  if (!listed.empty()) flush_at_once(listed.size(), [&](std::size_t i) { sync_folder(listed[i]); });
}

fs::path write_intent_path(const fs::path& store_dir) { return store_dir / "write-intent.local.list"; }

namespace {

// A temporary file keeps its name from one write to the next (it is named
// after its target and this process), so the intent file this process left
// for writes whose folders are not flushed yet may still list it as a rename
// to make. Were the next write killed once it has created that file again,
// and before its own intent takes the place of the earlier one, the writer
// finishing the earlier intent would rename the unfinished file over the
// target: an empty or torn store.meta, or a shard holding a change never
// answered. So before the name is taken again, the earlier rename is made
// durable (its folder flushed) and the intent rewritten without it.
core::Status unlist_earlier_rename(const fs::path& store_dir, const fs::path& temporary, const fs::path& target) {
  const std::shared_ptr<FlushGroup> group = flush_group_of(store_dir);
  if (!group) return {};
  std::lock_guard lock(group->mutex);
  // The intent on disk is the one this process left: it lists the steps
  // not yet flushed, as the group holds them.
  if (!intent_is_own(*group)) return {};
  const std::string line =
      "rename\t" + relative_to(store_dir, temporary) + "\t" + relative_to(store_dir, target) + "\n";
  const auto listed = std::ranges::find(group->unflushed, line, &FlushGroup::Step::line);
  if (listed == group->unflushed.end()) return {};
  sync_folder(target.parent_path());
  group->unflushed.erase(listed);
  const fs::path intent = write_intent_path(store_dir);
  if (auto written = core::write_file_atomic_errno(intent, intent_text(group->unflushed)); !written)
    return core::fail("Failed to record the store write in " + intent.string() + ": " +
                      core::write_error_text(intent, written.error()));
  struct stat st{};
  if (::lstat(intent.c_str(), &st) == 0) group->intent = core::file_stamp_of(st);
  return {};
}

}  // namespace

WritePlan::~WritePlan() {
  for (const auto& step : steps_) {
    if (step.unflushed >= 0) ::close(step.unflushed);
    if (!step.done && !step.temporary.empty()) ::unlink(step.temporary.c_str());
  }
}

core::Status WritePlan::flush_all(const std::function<void()>& beside) {
  std::vector<Step*> open;
  for (auto& step : steps_)
    if (step.unflushed >= 0) open.push_back(&step);
  std::vector<int> failed(open.size(), 0);
  const std::size_t count = open.size() + (beside ? 1 : 0);
  if (count == 0) return {};
  flush_at_once(count, [&](std::size_t i) {
    if (i == open.size()) beside();
    else if (::fsync(open[i]->unflushed) != 0) failed[i] = errno;
  });
  unflushed_ = 0;
  core::Status status;
  for (std::size_t i = 0; i < open.size(); ++i) {
    ::close(std::exchange(open[i]->unflushed, -1));
    if (status && failed[i] != 0)
      status = core::fail("Failed to fsync " + open[i]->temporary.string() + ": " + std::strerror(failed[i]));
  }
  return status;
}

core::Status WritePlan::add_file(const fs::path& target, std::string_view bytes, bool held) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return core::fail("Failed to create " + target.parent_path().string() + ": " + ec.message());
  CORE_TRY(check_replaceable(target));
  note_changed_file(target);
  StoreWriteJournal::note_bytes(target, bytes);
  Step step{target, atomic_temp_path(target), held};
  CORE_TRY(unlist_earlier_rename(store_dir_, step.temporary, target));
  CORE_TRY_ASSIGN(fd, write_temporary(step.temporary, bytes));
  step.unflushed = fd;
  steps_.push_back(std::move(step));
  // A write of very many files flushes them a batch at a time, so that it
  // never holds more than a batch of them open.
  if (++unflushed_ >= kFlushBatch) return flush_all({});
  return {};
}

void WritePlan::add_removal(const fs::path& target) {
  StoreWriteJournal::note_removal(target);
  steps_.push_back(Step{target, {}});
}

namespace {

core::Status rename_into_place(const fs::path& temporary, const fs::path& target) {
  CORE_TRY(check_replaceable(target));
  if (::rename(temporary.c_str(), target.c_str()) != 0)
    return core::fail("Failed to rename " + temporary.string() + " -> " + target.string() + ": " +
                      std::strerror(errno));
  return {};
}

core::Status remove_file(const fs::path& target) {
  if (::unlink(target.c_str()) != 0 && errno != ENOENT)
    return core::fail("Failed to remove " + target.string() + ": " + std::strerror(errno));
  return {};
}

}  // namespace

core::Status WritePlan::carry_out() {
  const fs::path intent = write_intent_path(store_dir_);
  // With its flushes grouped, a write of several files leaves the flush of
  // its folders to the wait of the GroupedFlush open on its thread.
  const std::shared_ptr<FlushGroup> group = flush_group_of(store_dir_);
  // This write's steps as the intent file lists them, by target.
  std::vector<FlushGroup::Step> mine;
  for (const auto& step : steps_) {
    const std::string target = relative_to(store_dir_, step.target);
    std::string line = step.temporary.empty()
                           ? "remove\t" + target + "\n"
                           : "rename\t" + relative_to(store_dir_, step.temporary) + "\t" + target + "\n";
    mine.push_back({target, std::move(line), 0});
  }
  // While the intent file on disk is one this process left for writes whose
  // folders are not all flushed, every later write of several files
  // replaces it with its own, listing their steps too (each target's last step alone: a write to a
  // path an earlier one removed is never undone by finishing the removal).
  std::vector<FlushGroup::Step> earlier;
  bool own_intent = false;
  if (group) {
    std::lock_guard lock(group->mutex);
    own_intent = intent_is_own(*group);
    if (own_intent) {
      for (const auto& step : group->unflushed)
        if (std::ranges::none_of(mine, [&](const FlushGroup::Step& m) { return m.target == step.target; }))
          earlier.push_back(step);
    } else {
      // Removed or replaced by a writer that finished it, flushing its folders.
      group->intent.reset();
      group->unflushed.clear();
    }
  }
  // A write of one file is not recorded, and so never deferred: it flushes
  // its folder at once, with those of every earlier write not yet flushed,
  // and then removes their intent file, in as many flushes as its own.
  const bool recorded = steps_.size() > 1;
  GroupedFlush* const deferred_to = group && recorded ? GroupedFlush::open_here() : nullptr;
  if (group && recorded) {
    std::lock_guard lock(group->mutex);
    group->recording = true;
  }
  // However this write ends, a wait may remove the intent file again.
  struct Recording {
    FlushGroup* group;
    bool started;
    ~Recording() {
      if (!started) return;
      std::lock_guard lock(group->mutex);
      group->recording = false;
    }
  } recording_guard{group.get(), group && recorded};
  // The intent is written beside the files, flushed with them, and takes
  // its name once they and it are durable, before the first rename.
  std::optional<core::AtomicFile> recording;
  int recording_error = 0;
  if (recorded) {
    auto file = core::AtomicFile::create(intent);
    if (file) {
      if (auto written = file->write(intent_text(earlier, mine)); !written) recording_error = written.error();
      else recording.emplace(std::move(*file));
    } else {
      recording_error = file.error();
    }
  }
  auto failed_record = [&](int error) {
    return core::fail("Failed to record the store write in " + intent.string() + ": " +
                      core::write_error_text(intent, error));
  };
  if (recording_error != 0) return failed_record(recording_error);
  std::function<void()> flush_recording;
  if (recording)
    flush_recording = [&] {
      if (auto flushed = recording->flush(); !flushed) recording_error = flushed.error();
    };
  CORE_TRY(flush_all(flush_recording));
  if (recording && recording_error == 0)
    if (auto committed = recording->commit(); !committed) recording_error = committed.error();
  if (recording_error != 0) return failed_record(recording_error);
  std::set<fs::path> folders;
  const auto stop_after = kill_after_renames();
  core::Status made;
  for (std::size_t i = 0; i < steps_.size() && made; ++i) {
    if (recorded && stop_after && i == *stop_after) ::kill(::getpid(), SIGKILL);
    Step& step = steps_[i];
    note_changed_file(step.target);
    auto make = [&] {
      return step.temporary.empty() ? remove_file(step.target) : rename_into_place(step.temporary, step.target);
    };
    made = step.held ? make() : with_single_file_hold(step.target, make);
    if (made) step.done = true;
    folders.insert(step.target.parent_path());
  }
  if (deferred_to && made) {
    struct stat st{};
    std::lock_guard lock(group->mutex);
    const std::uint64_t write = ++group->made;
    group->folders.insert(folders.begin(), folders.end());
    for (auto& step : mine) {
      step.write = write;
      earlier.push_back(std::move(step));
    }
    group->unflushed = std::move(earlier);
    if (::lstat(intent.c_str(), &st) == 0) {
      group->intent = core::file_stamp_of(st);
      group->intent_write = write;
    }
    group->recording = false;
    recording_guard.started = false;
    deferred_to->note(group, write);
    return made;
  }
  if (group && own_intent) {
    // Flushed here with the folders of the earlier writes this intent listed
    // too, once a flush under way has ended (its folders are taken); their
    // waits then find them durable.
    std::unique_lock lock(group->mutex);
    group->flushed.wait(lock, [&] { return !group->flushing; });
    folders.insert(group->folders.begin(), group->folders.end());
    group->folders.clear();
    sync_folders(folders);
    group->durable = group->made;
    group->unflushed.clear();
    group->intent.reset();
    group->flushed.notify_all();
  } else {
    sync_folders(folders);
  }
  // Made, or stopped by a failure this process reports: either way nothing
  // is left for a later writer to finish.
  if (recorded || own_intent) ::unlink(intent.c_str());
  return made;
}

bool interrupted_write_pending(const fs::path& store_dir) {
  // The intent this process left for writes it flushes itself is no
  // killed writer's.
  if (auto group = flush_group_of(store_dir)) {
    std::lock_guard lock(group->mutex);
    if (intent_is_own(*group)) return false;
  }
  std::error_code ec;
  return fs::exists(write_intent_path(store_dir), ec);
}

core::Status finish_interrupted_write(const fs::path& store_dir) {
  const fs::path intent = write_intent_path(store_dir);
  if (auto group = flush_group_of(store_dir)) {
    std::lock_guard lock(group->mutex);
    if (intent_is_own(*group)) {
      settle_intent_held(*group);
      return {};
    }
  }
  auto text = core::read_file(intent);
  if (!text) {
    std::error_code ec;
    if (!fs::exists(intent, ec)) return {};
    return core::fail("Failed to read the interrupted store write " + intent.string() + ": " + text.error().message);
  }
  std::istringstream lines(*text);
  std::string line;
  struct Step {
    fs::path target, temporary;
  };
  std::vector<Step> steps;
  bool complete = false;
  if (std::getline(lines, line) && line == kIntentHead) {
    while (std::getline(lines, line)) {
      if (line == "end") {
        complete = true;
        break;
      }
      std::vector<std::string> fields;
      std::istringstream split(line);
      for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
      // Every path stays inside the store folder.
      auto inside = [&](const std::string& relative) {
        const fs::path p = fs::path(relative).lexically_normal();
        return !relative.empty() && p.is_relative() && !p.empty() && *p.begin() != "..";
      };
      if (fields.size() == 2 && fields[0] == "remove" && inside(fields[1])) {
        steps.push_back({store_dir / fields[1], {}});
      } else if (fields.size() == 3 && fields[0] == "rename" && inside(fields[1]) && inside(fields[2])) {
        steps.push_back({store_dir / fields[2], store_dir / fields[1]});
      } else {
        break;
      }
    }
  }
  // A file that is not a whole intent was never acted on (the intent takes
  // its name in one rename before the first step): nothing to finish.
  if (complete) {
    std::set<fs::path> folders;
    // These files hold another writer's change, not the current writer's.
    if (!steps.empty()) StoreWriteJournal::note_not_as_given();
    for (const auto& step : steps) {
      note_changed_file(step.target);
      std::error_code ec;
      if (step.temporary.empty()) {
        CORE_TRY(remove_file(step.target));
      } else if (fs::exists(fs::symlink_status(step.temporary, ec))) {
        CORE_TRY(rename_into_place(step.temporary, step.target));
      }
      folders.insert(step.target.parent_path());
    }
    for (const auto& folder : folders) sync_folder(folder);
  }
  if (::unlink(intent.c_str()) != 0 && errno != ENOENT)
    return core::fail("Failed to remove " + intent.string() + ": " + std::strerror(errno));
  return {};
}

}  // namespace model::store::detail
