// Lock files beside the store's refs: the record a kavel process leaves
// beside a ref it moves, and the rule that tells a killed writer's lock
// from a live one's or another program's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <git2.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "git/store_snapshot.hpp"
#include "platform/detached.hpp"
#include "refs_in_process.hpp"

namespace git {

namespace fs = std::filesystem;

namespace {

using Nanos = std::chrono::nanoseconds;

constexpr std::string_view kOwnersFolder = "kavel-ref-owners";

Nanos since_epoch(const timespec& t) { return std::chrono::seconds(t.tv_sec) + Nanos(t.tv_nsec); }

// When `path` was last changed; none when it is gone.
std::optional<Nanos> changed_at(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return since_epoch(st.st_mtim);
}

Nanos now() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return since_epoch(t);
}

// Who this process is, as a record names it.
struct Mover {
  std::uint32_t pid = 0;
  std::uint64_t start = 0;
  std::string boot;
};

// Read again in a forked child, which is another process.
Mover this_process() {
  thread_local Mover self;
  const auto pid = static_cast<std::uint32_t>(::getpid());
  if (self.pid != pid) {
    self.pid = pid;
    self.start = platform::process_start_ticks(pid).value_or(0);
    self.boot = platform::boot_id();
  }
  return self;
}

// One record read back: "pid <n>\nstart <n>\nboot <id>\nref <name>\n".
struct MoveRecord {
  fs::path path;
  Mover mover;
  std::string ref;
  Nanos written{0};
};

template <typename Number>
bool parse_number(std::string_view text, Number& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

std::optional<MoveRecord> read_record(const fs::path& path) {
  auto written = changed_at(path);
  if (!written) return std::nullopt;
  std::ifstream in(path);
  MoveRecord record{path, {}, {}, *written};
  int fields = 0;
  for (std::string line; std::getline(in, line);) {
    const auto space = line.find(' ');
    if (space == std::string::npos) return std::nullopt;
    const std::string_view key(line.data(), space), value(line.data() + space + 1, line.size() - space - 1);
    if (key == "pid" && parse_number(value, record.mover.pid)) ++fields;
    else if (key == "start" && parse_number(value, record.mover.start)) ++fields;
    else if (key == "boot") record.mover.boot = value, ++fields;
    else if (key == "ref") record.ref = value, ++fields;
  }
  // A record cut short (its writer killed while writing it) accounts for
  // nothing.
  if (fields != 4) return std::nullopt;
  return record;
}

bool runs(const Mover& mover) {
  return mover.boot == platform::boot_id() && platform::process_running(mover.pid, mover.start);
}

bool is_self(const Mover& mover) {
  const Mover self = this_process();
  return mover.pid == self.pid && mover.start == self.start && mover.boot == self.boot;
}

std::vector<MoveRecord> records_in(const fs::path& common_dir) {
  std::vector<MoveRecord> records;
  std::error_code ec;
  for (fs::directory_iterator it(common_dir / kOwnersFolder, ec), end; !ec && it != end; it.increment(ec))
    if (auto record = read_record(it->path())) records.push_back(std::move(*record));
  return records;
}

// The ref a lock file beside it stands for ("refs/kavel/store").
std::string ref_of_lock(const fs::path& common_dir, const fs::path& lock) {
  std::string relative = lock.lexically_relative(common_dir).generic_string();
  if (relative.ends_with(".lock")) relative.resize(relative.size() - 5);
  return relative;
}

// What the records say of a lock made at `made` beside `ref`: whether a
// mover of the ref whose record was written before the lock was made still
// runs (it may be that mover's), and whether one that does not run does.
struct Account {
  bool live_mover = false;
  bool killed_mover = false;
};

Account account_for(const std::vector<MoveRecord>& records, const std::string& ref, Nanos made) {
  Account account;
  for (const auto& record : records) {
    if (record.ref != ref || record.written > made || is_self(record.mover)) continue;
    // A mover makes its lock moments after its record: a lock made longer
    // after a killed mover's record than any move takes is another's.
    if (runs(record.mover)) account.live_mover = true;
    else if (made - record.written < kStaleRefLockAge) account.killed_mover = true;
  }
  return account;
}

bool is_stale(const std::vector<MoveRecord>& records, const fs::path& common_dir, const fs::path& lock) {
  const auto made = changed_at(lock);
  if (!made) return false;
  if (*made > now() || now() - *made < kStaleRefLockAge) {
    const Account account = account_for(records, ref_of_lock(common_dir, lock), *made);
    return account.killed_mover && !account.live_mover;
  }
  return true;
}

std::atomic<unsigned> record_count{0};

std::optional<fs::path> common_dir_of(const fs::path& store_root) {
  in_process::set_up();
  git_repository* repo = nullptr;
  if (git_repository_open_ext(&repo, store_root.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0)
    return std::nullopt;
  fs::path common = git_repository_commondir(repo);
  git_repository_free(repo);
  return common;
}

}  // namespace

RefMoveRecord::RefMoveRecord(const fs::path& common_dir, std::string_view ref) {
  const Mover self = this_process();
  const fs::path folder = common_dir / kOwnersFolder;
  std::error_code ec;
  fs::create_directory(folder, ec);
  const fs::path path = folder / (std::to_string(self.pid) + "-" + std::to_string(self.start) + "-" +
                                  std::to_string(record_count.fetch_add(1)));
  std::ostringstream text;
  text << "pid " << self.pid << "\nstart " << self.start << "\nboot " << self.boot << "\nref " << ref << "\n";
  const std::string content = text.str();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  // One write: a reader finds the record whole or cut short, never mixed.
  const bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ::close(fd);
  if (!written) {
    ::unlink(path.c_str());
    return;
  }
  path_ = path;
}

RefMoveRecord::RefMoveRecord(RefMoveRecord&& other) noexcept : path_(std::exchange(other.path_, {})) {}

RefMoveRecord& RefMoveRecord::operator=(RefMoveRecord&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

RefMoveRecord::~RefMoveRecord() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::vector<fs::path> stale_store_ref_locks(const fs::path& store_root) {
  std::vector<fs::path> stale;
  const auto common = common_dir_of(store_root);
  if (!common) return stale;
  const auto records = records_in(*common);
  std::error_code ec;
  for (fs::recursive_directory_iterator it(*common / "refs" / "kavel", ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".lock" && it->is_regular_file(ec) && is_stale(records, *common, it->path()))
      stale.push_back(it->path());
  return stale;
}

core::Status take_over_stale_ref_lock(const fs::path& common_dir, const fs::path& lock) {
  const auto records = records_in(common_dir);
  if (!is_stale(records, common_dir, lock)) return {};
  if (::unlink(lock.c_str()) != 0 && errno != ENOENT)
    return core::fail("Failed to remove the stale lock " + lock.string() + ": " + std::strerror(errno));
  // The killed movers of the ref are accounted for.
  const std::string ref = ref_of_lock(common_dir, lock);
  for (const auto& record : records)
    if (record.ref == ref && !runs(record.mover)) ::unlink(record.path.c_str());
  return {};
}

std::size_t remove_dead_ref_move_records(const fs::path& store_root) {
  const auto common = common_dir_of(store_root);
  if (!common) return 0;
  std::size_t removed = 0;
  const Nanos current = now();
  std::error_code ec;
  for (fs::directory_iterator it(*common / kOwnersFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto written = changed_at(it->path());
    // A record is left alone while a lock its mover made could still be
    // judged by it; after that, the age rule judges any such lock.
    if (!written || current - *written < kStaleRefLockAge) continue;
    const auto record = read_record(it->path());
    if ((!record || !runs(record->mover)) && ::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace git
