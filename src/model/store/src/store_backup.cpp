/*
 * Copies configuration files aside before they are overwritten, and packs a project's git history
 * into a bundle file that can be restored later. The first half reads a source whole and writes it
 * into a folder named after the moment of the run, recording problems per file instead of
 * stopping. The second half runs git: creating picks a free name, writes the bundle, reads its
 * refs back and verifies it, while restoring clones the bundle, fetches refs/kavel/store
 * separately and unpacks it.
 */
#include "model/store/store_backup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>
#include <sstream>
#include <system_error>

#include "core/fs.hpp"
#include "core/join.hpp"
#include "core/text.hpp"
#include "git/repo.hpp"
#include "git/runner.hpp"
#include "model/store/store_files.hpp"

namespace model::store {
namespace fs = std::filesystem;

// ---- configuration-file backups ----

std::string config_backup_stamp(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  // Rounding down instead of towards zero keeps the fraction non-negative for times before the
  // epoch: a quarter second before it gives secs = -1 and nanos = 750000000.
  const auto since = now.time_since_epoch();
  const auto secs = floor<seconds>(since);
  const auto nanos = duration_cast<nanoseconds>(since - secs).count();
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  // The year has to stay within four digits, the width the format below assumes; other times share
  // one fixed name.
  if (::gmtime_r(&t, &tm) == nullptr || tm.tm_year + 1900 < 0 || tm.tm_year + 1900 > 9999) return "unknown-time";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string stamp = buf;
  // A whole second gets no fraction at all. Otherwise the nine padded digits lose their trailing
  // zeros, so 120000000 ns becomes ".12"; as the value is not zero, at least one digit remains.
  if (nanos != 0) {
    char frac[32];
    std::snprintf(frac, sizeof frac, "%09lld", static_cast<long long>(nanos));
    std::string digits = frac;
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    stamp += "." + digits;
  }
  return stamp + "Z";
}

namespace {

enum class ReadOutcome { Ok, Missing, Failed };

// Appends the file's content to bytes, so the caller passes an empty string. ENOENT alone counts
// as Missing; a folder can be opened but fails on read and so ends as Failed.
ReadOutcome read_whole(const fs::path& path, std::string& bytes, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ReadOutcome::Missing;
    error = std::strerror(errno);
    return ReadOutcome::Failed;
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      ::close(fd);
      return ReadOutcome::Failed;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ReadOutcome::Ok;
}

// Creates the run's folder (and missing parents) private to the user.
core::Status make_private_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return core::fail(ec.message());
  if (::chmod(folder.c_str(), 0700) != 0) return core::fail(std::strerror(errno));
  return {};
}

// Writes a new private file (0600), replacing a file of that name.
// A copy readable by its owner only, written whole or not at all.
core::Status write_private(const fs::path& path, std::string_view bytes) {
  if (auto written = core::write_file_atomic_errno(path, bytes, {.mode = 0600}); !written)
    return core::fail(core::error_text(written.error()));
  return {};
}

// Puts the parent folder's name in front so that equal file names from different folders stay
// recognisable: /a/tool/settings.json becomes tool__settings.json, and a bare settings.json stays
// as it is.
std::string copy_base_name(const fs::path& source) {
  std::string file = source.filename().string();
  if (file.empty()) file = "unnamed";
  const std::string parent = source.parent_path().filename().string();
  return parent.empty() ? file : parent + "__" + file;
}

}  // namespace

ConfigBackupRun backup_files_before_write(const fs::path& base, const std::vector<fs::path>& files) {
  return backup_files_before_write_at(base, files, std::chrono::system_clock::now());
}

// Gives one entry per source, in the order of files, whatever happens to it. The folder is created
// when the first readable file is about to be copied, so a run that finds nothing to copy creates
// none, although run.folder still names one.
ConfigBackupRun backup_files_before_write_at(const fs::path& base, const std::vector<fs::path>& files,
                                             std::chrono::system_clock::time_point now) {
  ConfigBackupRun run{base / config_backup_stamp(now), {}};
  std::set<std::string> taken;
  for (const auto& source : files) {
    ConfigBackupEntry entry{source, ConfigBackupOutcome::NotPresent, {}, {}};
    std::string bytes, error;
    switch (read_whole(source, bytes, error)) {
      case ReadOutcome::Missing:
        run.entries.push_back(std::move(entry));
        continue;
      case ReadOutcome::Failed:
        entry.outcome = ConfigBackupOutcome::Failed;
        entry.message = "cannot read it: " + error;
        run.entries.push_back(std::move(entry));
        continue;
      case ReadOutcome::Ok:
        break;
    }
    const std::string name = copy_base_name(source);
    std::string candidate = name;
    std::error_code ec;
    // Two sources can share a base name, and an earlier run can have used the same stamp, so both
    // this run's names and the disk are asked. A second tool__settings.json becomes
    // tool__settings.json.2. With symlink_status a dangling link counts as occupied.
    for (int n = 2; taken.contains(candidate) || fs::exists(fs::symlink_status(run.folder / candidate, ec)); ++n)
      candidate = name + "." + std::to_string(n);
    taken.insert(candidate);
    auto written = make_private_folder(run.folder);
    if (written) written = write_private(run.folder / candidate, bytes);
    if (!written) {
      entry.outcome = ConfigBackupOutcome::Failed;
      entry.message = "cannot write the copy: " + written.error().message;
    } else {
      entry.outcome = ConfigBackupOutcome::Copied;
      entry.copy = run.folder / candidate;
    }
    run.entries.push_back(std::move(entry));
  }
  std::string manifest(kConfigBackupManifestHeader);
  bool any = false;
  for (const auto& entry : run.entries) {
    if (entry.outcome != ConfigBackupOutcome::Copied) continue;
    any = true;
    manifest += entry.copy.filename().string() + "\n  came from  " + entry.source.string() + "\n";
  }
  // A manifest that cannot be written does not change the outcome of the copies, so its status is
  // dropped.
  if (any) (void)write_private(run.folder / "MANIFEST.txt", manifest);
  return run;
}

// ---- backup bundles ----

namespace {

// Paths are made absolute before they reach git, because backup_git passes -C and git would
// resolve a relative path against that folder instead of the caller's. Symbolic links are not
// resolved; dots are removed from the text alone.
fs::path absolute_of(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return ec ? path : abs.lexically_normal();
}

std::string utc_date() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  if (::gmtime_r(&t, &tm) == nullptr) return "backup";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

constexpr std::string_view kTrimmed = " \t\r\n";

}  // namespace

// Separates two kinds of failure: an error means git did not start or ran past the limit, while a
// git that exited non-zero comes back as a GitRun with success false, so callers have to check
// both. The text is standard output followed by standard error.
core::Result<GitRun> backup_git(const fs::path& dir, const std::vector<std::string>& args) {
  git::GitCommand command = git::plain_git();
  command.args.push_back("-C");
  command.args.push_back(dir.string());
  for (const auto& a : args) command.args.push_back(a);
  const auto limit = git::local_git_timeout();
  platform::CommandRun run = git::run_command_with_timeout(command, limit);
  if (run.kind == platform::CommandRun::Kind::SpawnFailed)
    return core::fail("git " + core::join(args, " ") + ": " + run.spawn_error);
  if (run.kind == platform::CommandRun::Kind::TimedOut)
    return core::fail("git " + core::join(args, " ") + ": timed out after " + std::to_string(limit.count()) + "ms");
  return GitRun{run.out + run.err, run.exit_code == 0};
}

core::Status bundle_create_all(const fs::path& root, const fs::path& bundle, bool add_store_ref) {
  std::vector<std::string> args{"bundle", "create", bundle.string(), "--all"};
  if (add_store_ref) args.push_back("refs/kavel/store");
  CORE_TRY_ASSIGN(run, backup_git(root, args));
  if (!run.success) return core::fail("Could not write the backup: " + run.text);
  return {};
}

// Git prints an object id and then the ref name, so the second word of a line is kept.
core::Result<std::vector<std::string>> bundle_list_heads(const fs::path& root, const fs::path& bundle) {
  CORE_TRY_ASSIGN(run, backup_git(root, {"bundle", "list-heads", bundle.string()}));
  if (!run.success) return core::fail("Could not read the backup back: " + run.text);
  std::vector<std::string> heads;
  std::istringstream lines(run.text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string first, second;
    if (words >> first >> second) heads.push_back(second);
  }
  return heads;
}

std::pair<bool, std::string> bundle_verify(const fs::path& dir, const fs::path& bundle) {
  auto run = backup_git(dir, {"bundle", "verify", bundle.string()});
  if (!run) return {false, run.error().message};
  return {run->success, std::string(core::trim(run->text, kTrimmed))};
}

bool backup_store_ref_exists(const fs::path& dir) {
  auto run = backup_git(dir, {"rev-parse", "--verify", "--quiet", "refs/kavel/store"});
  return run && run->success;
}

// Tries project-date.bundle first, then project-date-2.bundle and so on up to
// project-date-999.bundle, and gives up when that is taken too.
core::Result<fs::path> free_bundle_path(const fs::path& folder, const std::string& project, const std::string& date) {
  fs::path candidate = folder / (project + "-" + date + ".bundle");
  for (int n = 2; path_metadata_readable(candidate); ++n) {
    // An existing bundle is never overwritten.
    if (n > 999)
      return core::fail("Could not use " + folder.string() + ": every backup name for " + date + " is taken");
    candidate = folder / (project + "-" + date + "-" + std::to_string(n) + ".bundle");
  }
  return candidate;
}

core::Result<BackupReport> create_backup_bundle(const fs::path& workspace, const fs::path& target) {
  auto repo = git::find_git_root(absolute_of(workspace));
  if (!repo) return core::fail("This project is not a git repository yet, so there is no history to back up.");
  const fs::path root = git::resolve_store_root(*repo);
  auto head = backup_git(root, {"rev-parse", "--verify", "--quiet", "HEAD"});
  if (!head || !head->success)
    return core::fail("This project has no commits yet, so there is nothing to put in a backup.");
  const fs::path folder = absolute_of(target);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return core::fail("Could not use " + folder.string() + ": " + ec.message());
  std::string project = root.filename().string();
  if (project.empty()) project = "project";
  CORE_TRY_ASSIGN(bundle, free_bundle_path(folder, project, utc_date()));
  CORE_TRY(bundle_create_all(root, bundle, false));
  CORE_TRY_ASSIGN(heads, bundle_list_heads(root, bundle));
  auto has_store = [](const std::vector<std::string>& h) {
    for (const auto& name : h)
      if (name == "refs/kavel/store") return true;
    return false;
  };
  // The bundle's own ref list decides whether the store got in. When the repository has the ref
  // but the list does not, the bundle is written again with the ref named; without such a ref the
  // backup goes on and the report says so.
  if (!has_store(heads) && backup_store_ref_exists(root)) {
    fs::remove(bundle, ec);
    CORE_TRY(bundle_create_all(root, bundle, true));
    CORE_TRY_ASSIGN(again, bundle_list_heads(root, bundle));
    heads = std::move(again);
  }
  // A failed verification is not an error here: it travels in the report, and print_backup_created
  // turns it into a failing exit code.
  auto [verified, detail] = bundle_verify(root, bundle);
  BackupReport report;
  report.path = bundle;
  report.size = fs::file_size(bundle, ec);
  if (ec) report.size = 0;
  report.includes_store = has_store(heads);
  report.heads = std::move(heads);
  report.verified = verified;
  report.verify_detail = std::move(detail);
  return report;
}

namespace {

// Writes the store ref's tree (whose root holds the single entry .kavel) into
// <target> through a private index, leaving the repository's own index alone.
bool unpack_store_ref(const fs::path& target) {
  const fs::path store_dir = target / ".kavel";
  std::error_code ec;
  fs::create_directories(store_dir, ec);
  if (ec) return false;
  const fs::path index = target / ".git" / "kavel-restore-index";
  // GIT_INDEX_FILE points both commands at the private index: read-tree fills it from the ref and
  // checkout-index writes all its entries out, replacing files already there. With the normal
  // index, read-tree would replace the list of the project's own tracked files.
  auto run_in_index = [&](std::vector<std::string> args) {
    git::GitCommand command = git::git_command();
    command.args.insert(command.args.end(), {"-C", target.string()});
    command.args.insert(command.args.end(), args.begin(), args.end());
    command.env.emplace_back("GIT_INDEX_FILE", index.string());
    auto run = git::run_git_bounded(command, args.front());
    return run && run->succeeded();
  };
  const bool ok = run_in_index({"read-tree", "refs/kavel/store"}) &&
                  run_in_index({"--work-tree=" + target.string(), "checkout-index", "-a", "-f"});
  fs::remove(index, ec);
  return ok;
}

}  // namespace

// Fails when the bundle is missing, the target is in use or the clone does not work. After the
// clone, a store ref the bundle lacks or an unsuccessful unpack shows up in the report's flags,
// and the restored code stays in place.
core::Result<RestoreReport> restore_backup_bundle(const fs::path& bundle_in, const fs::path& target_in) {
  const fs::path bundle = absolute_of(bundle_in);
  const fs::path target = absolute_of(target_in);
  std::error_code ec;
  if (!fs::is_regular_file(bundle, ec)) return core::fail("No backup file at " + bundle.string());
  if (fs::exists(fs::symlink_status(target, ec))) {
    // symlink_status does not follow links, so a link to an empty folder is refused too, and so is
    // a folder that cannot be listed.
    const bool empty_folder = fs::is_directory(fs::symlink_status(target, ec)) && fs::is_empty(target, ec) && !ec;
    if (!empty_folder)
      return core::fail(target.string() + " already has something in it. Restore into a new, empty folder.");
  }
  fs::path parent = target.parent_path();
  if (parent.empty()) parent = fs::current_path(ec);
  fs::create_directories(parent, ec);
  if (ec) return core::fail("Could not use " + parent.string() + ": " + ec.message());
  CORE_TRY_ASSIGN(clone, backup_git(parent, {"clone", bundle.string(), target.string()}));
  if (!clone.success)
    return core::fail(bundle.string() + " is not a usable backup: " + std::string(core::trim(clone.text, kTrimmed)));
  (void)backup_git(target, {"remote", "remove", "origin"});
  // A clone brings over branches and tags but not refs under refs/kavel, hence this fetch with an
  // explicit refspec; the leading + lets it overwrite. A bundle without the ref makes git exit
  // non-zero, which leaves store_ref_present false.
  CORE_TRY_ASSIGN(fetch, backup_git(target, {"fetch", bundle.string(), "+refs/kavel/store:refs/kavel/store"}));
  RestoreReport report;
  report.path = target;
  report.store_ref_present = fetch.success && backup_store_ref_exists(target);
  if (report.store_ref_present && unpack_store_ref(target))
    report.store_readable = store_meta_exists(target / ".kavel") || path_metadata_readable(target / ".kavel" / "project.kavel");
  auto head = backup_git(target, {"rev-parse", "HEAD"});
  if (head && head->success) report.head = std::string(core::trim(head->text, kTrimmed));
  return report;
}

// Returns 0 just when the bundle verified and also holds the store; a verified bundle without the
// store counts as incomplete and ends with 1.
int print_backup_created(const BackupReport& report, std::ostream& out, std::ostream& err) {
  out << "Backed up to " << report.path.string() << "\n";
  out << "  size:   " << report.size << " bytes\n";
  out << "  refs:   " << report.heads.size() << "\n";
  out << "  issues: " << (report.includes_store ? "included (the issue store is in this file)" : "NOT INCLUDED") << "\n";
  out << "  verify: " << (report.verified ? "passed" : "FAILED") << "\n";
  if (report.includes_store && report.verified) {
    out << "\nKeep this file anywhere you like, including a cloud folder \u2014 it is inert.\n";
    out << "Restore it with: kavel backup restore \"" << report.path.string() << "\" --into <new folder>\n";
    return 0;
  }
  err << "\nThis file is not a complete backup of the project. " << report.verify_detail << "\n";
  return 1;
}

// A restore that brought back the code but no readable store returns 1.
int print_backup_restored(const RestoreReport& report, std::ostream& out) {
  out << "Restored " << report.path.string() << "\n";
  if (report.head) out << "  code:   at " << *report.head << "\n";
  out << "  issues: "
      << (report.store_readable      ? "restored and readable"
          : report.store_ref_present ? "present in the repository but not unpacked"
                                     : "NOT in this backup")
      << "\n";
  return report.store_readable ? 0 : 1;
}

}  // namespace model::store
