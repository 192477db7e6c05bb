// The structured map document (what LORVEX.md renders, or what `generate`
// writes itself as JSON or TOML), and the records of the chapters document
// ("lorvex-chapters/1"), whose absent optional keys are left out.
//
// JSON: core::to_pretty_json_text(doc). TOML: map_document_to_toml(doc), with
// every absent optional left out and, within each table, plain values before
// sub-tables (so a card's analysis comes after its evidence and summary).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_read.hpp"
#include "lorvex_index/analysis.hpp"
#include "lorvex_index/name_list.hpp"
#include "lorvex_index/records.hpp"
#include "lorvex_index/symbols.hpp"

namespace lorvex {

// A tag and its meaning, kept as plain text. In the markdown layout that parse_map_markdown
// accepts, a legend line carries the tag in backticks, then a colon and the definition.
struct LegendEntry {
  std::string tag;
  std::string definition;
  friend bool operator==(const LegendEntry&, const LegendEntry&) = default;
};

// One file as the map shows it. The markdown layout of parse_map_markdown has room for a path and
// a description only, so a card read back from LORVEX.md keeps the defaults below for the rest.
// Comparing such a card with a generated one through operator== therefore gives false as soon as
// the generated one has a role, a tag or exports.
struct FileCard {
  std::string path;
  std::string description;
  // Absent and empty differ: nullopt is written as null, an engaged list without names as [], and
  // operator== tells the two apart as well.
  std::optional<NameList> exports;                  // JSON: null when absent
  std::optional<std::string> touch;                 // JSON: null when absent
  // Stays nullopt for a file without a role, since FileRole has no enumerator that means none or
  // unknown.
  std::optional<FileRole> role;
  std::optional<TopologyTag> topology;
  std::vector<BehaviorTag> behavior_tags;
  std::vector<SurfaceTag> surface_tags;
  std::vector<QualityTag> quality_tags;
  std::optional<std::string> subproject;
  // JSON keeps this place, before evidence_lines, because its key order comes from the traits
  // below; the TOML order differs.
  std::optional<FileAnalysis> analysis;
  std::vector<std::string> evidence_lines;
  std::optional<std::string> semantic_summary;
  friend bool operator==(const FileCard&, const FileCard&) = default;
};

// The cards of one layer, in display order. The layer number is held here alone: a FileCard has no
// layer member, so a card moved to another section changes its layer by that move.
struct LayerSection {
  // Holds 0 to 255, the same type as FileEntry::layer and MapIssue::layer, so a number passes
  // between them without narrowing.
  std::uint8_t number = 0;
  std::string name;
  std::vector<FileCard> entries;
  friend bool operator==(const LayerSection&, const LayerSection&) = default;
};

// The whole map as a tree of values: it owns its layers, which own their cards, so a copy is deep.
// Equality follows the vectors element by element, which makes order count: the same two layers
// swapped give an unequal document.
struct MapDocument {
  std::string project_name;
  std::string purpose;
  std::vector<LegendEntry> legend;
  std::vector<LayerSection> layers;
  friend bool operator==(const MapDocument&, const MapDocument&) = default;
};

// The order within a table is needed by TOML itself: a key written after a sub-table's header
// belongs to that sub-table. Were semantic_summary written after the analysis table, a reader
// would find it inside the analysis and not on the card.
[[nodiscard]] std::string map_document_to_toml(const MapDocument& doc);

// Chapters document records.
struct ContextCount {
  std::string context;
  std::uint64_t count = 0;
  friend bool operator==(const ContextCount&, const ContextCount&) = default;
};

// A symbol within a chapter's file card. A default-constructed one already claims to be a
// Function, so whoever fills it must set the kind for anything else.
struct ChapterSymbol {
  std::string name;
  SymbolKind kind = SymbolKind::Function;
  // Both lines start at 0, which is no valid line where counting starts at 1.
  std::uint32_t start_line = 0;
  std::uint32_t end_line = 0;
  std::optional<std::string> signature;
  std::optional<std::string> doc_comment;
  // Callers and callees are plain strings, not references to other ChapterSymbol values, so a
  // chapter can be copied or filtered without leaving dangling links.
  std::vector<std::string> callers;
  std::vector<std::string> callees;
  friend bool operator==(const ChapterSymbol&, const ChapterSymbol&) = default;
};

// Five separate counters. Nothing in the type ties one to another, so code that counts a file must
// update each counter that applies to it.
struct CoverageLedger {
  std::uint64_t indexed = 0;
  std::uint64_t production = 0;
  std::uint64_t declared_assigned_production = 0;
  std::uint64_t unassigned_production = 0;
  std::uint64_t non_production = 0;
  friend bool operator==(const CoverageLedger&, const CoverageLedger&) = default;
};

// What is recorded about one file's place and meaning. Context and disposition are free strings
// here, so the compiler does not catch a misspelt value as it would with an enumeration.
struct FileMeaningEntry {
  std::string path;
  std::optional<std::string> source_sha;
  std::string context;
  std::string disposition;
  // Absent is distinct from an empty string: nullopt leaves the key out of the JSON, while an
  // engaged empty string is still a value to write.
  std::optional<std::string> subsystem;
  std::optional<std::string> reason;
  std::optional<std::string> reason_provenance;
  friend bool operator==(const FileMeaningEntry&, const FileMeaningEntry&) = default;
};

struct ContextTotals {
  CoverageLedger totals;
  // A vector of pairs and not a map: the order given is the order written, and keeping a context
  // from appearing twice is up to the code that fills it.
  std::vector<ContextCount> contexts;
  std::vector<FileMeaningEntry> files;
  friend bool operator==(const ContextTotals&, const ContextTotals&) = default;
};

// The project heading of the chapters document. From here down the records have no operator==, so
// comparing them does not compile, and a defaulted operator== on a record that holds one would be
// deleted.
struct ChapterProject {
  std::string name;
  std::string purpose;
  std::string purpose_provenance;
  std::string language_primary;
  std::vector<std::string> languages;
  std::string generated_at;
  std::string source_commit;
};

struct FileMeaningCounts {
  std::uint64_t authored = 0;
  std::uint64_t total = 0;
  std::uint64_t proposed = 0;
};

// An edge group leaving the chapter that holds it. Only the target is named; the source is the
// enclosing Chapter's subsystem, so an entry taken out of its chapter loses that half.
struct ChapterDependency {
  std::string to_subsystem;
  std::string kind;
  std::uint64_t edge_count = 0;
  std::string provenance;
};

// A file inside a chapter, with its symbols. Unlike FileCard it carries its own layer number,
// because chapters group files by subsystem and not by layer.
struct ChapterFileCard {
  std::string path;
  std::string language;
  std::optional<std::string> source_sha;
  std::string description;
  std::string description_provenance;
  std::optional<std::string> authored_meaning_input;
  std::optional<std::string> authored_meaning_input_provenance;
  bool hotspot = false;
  std::uint8_t layer = 0;
  std::optional<FileRole> role;
  // Separate strings, where FileCard and FileEntry hold a NameList; NameList::strings() makes the
  // conversion. There is no absent state here, so a file without exports has an empty list.
  std::vector<std::string> exports;
  std::vector<ChapterSymbol> symbols;
};

// One subsystem with its files, owned by value.
struct Chapter {
  std::string subsystem;
  bool declared = false;
  std::string purpose;
  std::string purpose_provenance;
  std::vector<std::string> interface_symbols;
  std::vector<ChapterDependency> outgoing_dependencies;
  // A count only: the files it stands for are not named in this record.
  std::uint64_t excluded_non_production_files = 0;
  std::vector<ChapterFileCard> files;
};

}  // namespace lorvex

// The specialisations stand outside namespace lorvex because one for a template of core must be
// written in a namespace that encloses core. Each must also be visible before the record is first
// read or written, which including this header ensures.
template <>
struct core::JsonRecordTraits<lorvex::LegendEntry> {
  static constexpr std::string_view name = "LegendEntry";
  // The tuple is a function-local static, built on the first call under the language's thread-safe
  // initialisation. It has to be static, since the function returns a reference to it. The key is
  // a literal beside a member pointer, so renaming a C++ member leaves the JSON unchanged.
  static const auto& fields() {
    using R = lorvex::LegendEntry;
    static const auto f = std::make_tuple(core::json_required("tag", &R::tag), core::json_required("definition", &R::definition));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::FileCard> {
  static constexpr std::string_view name = "FileCard";
  static const auto& fields() {
    using R = lorvex::FileCard;
    using core::JsonWriteRule;
    // Three ways of being without a value meet here: exports and touch become null, role or
    // analysis drop their key, and the tag and evidence lists drop theirs when empty. A card with
    // only a path and a description thus has four keys: path, description, exports and touch.
    static const auto f = std::make_tuple(
        core::json_required("path", &R::path), core::json_required("description", &R::description),
        core::json_nullable("exports", &R::exports), core::json_nullable("touch", &R::touch),
        core::json_optional("role", &R::role), core::json_optional("topology", &R::topology),
        core::json_defaulted("behavior_tags", &R::behavior_tags, JsonWriteRule::OmitEmpty),
        core::json_defaulted("surface_tags", &R::surface_tags, JsonWriteRule::OmitEmpty),
        core::json_defaulted("quality_tags", &R::quality_tags, JsonWriteRule::OmitEmpty),
        core::json_optional("subproject", &R::subproject), core::json_optional("analysis", &R::analysis),
        core::json_defaulted("evidence_lines", &R::evidence_lines, JsonWriteRule::OmitEmpty),
        core::json_optional("semantic_summary", &R::semantic_summary));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::LayerSection> {
  static constexpr std::string_view name = "LayerSection";
  static const auto& fields() {
    using R = lorvex::LayerSection;
    // The entries are FileCard records, so they are written through the traits above.
    static const auto f = std::make_tuple(core::json_required("number", &R::number), core::json_required("name", &R::name),
                                          core::json_required("entries", &R::entries));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::MapDocument> {
  static constexpr std::string_view name = "MapDocument";
  static const auto& fields() {
    using R = lorvex::MapDocument;
    // Legend and layers are required, so a map without a legend still carries an empty array.
    static const auto f = std::make_tuple(
        core::json_required("project_name", &R::project_name), core::json_required("purpose", &R::purpose),
        core::json_required("legend", &R::legend), core::json_required("layers", &R::layers));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::ContextCount> {
  static constexpr std::string_view name = "ContextCount";
  static const auto& fields() {
    using R = lorvex::ContextCount;
    static const auto f = std::make_tuple(core::json_required("context", &R::context), core::json_required("count", &R::count));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::ChapterSymbol> {
  static constexpr std::string_view name = "ChapterSymbol";
  static const auto& fields() {
    using R = lorvex::ChapterSymbol;
    // Callers and callees are required while signature and doc_comment are optional: a symbol that
    // nobody calls shows an empty list, not a missing key.
    static const auto f = std::make_tuple(
        core::json_required("name", &R::name), core::json_required("kind", &R::kind),
        core::json_required("start_line", &R::start_line), core::json_required("end_line", &R::end_line),
        core::json_optional("signature", &R::signature), core::json_optional("doc_comment", &R::doc_comment),
        core::json_required("callers", &R::callers), core::json_required("callees", &R::callees));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::CoverageLedger> {
  static constexpr std::string_view name = "CoverageLedger";
  static const auto& fields() {
    using R = lorvex::CoverageLedger;
    static const auto f = std::make_tuple(
        core::json_required("indexed", &R::indexed), core::json_required("production", &R::production),
        core::json_required("declared_assigned_production", &R::declared_assigned_production),
        core::json_required("unassigned_production", &R::unassigned_production),
        core::json_required("non_production", &R::non_production));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::FileMeaningEntry> {
  static constexpr std::string_view name = "FileMeaningEntry";
  static const auto& fields() {
    using R = lorvex::FileMeaningEntry;
    // A new optional member must be listed here too; one that is only added to the struct compiles
    // but never reaches the JSON.
    static const auto f = std::make_tuple(
        core::json_required("path", &R::path), core::json_optional("source_sha", &R::source_sha),
        core::json_required("context", &R::context), core::json_required("disposition", &R::disposition),
        core::json_optional("subsystem", &R::subsystem), core::json_optional("reason", &R::reason),
        core::json_optional("reason_provenance", &R::reason_provenance));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::ContextTotals> {
  static constexpr std::string_view name = "ContextTotals";
  static const auto& fields() {
    using R = lorvex::ContextTotals;
    static const auto f = std::make_tuple(core::json_required("totals", &R::totals),
                                          core::json_required("contexts", &R::contexts),
                                          core::json_required("files", &R::files));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::ChapterProject> {
  static constexpr std::string_view name = "ChapterProject";
  static const auto& fields() {
    using R = lorvex::ChapterProject;
    static const auto f = std::make_tuple(
        core::json_required("name", &R::name), core::json_required("purpose", &R::purpose),
        core::json_required("purpose_provenance", &R::purpose_provenance),
        core::json_required("language_primary", &R::language_primary), core::json_required("languages", &R::languages),
        core::json_required("generated_at", &R::generated_at), core::json_required("source_commit", &R::source_commit));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::FileMeaningCounts> {
  static constexpr std::string_view name = "FileMeaningCounts";
  static const auto& fields() {
    using R = lorvex::FileMeaningCounts;
    static const auto f = std::make_tuple(core::json_required("authored", &R::authored),
                                          core::json_required("total", &R::total),
                                          core::json_required("proposed", &R::proposed));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::ChapterDependency> {
  static constexpr std::string_view name = "ChapterDependency";
  static const auto& fields() {
    using R = lorvex::ChapterDependency;
    static const auto f = std::make_tuple(
        core::json_required("to_subsystem", &R::to_subsystem), core::json_required("kind", &R::kind),
        core::json_required("edge_count", &R::edge_count), core::json_required("provenance", &R::provenance));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::ChapterFileCard> {
  static constexpr std::string_view name = "ChapterFileCard";
  static const auto& fields() {
    using R = lorvex::ChapterFileCard;
    // The two authored_meaning_input keys are optional independently of each other, so code that
    // sets the text must set its provenance as well if both are to appear.
    static const auto f = std::make_tuple(
        core::json_required("path", &R::path), core::json_required("language", &R::language),
        core::json_optional("source_sha", &R::source_sha), core::json_required("description", &R::description),
        core::json_required("description_provenance", &R::description_provenance),
        core::json_optional("authored_meaning_input", &R::authored_meaning_input),
        core::json_optional("authored_meaning_input_provenance", &R::authored_meaning_input_provenance),
        core::json_required("hotspot", &R::hotspot), core::json_required("layer", &R::layer),
        core::json_optional("role", &R::role), core::json_required("exports", &R::exports),
        core::json_required("symbols", &R::symbols));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::Chapter> {
  static constexpr std::string_view name = "Chapter";
  static const auto& fields() {
    using R = lorvex::Chapter;
    // Nothing is optional at this level; the keys that may be missing belong to the nested file
    // cards and their symbols.
    static const auto f = std::make_tuple(
        core::json_required("subsystem", &R::subsystem), core::json_required("declared", &R::declared),
        core::json_required("purpose", &R::purpose), core::json_required("purpose_provenance", &R::purpose_provenance),
        core::json_required("interface_symbols", &R::interface_symbols),
        core::json_required("outgoing_dependencies", &R::outgoing_dependencies),
        core::json_required("excluded_non_production_files", &R::excluded_non_production_files),
        core::json_required("files", &R::files));
    return f;
  }
};
