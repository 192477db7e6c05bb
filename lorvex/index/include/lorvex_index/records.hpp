// The project, subsystem and file records of the code-map index under
// .lorvex/ (project.json, subsystems.json, files.json) and the small
// enumerations that classify a file. kavel reads them with these same types.
//
// Every record reads and writes through core/json_read.hpp: pretty JSON with
// keys in declaration order, unknown keys skipped, repeated keys refused,
// object or array form. Read a whole file with core::parse_json_as<T>(text)
// (T = ProjectIndex, std::vector<SubsystemIndex>, std::vector<FileEntry>) and
// write it with core::to_pretty_json_text(value).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_read.hpp"
#include "lorvex_index/analysis.hpp"
#include "lorvex_index/name_list.hpp"

namespace lorvex {

// The project-wide record, stored as project.json. Subsystems appear here by name only; their
// contents are in the SubsystemIndex records, so a renamed subsystem must change in both places.
struct ProjectIndex {
  std::string name;
  std::string one_liner;
  std::string language_primary;
  std::vector<std::string> languages;
  std::uint32_t total_files = 0;
  // Wider than total_files: a line total may pass the 4,294,967,295 that 32 bits can hold.
  std::uint64_t total_lines = 0;
  std::vector<std::string> subsystems;
  std::vector<std::string> entry_points;
  std::string generated_at;
  std::string varn_ast_version;
  std::optional<std::string> flat_repo_note;
  // Being a std::map, it keeps its paths sorted and unique, so the same set of files gives the
  // same order in the JSON whatever order they were hashed in.
  std::map<std::string, std::string> file_hashes;  // index path -> content hash text
  std::string generated_at_commit;
  friend bool operator==(const ProjectIndex&, const ProjectIndex&) = default;
};

// One subsystem, an element of the array in subsystems.json. Its files are listed by string, and a
// FileEntry names its subsystem in turn, so the two sides must be updated together when a file
// moves.
struct SubsystemIndex {
  std::string name;
  std::string purpose;
  std::vector<std::string> files;
  std::vector<std::string> interface_symbols;
  std::vector<std::string> hotspot_files;
  // Compared exactly by the defaulted operator==: values that differ in the last bit are unequal,
  // and a NaN makes a record unequal even to itself.
  double internal_edge_density = 0.0;
  std::uint32_t external_callers = 0;
  friend bool operator==(const SubsystemIndex&, const SubsystemIndex&) = default;
};

// "unknown" is what the generator writes for a path it cannot place.
enum class FileKind : std::uint8_t { Production, Test, Fixture, Generated, Vendor, Example, Benchmark, Script, Unknown };

// There is no enumerator for a file without a role; the records hold std::optional<FileRole> for
// that. A new role needs its text in the JsonEnumNames table below and a definition in
// file_role_definition.
enum class FileRole : std::uint8_t {
  Model, Controller, Rendering, View, Dialog, Config, OsIntegration, Utility, Bootstrap, BuildOnly
};

// A file can carry several of these, so the records hold a vector of them and not a bit mask. The
// vector keeps order and duplicates, and equality of the records sees both.
enum class SurfaceTag : std::uint8_t {
  Filesystem, Shell, Clipboard, HttpHandler, Database, ExternalApi, Template,
  CppNtfs, CppWin32, CppGdi, CppControl, CppView, CppDialog, CppDocument, CppFrame
};

enum class QualityTag : std::uint8_t { Undocumented, ComplexFlow, ErrorBoundary, ConcurrencyHeavy, SyntaxDegraded };

// Used by FileCard::behavior_tags. FileEntry has no such member, so these tags cannot be taken
// from a FileEntry's own tag lists.
enum class BehaviorTag : std::uint8_t {
  OwnsState, OwnsConstState, Mutates, Renders, Dispatches, Observes, Persists, SpawnsWorker,
  SyncPrimitives, Async, PanicsOnError, SwallowsErrors, PropagatesErrors, LogsAndContinues, ReturnsNilOnError
};

// A card has at most one of these, held as an optional, in contrast to the tag vectors.
enum class TopologyTag : std::uint8_t { GlobalUtil, DomainContract };

// The first enumerator has the value 0, so a value-initialised CoverageStatus reads as Complete.
// Code that does not yet know the status should set Unavailable or another value explicitly.
enum class CoverageStatus : std::uint8_t { Complete, Incomplete, Unavailable, NotApplicable };

// One file of the index, an element of the array in files.json. It holds what a FileCard shows
// plus the measures behind it, such as fan-in and risk; the card adds touch, topology, behaviour
// tags and subproject, for which there is no member here.
struct FileEntry {
  std::string path;
  std::uint8_t layer = 0;
  // A default entry counts as Production, not Unknown, so a path that cannot be placed needs
  // Unknown set by hand.
  FileKind file_kind = FileKind::Production;
  std::optional<std::string> subsystem;
  std::string description;
  // Held directly and not as an optional, so unlike FileCard::exports it cannot tell "no exports"
  // from "not determined": both are an empty list.
  NameList exports;
  std::optional<FileRole> role;
  std::vector<SurfaceTag> surface_tags;
  std::vector<QualityTag> quality_tags;
  bool hotspot = false;
  bool description_authored = false;
  // Nullopt and 0 are different answers: without a weighted figure the key is left out, while a
  // computed 0 is written. The plain fan_in below has no such absent state.
  std::optional<std::uint32_t> weighted_fan_in;
  std::uint32_t fan_in = 0;
  // Single precision, while internal_edge_density is a double; equality is exact here too.
  float risk_score = 0.0f;
  std::vector<std::string> evidence_lines;
  std::optional<std::string> semantic_summary;
  std::optional<FileAnalysis> analysis;
  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

// The definition the map legend shows beside a role, surface or quality tag.
[[nodiscard]] std::string_view file_role_definition(FileRole role);
// Takes the enumerator, not its JSON text. Behaviour and topology tags have no matching lookup
// declared here.
[[nodiscard]] std::string_view surface_tag_definition(SurfaceTag tag);
[[nodiscard]] std::string_view quality_tag_definition(QualityTag tag);

// Writes `"key": "<status text>"` into the object the caller has opened; the
// one writer of the documentation-health status word.
void serialize_coverage_status(core::JsonWriter& writer, std::string_view key, CoverageStatus status);

}  // namespace lorvex

// The text for each FileKind in JSON. These words are the stored form: changing one alters the
// files written and leaves older index files with a word the table no longer lists.
template <>
struct core::JsonEnumNames<lorvex::FileKind> {
  using E = lorvex::FileKind;
  // The array's type and length are deduced from its elements, so every pair must have the same
  // type. That is why the texts are wrapped in std::string_view: a bare literal would make a pair
  // with const char* and break the deduction as soon as the two were mixed.
  static constexpr std::array values{
      std::pair{E::Production, std::string_view{"production"}}, std::pair{E::Test, std::string_view{"test"}},
      std::pair{E::Fixture, std::string_view{"fixture"}},       std::pair{E::Generated, std::string_view{"generated"}},
      std::pair{E::Vendor, std::string_view{"vendor"}},         std::pair{E::Example, std::string_view{"example"}},
      std::pair{E::Benchmark, std::string_view{"benchmark"}},   std::pair{E::Script, std::string_view{"script"}},
      std::pair{E::Unknown, std::string_view{"unknown"}}};
};

template <>
struct core::JsonEnumNames<lorvex::FileRole> {
  using E = lorvex::FileRole;
  // Words are joined by hyphens, so OsIntegration is "os-integration" and BuildOnly "build-only".
  // The compiler does not notice an enumerator without a pair, so extend both together.
  static constexpr std::array values{
      std::pair{E::Model, std::string_view{"model"}},
      std::pair{E::Controller, std::string_view{"controller"}},
      std::pair{E::Rendering, std::string_view{"rendering"}},
      std::pair{E::View, std::string_view{"view"}},
      std::pair{E::Dialog, std::string_view{"dialog"}},
      std::pair{E::Config, std::string_view{"config"}},
      std::pair{E::OsIntegration, std::string_view{"os-integration"}},
      std::pair{E::Utility, std::string_view{"utility"}},
      std::pair{E::Bootstrap, std::string_view{"bootstrap"}},
      std::pair{E::BuildOnly, std::string_view{"build-only"}}};
};

template <>
struct core::JsonEnumNames<lorvex::SurfaceTag> {
  using E = lorvex::SurfaceTag;
  // The enumerators that start with Cpp take a "cpp:" prefix with a colon, so CppWin32 is
  // "cpp:win32", not "cpp-win32"; the others follow the hyphen form.
  static constexpr std::array values{
      std::pair{E::Filesystem, std::string_view{"filesystem"}},
      std::pair{E::Shell, std::string_view{"shell"}},
      std::pair{E::Clipboard, std::string_view{"clipboard"}},
      std::pair{E::HttpHandler, std::string_view{"http-handler"}},
      std::pair{E::Database, std::string_view{"database"}},
      std::pair{E::ExternalApi, std::string_view{"external-api"}},
      std::pair{E::Template, std::string_view{"template"}},
      std::pair{E::CppNtfs, std::string_view{"cpp:ntfs"}},
      std::pair{E::CppWin32, std::string_view{"cpp:win32"}},
      std::pair{E::CppGdi, std::string_view{"cpp:gdi"}},
      std::pair{E::CppControl, std::string_view{"cpp:control"}},
      std::pair{E::CppView, std::string_view{"cpp:view"}},
      std::pair{E::CppDialog, std::string_view{"cpp:dialog"}},
      std::pair{E::CppDocument, std::string_view{"cpp:document"}},
      std::pair{E::CppFrame, std::string_view{"cpp:frame"}}};
};

template <>
struct core::JsonEnumNames<lorvex::QualityTag> {
  using E = lorvex::QualityTag;
  // Pairs the enumerators by name and not by position, so reordering the enum does not change the
  // stored words.
  static constexpr std::array values{
      std::pair{E::Undocumented, std::string_view{"undocumented"}},
      std::pair{E::ComplexFlow, std::string_view{"complex-flow"}},
      std::pair{E::ErrorBoundary, std::string_view{"error-boundary"}},
      std::pair{E::ConcurrencyHeavy, std::string_view{"concurrency-heavy"}},
      std::pair{E::SyntaxDegraded, std::string_view{"syntax-degraded"}}};
};

template <>
struct core::JsonEnumNames<lorvex::BehaviorTag> {
  using E = lorvex::BehaviorTag;
  static constexpr std::array values{
      std::pair{E::OwnsState, std::string_view{"owns-state"}},
      std::pair{E::OwnsConstState, std::string_view{"owns-const-state"}},
      std::pair{E::Mutates, std::string_view{"mutates"}},
      std::pair{E::Renders, std::string_view{"renders"}},
      std::pair{E::Dispatches, std::string_view{"dispatches"}},
      std::pair{E::Observes, std::string_view{"observes"}},
      std::pair{E::Persists, std::string_view{"persists"}},
      std::pair{E::SpawnsWorker, std::string_view{"spawns-worker"}},
      std::pair{E::SyncPrimitives, std::string_view{"sync-primitives"}},
      std::pair{E::Async, std::string_view{"async"}},
      std::pair{E::PanicsOnError, std::string_view{"panics-on-error"}},
      std::pair{E::SwallowsErrors, std::string_view{"swallows-errors"}},
      std::pair{E::PropagatesErrors, std::string_view{"propagates-errors"}},
      std::pair{E::LogsAndContinues, std::string_view{"logs-and-continues"}},
      std::pair{E::ReturnsNilOnError, std::string_view{"returns-nil-on-error"}}};
};

template <>
struct core::JsonEnumNames<lorvex::TopologyTag> {
  using E = lorvex::TopologyTag;
  static constexpr std::array values{std::pair{E::GlobalUtil, std::string_view{"global-util"}},
                                     std::pair{E::DomainContract, std::string_view{"domain-contract"}}};
};

template <>
struct core::JsonEnumNames<lorvex::CoverageStatus> {
  using E = lorvex::CoverageStatus;
  // NotApplicable is "not_applicable" with an underscore, where the tag tables in this header use
  // hyphens. Keep that spelling, as readers match the exact text.
  static constexpr std::array values{std::pair{E::Complete, std::string_view{"complete"}},
                                     std::pair{E::Incomplete, std::string_view{"incomplete"}},
                                     std::pair{E::Unavailable, std::string_view{"unavailable"}},
                                     std::pair{E::NotApplicable, std::string_view{"not_applicable"}}};
};

template <>
struct core::JsonRecordTraits<lorvex::ProjectIndex> {
  static constexpr std::string_view name = "ProjectIndex";
  // This tuple, not the struct, is what reading and writing go by, so keep the two in the same
  // order. In the array form there are no keys, and a value can be matched only by its position
  // here: a field inserted in the middle shifts those after it.
  static const auto& fields() {
    using R = lorvex::ProjectIndex;
    // Only flat_repo_note may be absent. generated_at_commit comes last, apart from generated_at,
    // as it does in the struct.
    static const auto f = std::make_tuple(
        core::json_required("name", &R::name), core::json_required("one_liner", &R::one_liner),
        core::json_required("language_primary", &R::language_primary),
        core::json_required("languages", &R::languages), core::json_required("total_files", &R::total_files),
        core::json_required("total_lines", &R::total_lines), core::json_required("subsystems", &R::subsystems),
        core::json_required("entry_points", &R::entry_points), core::json_required("generated_at", &R::generated_at),
        core::json_required("varn_ast_version", &R::varn_ast_version),
        core::json_optional("flat_repo_note", &R::flat_repo_note),
        core::json_required("file_hashes", &R::file_hashes),
        core::json_required("generated_at_commit", &R::generated_at_commit));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::SubsystemIndex> {
  static constexpr std::string_view name = "SubsystemIndex";
  static const auto& fields() {
    using R = lorvex::SubsystemIndex;
    // Every field is required, so a subsystem without hotspots still has an empty hotspot_files
    // array.
    static const auto f = std::make_tuple(
        core::json_required("name", &R::name), core::json_required("purpose", &R::purpose),
        core::json_required("files", &R::files), core::json_required("interface_symbols", &R::interface_symbols),
        core::json_required("hotspot_files", &R::hotspot_files),
        core::json_required("internal_edge_density", &R::internal_edge_density),
        core::json_required("external_callers", &R::external_callers));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::FileEntry> {
  static constexpr std::string_view name = "FileEntry";
  static const auto& fields() {
    using R = lorvex::FileEntry;
    using core::JsonWriteRule;
    // The write rules differ by field: a file without exports or tags gets "exports": [], but no
    // surface_tags or quality_tags key. description_authored is defaulted without OmitEmpty, so it
    // may be missing on reading, which leaves false. Exports goes through JsonCodec<NameList>,
    // hence the same array of strings as a vector would give.
    static const auto f = std::make_tuple(
        core::json_required("path", &R::path), core::json_required("layer", &R::layer),
        core::json_required("file_kind", &R::file_kind), core::json_optional("subsystem", &R::subsystem),
        core::json_required("description", &R::description), core::json_required("exports", &R::exports),
        core::json_optional("role", &R::role),
        core::json_defaulted("surface_tags", &R::surface_tags, JsonWriteRule::OmitEmpty),
        core::json_defaulted("quality_tags", &R::quality_tags, JsonWriteRule::OmitEmpty),
        core::json_required("hotspot", &R::hotspot),
        core::json_defaulted("description_authored", &R::description_authored),
        core::json_optional("weighted_fan_in", &R::weighted_fan_in), core::json_required("fan_in", &R::fan_in),
        core::json_required("risk_score", &R::risk_score),
        core::json_defaulted("evidence_lines", &R::evidence_lines, JsonWriteRule::OmitEmpty),
        core::json_optional("semantic_summary", &R::semantic_summary),
        core::json_optional("analysis", &R::analysis));
    return f;
  }
};
