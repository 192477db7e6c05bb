// The architecture projection of a mapped repository: the model built from
// the index and the lorvex.toml declarations (or the chapters document from
// the same records), its Markdown bundle with a manifest of input and
// document digests, the check of a bundle on disk, and the five commands.
//
// Everything here reads the index and the declarations afresh on each call
// and keeps nothing between calls. Only the command operations at the bottom
// write to the standard streams.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "output/output.hpp"
#include "lorvex_index/architecture_decl.hpp"
#include "lorvex_index/architecture_model.hpp"
#include "lorvex_index/bundle_check.hpp"
#include "lorvex_index/records.hpp"
#include "lorvex_index/symbols.hpp"

namespace lorvex::architecture {

namespace fs = std::filesystem;

// Index path -> recorded content hash (project.json's file_hashes).
using FileHashes = std::map<std::string, std::string>;
// Index path -> the sorted, repeat-free names of the subsystems listing it.
using Membership = std::map<std::string, std::vector<std::string>>;

inline constexpr std::string_view kIntraPackage = "lorvex:intra-package";
inline constexpr std::uint64_t kHighFanInThreshold = 3;
inline constexpr std::size_t kMaxAuthoredFlows = 10;
inline constexpr std::size_t kMaxReferenceFlows = 64;
inline constexpr std::string_view kNoCommit = "(no git history at index generation)";

// ---- dependency analysis ------------------------------------------------------

// Starts with "tests/" or "test/", or holds "/tests/", "/test/", ".test." or
// ".spec.".
[[nodiscard]] bool is_architecture_test_path(std::string_view path);
// Exactly "lib.rs" or "mod.rs", or ending in "/lib.rs" or "/mod.rs".
[[nodiscard]] bool is_module_facade_path(std::string_view path);

struct DependencyAnalysis {
  // Source subsystem -> its dependency records, in target order.
  std::map<std::string, std::vector<ArchitectureDependency>> by_subsystem;
  ArchitectureDependencyAnalysis analysis;
  DeclaredArchitecture declared;
};

[[nodiscard]] DependencyAnalysis analyze_dependencies(const fs::path& root, const std::vector<EdgeRecord>& edges,
                                                      const Membership& membership, const FileHashes& hashes);
// What the chapters document shows of the analysis: the records of
// by_subsystem, with their counts but no evidence, for the subsystem `only`
// names (every subsystem when null). Only the edges from that subsystem's
// files count for it.
[[nodiscard]] std::map<std::string, std::vector<ArchitectureDependency>> subsystem_dependencies(
    const std::vector<EdgeRecord>& edges, const Membership& membership, const std::string* only);

// The package dependencies named by Cargo.toml, package.json, pyproject.toml
// and go.mod at the root, each anchored on its declaring line.
[[nodiscard]] std::vector<ArchitectureExternalDependency> external_dependencies(const fs::path& root);

// ---- intent -------------------------------------------------------------------

[[nodiscard]] std::optional<ArchitectureFact> resolve_fact_anchor(const ArchitectureFactDecl& decl,
                                                                  const std::vector<SymbolEntry>& symbols,
                                                                  const FileHashes& hashes);
[[nodiscard]] std::vector<ArchitectureFact> resolve_fact_list(const std::vector<ArchitectureFactDecl>& decls,
                                                              const std::vector<SymbolEntry>& symbols,
                                                              const FileHashes& hashes);
[[nodiscard]] std::vector<ArchitectureFlowStep> resolve_flow_steps(const std::vector<ArchitectureFlowStepDecl>& steps,
                                                                   const std::vector<SymbolEntry>& symbols,
                                                                   const FileHashes& hashes);
// The authored intent with a gap line for every fact kind not authored and
// every anchor that does not resolve.
[[nodiscard]] ArchitectureIntent intent_gaps(const ArchitectureSystemDecl& system,
                                             const std::vector<SymbolEntry>& symbols, const FileHashes& hashes);

// ---- flows ----------------------------------------------------------------------

// One flow per activation site of every production file unchanged since
// the index was generated, sorted by id.
[[nodiscard]] std::vector<ArchitectureFlow> build_architecture_flows(const fs::path& root,
                                                                     const std::vector<FileEntry>& files,
                                                                     const FileHashes& hashes,
                                                                     const std::vector<EdgeRecord>& edges,
                                                                     const Membership& membership);
// At most ten flows from the declarations (in id order); each borrows the
// nodes and confidence of the reference flow starting at its symbol.
[[nodiscard]] std::vector<ArchitectureFlow> authored_flows(const std::vector<ArchitectureFlowDecl>& decls,
                                                           const std::vector<ArchitectureFlow>& reference,
                                                           const std::vector<SymbolEntry>& symbols,
                                                           const FileHashes& hashes);

// ---- the model builder ----------------------------------------------------------

enum class OutputMode : std::uint8_t { Data, Chapters };

// The model (or the chapters document) of the repository at `root` as pretty
// JSON text. `subsystem` keeps one subsystem's chapter; a name no subsystem
// has is refused with "unknown subsystem '<name>' — available: <names>".
[[nodiscard]] core::Result<std::string> build_architecture_data(const fs::path& root,
                                                                const std::optional<std::string>& subsystem,
                                                                OutputMode mode);

// ---- the Markdown bundle --------------------------------------------------------

enum class Profile : std::uint8_t { Ai, Human, Reference };
[[nodiscard]] std::string_view profile_name(Profile profile);
// parse_architecture_profile's text as a profile.
[[nodiscard]] core::Result<Profile> parse_profile(std::string_view text);

struct Document {
  std::string path;  // a bare file name
  std::string text;
};

// ASCII letters, digits and "_" kept, every other character one "-";
// "subsystem" for the empty name.
[[nodiscard]] std::string subsystem_page_slug(std::string_view name);
// README.md, SYSTEM.md, DEPENDENCIES.md, FLOWS.md, HEALTH.md, then one page
// per subsystem in model order.
[[nodiscard]] std::vector<Document> render_architecture_markdown(const ArchitectureData& data, Profile profile);
[[nodiscard]] std::string render_dependencies_document(const ArchitectureData& data, Profile profile);
[[nodiscard]] std::string render_subsystem_page(const ArchitectureData& data, const ArchitectureSubsystem& subsystem,
                                                Profile profile);
[[nodiscard]] bool flow_references_symbol(const ArchitectureFlow& flow, const ArchitectureSymbol& symbol);

// ---- writing a bundle -------------------------------------------------------------

// The versions this program stamps into a manifest and requires of one:
// its own and that of the syntax-facts library.
[[nodiscard]] GeneratorVersions generator_versions();

// `out` when absolute, else root / out.
[[nodiscard]] fs::path resolve_bundle_dir(const fs::path& root, const fs::path& out);

struct BundleWriteOutcome {
  fs::path bundle_dir;
  std::string source_commit;
  std::vector<std::string> written;  // documents in path order, then "manifest.json"
};

// Writes `bytes` to `target` through ".<name>.lorvex-tmp-<pid>" beside it,
// created exclusively, then renamed over the target. The errno of a failure.
[[nodiscard]] std::expected<void, int> write_document_atomic(const fs::path& target, std::string_view bytes);

// Removes what the bundle's previous manifest declared and `keep` does not
// hold: only regular files, reached without following a symbolic link.
[[nodiscard]] core::Status clean_prior_bundle(const fs::path& bundle, const std::set<std::string>& keep);

[[nodiscard]] core::Result<BundleWriteOutcome> write_architecture_bundle(const fs::path& root, const fs::path& out,
                                                                         std::string_view profile,
                                                                         std::string_view format, bool clean);

// ---- checking a bundle -----------------------------------------------------------

struct BundleCheckOptions {
  std::string profile = "ai";
  bool fail_on_stale_docs = false;
  bool fail_on_unassigned = false;
};

struct DocumentationHealthSummary {
  std::uint64_t fresh = 0, stale = 0, unavailable = 0, unsupported = 0;
  std::uint64_t production_files = 0, unassigned_production_files = 0;
  std::uint64_t proposed_file_descriptions = 0;
};

struct CheckFresh {
  BundleFreshness freshness;
  DocumentationHealthSummary health;
};
struct CheckStale {
  std::string report;
};
struct CheckPolicyFailed {
  std::vector<std::string> failures;
  DocumentationHealthSummary health;
};
using BundleCheckOutcome = std::variant<CheckFresh, CheckStale, CheckPolicyFailed>;

[[nodiscard]] DocumentationHealthSummary documentation_health_summary(const ArchitectureData& data);
[[nodiscard]] core::Result<BundleCheckOutcome> check_architecture_bundle(const fs::path& root, const fs::path& out,
                                                                         const BundleCheckOptions& options);
// The four health lines, without a final line break.
[[nodiscard]] std::string documentation_health_block(const DocumentationHealthSummary& health);
// "Architecture bundle is fresh: ..." and the health block.
[[nodiscard]] std::string format_documentation_health(const BundleFreshness& freshness,
                                                      const DocumentationHealthSummary& health);

// The message of a failed policy where no exit code can carry it (the MCP
// check tool): "documentation-health policy failed:", the health block and
// one "- " line per failure.
[[nodiscard]] std::string format_policy_failure(const CheckPolicyFailed& failed);

// ---- printing --------------------------------------------------------------------

// The profile's documents joined by "\n---\n\n", or the one page of the
// named subsystem; nothing is written.
[[nodiscard]] core::Result<std::string> render_architecture_print(const fs::path& root, std::string_view profile,
                                                                  const std::optional<std::string>& subsystem);

// ---- the commands ----------------------------------------------------------------

// What a command wants the process to end with: 0, or 3 and 4 for check.
// Each prints its answer to `out`; status lines go to standard error.
using ExitCode = int;

[[nodiscard]] core::Result<ExitCode> run_architecture_data(Output& out, const fs::path& root,
                                                           const std::optional<std::string>& subsystem, bool json);
[[nodiscard]] core::Result<ExitCode> run_architecture_generate(Output& out, const fs::path& root, const fs::path& out_dir,
                                                               std::string_view profile, std::string_view format,
                                                               bool clean);
[[nodiscard]] core::Result<ExitCode> run_architecture_check(Output& out, const fs::path& root, const fs::path& out_dir,
                                                            const BundleCheckOptions& options);
[[nodiscard]] core::Result<ExitCode> run_architecture_print(Output& out, const fs::path& root, std::string_view profile,
                                                            const std::optional<std::string>& subsystem);
[[nodiscard]] core::Result<ExitCode> run_architecture_manifest(Output& out, const fs::path& root, const fs::path& out_dir,
                                                               std::string_view profile);
[[nodiscard]] core::Result<ExitCode> run_chapters(Output& out, const fs::path& root, const std::optional<std::string>& subsystem);

}  // namespace lorvex::architecture
