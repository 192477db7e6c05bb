// Reading and verifying the code map's architecture bundle: its freshness
// against the sources first (the code map's own check), then our narrow view
// of manifest.json and architecture.json.

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <unistd.h>

#include "core/utf8.hpp"
#include "lorvex_index/bundle_check.hpp"
#include "model/architecture/architecture_export.hpp"
#include "platform/process.hpp"
#include "varn_ast/capability.hpp"
#include "core/fs.hpp"

namespace arch = model::architecture;

// Each of these specialisations lists the members our narrow view takes from one JSON object, by
// JSON name and member pointer. Here a document entry is reduced to its path, the one thing
// load_verified_bundle looks at when it searches for required documents.
template <>
struct core::JsonRecordTraits<arch::LorvexBundleDocument> {
  static constexpr std::string_view name = "LorvexBundleDocument";
  static const auto& fields() {
    // Built on the first call and kept for the life of the program, so the reference handed back
    // stays valid.
    static const auto f = std::make_tuple(core::json_required("path", &arch::LorvexBundleDocument::path));
    return f;
  }
};

// All five members are required because load_verified_bundle tests each of them: two schemas, the
// profile, the document list, and the commit it compares with architecture.json.
template <>
struct core::JsonRecordTraits<arch::LorvexBundleManifest> {
  static constexpr std::string_view name = "LorvexBundleManifest";
  static const auto& fields() {
    using M = arch::LorvexBundleManifest;
    static const auto f = std::make_tuple(
        core::json_required("schema", &M::schema), core::json_required("architecture_schema", &M::architecture_schema),
        core::json_required("source_commit", &M::source_commit), core::json_required("profile", &M::profile),
        core::json_required("documents", &M::documents));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<arch::LorvexProject> {
  static constexpr std::string_view name = "LorvexProject";
  static const auto& fields() {
    static const auto f = std::make_tuple(core::json_required("source_commit", &arch::LorvexProject::source_commit));
    return f;
  }
};

// These members are defaulted, not required: they are figures for the export's report, and no
// check in load_verified_bundle depends on them.
template <>
struct core::JsonRecordTraits<arch::LorvexProjectionFreshness> {
  static constexpr std::string_view name = "LorvexProjectionFreshness";
  static const auto& fields() {
    using P = arch::LorvexProjectionFreshness;
    static const auto f = std::make_tuple(
        core::json_defaulted("status", &P::status), core::json_defaulted("provenance", &P::provenance),
        core::json_defaulted("checked_files", &P::checked_files), core::json_defaulted("stale_files", &P::stale_files));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<arch::LorvexDocumentationFreshness> {
  static constexpr std::string_view name = "LorvexDocumentationFreshness";
  static const auto& fields() {
    using D = arch::LorvexDocumentationFreshness;
    static const auto f = std::make_tuple(
        core::json_defaulted("status", &D::status), core::json_defaulted("provenance", &D::provenance),
        core::json_defaulted("fresh", &D::fresh), core::json_defaulted("verified", &D::verified),
        core::json_defaulted("stale", &D::stale), core::json_defaulted("unavailable", &D::unavailable),
        core::json_defaulted("unsupported", &D::unsupported));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<arch::LorvexFreshness> {
  static constexpr std::string_view name = "LorvexFreshness";
  static const auto& fields() {
    using F = arch::LorvexFreshness;
    static const auto f = std::make_tuple(core::json_defaulted("projection", &F::projection),
                                          core::json_defaulted("authored_documentation", &F::authored_documentation));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<arch::LorvexFile> {
  static constexpr std::string_view name = "LorvexFile";
  static const auto& fields() {
    static const auto f = std::make_tuple(core::json_required("path", &arch::LorvexFile::path));
    return f;
  }
};

// The name is the key under which governance looks up a subsystem's commits, and the files decide
// which issues belong to it, so an entry without either is refused.
template <>
struct core::JsonRecordTraits<arch::LorvexSubsystem> {
  static constexpr std::string_view name = "LorvexSubsystem";
  static const auto& fields() {
    static const auto f = std::make_tuple(core::json_required("name", &arch::LorvexSubsystem::name),
                                          core::json_required("files", &arch::LorvexSubsystem::files));
    return f;
  }
};

// Schema, project and subsystems must be there, since the checks and the overlay rest on them.
// Freshness is only reported, so it may fall back to its default.
template <>
struct core::JsonRecordTraits<arch::LorvexArchitecture> {
  static constexpr std::string_view name = "LorvexArchitecture";
  static const auto& fields() {
    using A = arch::LorvexArchitecture;
    static const auto f = std::make_tuple(
        core::json_required("schema", &A::schema), core::json_required("project", &A::project),
        core::json_defaulted("freshness", &A::freshness), core::json_required("subsystems", &A::subsystems));
    return f;
  }
};

namespace model::architecture {

namespace fs = std::filesystem;

namespace {

// Turns the errno of a failed read into the system's message, so that callers only have to put the
// path in front of it.
std::expected<std::string, std::string> read_bytes(const fs::path& path) {
  auto bytes = core::read_file_errno(path);
  if (!bytes) return std::unexpected(platform::os_error_message(bytes.error()));
  return std::move(*bytes);
}

// Accepts "ai" in any mix of ASCII case, such as "AI" or "Ai". The length is tested first, which
// keeps both index accesses in range.
bool is_ai_profile(std::string_view profile) {
  return profile.size() == 2 && (profile[0] == 'a' || profile[0] == 'A') && (profile[1] == 'i' || profile[1] == 'I');
}

}  // namespace

// The checks run from the outside in: freshness, then the manifest, then architecture.json. The
// first failure ends the load with its own message, so a caller gets either an architecture that
// passed every check or an error, never a partial result. own_files names the export's own output,
// which must not count as changed or missing source.
core::Result<LorvexArchitecture> load_verified_bundle(const fs::path& repo_root, const fs::path& bundle_dir,
                                                     const std::vector<fs::path>& own_files) {
  // The versions this build would generate with; the freshness check gets them to compare with
  // what the bundle records.
  const lorvex::GeneratorVersions current{lorvex::kBundleGeneratorVersion, varn_ast::kLibraryVersion};
  // The check leaves out whole root-relative paths; a file's path names just
  // that file. Files outside the repository are never its sources anyway.
  std::vector<std::string> ignored;
  // Root and files are normalised the same way before they are compared, so a ".." in either
  // spelling does not keep a file from being recognised as one below the root.
  const fs::path root = normalize_path_lexically(repo_root);
  for (const fs::path& file : own_files)
    if (auto relative = lorvex::root_relative(root, normalize_path_lexically(file)); relative && !relative->empty())
      ignored.push_back(*relative);
  // Comes before any parsing of our own, so a stale bundle is reported as such and not as some
  // later mismatch in its contents.
  if (auto fresh = lorvex::check_bundle_freshness(repo_root, bundle_dir, "ai", current, ignored); !fresh)
    return core::fail("Lorvex bundle is not consumable: " + fresh.error().message);

  const fs::path manifest_path = bundle_dir / "manifest.json";
  auto manifest_bytes = read_bytes(manifest_path);
  if (!manifest_bytes) return core::fail("failed to read " + manifest_path.string() + ": " + manifest_bytes.error());
  auto manifest = core::json_from_text<LorvexBundleManifest>(*manifest_bytes);
  if (!manifest) return core::fail("invalid Lorvex bundle manifest: " + manifest.error().text());
  // The schema is settled before the other members are interpreted, as their meaning depends on
  // it.
  if (manifest->schema != lorvex::kManifestSchema)
    return core::fail("unsupported Lorvex bundle schema '" + manifest->schema + "' (expected " +
                      std::string(lorvex::kManifestSchema) + ")");
  if (manifest->architecture_schema != lorvex::kArchitectureSchema)
    return core::fail("unsupported Lorvex architecture schema '" + manifest->architecture_schema + "' (expected " +
                      std::string(lorvex::kArchitectureSchema) + ")");
  if (!is_ai_profile(manifest->profile))
    return core::fail("unsupported Lorvex rendering profile '" + manifest->profile + "' (expected ai)");
  // Only presence counts: order does not matter, a path listed twice collapses into one, and
  // documents beyond the required ones are accepted.
  std::set<std::string> documents;
  for (const auto& document : manifest->documents) documents.insert(document.path);
  for (std::string_view required : kRequiredBundleDocuments)
    if (!documents.contains(std::string(required)))
      return core::fail("Lorvex bundle manifest is missing required document '" + std::string(required) + "'");

  const fs::path architecture_path = bundle_dir / "architecture.json";
  auto text = read_bytes(architecture_path);
  if (!text) return core::fail("failed to read " + architecture_path.string() + ": " + text.error());
  // Tested ahead of the parser so that a badly encoded file gets a message about its encoding
  // instead of one about JSON syntax.
  if (!core::is_valid_utf8(*text))
    return core::fail("failed to read " + architecture_path.string() + ": stream did not contain valid UTF-8");
  auto architecture = core::json_from_text<LorvexArchitecture>(*text);
  if (!architecture) return core::fail("Lorvex bundle architecture.json is not valid JSON: " + architecture.error().text());
  // The manifest only states which architecture schema the bundle has; this tests what the
  // document says of itself. Both are held to the same constant, so past this point they agree.
  if (architecture->schema != lorvex::kArchitectureSchema)
    return core::fail("unsupported lorvex architecture schema '" + architecture->schema + "' (expected " +
                      std::string(lorvex::kArchitectureSchema) + ") — upgrade lorvex or kavel");
  // Ties the two files together: a manifest from one generation beside an architecture.json from
  // another is refused even when each is valid alone.
  if (manifest->source_commit != architecture->project.source_commit)
    return core::fail("Lorvex bundle source commit mismatch: manifest '" + manifest->source_commit +
                      "' != architecture.json '" + architecture->project.source_commit + "'");
  return std::move(*architecture);
}

}  // namespace model::architecture
