// Materialising the store ref: its content written back into .kavel through
// a private index, after checking that it holds only what a snapshot could
// have taken, and record files it no longer holds removed; and the check
// that the store folder leads nowhere outside where it stands.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/debug_text.hpp"
#include "core/fs.hpp"
#include "git/repo.hpp"
#include "git/store_snapshot.hpp"
#include "store_support.hpp"
#include "store_tree_objects.hpp"

namespace git {

namespace fs = std::filesystem;

using namespace detail;

namespace {

CommandRun builder_run(const fs::path& root, std::vector<std::string> args, const fs::path& index = {}) {
  return run_git_in(root.string(), git_command(), std::move(args), index);
}

}  // namespace

PrivateIndex::PrivateIndex(std::string_view prefix) {
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                   .count();
  static std::atomic<unsigned> counter{0};
  // The counter keeps two indexes of one process apart within one clock tick.
  path_ = core::temporary_folder() / (std::string(prefix) + "-" + std::to_string(::getpid()) + "-" +
                                       std::to_string(nanos < 0 ? 0 : nanos) +
                                       (counter.fetch_add(1) ? "-" + std::to_string(counter.load()) : ""));
}

PrivateIndex::~PrivateIndex() {
  std::error_code ec;
  fs::remove(path_, ec);
}

namespace {

bool inside(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

// What a store ref may put in the working tree: regular files (mode 100644)
// under .kavel/, and nothing else. The ref can come from anyone who can
// push to the remote, and older writers committed symbolic links: any other
// entry is skipped, never written, with a warning naming it, and the rest
// of the store is written as usual. (Machine-local names are left out
// silently: older snapshots could carry a writer's temporary file.) Gives
// why an entry is skipped, none when it is written.
std::optional<std::string> unmaterialisable(std::string_view mode, const std::string& path) {
  if (!path.starts_with(".kavel/")) return "it lies outside .kavel/";
  if (mode != "100644")
    return "it has mode " + std::string(mode) + (mode == "120000" ? " (a symbolic link)" : "") +
           " and only regular files (100644) are written";
  for (const auto& part : fs::path(path).lexically_relative(".kavel")) {
    const std::string name = part.string();
    if (name == ".." || name == "." || name.empty() || is_forbidden_entry_name(name))
      return "git and kavel do not allow that path";
  }
  return std::nullopt;
}

// Whether a path of the store ref names a file no snapshot takes.
bool machine_local_path(const std::string& path) {
  bool top = true;
  for (const auto& part : fs::path(path).lexically_relative(".kavel")) {
    if (is_machine_local_name(part.string(), top)) return true;
    top = false;
  }
  return false;
}

bool same_bytes(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const auto size_a = fs::file_size(a, ec);
  if (ec) return false;
  const auto size_b = fs::file_size(b, ec);
  if (ec || size_a != size_b) return false;
  auto bytes_a = core::read_file(a);
  auto bytes_b = core::read_file(b);
  return bytes_a && bytes_b && *bytes_a == *bytes_b;
}

StoreFileCheck& store_file_check_slot() {
  static StoreFileCheck check;
  return check;
}

// One checked-out file moved over its place in the working store, flushed
// first.
core::Status put_in_place(const fs::path& staged, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return core::fail("Failed to create " + target.parent_path().string() + ": " + ec.message());
  if (const int fd = ::open(staged.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    (void)::fsync(fd);
    ::close(fd);
  }
  if (::rename(staged.c_str(), target.c_str()) != 0)
    return core::fail("Failed to rename " + staged.string() + " -> " + target.string() + ": " + std::strerror(errno));
  return {};
}

}  // namespace

core::Status check_store_folder_contained(const fs::path& store_root) {
  const fs::path kavel = store_root / ".kavel";
  std::error_code ec;
  const auto own = fs::symlink_status(kavel, ec);
  if (ec || !fs::exists(own)) return {};
  const fs::path repo = fs::weakly_canonical(store_root, ec);
  if (ec) return {};
  const fs::path resolved = fs::weakly_canonical(kavel, ec);
  if (ec) return core::fail("Refusing to use the store folder " + kavel.string() + ": " + ec.message());
  if (fs::is_symlink(own) && !inside(resolved, repo))
    return core::fail("Refusing to use the store folder " + kavel.string() + ": it is a symbolic link to " +
                      resolved.string() + ", outside the repository");
  // No folder kavel writes into may lead out of the store either.
  std::vector<fs::path> folders;
  for (fs::directory_iterator it(kavel, ec), end; !ec && it != end; it.increment(ec)) folders.push_back(it->path());
  for (fs::directory_iterator it(kavel / "records", ec), end; !ec && it != end; it.increment(ec))
    folders.push_back(it->path());
  for (const auto& path : folders) {
    std::error_code link_ec;
    if (!fs::is_symlink(fs::symlink_status(path, link_ec))) continue;
    const fs::path target = fs::weakly_canonical(path, link_ec);
    if (link_ec || !inside(target, resolved))
      return core::fail("Refusing to use the store: " + path.string() + " is a symbolic link to " +
                        (link_ec ? fs::read_symlink(path, link_ec).string() : target.string()) +
                        ", outside the store folder; remove it");
  }
  return {};
}

void set_store_file_check(StoreFileCheck check) { store_file_check_slot() = std::move(check); }

namespace {

struct TreeEntry {
  std::string mode, object, path;
};

// Every entry of a commit's tree, in git's order.
core::Result<std::vector<TreeEntry>> tree_entries(const fs::path& root, const std::string& commit) {
  CommandRun listed = plain_run(root, {"ls-tree", "-r", "-z", "--full-tree", commit});
  if (!listed.succeeded()) return core::fail("Failed to list the store commit " + commit + ": " + trimmed(listed.err));
  // "<mode> <type> <object>\t<path>"
  std::vector<TreeEntry> entries;
  for (std::size_t pos = 0; pos < listed.out.size();) {
    std::size_t end = listed.out.find('\0', pos);
    if (end == std::string::npos) end = listed.out.size();
    const std::string line = listed.out.substr(pos, end - pos);
    pos = end + 1;
    const auto tab = line.find('\t');
    if (line.empty() || tab == std::string::npos) continue;
    const auto object_at = line.rfind(' ', tab) + 1;
    entries.push_back({line.substr(0, line.find(' ')), line.substr(object_at, tab - object_at), line.substr(tab + 1)});
  }
  return entries;
}

// The bytes of each of `objects` in order, read in one `git cat-file --batch`.
core::Result<std::vector<std::string>> blob_bytes(const fs::path& root, const std::vector<std::string>& objects,
                                                  const std::string& commit) {
  std::string ids;
  for (const auto& object : objects) ids += object + "\n";
  CommandRun blobs = run_git_in(root.string(), git_command(), {"cat-file", "--batch"}, {}, ids);
  if (!blobs.succeeded()) return core::fail("Failed to read the store commit " + commit + ": " + trimmed(blobs.err));
  // "<object> blob <size>\n<bytes>\n" for each.
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (const auto& object : objects) {
    const auto head_end = blobs.out.find('\n', pos);
    const std::string head = head_end == std::string::npos ? std::string() : blobs.out.substr(pos, head_end - pos);
    const auto size_at = head.rfind(' ');
    if (size_at == std::string::npos || head.ends_with(" missing"))
      return core::fail("Failed to read " + object + " of the store commit " + commit);
    const std::size_t size = std::stoull(head.substr(size_at + 1));
    out.push_back(blobs.out.substr(head_end + 1, size));
    pos = head_end + 1 + size + 1;
  }
  return out;
}

}  // namespace

core::Result<std::optional<std::string>> store_commit_refusal(const fs::path& root, const std::string& commit) {
  CORE_TRY_ASSIGN(entries, tree_entries(root, commit));
  std::vector<std::pair<std::string, std::string>> files;  // object, path
  for (const auto& entry : entries) {
    if (auto why = unmaterialisable(entry.mode, entry.path))
      return std::optional<std::string>(core::debug_quoted(entry.path) + ": " + *why);
    if (machine_local_path(entry.path)) continue;
    files.emplace_back(entry.object, entry.path);
  }
  const auto& check = store_file_check_slot();
  if (!check || files.empty()) return std::optional<std::string>{};
  std::vector<std::string> objects;
  for (const auto& [object, path] : files) objects.push_back(object);
  CORE_TRY_ASSIGN(bytes, blob_bytes(root, objects, commit));
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string relative = fs::path(files[i].second).lexically_relative(".kavel").generic_string();
    if (auto problem = check(relative, bytes[i]))
      return std::optional<std::string>(core::debug_quoted(files[i].second) + " cannot be read (" + *problem + ")");
  }
  return std::optional<std::string>{};
}

core::Result<std::optional<std::string>> remote_store_refusal(const fs::path& root, const std::string& commit,
                                                              const std::optional<std::string>& base) {
  if (!base || base->empty()) return std::optional<std::string>{};
  struct Entry {
    std::string mode, object;
  };
  // Each entry of a commit's tree by its path.
  auto list_tree = [&](const std::string& rev) -> core::Result<std::map<std::string, Entry>> {
    CORE_TRY_ASSIGN(listed, tree_entries(root, rev));
    std::map<std::string, Entry> entries;
    for (auto& entry : listed) entries[std::move(entry.path)] = {std::move(entry.mode), std::move(entry.object)};
    return entries;
  };
  CORE_TRY_ASSIGN(entries, list_tree(commit));
  CORE_TRY_ASSIGN(held, list_tree(*base));
  auto refusal = [&](const std::string& sentence) {
    return std::optional<std::string>("origin's store " + commit.substr(0, 12) + " is not taken: it holds " + sentence +
                                      "; the store here was left as it is");
  };
  // Store files of ours that the remote commit replaces.
  std::vector<std::pair<std::string, std::string>> replaced;  // path, object there
  for (const auto& [path, entry] : entries) {
    if (auto why = unmaterialisable(entry.mode, path)) {
      // Left out where it stands, it would delete what we hold there.
      const auto below = held.lower_bound(path);
      if (below != held.end() && (below->first == path || below->first.starts_with(path + "/")))
        return refusal(core::debug_quoted(path) + " where this store holds " + core::debug_quoted(below->first) + " (" +
                       *why + ")");
      continue;
    }
    if (machine_local_path(path)) continue;
    if (const auto ours = held.find(path); ours != held.end() && ours->second.object != entry.object)
      replaced.emplace_back(path, ours->second.object);
  }
  const auto& check = store_file_check_slot();
  if (!check || replaced.empty()) return std::optional<std::string>{};
  // A replacement that does not read is refused where our copy reads.
  std::vector<std::string> objects;  // theirs, ours, for each
  for (const auto& [path, ours] : replaced) {
    objects.push_back(entries[path].object);
    objects.push_back(ours);
  }
  CORE_TRY_ASSIGN(bytes, blob_bytes(root, objects, commit));
  for (std::size_t i = 0; i < replaced.size(); ++i) {
    const std::string& path = replaced[i].first;
    const std::string relative = fs::path(path).lexically_relative(".kavel").generic_string();
    if (auto problem = check(relative, bytes[2 * i]); problem && !check(relative, bytes[2 * i + 1]))
      return refusal(core::debug_quoted(path) + ", which cannot be read (" + *problem + ")");
  }
  return std::optional<std::string>{};
}

core::Status materialize_store_ref(const fs::path& root) {
  CORE_TRY(check_store_folder_contained(root));
  PrivateIndex index("kavel-store-checkout");
  CommandRun read = builder_run(root, {"read-tree", std::string(kStoreRef)}, index.path());
  if (read.kind != CommandRun::Kind::Completed)
    return core::fail("Failed to read store ref tree: " + (read.spawn_error.empty() ? "git timed out" : read.spawn_error));
  if (read.exit_code != 0) return core::fail("git read-tree for store materialization failed: " + trimmed(read.err));
  CommandRun listed = plain_run(root, {"ls-files", "-s", "-z"}, index.path());
  if (!listed.succeeded()) return core::fail("Failed to list store ref tree: " + trimmed(listed.err));
  std::set<std::string> held;
  std::vector<std::string> left_out;
  for (std::size_t pos = 0; pos < listed.out.size();) {
    std::size_t end = listed.out.find('\0', pos);
    if (end == std::string::npos) end = listed.out.size();
    // "<mode> <object> <stage>\t<path>"
    const std::string line = listed.out.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    const auto tab = line.find('\t');
    if (tab == std::string::npos) return core::fail("Failed to list store ref tree: unexpected line " + core::debug_quoted(line));
    const std::string path = line.substr(tab + 1);
    if (auto why = unmaterialisable(std::string_view(line).substr(0, line.find(' ')), path)) {
      note_store_warning(std::string(kStoreRef) + " holds " + core::debug_quoted(path) + ", which is not written to " +
                         "the working store: " + *why);
      left_out.push_back(path);
      continue;
    }
    if (machine_local_path(path)) {
      left_out.push_back(path);
      continue;
    }
    held.insert(path);
  }
  if (!left_out.empty()) {
    std::vector<std::string> args = {"update-index", "--force-remove", "--"};
    args.insert(args.end(), left_out.begin(), left_out.end());
    CommandRun removed = builder_run(root, args, index.path());
    if (!removed.succeeded()) return core::fail("Failed to leave machine-local files out of the store: " + trimmed(removed.err));
  }
  // git writes a file in place (unlinked, then created and filled), which
  // a reader of the working store would see missing or half written: the
  // files are checked out into a folder of their own under cache/ and each
  // renamed over its target, so a reader sees the old file or the new one.
  const std::string staging_name = ".kavel/cache/materialising-" + std::to_string(::getpid()) + "/";
  const fs::path staging = root / staging_name;
  std::error_code staging_ec;
  fs::remove_all(staging, staging_ec);
  struct StagingGone {
    fs::path path;
    ~StagingGone() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } staging_gone{staging};
  CommandRun checkout = builder_run(root, {"checkout-index", "-a", "-f", "--prefix=" + staging_name}, index.path());
  if (checkout.kind != CommandRun::Kind::Completed)
    return core::fail("Failed to check out store ref: " +
                      (checkout.spawn_error.empty() ? "git timed out" : checkout.spawn_error));
  if (checkout.exit_code != 0)
    return core::fail("git checkout-index for store materialization failed: " + trimmed(checkout.err));
  // Nothing takes its place while a changed file that does not read as the
  // store file it names would replace one here that does: a ref that holds
  // a damaged or forged record never overwrites the good copy this checkout
  // has.
  std::vector<std::string> changed;
  for (const auto& path : held) {
    if (same_bytes(staging / path, root / path)) continue;
    if (const auto& check = store_file_check_slot()) {
      const std::string relative = fs::path(path).lexically_relative(".kavel").generic_string();
      auto bytes = core::read_file(staging / path);
      if (!bytes) return core::fail("Failed to read the checked-out " + path + ": " + bytes.error().message);
      if (auto problem = check(relative, *bytes)) {
        std::error_code ec;
        auto here = fs::is_regular_file(fs::symlink_status(root / path, ec)) ? core::read_file(root / path)
                                                                            : core::Result<std::string>(std::string());
        if (here && fs::exists(root / path, ec) && !check(relative, *here))
          return core::fail("Refusing to materialise " + std::string(kStoreRef) + ": its " + path +
                            " cannot be read (" + *problem + "); the working store was left as it is");
      }
    }
    changed.push_back(path);
  }
  for (const auto& path : changed) CORE_TRY(put_in_place(staging / path, root / path));

  // Record files the ref no longer holds were deleted or renamed elsewhere;
  // leaving them would resurrect them at the next snapshot. Machine-local
  // files are not the ref's business and stay.
  fs::path kavel = root / ".kavel";
  std::error_code ec;
  std::vector<fs::path> stale, folders;
  std::function<void(const fs::path&, bool)> walk = [&](const fs::path& dir, bool top) {
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (is_machine_local_name(name, top)) continue;
      auto status = it->symlink_status(ec);
      // A link is no store file (no snapshot takes one): it is not the
      // ref's to remove.
      if (fs::is_symlink(status)) continue;
      if (fs::is_directory(status)) {
        if (top && has_cachedir_tag(it->path())) continue;
        walk(it->path(), false);
        folders.push_back(it->path());
      } else if (!held.count(it->path().lexically_relative(root).generic_string())) {
        stale.push_back(it->path());
      }
    }
  };
  if (fs::is_directory(kavel, ec)) walk(kavel, true);
  for (const auto& file : stale) fs::remove(file, ec);
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    if (fs::is_empty(*it, ec)) fs::remove(*it, ec);

  if (auto tip = rev_parse_verify_git(root.string(), std::string(kStoreRef))) (void)write_store_base_marker(root, *tip);
  return {};
}

}  // namespace git
