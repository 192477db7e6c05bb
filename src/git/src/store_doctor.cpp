/*
 * Finds record files that are empty in the working store while the store ref's tip still holds
 * content for them, and refuses to snapshot the store as long as there are such files. The check
 * gathers empty .rec files below .kavel/records, looks each one up in the tip's commit and asks
 * git for the size of the blob found there. The snapshot runs this check first and touches the ref
 * only when it finds nothing. Drift is reported separately, from the store root resolved for the
 * given path.
 */
#include "git/store_doctor.hpp"

#include <algorithm>
#include <system_error>

#include "core/path.hpp"
#include "git/repo.hpp"
#include "git/runner.hpp"

namespace git {

namespace fs = std::filesystem;

std::string to_string(const ZeroByteRegression& f) {
  return f.path + " (predecessor " + std::to_string(f.predecessor_size) + " bytes, blob " + f.blob + ", commit " +
         f.commit + ")";
}

core::Result<StoreDrift> read_store_ref_for_doctor(const fs::path& path) { return read_store_ref_for_doctor(path, nullptr); }

// A path outside a git repository gives NoRef, not an error.
core::Result<StoreDrift> read_store_ref_for_doctor(const fs::path& path, const ReadBlobs* read) {
  auto root = find_git_root(path);
  if (!root) return StoreDrift::NoRef;
  return store_drift(resolve_store_root(*root), read);
}

// Appends to `out` and recurses into subfolders; a missing `dir` counts as success and adds
// nothing. After a failure `out` may hold part of the list.
core::Status collect_store_paths(const fs::path& dir, std::vector<fs::path>& out) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dir, ec))) return {};
  fs::directory_iterator it(dir, ec);
  if (ec) return core::fail("Failed to inspect " + dir.string() + ": " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return core::fail("Failed to inspect " + dir.string() + ": " + ec.message());
    auto status = it->symlink_status(ec);
    if (ec) return core::fail("Failed to inspect " + dir.string() + ": " + ec.message());
    // Links are not followed, so the walk cannot leave the store or loop.
    if (fs::is_symlink(status)) continue;
    if (fs::is_directory(status)) {
      CORE_TRY(collect_store_paths(it->path(), out));
      continue;
    }
    if (fs::is_regular_file(status) && it->path().extension() == ".rec" && it->file_size(ec) == 0 && !ec)
      out.push_back(it->path());
  }
  return {};
}

core::Result<std::vector<ZeroByteRegression>> check_zero_byte_regression(const fs::path& path) {
  std::vector<ZeroByteRegression> findings;
  auto git_root = find_git_root(path);
  if (!git_root) return findings;
  fs::path store_root = resolve_store_root(*git_root);
  std::string root = store_root.string();
  auto tip = git_rev_parse_verify(root, std::string(kStoreRef), "read store ref");
  if (!tip) return core::fail("Failed to read store ref: " + tip.error().message);
  // Without a tip there is no predecessor to compare with.
  if (!*tip) return findings;
  std::vector<fs::path> empty;
  CORE_TRY(collect_store_paths(store_root / ".kavel" / "records", empty));
  // Directory iteration has no fixed order; sorting keeps the findings, and the refusal text
  // joined from them, stable.
  std::sort(empty.begin(), empty.end());
  for (const auto& file : empty) {
    const auto inside = core::relative_inside(store_root, file);
    if (!inside) return core::fail("Failed to relativize " + file.string() + ": not under " + root);
    const std::string relative = inside->generic_string();
    auto blob = git_rev_parse_verify_quiet(root, **tip, relative);
    if (!blob) return core::fail(blob.error().message);
    // The tip has no such path: a new empty record has lost nothing.
    if (!*blob) continue;
    GitCommand size = plain_git();
    size.args = {"-C", root, "cat-file", "-s", **blob};
    CommandRun run = run_command_with_timeout(std::move(size), local_git_timeout());
    if (run.kind != CommandRun::Kind::Completed)
      return core::fail("Failed to inspect predecessor blob " + **blob + ": " + run.spawn_error);
    if (run.exit_code != 0) return core::fail("Failed to inspect predecessor blob " + **blob + ": " + trimmed(run.err));
    std::string text = trimmed(run.out);
    // One leading plus is accepted, so "+340" reads as 3, 34, then 340; empty output or any other
    // non-digit fails the check.
    if (!text.empty() && text.front() == '+') text.erase(0, 1);
    std::uint64_t n = 0;
    bool ok = !text.empty() && text.size() <= 20;
    for (char c : text) {
      if (c < '0' || c > '9') ok = false;
      else n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (!ok) return core::fail("Invalid size for predecessor blob " + **blob + ": invalid digit found in string");
    // Already empty in the tip, so nothing regressed.
    if (n == 0) continue;
    findings.push_back({relative, **tip, **blob, n});
  }
  return findings;
}

core::Result<bool> doctor_snapshot_store(const fs::path& path, const std::string& message) {
  CORE_TRY_ASSIGN(findings, check_zero_byte_regression(path));
  if (!findings.empty()) {
    std::string joined;
    for (const auto& f : findings) joined += (joined.empty() ? "" : ", ") + to_string(f);
    return core::fail(std::string(kZeroByteRefusal) + joined);
  }
  auto git_root = find_git_root(path);
  if (!git_root) return false;
  const std::string root = resolve_store_root(*git_root).string();
  // Read before the snapshot so that the result tells whether the ref moved; a ref created by the
  // snapshot counts as moved too.
  const auto before = rev_parse_verify_git(root, std::string(kStoreRef));
  CORE_TRY(snapshot_store_to_ref_default(path, message));
  return rev_parse_verify_git(root, std::string(kStoreRef)) != before;
}

}  // namespace git
