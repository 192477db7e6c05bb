/*
 * Reads, compares and rewrites the project's version, and carries a bump over into Cargo.lock. The
 * source path is stored in the workspace as given and checked again for containment each time it
 * is used. A bump reads the current version, requires a strictly greater target, and prepares the
 * new text of both files in memory before it writes the first. The source is written before the
 * lockfile; if the lockfile write fails, both are put back from their snapshots. The helpers at
 * the top split versions into numbers and pre-release identifiers, which are compared separately.
 */
#include "model/services/releases/version_service.hpp"

#include <algorithm>
#include <charconv>
#include <compare>
#include <system_error>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace model::services::releases {

using namespace records;
using namespace workspace;

namespace fs = std::filesystem;

namespace {

// Removes every repetition at both ends, not just one, and gives an empty view when the text holds
// nothing else. Occurrences inside the text stay.
std::string_view strip_all(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

// The trimmed view points into `line`, so the distance between the two data pointers is the length
// of the indent. A blank line is returned whole, as it has no body to measure from.
std::string_view leading_ws(std::string_view line) {
  auto body = core::trim_unicode_whitespace(line);
  if (body.empty()) return line;
  return line.substr(0, static_cast<std::size_t>(body.data() - line.data()));
}

// Reduces a version to its dotted numbers: " v1.2.3-rc.1+b7 " becomes "1.2.3". Only a lower-case
// 'v' is dropped. What is cut off here is handled by pre_release.
std::string_view normalise(std::string_view text) {
  auto t = core::trim_unicode_whitespace(text);
  while (!t.empty() && t.front() == 'v') t.remove_prefix(1);
  auto cut = t.find_first_of("-+");
  return cut == std::string_view::npos ? t : t.substr(0, cut);
}

// The pre-release identifiers of a SemVer text ("rc.1" of "v2.0.0-rc.1+b7"),
// none for a release. Build metadata after '+' takes no part in precedence.
std::vector<std::string_view> pre_release(std::string_view text) {
  auto t = core::trim_unicode_whitespace(text);
  // Build metadata goes first, because it may contain a dash: "1.0.0+b-7" must not be read as a
  // pre-release "7".
  t = t.substr(0, t.find('+'));
  // Only the first dash separates; later ones belong to an identifier, so "1.0.0-rc-1" has the
  // single identifier "rc-1".
  const auto dash = t.find('-');
  if (dash == std::string_view::npos) return {};
  std::vector<std::string_view> ids;
  for (auto rest = t.substr(dash + 1);;) {
    const auto dot = rest.find('.');
    // Without a further dot the whole remainder is taken. Empty identifiers are kept, so "1.0.0-"
    // gives one empty identifier and does not pass for a release.
    ids.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return ids;
}

// An empty identifier is not numeric. pre_release_order relies on this when it computes size() -
// 1.
bool all_digits(std::string_view id) {
  return !id.empty() && std::ranges::all_of(id, [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// SemVer precedence of two pre-release identifier lists of the same
// MAJOR.MINOR.PATCH: a release (no identifiers) is above its pre-releases;
// numeric identifiers compare as numbers and below alphanumeric ones, which
// compare in ASCII order; a longer list is above its own prefix.
std::strong_ordering pre_release_order(const std::vector<std::string_view>& a,
                                       const std::vector<std::string_view>& b) {
  // The operands are swapped on purpose: the empty list has to rank higher. For a release against
  // "rc.1" this compares 2 with 0 and gives greater; two releases give equal.
  if (a.empty() || b.empty()) return b.size() <=> a.size();
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool an = all_digits(a[i]), bn = all_digits(b[i]);
    if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
    if (an) {
      // Drops leading zeros but keeps the last digit, so "007" becomes "7" and "000" becomes "0".
      // Without zeros the longer number is the larger, and equal lengths compare as text. That
      // handles numbers of any length without overflow: "10" is above "9" because 2 is more than
      // 1.
      const auto x = a[i].substr(std::min(a[i].find_first_not_of('0'), a[i].size() - 1));
      const auto y = b[i].substr(std::min(b[i].find_first_not_of('0'), b[i].size() - 1));
      if (x.size() != y.size()) return x.size() <=> y.size();
      if (const auto c = x.compare(y); c != 0) return c <=> 0;
    } else if (const auto c = a[i].compare(b[i]); c != 0) {
      return c <=> 0;
    }
  }
  // All shared identifiers are equal here, so length decides: "rc.1" is above "rc".
  return a.size() <=> b.size();
}

// Splits at the dots and demands a whole unsigned number in each part. Empty parts ("1..2", "1."),
// signs, letters and values beyond 64 bits give nothing.
std::optional<std::vector<std::uint64_t>> numbers(std::string_view text) {
  std::vector<std::uint64_t> out;
  std::size_t start = 0;
  while (true) {
    auto dot = text.find('.', start);
    auto part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars stops at the first character that is not a digit and still reports success, so
    // the end pointer must be checked too; otherwise "3x" would pass as 3.
    if (ec != std::errc{} || ptr != part.data() + part.size()) return std::nullopt;
    out.push_back(value);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

std::string missing_line(VersionSourceKind kind) {
  return kind == VersionSourceKind::Npm ? "Could not find `\"version\": \"...\"` in package.json"
                                        : "Could not find `version = \"...\"` in Cargo.toml";
}

// Ends each line with a newline, so the rewritten file has a final one even if the input did not.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace

// Looks at one line without its context. Plain text sources have no version line and always give
// nothing; their callers handle that kind before they get here.
std::optional<std::string> match_version_line(VersionSourceKind kind, std::string_view line) {
  auto t = core::trim_unicode_whitespace(line);
  if (kind == VersionSourceKind::Npm) {
    if (!t.starts_with("\"version\"")) return std::nullopt;
    auto colon = t.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    // The comma is removed before the quotes because it stands outside them: `"1.2.3",` becomes
    // `"1.2.3"` and then 1.2.3. In the other order the closing quote would be left behind.
    const auto without_commas = strip_all(core::trim_unicode_whitespace(t.substr(colon + 1)), ',');
    auto value = strip_all(core::trim_unicode_whitespace(without_commas), '"');
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  if (kind == VersionSourceKind::Cargo) {
    if (!t.starts_with("version")) return std::nullopt;
    // 7 is the length of "version".
    auto rest = core::trim_unicode_whitespace(t.substr(7));
    // "versioning = ..." or "version.workspace = true" are other keys.
    if (rest.empty() || rest.front() != '=') return std::nullopt;
    auto raw = core::trim_unicode_whitespace(rest.substr(1));
    // A quoted value ends at its closing quote; a comment may follow it.
    if (raw.size() > 1 && raw.front() == '"')
      if (auto close = raw.find('"', 1); close != std::string_view::npos) raw = raw.substr(0, close + 1);
    auto value = strip_all(raw, '"');
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

// Both the kind and the path are checked before the assignment, so a refused call keeps the
// previous configuration. The kind is accepted in any ASCII case.
core::Status set_version_source(Workspace& workspace, std::string_view source_file, std::string_view kind) {
  std::string word(core::trim_unicode_whitespace(kind));
  for (auto& c : word)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  CORE_TRY_ASSIGN(parsed, parse_version_source_kind(word));
  CORE_TRY(resolve_version_source(workspace.root, source_file));
  // Keeps the path text as given, not the resolved path. It is resolved against the root again on
  // every use.
  workspace.version_config = VersionConfig{std::string(source_file), parsed};
  return {};
}

core::Result<fs::path> resolve_version_source(const fs::path& root, std::string_view source_file) {
  CORE_TRY_ASSIGN(path, version_source_path(root, source_file));
  // Symbolic links are followed before the containment check; a path that
  // cannot be resolved is refused rather than trusted.
  auto refuse = [&] {
    return core::fail("Version source file '" + std::string(source_file) + "' must be a file inside the workspace.");
  };
  std::error_code ec;
  // weakly_canonical also works when the last parts of the path do not exist yet, so a missing
  // file is not refused here; it shows up as a read error later. The root is resolved as well,
  // since a root reached through a link would otherwise never match.
  auto real_root = fs::weakly_canonical(root, ec);
  if (ec) return refuse();
  auto real = fs::weakly_canonical(path, ec);
  if (ec) return refuse();
  // With the root at /w, a target at /other/x gives "../other/x" and is refused for its first
  // part. "." is the root itself, which is no file, and an empty result means there is no relative
  // path between the two.
  auto relative = real.lexically_relative(real_root);
  if (relative.empty() || relative == "." || *relative.begin() == "..") return refuse();
  return path;
}

// Returns the version text without checking that it is a valid version; check_semver does that for
// a bump. A plain text file counts as a whole, so an empty one gives an empty version. For the
// manifests the first matching line wins, the same one rewrite_version_text replaces.
core::Result<std::string> read_current_version(const fs::path& path, VersionSourceKind kind) {
  auto text = core::read_file_errno(path);
  if (!text) return core::fail("Failed to read version file " + path.string() + ": " + core::error_text(text.error()));
  if (kind == VersionSourceKind::PlainText) return std::string(core::trim_unicode_whitespace(*text));
  for (auto line : core::split_lines(*text))
    if (auto value = match_version_line(kind, line)) return *value;
  return core::fail(missing_line(kind));
}

core::Result<std::string> load_version_config(const Workspace& workspace) {
  if (!workspace.version_config) return core::fail("No version config set. Use `kavel version set-source` first.");
  // The containment check is repeated on each read, because a link inside the workspace may have
  // changed since the source was set.
  CORE_TRY_ASSIGN(path, resolve_version_source(workspace.root, workspace.version_config->source_file));
  return read_current_version(path, workspace.version_config->source_kind);
}

core::Result<SemVer> check_semver(std::string_view text) {
  auto parts = numbers(normalise(text));
  if (!parts || parts->size() != 3)
    return core::fail("Version '" + std::string(text) + "' must be a SemVer MAJOR.MINOR.PATCH value");
  return SemVer{(*parts)[0], (*parts)[1], (*parts)[2]};
}

// More lenient than check_semver: short versions are filled up with zeros, "2" to 2.0.0, and
// longer ones keep their extra numbers.
std::optional<std::vector<std::uint64_t>> parse_version_numbers(std::string_view text) {
  auto parts = numbers(normalise(text));
  if (!parts) return std::nullopt;
  while (parts->size() < 3) parts->push_back(0);
  return parts;
}

// Returns the new file content and writes nothing; `path` serves only the error messages.
core::Result<std::string> rewrite_version_text(const fs::path& path, VersionSourceKind kind,
                                               std::string_view new_version, std::string_view bytes) {
  if (auto bad = core::first_invalid_utf8(bytes))
    return core::fail("Version file " + path.string() + " is not UTF-8: invalid byte at offset " +
                      std::to_string(*bad));
  auto version = core::trim_unicode_whitespace(new_version);
  // The version is the entire content of a plain text source, so the old bytes are dropped.
  if (kind == VersionSourceKind::PlainText) return std::string(version) + "\n";
  std::vector<std::string> out;
  bool replaced = false;
  for (auto line : core::split_lines(bytes)) {
    // Only the first match is replaced. Later lines of the same form, such as those of other
    // tables in a manifest, are copied unchanged.
    if (!replaced && match_version_line(kind, line)) {
      replaced = true;
      std::string indent(leading_ws(line));
      if (kind == VersionSourceKind::Npm) {
        auto right = line;
        while (!right.empty() && (right.back() == ' ' || right.back() == '\t')) right.remove_suffix(1);
        // The comma is kept exactly when the old line had one, since the version may be the last
        // member of the JSON object, where a comma would be invalid.
        out.push_back(indent + "\"version\": \"" + std::string(version) + "\"" + (right.ends_with(',') ? "," : ""));
      } else {
        out.push_back(indent + "version = \"" + std::string(version) + "\"");
      }
      continue;
    }
    out.emplace_back(line);
  }
  if (!replaced) return core::fail(missing_line(kind));
  return join_lines(out);
}

// Only a name inside the [package] table counts; other tables such as [[bin]] have name keys too,
// and each new header switches the search on or off.
core::Result<std::string> cargo_package_name(std::string_view manifest) {
  bool in_package = false;
  for (auto raw : core::split_lines(manifest)) {
    auto line = core::trim_unicode_whitespace(raw);
    if (line.empty()) continue;
    if (line.starts_with("[")) {
      in_package = line == "[package]";
      continue;
    }
    if (!in_package || !line.starts_with("name")) continue;
    auto rest = core::trim_unicode_whitespace(line.substr(4));
    // Skips keys that merely begin with "name", as the next character after them must be '='.
    if (rest.empty() || rest.front() != '=') continue;
    auto name = strip_all(core::trim_unicode_whitespace(rest.substr(1)), '"');
    if (!name.empty()) return std::string(name);
  }
  return core::fail("Could not find package name in Cargo.toml");
}

// Changes the entry whose name and version both match, so another package with the same version,
// or the same package in another version, stays as it is. The version line must follow the name
// line within its block. Gives nothing when no entry matches.
std::optional<std::string> rewrite_lock_entry(std::string_view lock, std::string_view package,
                                              std::string_view current, std::string_view next) {
  const auto name_line = "name = \"" + std::string(package) + "\"";
  const auto version_line = "version = \"" + std::string(current) + "\"";
  bool in_block = false, name_seen = false, replaced = false;
  std::vector<std::string> out;
  for (auto raw : core::split_lines(lock)) {
    auto line = core::trim_unicode_whitespace(raw);
    if (line == "[[package]]") {
      in_block = true;
      // A name seen in the previous block must not carry over, or the next package with the same
      // version would be rewritten.
      name_seen = false;
    } else if (line.starts_with("[[")) {
      in_block = false;
      name_seen = false;
    } else if (in_block && line == name_line) {
      name_seen = true;
    } else if (!replaced && in_block && name_seen && line == version_line) {
      replaced = true;
      out.push_back(std::string(leading_ws(raw)) + "version = \"" + std::string(next) + "\"");
      continue;
    }
    out.emplace_back(raw);
  }
  if (!replaced) return std::nullopt;
  return join_lines(out);
}

// Prepares the lockfile change without writing it. An empty optional means there is nothing to
// update: another kind of source, another file name, or no Cargo.lock beside the manifest. Once a
// lockfile exists, failing to update it is an error, which stops the bump before either file is
// touched.
core::Result<std::optional<LockfileUpdate>> update_cargo_lockfile(const fs::path& source, VersionSourceKind kind,
                                                                  std::string_view current, std::string_view next) {
  if (kind != VersionSourceKind::Cargo || source.filename() != "Cargo.toml") return std::optional<LockfileUpdate>{};
  auto lock = source.parent_path() / "Cargo.lock";
  std::error_code ec;
  if (!fs::exists(lock, ec) || ec) return std::optional<LockfileUpdate>{};
  auto manifest = core::read_file_errno(source);
  if (!manifest)
    return core::fail("Failed to read Cargo manifest " + source.string() + ": " + core::error_text(manifest.error()));
  CORE_TRY_ASSIGN(package, cargo_package_name(*manifest));
  auto snapshot = core::read_file_errno(lock);
  if (!snapshot)
    return core::fail("Failed to snapshot Cargo lockfile " + lock.string() + ": " + core::error_text(snapshot.error()));
  if (auto bad = core::first_invalid_utf8(*snapshot))
    return core::fail("Cargo lockfile " + lock.string() + " is not UTF-8: invalid byte at offset " +
                      std::to_string(*bad));
  auto text = rewrite_lock_entry(*snapshot, package, current, next);
  if (!text)
    return core::fail("Could not find package '" + package + "' version '" + std::string(current) + "' in " +
                      lock.string());
  // The old text travels along with the new one so that version_bump can restore it.
  return std::optional<LockfileUpdate>{LockfileUpdate{lock, std::move(*snapshot), std::move(*text)}};
}

core::Result<std::string> version_bump(const Workspace& workspace, std::string_view target_text, bool dry_run) {
  if (!workspace.version_config) return core::fail("No version config set. Use `kavel version set-source` first.");
  const auto& config = *workspace.version_config;
  CORE_TRY_ASSIGN(path, resolve_version_source(workspace.root, config.source_file));
  CORE_TRY_ASSIGN(current, read_current_version(path, config.source_kind));
  auto target = std::string(core::trim_unicode_whitespace(target_text));
  if (target.empty()) return core::fail("Target version must not be empty");
  CORE_TRY_ASSIGN(from, check_semver(current));
  CORE_TRY_ASSIGN(to, check_semver(target));
  // Pre-release parts matter only when the three numbers are equal: from 1.2.3-rc.1 a bump to
  // 1.2.3 is allowed, while the way back is refused.
  const auto order = to != from ? to <=> from : pre_release_order(pre_release(target), pre_release(current));
  if (order != std::strong_ordering::greater)
    return core::fail("Target version " + target + " must be greater than current version " + current);
  // A dry run ends after the version comparison; it does not look at the lockfile.
  if (dry_run) return "Would update " + config.source_file + " from " + current + " to " + target;

  auto snapshot = core::read_file_errno(path);
  if (!snapshot)
    return core::fail("Failed to snapshot version source " + path.string() + " before release bump: " +
                      core::error_text(snapshot.error()));
  // Both new texts are built before the first write, so an error in either leaves the files
  // untouched.
  CORE_TRY_ASSIGN(text, rewrite_version_text(path, config.source_kind, target, *snapshot));
  CORE_TRY_ASSIGN(lock, update_cargo_lockfile(path, config.source_kind, current, target));

  // Passes on the file's present permission bits, so that a replaced file keeps them. 0644 is used
  // when they cannot be read.
  auto mode_of = [](const fs::path& p) {
    std::error_code ec;
    auto perms = fs::status(p, ec).permissions();
    return ec ? 0644u : static_cast<unsigned>(perms) & 07777u;
  };
  if (auto w = core::write_file_atomic(path, text, {.mode = mode_of(path)}); !w)
    return core::fail("Failed to write version file " + path.string() + ": " + w.error().message);
  if (lock) {
    if (auto w = core::write_file_atomic(lock->path, lock->new_text, {.mode = mode_of(lock->path)}); !w) {
      auto message = "Failed to write Cargo lockfile " + lock->path.string() + ": " + w.error().message;
      // The source already holds the new version at this point, so its old content is written back
      // to keep manifest and lockfile in agreement. Both restores are tried whatever the other's
      // outcome, and their errors are appended to the first one, so the original cause stays in
      // front.
      if (auto r = core::write_file_atomic(path, *snapshot, {.mode = mode_of(path)}); !r)
        message += "; restoring " + path.string() + " also failed: " + r.error().message;
      if (auto r = core::write_file_atomic(lock->path, lock->snapshot, {.mode = mode_of(lock->path)}); !r)
        message += "; restoring " + lock->path.string() + " also failed: " + r.error().message;
      return core::fail(message);
    }
  }
  return "Updated " + config.source_file + " from " + current + " to " + target;
}

}  // namespace model::services::releases
