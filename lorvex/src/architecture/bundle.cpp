// Writing a bundle (documents, then manifest.json last), cleaning what the
// previous manifest declared, checking a bundle against the sources, and
// printing a profile's documents.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "architecture/architecture.hpp"
#include "cli/command_line.hpp"
#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "lorvex_index/mapped_file.hpp"
#include "platform/process.hpp"
#include "varn_ast/capability.hpp"

namespace lorvex::architecture {
namespace {

// Project index names are matched against the exclusion set as exact strings, so a differing
// separator would miss; `docs\a.md` becomes `docs/a.md`.
std::string slashed(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// The root-relative names of the files a bundle under the root writes, which
// are outputs of this tool and never its inputs.
std::set<std::string> generated_path_exclusions(const fs::path& root, const fs::path& bundle,
                                                const std::vector<std::string>& documents) {
  // Seeded before the bundle is located, so this name is left out of the inputs even when the
  // bundle lies outside the root.
  std::set<std::string> out{"LORVEX.md"};
  auto rest = root_relative(root, bundle);
  // With no root-relative name for the bundle there is nothing further under the root to exclude.
  if (!rest) return out;
  const fs::path base(*rest);
  for (const std::string& doc : documents)
    if (check_generated_path(doc)) out.insert(slashed(core::replace_invalid_utf8((base / doc).string())));
  // These two names go in whatever the format, so a data document left behind by an earlier json
  // run is not taken as an input of a later markdown run.
  out.insert(slashed(core::replace_invalid_utf8((base / "manifest.json").string())));
  out.insert(slashed(core::replace_invalid_utf8((base / kBundleDataDocument).string())));
  return out;
}


}  // namespace

// kavel checks bundles against the version lorvex_index carries; the two
// must never drift apart.
static_assert(cli::kVersion == kBundleGeneratorVersion);

// Holds the same two constants that write_architecture_bundle records in the manifest; the check
// and the manifest command compare against them, so both places must change together.
GeneratorVersions generator_versions() { return {cli::kVersion, varn_ast::kLibraryVersion}; }

// A relative folder counts from the root, not from the working directory: root `/r` with
// `docs/architecture` gives `/r/docs/architecture`.
fs::path resolve_bundle_dir(const fs::path& root, const fs::path& out) { return out.is_absolute() ? out : root / out; }

// The error is an errno number, which callers turn into text with os_error_message. Parent folders
// are created first, so a document path may itself contain folders.
std::expected<void, int> write_document_atomic(const fs::path& target, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(ec.value());
  std::string name = target.filename().string();
  // Affects the temporary name alone; the target keeps its own name whatever bytes it holds.
  if (name.empty() || !core::is_valid_utf8(name)) name = "document";
  core::AtomicWriteOptions options;
  // The temporary sits in the target's own folder and carries the process id, so two processes
  // writing one target pick different names: `b/index.md` under process 42 uses
  // `b/.index.md.lorvex-tmp-42`.
  options.temporary = target.parent_path() / ("." + name + ".lorvex-tmp-" + std::to_string(::getpid()));
  options.exclusive = true;
  return core::write_file_atomic_errno(target, bytes, options);
}

// Removes the documents listed by the manifest now on disk, except those in `keep`. It must run
// before the new manifest replaces the old one, which is its sole source of names. Folders stay
// even when emptied, and an error partway leaves the earlier removals done.
core::Status clean_prior_bundle(const fs::path& bundle, const std::set<std::string>& keep) {
  const fs::path manifest_path = bundle / "manifest.json";
  auto bytes = core::read_file_errno(manifest_path);
  // A manifest that cannot be read, as on a first run, means there is no list to clean from, which
  // counts as success.
  if (!bytes) return {};
  auto manifest = parse_architecture_manifest(*bytes);
  // Deletion follows this list, so a manifest that does not parse, or has another schema, stops
  // the run before anything is removed.
  if (!manifest)
    return core::fail("cannot clean from invalid prior manifest " + manifest_path.string() + ": " +
                      manifest.error().text());
  if (manifest->schema != kManifestSchema)
    return core::fail("cannot clean from prior manifest schema '" + manifest->schema +
                      "' \xE2\x80\x94 expected lorvex-architecture-docs/1");
  // Lookups below start from this descriptor, so the bundle path is resolved once. The bundle
  // folder itself may be a symbolic link, unlike the folders beneath it.
  Fd top(::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (top.get() < 0) return {};
  for (const ManifestDocument& doc : manifest->documents) {
    if (keep.contains(doc.path)) continue;
    // A rejected name ends the whole cleaning with an error, whereas a document that is merely
    // missing or unreachable is passed over.
    if (!check_generated_path(doc.path)) return core::fail("unsafe generated path in prior manifest: '" + doc.path + "'");
    // Walk down one folder at a time without following a symbolic link, so
    // that a linked folder inside the bundle never leads the removal out.
    std::vector<std::string> parts;
    std::string part;
    // The added slash flushes the last part. Empty and `.` parts are dropped, so `a//./b.md` gives
    // `a` and `b.md`.
    for (char c : doc.path + "/") {
      if (c == '/' || c == '\\') {
        if (!part.empty() && part != ".") parts.push_back(part);
        part.clear();
      } else {
        part += c;
      }
    }
    // A path made of nothing but separators and dots names no file.
    if (parts.empty()) continue;
    int dir = top.get();
    // Owns the folders opened for this document, because `dir` is a bare number and must stay open
    // until the unlink below.
    std::vector<std::unique_ptr<Fd>> opened;
    bool reachable = true;
    // Stops one short of the end: for `a/b/c.md` it opens `a`, then `b`, and leaves `c.md` to the
    // calls after the loop.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      int next = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      // A missing folder, a symbolic link and a plain file in a folder's place all end here, and
      // the document is skipped without an error.
      if (next < 0) {
        reachable = false;
        break;
      }
      opened.push_back(std::make_unique<Fd>(next));
      dir = next;
    }
    if (!reachable) continue;
    struct stat st{};
    // The last name is not followed either, so a link standing where the document was is seen as a
    // link and kept, as is a folder.
    if (::fstatat(dir, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // The file may vanish between the look and the removal; ENOENT then already is the wanted
    // result.
    if (::unlinkat(dir, parts.back().c_str(), 0) != 0 && errno != ENOENT)
      return core::fail("failed to remove orphan " + (bundle / doc.path).string() + ": " +
                        platform::os_error_message(errno));
  }
  return {};
}

// Building, validating, rendering and hashing all come before the first change on disk, so a
// failure there leaves the old bundle as it was. After that the order is cleaning, documents,
// manifest: a run that stops among the documents has not yet put out a manifest claiming the full
// set.
core::Result<BundleWriteOutcome> write_architecture_bundle(const fs::path& root, const fs::path& out,
                                                           std::string_view profile_text, std::string_view format_text,
                                                           bool clean) {
  CORE_TRY_ASSIGN(profile, parse_profile(profile_text));
  CORE_TRY_ASSIGN(format, parse_architecture_format(format_text));
  CORE_TRY_ASSIGN(text, build_architecture_data(root, std::nullopt, OutputMode::Data));
  CORE_TRY_ASSIGN(data, validate_architecture_schema(text));

  const fs::path project_path = root / ".lorvex" / "project.json";
  // The manifest's inputs come from this index, so it has to exist even though the architecture
  // data is already built.
  auto project_bytes = core::read_file_errno(project_path);
  if (!project_bytes)
    return core::fail("failed to read Lorvex project index " + project_path.string() + ": " +
                      platform::os_error_message(project_bytes.error()) + " \xE2\x80\x94 run lorvex generate");
  auto project = core::json_from_text<ProjectIndex>(*project_bytes);
  if (!project)
    return core::fail("failed to parse Lorvex project index " + project_path.string() + ": " + project.error().text());

  const fs::path bundle = resolve_bundle_dir(root, out);
  // A map keeps the documents in path order, which fixes the order of the manifest entries and of
  // the writes.
  std::map<std::string, std::string> documents;
  // The two tests are independent: "json" yields the data document alone, "markdown" the pages
  // alone, and another accepted format yields both.
  if (format != "json")
    for (Document& doc : render_architecture_markdown(data, profile)) documents[doc.path] = std::move(doc.text);
  // The line break is added here, before hashing, so that the digest covers the bytes that reach
  // the disk.
  if (format != "markdown") documents[std::string(kBundleDataDocument)] = text.ends_with('\n') ? text : text + "\n";

  std::vector<std::string> names;
  for (const auto& [path, bytes] : documents) names.push_back(path);
  const std::set<std::string> excluded = generated_path_exclusions(root, bundle, names);

  ArchitectureManifest manifest;
  manifest.schema = kManifestSchema;
  manifest.architecture_schema = data.schema;
  manifest.source_commit = data.project.source_commit;
  manifest.lorvex_version = cli::kVersion;
  manifest.extractor_version = varn_ast::kLibraryVersion;
  manifest.profile = profile_name(profile);
  manifest.format = format;
  // Digests are copied from the project index, not computed from the sources again, so they
  // describe the state that index recorded.
  for (const auto& [path, digest] : project->file_hashes)
    if (!excluded.contains(path)) manifest.inputs.push_back({path, digest});
  for (const auto& [path, bytes] : documents) manifest.documents.push_back({path, sha256_hex(bytes)});
  const std::string manifest_text = core::to_pretty_json_text(manifest);

  // Nothing on disk has changed up to here.
  std::error_code ec;
  fs::create_directories(bundle, ec);
  if (ec) return core::fail("failed to create " + bundle.string() + ": " + platform::os_error_message(ec.value()));
  // Keeping the names about to be written limits removal to leftovers: a data document listed by
  // the prior manifest goes when this run writes markdown alone.
  if (clean) CORE_TRY(clean_prior_bundle(bundle, std::set<std::string>(names.begin(), names.end())));
  BundleWriteOutcome outcome{bundle, data.project.source_commit, {}};
  for (const auto& [path, bytes] : documents) {
    if (auto w = write_document_atomic(bundle / path, bytes); !w)
      return core::fail("failed to write " + path + ": " + platform::os_error_message(w.error()));
    outcome.written.push_back(path);
  }
  if (auto w = write_document_atomic(bundle / "manifest.json", manifest_text); !w)
    return core::fail("failed to write manifest.json: " + platform::os_error_message(w.error()));
  // The manifest counts as written too, so three documents are reported as four.
  outcome.written.emplace_back("manifest.json");
  return outcome;
}

// ---- the check ----------------------------------------------------------------------

DocumentationHealthSummary documentation_health_summary(const ArchitectureData& data) {
  DocumentationHealthSummary h;
  const auto& a = data.freshness.authored_documentation;
  h.fresh = a.fresh;
  h.stale = a.stale;
  h.unavailable = a.unavailable;
  h.unsupported = a.unsupported;
  h.production_files = data.coverage.production_files;
  // Held at zero: 10 production files with 8 assigned give 2, while 8 with 10 give 0 instead of a
  // wrapped count.
  h.unassigned_production_files = data.coverage.production_files > data.coverage.assigned_production_files
                                      ? data.coverage.production_files - data.coverage.assigned_production_files
                                      : 0;
  // Counts listings, not distinct files: a file with a proposed description under two subsystems
  // adds two.
  for (const ArchitectureSubsystem& s : data.subsystems)
    for (const ArchitectureFile& f : s.files) h.proposed_file_descriptions += f.description.provenance == kProposed;
  return h;
}

// Staleness and policy failures are outcomes, not errors, so the caller can give each its own exit
// code. Policy is looked at once the bundle has proved fresh, and needs the architecture data
// built anew.
core::Result<BundleCheckOutcome> check_architecture_bundle(const fs::path& root, const fs::path& out,
                                                           const BundleCheckOptions& options) {
  auto fresh = check_bundle_freshness(root, out, options.profile, generator_versions());
  if (!fresh) {
    if (fresh.error().kind == FreshnessFailure::Kind::Stale) return CheckStale{fresh.error().message};
    return core::fail(fresh.error().message);
  }
  CORE_TRY_ASSIGN(text, build_architecture_data(root, std::nullopt, OutputMode::Data));
  CORE_TRY_ASSIGN(data, validate_architecture_schema(text));
  const DocumentationHealthSummary health = documentation_health_summary(data);
  // Both policies add to one list, so a single run reports both.
  std::vector<std::string> failures;
  if (options.fail_on_stale_docs && health.stale > 0)
    failures.push_back("--fail-on-stale-docs: " + std::to_string(health.stale) +
                       " authored documentation comment(s) are stale (unavailable and unsupported evidence is not "
                       "counted)");
  if (options.fail_on_unassigned && health.unassigned_production_files > 0)
    failures.push_back("--fail-on-unassigned: " + std::to_string(health.unassigned_production_files) + " of " +
                       std::to_string(health.production_files) +
                       " production file(s) are not assigned to a declared subsystem");
  // With neither flag set the list stays empty, and stale comments still end as CheckFresh with
  // their count in `health`.
  if (!failures.empty()) return CheckPolicyFailed{std::move(failures), health};
  return CheckFresh{*fresh, health};
}

// Shared by the fresh and the failed report; it has no final line break, so each caller adds its
// own.
std::string documentation_health_block(const DocumentationHealthSummary& h) {
  auto n = [](std::uint64_t v) { return std::to_string(v); };
  return "Documentation health (advisory unless a --fail-on-* flag is set):\n- Authored docs: " + n(h.fresh) +
         " fresh, " + n(h.stale) + " stale, " + n(h.unavailable) + " unavailable, " + n(h.unsupported) +
         " unsupported\n- Production files unassigned to a subsystem: " + n(h.unassigned_production_files) + "/" +
         n(h.production_files) + "\n- Proposed (heuristic) file descriptions: " + n(h.proposed_file_descriptions);
}

std::string format_documentation_health(const BundleFreshness& f, const DocumentationHealthSummary& h) {
  return "Architecture bundle is fresh: " + std::to_string(f.input_count) + " input(s), " +
         std::to_string(f.document_count) + " document(s), manifest " + f.manifest_path.string() + "\n" +
         documentation_health_block(h);
}

std::string format_policy_failure(const CheckPolicyFailed& failed) {
  std::string text = "documentation-health policy failed:\n" + documentation_health_block(failed.health);
  for (const std::string& f : failed.failures) text += "\n- " + f;
  return text;
}

// ---- print ----------------------------------------------------------------------------

core::Result<std::string> render_architecture_print(const fs::path& root, std::string_view profile_text,
                                                    const std::optional<std::string>& subsystem) {
  CORE_TRY_ASSIGN(profile, parse_profile(profile_text));
  CORE_TRY_ASSIGN(text, build_architecture_data(root, std::nullopt, OutputMode::Data));
  CORE_TRY_ASSIGN(data, validate_architecture_schema(text));
  std::vector<Document> docs = render_architecture_markdown(data, profile);
  if (subsystem) {
    // Names are compared by slug, so any spelling with the same slug as a subsystem selects it. An
    // unknown one is refused here, since filtering alone would yield empty text.
    const std::string slug = subsystem_page_slug(*subsystem);
    if (std::none_of(data.subsystems.begin(), data.subsystems.end(),
                     [&](const ArchitectureSubsystem& s) { return subsystem_page_slug(s.name) == slug; }))
      return core::fail("unknown subsystem '" + *subsystem + "' \xE2\x80\x94 not present in the architecture model");
    // Pages are matched by file name, which ties this to the renderer naming a subsystem's page
    // after its slug.
    std::erase_if(docs, [&](const Document& d) { return d.path != slug + ".md"; });
  }
  std::string joined;
  // Each text is made to end in a line break before the separator follows, so "A" and "B" join as
  // "A\n\n---\n\nB\n". The blank line matters: in Markdown, dashes directly under a paragraph turn
  // it into a heading.
  for (std::size_t i = 0; i < docs.size(); ++i) {
    if (i) joined += "\n---\n\n";
    joined += docs[i].text;
    if (joined.empty() || !joined.ends_with('\n')) joined += '\n';
  }
  return joined;
}

}  // namespace lorvex::architecture
