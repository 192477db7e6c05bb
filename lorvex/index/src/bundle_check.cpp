/*
 * Decides whether a generated architecture bundle still matches its sources. The manifest in the
 * bundle is read and parsed, its header fields are compared with the current versions and profile,
 * and then its inputs, the source files found on disk and its documents are compared with the
 * digests it records. Findings gather in one list, so a single run reports them together. A check
 * that cannot begin is a different kind of failure from a bundle found stale.
 */
#include "lorvex_index/bundle_check.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <set>
#include <unistd.h>

#include "lorvex_index/freshness.hpp"
#include "platform/process.hpp"
#include "core/fs.hpp"
#include "core/path.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace fs = std::filesystem;

namespace lorvex {

namespace {

std::string trim_lower(std::string_view text) { return core::ascii_lower(core::trim_unicode_whitespace(text)); }



std::string or_missing(std::string_view value) { return value.empty() ? std::string("(missing)") : std::string(value); }

// The remainder of `path` below `base` when `base`'s components are a prefix
// of `path`'s (compared as written).
// "." components name no folder: ./docs/architecture under "." is
// docs/architecture.
std::optional<fs::path> remainder_under(const fs::path& base_path, const fs::path& path_given) {
  // The comparison is on text alone: lexically_normal folds "." and ".." without asking the file
  // system, so symbolic links are not resolved.
  const fs::path base = base_path.lexically_normal(), path = path_given.lexically_normal();
  auto skipped = [](const fs::path& part) { return part.empty() || part == "."; };
  auto b = base.begin();
  auto p = path.begin();
  for (; b != base.end(); ++b) {
    if (skipped(*b)) continue;  // a trailing separator matches nothing of `path`
    while (p != path.end() && skipped(*p)) ++p;
    // Whole components are compared, so base /r matches /r/docs/a and leaves docs/a, but does not
    // match /rx/a.
    if (p == path.end() || *b != *p) return std::nullopt;
    ++p;
  }
  fs::path rest;
  for (; p != path.end(); ++p)
    if (!skipped(*p)) rest /= *p;
  // Equal paths leave an empty path, which is a match and differs from none.
  return rest;
}

std::string slashed(const fs::path& path) {
  std::string text = path.string();
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

}  // namespace

// Returns the trimmed, lower-case spelling, so " AI " is accepted as "ai". The error shows that
// normalized value, not the text as given.
core::Result<std::string> parse_architecture_profile(std::string_view text) {
  std::string value = trim_lower(text);
  if (value == "ai" || value == "human" || value == "reference") return value;
  return core::fail("unsupported architecture profile '" + value + "' — expected ai, human, or reference");
}

core::Result<std::string> parse_architecture_format(std::string_view text) {
  std::string value = trim_lower(text);
  if (value == "markdown" || value == "json" || value == "both") return value;
  return core::fail("unsupported architecture format '" + value + "' — expected markdown, json, or both");
}

bool check_generated_path(std::string_view path) {
  if (core::relative_path_problem(path)) return false;
  // Any other one-byte prefix with a colon, like a drive letter, and a
  // leading "." component are refused too.
  if (path.size() >= 2 && path[1] == ':') return false;
  // With no separator the search gives npos and the whole path is the first component. So "./a.md"
  // and "." are refused here, while ".github/a.md" passes this test because its first component is
  // longer.
  return path.substr(0, path.find_first_of("/\\")) != ".";
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // SHA-256 fills 32 bytes of the larger buffer and sets size to that, so the result has 64 hex
  // digits.
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  std::string out;
  core::append_hex_lower(std::string_view(reinterpret_cast<const char*>(digest), size), out);
  return out;
}

core::JsonResult<ArchitectureManifest> parse_architecture_manifest(std::string_view text) {
  return core::json_from_text<ArchitectureManifest>(text);
}

core::Result<ArchitectureManifest> read_manifest(const fs::path& path) {
  auto bytes = core::read_file_errno(path);
  if (!bytes)
    return core::fail("failed to read architecture manifest " + path.string() + ": " +
                      platform::os_error_message(bytes.error()));
  auto manifest = parse_architecture_manifest(*bytes);
  if (!manifest)
    return core::fail("failed to parse architecture manifest " + path.string() + ": " + manifest.error().text());
  return std::move(*manifest);
}

// Looks only at the manifest's own fields and touches no file. It does not stop at the first
// mismatch, and an empty result means that none was found.
std::vector<std::string> validate_manifest(const ArchitectureManifest& manifest, std::string_view expected_profile,
                                           const GeneratorVersions& current) {
  std::vector<std::string> problems;
  if (manifest.schema != kManifestSchema)
    problems.push_back("manifest schema mismatch: found '" + manifest.schema + "', expected " +
                       std::string(kManifestSchema));
  if (manifest.architecture_schema != kArchitectureSchema)
    problems.push_back("architecture schema mismatch: found '" + manifest.architecture_schema +
                       "', expected lorvex-architecture/1");
  if (manifest.lorvex_version != current.lorvex_version)
    problems.push_back("generator version policy mismatch: manifest '" + or_missing(manifest.lorvex_version) +
                       "', current '" + std::string(current.lorvex_version) + "'");
  if (manifest.extractor_version != current.extractor_version)
    problems.push_back("extractor version policy mismatch: manifest '" + or_missing(manifest.extractor_version) +
                       "', current '" + std::string(current.extractor_version) + "'");
  // Only the expected profile is trimmed. With "ai" expected, a manifest saying "Ai" matches, but
  // one saying "ai " does not.
  std::string expected = trim_lower(expected_profile);
  if (!core::ascii_iequals(manifest.profile, expected))
    problems.push_back("rendering profile mismatch: manifest '" + manifest.profile + "', expected '" + expected + "'");
  if (auto format = parse_architecture_format(manifest.format); !format)
    problems.push_back("invalid manifest format: " + format.error().text());
  if (manifest.inputs.empty()) problems.emplace_back("manifest contains no source/config input digests");
  if (manifest.documents.empty()) problems.emplace_back("manifest contains no generated document digests");
  return problems;
}

// None means that the path lies outside base; an empty string means that it is base itself.
std::optional<std::string> root_relative(const fs::path& base, const fs::path& path) {
  auto rest = remainder_under(base, path);
  if (!rest) return std::nullopt;
  return slashed(*rest);
}

// Kind::Error means the comparison could not start, because of an unknown profile or a manifest
// that could not be read or parsed. Kind::Stale means it ran to the end and found at least one
// problem.
std::expected<BundleFreshness, FreshnessFailure> check_bundle_freshness(const fs::path& root, const fs::path& out,
                                                                        std::string_view profile,
                                                                        const GeneratorVersions& current,
                                                                        const std::vector<std::string>& ignored_dirs) {
  using Kind = FreshnessFailure::Kind;
  if (auto parsed = parse_architecture_profile(profile); !parsed)
    return std::unexpected(FreshnessFailure{Kind::Error, parsed.error().text()});
  const fs::path bundle = out.is_absolute() ? out : root / out;
  const fs::path manifest_path = bundle / "manifest.json";
  auto manifest = read_manifest(manifest_path);
  if (!manifest) return std::unexpected(FreshnessFailure{Kind::Error, manifest.error().text()});

  // Header mismatches do not end the check; the files are still compared, so the report covers
  // both.
  std::vector<std::string> problems = validate_manifest(*manifest, profile, current);
  auto unsafe = [&](const std::string& path) {
    problems.push_back("unsafe generated path in prior manifest: '" + path + "'");
  };

  auto ignored = [&](std::string_view path) {
    for (const std::string& dir : ignored_dirs) {
      if (dir.empty()) continue;
      // The slash test keeps a directory name from matching a longer one: ignoring "build" covers
      // "build" and "build/a.c", but not "builder/a.c".
      if (path == dir || (path.starts_with(dir) && path.size() > dir.size() && path[dir.size()] == '/')) return true;
    }
    return false;
  };

  std::map<std::string, std::string> expected_inputs;
  for (const ManifestInput& input : manifest->inputs) {
    // Must come before the path is joined to root and hashed, so that a refused path is reported
    // without being opened.
    if (!check_generated_path(input.path)) {
      unsafe(input.path);
      continue;
    }
    // An ignored input is not hashed and does not enter expected_inputs. The scan for new files
    // below tests ignored again, or the same file would be reported there as new.
    if (ignored(input.path)) continue;
    auto [it, inserted] = expected_inputs.insert_or_assign(input.path, input.digest);
    // A repeated path is reported as a duplicate and not hashed a second time.
    if (!inserted) {
      problems.push_back("duplicate manifest input: " + input.path);
      continue;
    }
    auto hash = content_hash(root / input.path);
    if (!hash) problems.push_back("changed input: " + input.path + " (missing)");
    else if (*hash != input.digest) problems.push_back("changed input: " + input.path + " (digest mismatch)");
  }

  // The generator's own output must not count as new source, or a bundle written inside the root
  // would make itself stale.
  std::set<std::string> excluded{"LORVEX.md"};
  // Bundle paths are rewritten relative to root to match the discovered ones: root /r with out
  // docs/arch excludes docs/arch/manifest.json. For a bundle outside root only LORVEX.md is
  // excluded.
  if (auto rest = remainder_under(root, bundle)) {
    for (const ManifestDocument& document : manifest->documents)
      if (check_generated_path(document.path)) excluded.insert(slashed(*rest / document.path));
    excluded.insert(slashed(*rest / "manifest.json"));
    excluded.insert(slashed(*rest / kBundleDataDocument));
  }
  // The loop above finds listed inputs that changed or vanished; this one finds files on disk that
  // the manifest does not list.
  for (const std::string& path : discover_source_files(root)) {
    if (excluded.contains(path) || expected_inputs.contains(path) || ignored(path)) continue;
    problems.push_back("changed input: " + path + " (new indexable file)");
  }

  std::set<std::string> seen;
  for (const ManifestDocument& document : manifest->documents) {
    if (!check_generated_path(document.path)) {
      unsafe(document.path);
      continue;
    }
    // The first entry for a path decides which digest is compared; later ones are only reported.
    if (!seen.insert(document.path).second) {
      problems.push_back("duplicate generated document: " + document.path);
      continue;
    }
    auto bytes = core::read_file_errno(bundle / document.path);
    if (!bytes) {
      // Only ENOENT is called missing. Other failures, such as a denied read, carry the system's
      // message, since the document may well exist.
      if (bytes.error() == ENOENT) problems.push_back("modified document: " + document.path + " (missing)");
      else
        problems.push_back("modified document: " + document.path + " (could not read: " +
                           platform::os_error_message(bytes.error()) + ")");
    } else if (sha256_hex(*bytes) != document.sha256) {
      problems.push_back("modified document: " + document.path + " (digest mismatch)");
    }
  }

  if (!problems.empty()) {
    std::string report = "architecture bundle check failed:";
    for (const std::string& problem : problems) report += "\n- " + problem;
    return std::unexpected(FreshnessFailure{Kind::Stale, std::move(report)});
  }
  // These are the manifest's own counts, so inputs skipped as ignored are included.
  return BundleFreshness{manifest_path, manifest->inputs.size(), manifest->documents.size()};
}

}  // namespace lorvex
