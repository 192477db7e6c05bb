/*
 * Keeps a small TOML file that remembers which commits were last pushed for main and for the
 * store, and which store tip was last fetched, and judges publishing progress from those marks.
 * The recording functions load the whole file, replace marks in memory and write everything back,
 * so marks they do not touch survive. The status functions only read: they compare a mark's
 * commit, time or URL with the refs and remote settings of the repository. A missing or malformed
 * file counts as having no marks.
 */
#include "git/watermarks.hpp"

#include <cstdlib>
#include <system_error>

#include "core/fs.hpp"
#include "git/repo.hpp"
#include "git/store_remote.hpp"
#include "toml/emitter.hpp"
#include "toml/parser.hpp"

namespace git {

namespace fs = std::filesystem;

namespace {

// Table names in the file, in the order in which slot() numbers the fields. A new mark needs a
// name here, a case in slot() and a higher bound in the load and save loops.
constexpr const char* kNames[] = {"main", "store", "store_fetch"};

// Any index other than 0 or 1 lands on store_fetch, so callers must stay within 0 to 2.
std::optional<RefMark>* slot(Watermarks& marks, int i) {
  return i == 0 ? &marks.main : i == 1 ? &marks.store : &marks.store_fetch;
}

std::optional<std::string> text_of(const toml::Value& table, std::string_view key) {
  const toml::Value* v = table.find(key);
  if (!v || v->kind != toml::Kind::String) return std::nullopt;
  return v->text;
}

std::optional<std::string> resolve(const std::string& root, const std::string& ref) {
  return rev_parse_verify_git(root, ref);
}

// Counts commits reachable from `to` but not from `from`. nullopt stands for a failed run or
// unexpected output, not for zero commits.
std::optional<std::uint64_t> rev_list_count(const std::string& root, const std::string& from, const std::string& to) {
  GitCommand c = plain_git();
  c.args = {"-C", root, "rev-list", "--count", from + ".." + to};
  CommandRun run = run_command_with_timeout(std::move(c), local_git_timeout());
  if (!run.succeeded()) return std::nullopt;
  std::string out = trimmed(run.out);
  // With ten digits at most, the loop can build no more than 9999999999, so it needs no overflow
  // check.
  if (out.empty() || out.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char ch : out) {
    if (ch < '0' || ch > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  return n;
}

}  // namespace

fs::path watermarks_path(const fs::path& store_root) { return store_root / ".kavel" / "publish-watermark.local.toml"; }

Watermarks load_watermarks(const fs::path& store_root) {
  Watermarks marks;
  auto text = core::read_file(watermarks_path(store_root));
  if (!text) return marks;
  auto doc = toml::parse_document(*text);
  if (!doc) return marks;
  for (int i = 0; i < 3; ++i) {
    const toml::Value* table = doc->find(kNames[i]);
    if (!table) continue;
    // One malformed table also drops the marks already read, whereas an absent table leaves just
    // its own mark empty.
    if (!table->is_table()) return {};
    auto sha = text_of(*table, "sha");
    auto at = text_of(*table, "at");
    if (!sha || !at) return {};
    *slot(marks, i) = RefMark{*sha, *at, text_of(*table, "url")};
  }
  return marks;
}

core::Status save_watermarks(const fs::path& store_root, const Watermarks& marks) {
  // Only the store folder itself is made: a repository removed while a
  // background publish was finishing is not brought back by its watermark.
  std::error_code ec;
  fs::create_directory(store_root / ".kavel", ec);
  if (ec) return core::fail("Failed to create " + (store_root / ".kavel").string() + ": " + ec.message());
  toml::Value root = toml::Value::make_table();
  // slot() needs a mutable object, so it gets a copy instead of the const argument.
  Watermarks copy = marks;
  for (int i = 0; i < 3; ++i) {
    const auto& mark = *slot(copy, i);
    if (!mark) continue;
    toml::Value table = toml::Value::make_table();
    table.insert("sha", toml::Value::make_string(mark->sha));
    table.insert("at", toml::Value::make_string(mark->at));
    if (mark->url) table.insert("url", toml::Value::make_string(*mark->url));
    root.insert(kNames[i], std::move(table));
  }
  return core::write_file_atomic(watermarks_path(store_root), toml::emit_document(root, toml::Layout::Pretty),
                                 {.mode = 0644, .sync = false});
}

// Keeps what stands before the colon: "main:refs/heads/main" gives "main", and a spec without a
// colon is used whole. Commit ids are looked up when this runs, so call it before the local refs
// move on. Sources that do not resolve are skipped.
core::Status record_push_watermarks(const std::string& root, const std::vector<std::string>& refspecs,
                                    const std::string& at) {
  std::vector<std::pair<std::string, std::string>> pushed;
  for (const auto& spec : refspecs) {
    std::string source = spec.substr(0, spec.find(':'));
    if (auto id = resolve(root, source)) pushed.emplace_back(source, *id);
  }
  return record_pushed_commits(root, pushed, at);
}

// Sources that are neither main nor the store ref change no mark, though the file is still
// rewritten. If two pairs hit the same mark, the later one wins.
core::Status record_pushed_commits(const std::string& root,
                                   const std::vector<std::pair<std::string, std::string>>& pushed,
                                   const std::string& at) {
  fs::path store_root = resolve_store_root(root);
  Watermarks marks = load_watermarks(store_root);
  for (const auto& [source, id] : pushed) {
    RefMark mark{id, at, remote_url(root, true)};
    if (source.find("heads/main") != std::string::npos) marks.main = mark;
    else if (source == kStoreRef) marks.store = mark;
    else if (source == "main") marks.main = mark;
  }
  return save_watermarks(store_root, marks);
}

// Saving is best effort: a failed write is not reported, so the caller's fetch does not fail over
// its bookkeeping.
void record_fetch_watermark(const fs::path& path, const std::string& tip) {
  fs::path store_root = resolve_store_root(path);
  Watermarks marks = load_watermarks(store_root);
  marks.store_fetch = RefMark{tip, core::now_rfc3339(), remote_url(store_root.string(), false)};
  (void)save_watermarks(store_root, marks);
}

std::string_view to_string(StoreVerification v) {
  switch (v) {
    case StoreVerification::LocalOnly: return "local_only";
    case StoreVerification::Verified: return "verified";
    case StoreVerification::Behind: return "behind";
    case StoreVerification::Unverified: return "unverified";
  }
  return "unverified";
}

StoreVerification store_publish_status(const fs::path& path, std::uint64_t fresh_minutes, core::Timestamp now) {
  fs::path store_root = resolve_store_root(path);
  std::string root = store_root.string();
  if (!has_origin_remote(root)) return StoreVerification::LocalOnly;
  Watermarks marks = load_watermarks(store_root);
  if (!marks.store_fetch) return StoreVerification::Unverified;
  auto at = core::parse_rfc3339(trimmed(marks.store_fetch->at));
  if (!at) return StoreVerification::Unverified;
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *at).count();
  // A mark dated in the future, after a clock change for instance, counts as brand new.
  if (seconds < 0) seconds = 0;
  // Whole minutes are compared: with a limit of 30, an age of 1859 seconds is 30 minutes and still
  // fresh, while 1860 seconds is 31 and too old.
  if (static_cast<std::uint64_t>(seconds / 60) > fresh_minutes) return StoreVerification::Unverified;
  const std::string& fetched = marks.store_fetch->sha;
  if (fetched.empty()) return StoreVerification::Verified;
  auto local = resolve(root, std::string(kStoreRef));
  if (!local) return StoreVerification::Unverified;
  if (*local == fetched) return StoreVerification::Verified;
  // Counts fetched commits that the local store lacks. A local store that is two commits ahead
  // gives 0 and stays Verified; one that lacks three gives 3 and is Behind.
  auto missing = rev_list_count(root, *local, fetched);
  return missing && *missing > 0 ? StoreVerification::Behind : StoreVerification::Verified;
}

// Units are rounded down: 7300 seconds gives "2h ago". A time in the future gives a negative age
// and so "just now".
std::optional<std::string> format_elapsed_ago(const std::optional<std::string>& at, core::Timestamp now) {
  if (!at) return std::nullopt;
  auto then = core::parse_rfc3339(trimmed(*at));
  if (!then) return std::nullopt;
  auto s = std::chrono::duration_cast<std::chrono::seconds>(now - *then).count();
  if (s < 60) return "just now";
  if (s < 3600) return std::to_string(s / 60) + "m ago";
  if (s < 86400) return std::to_string(s / 3600) + "h ago";
  return std::to_string(s / 86400) + "d ago";
}

namespace {

bool ref_exists(const std::string& root, const std::string& ref) { return resolve(root, ref).has_value(); }

// Accepts plain digits with one optional leading plus: "+15" gives 15, while "15m", an empty value
// and 0 give the fallback.
std::uint64_t minutes_setting(const char* name, std::uint64_t fallback) {
  const char* raw = std::getenv(name);
  if (!raw) return fallback;
  std::string_view t(raw);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || t.size() > 20) return fallback;
  std::uint64_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return fallback;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, because unsigned overflow would wrap silently to a small number.
    // The length limit alone is not enough, since some 20-digit numbers exceed 64 bits.
    if (n > (UINT64_MAX - d) / 10) return fallback;
    n = n * 10 + d;
  }
  return n == 0 ? fallback : n;
}

}  // namespace

std::vector<PublishLine> publish_status_main_and_store(const fs::path& path) {
  fs::path store_root = resolve_store_root(path);
  std::string root = store_root.string();
  Watermarks marks = load_watermarks(store_root);
  struct Candidate {
    const char* label;
    std::string local, tracking;
    const std::optional<RefMark>* mark;
  };
  // The candidates point into `marks`, which must therefore outlive them.
  const Candidate candidates[] = {{"main", "refs/heads/main", "refs/remotes/origin/main", &marks.main},
                                  {"store", std::string(kStoreRef), std::string(kOriginTrackingRef), &marks.store}};
  std::vector<PublishLine> lines;
  for (const auto& c : candidates) {
    auto tip = resolve(root, c.local);
    // A ref that does not exist locally gets no line, so the result may be empty.
    if (!tip) continue;
    PublishLine line;
    line.label = c.label;
    const auto& mark = *c.mark;
    // A mark equal to the local tip settles the question without counting; the tracking ref then
    // only decides whether the remote side is known.
    if (mark && mark->sha == *tip) {
      line.watermark_matches_tip = true;
      line.remote_unknown = !ref_exists(root, c.tracking);
    } else if (ref_exists(root, c.tracking)) {
      auto n = rev_list_count(root, c.tracking, c.local);
      line.ahead_by = n && *n <= UINT32_MAX ? static_cast<std::uint32_t>(*n) : 0;
    } else {
      line.remote_unknown = true;
    }
    // Set even when the tip has moved past the mark, so the last push time still shows beside
    // ahead_by.
    if (mark) line.last_pushed_at = mark->at;
    lines.push_back(std::move(line));
  }
  return lines;
}

// The order matters: a URL match is tried before marks without a URL. A mark recorded for a
// different URL supports neither answer and falls through to Unconfirmed.
WatermarkAttribution store_watermark_attribution(const fs::path& path) {
  fs::path store_root = resolve_store_root(path);
  std::string root = store_root.string();
  Watermarks marks = load_watermarks(store_root);
  auto push_url = remote_url(root, true);
  if (marks.store && marks.store->url && marks.store->url == push_url && !marks.store->sha.empty())
    return WatermarkAttribution::Confirmed;
  auto fetch_url = remote_url(root, false);
  if (marks.store_fetch && marks.store_fetch->url && marks.store_fetch->url == fetch_url)
    return marks.store_fetch->sha.empty() ? WatermarkAttribution::Unconfirmed : WatermarkAttribution::Confirmed;
  if (marks.store && !marks.store->url && !marks.store->sha.empty()) return WatermarkAttribution::Unattributed;
  if (marks.store_fetch && !marks.store_fetch->url && !marks.store_fetch->sha.empty())
    return WatermarkAttribution::Unattributed;
  return WatermarkAttribution::Unconfirmed;
}

std::uint64_t store_stale_minutes() { return minutes_setting("KAVEL_STORE_STALE_MINUTES", 10); }
std::uint64_t store_verify_fresh_minutes() { return minutes_setting("KAVEL_STORE_VERIFY_FRESH_MINUTES", 30); }

}  // namespace git
