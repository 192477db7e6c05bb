// The architecture model ("lorvex-architecture/1"): what `lorvex
// architecture data --json` prints and a bundle stores as architecture.json.
// Every record is written with every key, in the order below, an absent
// optional value as null; the readers take the object form (keys in any
// order, unknown keys skipped, repeated keys refused) or the array form, and
// stop at the first fault with its line and column.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_read.hpp"
#include "lorvex_index/records.hpp"
#include "lorvex_index/symbols.hpp"

namespace lorvex {

// Provenance words of claims and records.
inline constexpr std::string_view kAuthored = "authored";
// These constants are string views while the provenance members are std::string. Assigning one to
// a member works, but brace-initializing a record needs an explicit std::string(kComputed),
// because that conversion is explicit.
inline constexpr std::string_view kComputed = "computed";
// The records do not limit provenance to these three words: it is a plain string compared byte for
// byte, so "Proposed" would not equal this constant.
inline constexpr std::string_view kProposed = "proposed";

// The text travels with its origin so that a consumer can tell a written statement from a derived
// one. Both keys are required on reading, so a claim without provenance is refused instead of
// being given a default.
struct ArchitectureClaim {
  std::string text;
  std::string provenance;
  friend bool operator==(const ArchitectureClaim&, const ArchitectureClaim&) = default;
};

struct ArchitectureSourceAnchor {
  std::string file;
  std::uint32_t start_line = 0;
  std::uint32_t end_line = 0;
  // No hash and an empty hash are different values: nullopt is written as null, while an engaged
  // empty string is written as "" and compares unequal to it.
  std::optional<std::string> source_hash;
  friend bool operator==(const ArchitectureSourceAnchor&, const ArchitectureSourceAnchor&) = default;
};

// Both parts are held by value and are required, so a fact always carries an anchor object, even
// if that anchor is only default-filled. Where a fact as a whole may be missing, the enclosing
// record wraps it in an optional.
struct ArchitectureFact {
  ArchitectureClaim claim;
  ArchitectureSourceAnchor source;
  friend bool operator==(const ArchitectureFact&, const ArchitectureFact&) = default;
};

// Its keys are also listed, in the same order, in kArchitectureProjectKeys, where the position of
// a key identifies the field. Adding, removing or moving a member means changing that array, its
// size and the description below together.
struct ArchitectureProject {
  std::string name;
  ArchitectureClaim purpose;
  std::string language_primary;
  std::vector<std::string> languages;
  // Takes part in the defaulted equality, so two models of identical sources with different
  // generation values compare unequal. A comparison of content alone has to level this field
  // first.
  std::string generated_at;
  std::string source_commit;
  std::string lorvex_version;
  std::string extractor_version;
  friend bool operator==(const ArchitectureProject&, const ArchitectureProject&) = default;
};

// The key order is mirrored by kArchitectureIntentKeys. None of the keys is described as required,
// unlike those of most records here, so an intent object that lacks some of them can still be
// read.
struct ArchitectureIntent {
  // The one fact that may be missing; the others are lists, where an empty list already expresses
  // that there is nothing to report.
  std::optional<ArchitectureFact> style;
  std::vector<ArchitectureFact> entry_points;
  std::vector<ArchitectureFact> persistence_boundaries;
  std::vector<ArchitectureFact> external_interfaces;
  std::vector<ArchitectureFact> invariants;
  std::vector<ArchitectureFact> non_responsibilities;
  std::vector<std::string> gaps;
  friend bool operator==(const ArchitectureIntent&, const ArchitectureIntent&) = default;
};

// The list of stale files is stored next to the status and the checked count, and none of them is
// derived from another here. Code that adds a stale file must also bring the status up to date.
struct ArchitectureProjectionFreshness {
  std::string status;
  std::string provenance;
  std::uint64_t checked_files = 0;
  std::vector<std::string> stale_files;
  friend bool operator==(const ArchitectureProjectionFreshness&, const ArchitectureProjectionFreshness&) = default;
};

// Five separate tallies with no total. Adding a further state needs a new member and a new
// required key, after which texts written without that key no longer read.
struct ArchitectureDocumentationFreshness {
  std::string status;
  std::string provenance;
  std::uint64_t fresh = 0;
  std::uint64_t verified = 0;
  std::uint64_t stale = 0;
  std::uint64_t unavailable = 0;
  std::uint64_t unsupported = 0;
  friend bool operator==(const ArchitectureDocumentationFreshness&, const ArchitectureDocumentationFreshness&) = default;
};

// The two halves have their own status and provenance, so one can be stale while the other is
// fresh; there is no combined verdict to keep in step.
struct ArchitectureFreshness {
  ArchitectureProjectionFreshness projection;
  ArchitectureDocumentationFreshness authored_documentation;
  friend bool operator==(const ArchitectureFreshness&, const ArchitectureFreshness&) = default;
};

// Raw counts rather than percentages, which leaves the division to the consumer. A project without
// public symbols has public_symbols 0, so any ratio over it needs a check for zero first.
struct ArchitectureCoverage {
  std::uint64_t documented_public_symbols = 0;
  std::uint64_t public_symbols = 0;
  std::uint64_t informative_public_symbols = 0;
  std::uint64_t documented_symbols_checked_for_quality = 0;
  std::uint64_t authored_production_files = 0;
  std::uint64_t production_files = 0;
  std::uint64_t assigned_production_files = 0;
  std::uint64_t excluded_symbol_records = 0;
  friend bool operator==(const ArchitectureCoverage&, const ArchitectureCoverage&) = default;
};

// Both texts are stored, and changing full_text does not update the shorter one. The function
// first_paragraph declared below turns "\n  Reads a file. \n Fast.\n\nDetails" into "Reads a file.
// Fast.": the leading blank line is skipped, the lines are trimmed and joined, and the second
// blank line ends it.
struct ArchitectureDocumentation {
  std::string full_text;
  std::string first_paragraph;
  std::string provenance;
  friend bool operator==(const ArchitectureDocumentation&, const ArchitectureDocumentation&) = default;
};

struct ArchitectureSymbol {
  std::string name;
  // The initializer only gives a default-constructed symbol a defined value; the key is required
  // on reading, so a text never falls back to Function.
  SymbolKind kind = SymbolKind::Function;
  ArchitectureSourceAnchor source;
  // Signature and documentation are optional as whole objects: a symbol without them is written
  // with null, not with an object of empty strings.
  std::optional<ArchitectureClaim> signature;
  std::optional<ArchitectureDocumentation> documentation;
  // Callers and callees are plain strings rather than pointers to other symbols, so copying or
  // moving the model cannot leave them dangling, but renaming a symbol does not update them.
  std::vector<std::string> callers;
  std::vector<std::string> callees;
  friend bool operator==(const ArchitectureSymbol&, const ArchitectureSymbol&) = default;
};

// Owns its symbols by value. Together with the subsystem that owns the file, this makes the model
// a tree that can be copied or destroyed without any shared ownership.
struct ArchitectureFile {
  std::string path;
  std::string language;
  std::optional<std::string> source_hash;
  ArchitectureClaim description;
  bool hotspot = false;
  // Holds 0 to 255 only; assigning 256 in code wraps to 0. Convert it to a wider integer before
  // sending it to a stream, since a std::uint8_t is normally printed there as a character.
  std::uint8_t layer = 0;
  // An absent role is a state of its own and is written as null, so a consumer must test it before
  // reading the value.
  std::optional<FileRole> role;
  std::vector<std::string> exports;
  std::vector<ArchitectureSymbol> symbols;
  friend bool operator==(const ArchitectureFile&, const ArchitectureFile&) = default;
};

// One reference from one file to another, as evidence of a finding.
struct ArchitectureDependencyEvidence {
  // Declaration order is also sort order, because the comparison below is defaulted: from_file
  // decides first, by bytes, so "B.cpp" comes before "a.cpp". Moving a member silently changes the
  // order of every sorted list of evidence.
  std::string from_file;
  // Compared before to_file. Two entries with the same from_file, one without a hash and one with
  // "00", sort with the missing hash first whatever their target files are.
  std::optional<std::string> from_source_hash;
  std::string to_file;
  std::optional<std::string> to_source_hash;
  std::string kind;
  std::string provenance;
  bool intra_package = false;
  // Described as defaulted while most of its neighbours are required, so a text without this key
  // still reads and leaves the string empty. It comes last in the comparison and only separates
  // entries that agree in everything else.
  std::string classification;
  friend bool operator==(const ArchitectureDependencyEvidence&, const ArchitectureDependencyEvidence&) = default;
  // Field by field; an absent hash before a present one, false before true.
  friend auto operator<=>(const ArchitectureDependencyEvidence&, const ArchitectureDependencyEvidence&) = default;
};

// One record describes a link from the owning subsystem to to_subsystem; the source side is not
// repeated here, so a dependency taken out of its subsystem loses that information.
struct ArchitectureDependency {
  std::string to_subsystem;
  std::string kind;
  // Stored independently of evidence.size(), and nothing here ties the two together. Code that
  // adds or drops evidence has to decide explicitly whether the count changes as well.
  std::uint64_t edge_count = 0;
  std::string provenance;
  std::vector<ArchitectureDependencyEvidence> evidence;
  friend bool operator==(const ArchitectureDependency&, const ArchitectureDependency&) = default;
};

// Files and dependencies are nested by value, which is why the types they use are defined earlier
// in the header. Equality therefore goes down through every file and symbol and can be costly on a
// large model.
struct ArchitectureSubsystem {
  std::string name;
  bool declared = false;
  ArchitectureClaim purpose;
  std::vector<ArchitectureFact> non_responsibilities;
  std::vector<std::string> interface_symbols;
  std::vector<ArchitectureDependency> dependencies;
  // Only the number of left-out files is kept, not their paths, so it cannot be recomputed from
  // the files list.
  std::uint64_t excluded_non_production_files = 0;
  std::vector<ArchitectureFile> files;
  friend bool operator==(const ArchitectureSubsystem&, const ArchitectureSubsystem&) = default;
};

// Keeps two measures apart: three subsystems that refer to one target through ten edges give
// dependent_subsystems 3 and edge_count 10.
struct ArchitectureHighFanIn {
  std::string subsystem;
  std::uint64_t dependent_subsystems = 0;
  std::uint64_t edge_count = 0;
  std::string provenance;
  friend bool operator==(const ArchitectureHighFanIn&, const ArchitectureHighFanIn&) = default;
};

// The subsystems form an ordered list, and equality respects that order: {a, b, c} and {b, c, a}
// are unequal although they name the same loop. Producers need one fixed starting point to get
// comparable output.
struct ArchitectureDependencyCycle {
  std::vector<std::string> subsystems;
  std::vector<ArchitectureDependencyEvidence> evidence;
  std::string provenance;
  friend bool operator==(const ArchitectureDependencyCycle&, const ArchitectureDependencyCycle&) = default;
};

// Carries exactly one piece of evidence, by value, so several offending references between the
// same two subsystems need several records.
struct ArchitectureBoundaryViolation {
  std::string from_subsystem;
  std::string to_subsystem;
  ArchitectureDependencyEvidence evidence;
  std::string provenance;
  friend bool operator==(const ArchitectureBoundaryViolation&, const ArchitectureBoundaryViolation&) = default;
};

// The anchor is required and not optional, so each external name is recorded with a place in the
// sources; two records with the same name but different anchors are unequal.
struct ArchitectureExternalDependency {
  std::string name;
  ArchitectureSourceAnchor source;
  std::string provenance;
  friend bool operator==(const ArchitectureExternalDependency&, const ArchitectureExternalDependency&) = default;
};

// Gathers the findings for the whole project, whereas the links of a single subsystem are stored
// in that subsystem. The same evidence type serves both, so an entry can be copied between them
// without conversion.
struct ArchitectureDependencyAnalysis {
  std::string provenance;
  // Stored with the results so that a consumer can see which limit was applied. Changing it
  // afterwards does not refilter high_fan_in.
  std::uint64_t high_fan_in_threshold = 0;
  std::vector<ArchitectureHighFanIn> high_fan_in;
  std::vector<ArchitectureDependencyCycle> cycles;
  std::vector<ArchitectureBoundaryViolation> boundary_violations;
  // The function of the same name in architecture_decl.hpp yields rules in the "<from>-><to>"
  // form, so an entry " core -> util " appears there as "core->util". Anything that compares rules
  // has to use the same trimmed spelling.
  std::vector<std::string> declared_dependency_rules;
  std::vector<ArchitectureExternalDependency> external_dependencies;
  // References left out of the findings are kept here with full evidence, so the exclusion stays
  // visible to whoever reads the model.
  std::vector<ArchitectureDependencyEvidence> excluded_same_package_references;
  std::vector<ArchitectureDependencyEvidence> excluded_reference_references;
  friend bool operator==(const ArchitectureDependencyAnalysis&, const ArchitectureDependencyAnalysis&) = default;
};

// Pairs a fact with the subsystem it belongs to. The name is a plain string, and the type does not
// check that a subsystem of that name exists in the model.
struct ArchitectureFlowStep {
  std::string subsystem;
  ArchitectureFact fact;
  friend bool operator==(const ArchitectureFlowStep&, const ArchitectureFlowStep&) = default;
};

// Refers to its target by a kind and an id, both strings, so the two must be read together: the
// same id under another kind is a different node.
struct ArchitectureFlowNode {
  std::string target_kind;
  std::string target_id;
  // Optional because a node may have no place in the sources; it is then written as null instead
  // of an anchor with an empty file.
  std::optional<ArchitectureSourceAnchor> source;
  std::string provenance;
  std::string confidence;
  friend bool operator==(const ArchitectureFlowNode&, const ArchitectureFlowNode&) = default;
};

// The thirteen members follow kArchitectureFlowKeys position by position, and both must change
// together. ArchitectureFlowDecl is the declared counterpart with other key names, such as step
// for steps and state_read for state_reads, so the two descriptions are not interchangeable.
struct ArchitectureFlow {
  std::string id;
  std::string label;
  std::string provenance;
  std::string confidence;
  // Only the claim is kept, without an anchor, whereas the declared flow has a file and a symbol
  // beside its trigger text.
  std::optional<ArchitectureClaim> trigger;
  std::vector<ArchitectureFlowStep> steps;
  std::vector<ArchitectureFact> state_reads;
  std::vector<ArchitectureFact> state_writes;
  std::vector<ArchitectureFact> external_effects;
  std::optional<ArchitectureFact> result;
  std::optional<ArchitectureFact> failure;
  std::vector<ArchitectureFact> invariants;
  std::vector<ArchitectureFlowNode> nodes;
  friend bool operator==(const ArchitectureFlow&, const ArchitectureFlow&) = default;
};

// The root of the tree: it owns everything below it, and its defaulted equality compares all of
// that, including the time and version fields of the project.
struct ArchitectureData {
  // A plain string that starts out empty, so a producer must set it. parse_architecture_data
  // leaves its value unjudged; validate_architecture_schema refuses other values, so
  // "lorvex-architecture/2" gives "unsupported architecture schema 'lorvex-architecture/2'
  // (expected lorvex-architecture/1)".
  std::string schema;
  ArchitectureProject project;
  ArchitectureFreshness freshness;
  ArchitectureCoverage coverage;
  ArchitectureIntent intent;
  std::vector<ArchitectureSubsystem> subsystems;
  ArchitectureDependencyAnalysis dependency_analysis;
  std::vector<ArchitectureFlow> flows;
  // Uses the same record type as flows but is a separate list, and its key is defaulted while that
  // of flows is required: a text may omit this one but not the other.
  std::vector<ArchitectureFlow> reference_flows;
  friend bool operator==(const ArchitectureData&, const ArchitectureData&) = default;
};

// The pretty text (two spaces a level, no line break after the last brace).
[[nodiscard]] std::string architecture_data_to_pretty_json(const ArchitectureData& data);

// One JSON text as the model; only white space may follow it.
[[nodiscard]] core::JsonResult<ArchitectureData> parse_architecture_data(std::string_view text);

// The text read back and its schema judged:
//   "invalid lorvex-architecture/1 document: <reader's reason>"
//   "unsupported architecture schema '<found>' (expected lorvex-architecture/1)"
[[nodiscard]] core::Result<ArchitectureData> validate_architecture_schema(std::string_view text);

// The first paragraph of a documentation text: lines trimmed, leading blank
// lines skipped, the lines up to the next blank one joined with one space.
[[nodiscard]] std::string first_paragraph(std::string_view text);

}  // namespace lorvex

// ---- JSON descriptions ---------------------------------------------------------

#define LORVEX_ARCH_RECORD(Type, Name, ...)                          \
  template <>                                                        \
  struct core::JsonRecordTraits<lorvex::Type> {                      \
    static constexpr std::string_view name = Name;                   \
    static const auto& fields() {                                    \
      using R = lorvex::Type;                                        \
      static const auto f = std::make_tuple(__VA_ARGS__);            \
      return f;                                                      \
    }                                                                \
  };

// The alias R can be used in these arguments because the macro expands them inside fields(), after
// R has been declared. Argument order sets the order of the written keys, and the array form
// depends on it too: swapping two strings such as text and provenance would still compile and
// read, but with the values exchanged. A member added to a struct without an entry here still
// takes part in equality yet is missing from the JSON.
LORVEX_ARCH_RECORD(ArchitectureClaim, "ArchitectureClaim", core::json_required("text", &R::text),
                   core::json_required("provenance", &R::provenance))
LORVEX_ARCH_RECORD(ArchitectureSourceAnchor, "ArchitectureSourceAnchor", core::json_required("file", &R::file),
                   core::json_required("start_line", &R::start_line), core::json_required("end_line", &R::end_line),
                   core::json_nullable_in_place("source_hash", &R::source_hash))
LORVEX_ARCH_RECORD(ArchitectureFact, "ArchitectureFact", core::json_required("claim", &R::claim),
                   core::json_required("source", &R::source))
LORVEX_ARCH_RECORD(ArchitectureProject, "ArchitectureProject", core::json_required("name", &R::name),
                   core::json_required("purpose", &R::purpose),
                   core::json_required("language_primary", &R::language_primary),
                   core::json_required("languages", &R::languages),
                   core::json_required("generated_at", &R::generated_at),
                   core::json_required("source_commit", &R::source_commit),
                   core::json_required("lorvex_version", &R::lorvex_version),
                   core::json_required("extractor_version", &R::extractor_version))
LORVEX_ARCH_RECORD(ArchitectureIntent, "ArchitectureIntent", core::json_nullable("style", &R::style),
                   core::json_defaulted("entry_points", &R::entry_points),
                   core::json_defaulted("persistence_boundaries", &R::persistence_boundaries),
                   core::json_defaulted("external_interfaces", &R::external_interfaces),
                   core::json_defaulted("invariants", &R::invariants),
                   core::json_defaulted("non_responsibilities", &R::non_responsibilities),
                   core::json_defaulted("gaps", &R::gaps))
LORVEX_ARCH_RECORD(ArchitectureProjectionFreshness, "ArchitectureProjectionFreshness",
                   core::json_required("status", &R::status), core::json_required("provenance", &R::provenance),
                   core::json_required("checked_files", &R::checked_files),
                   core::json_required("stale_files", &R::stale_files))
LORVEX_ARCH_RECORD(ArchitectureDocumentationFreshness, "ArchitectureDocumentationFreshness",
                   core::json_required("status", &R::status), core::json_required("provenance", &R::provenance),
                   core::json_required("fresh", &R::fresh), core::json_required("verified", &R::verified),
                   core::json_required("stale", &R::stale), core::json_required("unavailable", &R::unavailable),
                   core::json_required("unsupported", &R::unsupported))
LORVEX_ARCH_RECORD(ArchitectureFreshness, "ArchitectureFreshness", core::json_required("projection", &R::projection),
                   core::json_required("authored_documentation", &R::authored_documentation))
LORVEX_ARCH_RECORD(ArchitectureCoverage, "ArchitectureCoverage",
                   core::json_required("documented_public_symbols", &R::documented_public_symbols),
                   core::json_required("public_symbols", &R::public_symbols),
                   core::json_required("informative_public_symbols", &R::informative_public_symbols),
                   core::json_required("documented_symbols_checked_for_quality",
                                       &R::documented_symbols_checked_for_quality),
                   core::json_required("authored_production_files", &R::authored_production_files),
                   core::json_required("production_files", &R::production_files),
                   core::json_required("assigned_production_files", &R::assigned_production_files),
                   core::json_required("excluded_symbol_records", &R::excluded_symbol_records))
LORVEX_ARCH_RECORD(ArchitectureDocumentation, "ArchitectureDocumentation",
                   core::json_required("full_text", &R::full_text),
                   core::json_required("first_paragraph", &R::first_paragraph),
                   core::json_required("provenance", &R::provenance))
LORVEX_ARCH_RECORD(ArchitectureSymbol, "ArchitectureSymbol", core::json_required("name", &R::name),
                   core::json_required("kind", &R::kind), core::json_required("source", &R::source),
                   core::json_nullable_in_place("signature", &R::signature),
                   core::json_nullable_in_place("documentation", &R::documentation),
                   core::json_required("callers", &R::callers), core::json_required("callees", &R::callees))
LORVEX_ARCH_RECORD(ArchitectureFile, "ArchitectureFile", core::json_required("path", &R::path),
                   core::json_required("language", &R::language),
                   core::json_nullable_in_place("source_hash", &R::source_hash),
                   core::json_required("description", &R::description), core::json_required("hotspot", &R::hotspot),
                   core::json_required("layer", &R::layer), core::json_nullable_in_place("role", &R::role),
                   core::json_required("exports", &R::exports), core::json_required("symbols", &R::symbols))
LORVEX_ARCH_RECORD(ArchitectureDependencyEvidence, "ArchitectureDependencyEvidence",
                   core::json_required("from_file", &R::from_file),
                   core::json_nullable_in_place("from_source_hash", &R::from_source_hash),
                   core::json_required("to_file", &R::to_file),
                   core::json_nullable_in_place("to_source_hash", &R::to_source_hash),
                   core::json_required("kind", &R::kind), core::json_required("provenance", &R::provenance),
                   core::json_required("intra_package", &R::intra_package),
                   core::json_defaulted("classification", &R::classification))
LORVEX_ARCH_RECORD(ArchitectureDependency, "ArchitectureDependency", core::json_required("to_subsystem", &R::to_subsystem),
                   core::json_required("kind", &R::kind), core::json_required("edge_count", &R::edge_count),
                   core::json_required("provenance", &R::provenance), core::json_required("evidence", &R::evidence))
LORVEX_ARCH_RECORD(ArchitectureSubsystem, "ArchitectureSubsystem", core::json_required("name", &R::name),
                   core::json_required("declared", &R::declared), core::json_required("purpose", &R::purpose),
                   core::json_defaulted("non_responsibilities", &R::non_responsibilities),
                   core::json_required("interface_symbols", &R::interface_symbols),
                   core::json_required("dependencies", &R::dependencies),
                   core::json_required("excluded_non_production_files", &R::excluded_non_production_files),
                   core::json_required("files", &R::files))
LORVEX_ARCH_RECORD(ArchitectureHighFanIn, "ArchitectureHighFanIn", core::json_required("subsystem", &R::subsystem),
                   core::json_required("dependent_subsystems", &R::dependent_subsystems),
                   core::json_required("edge_count", &R::edge_count), core::json_required("provenance", &R::provenance))
LORVEX_ARCH_RECORD(ArchitectureDependencyCycle, "ArchitectureDependencyCycle",
                   core::json_required("subsystems", &R::subsystems), core::json_required("evidence", &R::evidence),
                   core::json_required("provenance", &R::provenance))
LORVEX_ARCH_RECORD(ArchitectureBoundaryViolation, "ArchitectureBoundaryViolation",
                   core::json_required("from_subsystem", &R::from_subsystem),
                   core::json_required("to_subsystem", &R::to_subsystem), core::json_required("evidence", &R::evidence),
                   core::json_required("provenance", &R::provenance))
LORVEX_ARCH_RECORD(ArchitectureExternalDependency, "ArchitectureExternalDependency", core::json_required("name", &R::name),
                   core::json_required("source", &R::source), core::json_required("provenance", &R::provenance))
LORVEX_ARCH_RECORD(ArchitectureDependencyAnalysis, "ArchitectureDependencyAnalysis",
                   core::json_required("provenance", &R::provenance),
                   core::json_required("high_fan_in_threshold", &R::high_fan_in_threshold),
                   core::json_required("high_fan_in", &R::high_fan_in), core::json_required("cycles", &R::cycles),
                   core::json_required("boundary_violations", &R::boundary_violations),
                   core::json_defaulted("declared_dependency_rules", &R::declared_dependency_rules),
                   core::json_required("external_dependencies", &R::external_dependencies),
                   core::json_required("excluded_same_package_references", &R::excluded_same_package_references),
                   core::json_defaulted("excluded_reference_references", &R::excluded_reference_references))
LORVEX_ARCH_RECORD(ArchitectureFlowStep, "ArchitectureFlowStep", core::json_required("subsystem", &R::subsystem),
                   core::json_required("fact", &R::fact))
LORVEX_ARCH_RECORD(ArchitectureFlowNode, "ArchitectureFlowNode", core::json_required("target_kind", &R::target_kind),
                   core::json_required("target_id", &R::target_id), core::json_nullable_in_place("source", &R::source),
                   core::json_required("provenance", &R::provenance), core::json_required("confidence", &R::confidence))
LORVEX_ARCH_RECORD(ArchitectureFlow, "ArchitectureFlow", core::json_required("id", &R::id),
                   core::json_required("label", &R::label), core::json_required("provenance", &R::provenance),
                   core::json_required("confidence", &R::confidence), core::json_nullable("trigger", &R::trigger),
                   core::json_defaulted("steps", &R::steps), core::json_defaulted("state_reads", &R::state_reads),
                   core::json_defaulted("state_writes", &R::state_writes),
                   core::json_defaulted("external_effects", &R::external_effects),
                   core::json_nullable("result", &R::result), core::json_nullable("failure", &R::failure),
                   core::json_defaulted("invariants", &R::invariants), core::json_defaulted("nodes", &R::nodes))
LORVEX_ARCH_RECORD(ArchitectureData, "ArchitectureData", core::json_required("schema", &R::schema),
                   core::json_required("project", &R::project), core::json_required("freshness", &R::freshness),
                   core::json_required("coverage", &R::coverage), core::json_defaulted("intent", &R::intent),
                   core::json_required("subsystems", &R::subsystems),
                   core::json_required("dependency_analysis", &R::dependency_analysis),
                   core::json_required("flows", &R::flows), core::json_defaulted("reference_flows", &R::reference_flows))

#undef LORVEX_ARCH_RECORD
