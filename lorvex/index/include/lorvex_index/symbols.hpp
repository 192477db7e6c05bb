// symbols.json (a list of SymbolEntry) and the edge, quality, style and
// documentation-concept files of the index, plus the printed dependency graph.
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

namespace lorvex {

// Defines the records the index is exchanged in and, for each, the table that maps it to JSON. The
// structs hold plain values and compare member by member; the core::JsonEnumNames specialisations
// pair each enumerator with its text, and the core::JsonRecordTraits specialisations list each
// record's keys with a pointer to the member behind it. A field therefore lives in two places: one
// added to a struct joins its equality at once, but gets no JSON key until the record's fields()
// names it. A new enumerator likewise needs its own pair in the values array.
enum class SymbolKind : std::uint8_t { Function, Type, Static, Constant, Trait, Interface, Module, Macro };
enum class Visibility : std::uint8_t { Public, Private, Protected };
enum class MemberKind : std::uint8_t { Field, Variant };

// An absent type_str or doc_comment is not the same as an empty one: the defaulted comparison
// holds std::nullopt and an engaged "" to be different.
struct SymbolMember {
  std::string name;
  MemberKind kind = MemberKind::Field;
  std::optional<std::string> type_str;
  std::optional<std::string> doc_comment;
  friend bool operator==(const SymbolMember&, const SymbolMember&) = default;
};

struct SymbolEntry {
  std::string stable_id;
  std::string name;
  SymbolKind kind = SymbolKind::Function;
  std::string file;
  std::uint32_t start_line = 0;
  std::uint32_t end_line = 0;
  Visibility visibility = Visibility::Public;
  std::uint32_t cognitive_complexity = 0;
  std::vector<std::string> callers;
  std::vector<std::string> callees;
  std::optional<std::string> doc_comment;  // written as null when none
  std::optional<std::string> signature;
  std::vector<SymbolMember> members;
  bool has_guard_coverage = false;
  std::uint32_t panic_sites = 0;
  bool trait_impl = false;
  friend bool operator==(const SymbolEntry&, const SymbolEntry&) = default;
};

// The numeric order differs from GraphEdgeKind's: Call is 1 and Trait 2 here, while there Trait is
// 1 and Call 2. Convert between the two by enumerator; a static_cast would turn calls into traits
// and traits into calls.
enum class EdgeKind : std::uint8_t { Import, Call, Trait };

struct EdgeRecord {
  std::string from;
  std::string to;
  EdgeKind kind = EdgeKind::Import;
  std::optional<std::string> annotation;
  friend bool operator==(const EdgeRecord&, const EdgeRecord&) = default;
};

// The defaulted equality compares floats exactly, with no tolerance, and a NaN in a score makes an
// entry unequal even to its own copy.
struct QualityEntry {
  std::string file;
  float quality_score = 0.0f;  // also read from "hotspot_score"
  // None is distinct from 0.0 in these three ratios, so test for a value before using one in
  // arithmetic.
  std::optional<float> thin_wrapper_ratio;
  std::optional<float> identifier_clarity;
  std::optional<float> activation_quality;
  std::uint32_t import_fan_in = 0;  // also read from "fan_in"
  std::uint32_t cognitive_complexity_max = 0;
  float doc_coverage = 0.0f;
  friend bool operator==(const QualityEntry&, const QualityEntry&) = default;
};

struct StyleExcerpt {
  std::string file;
  std::string language;
  std::string idiom_category;
  std::vector<std::string> excerpts;
  // An ordered map, so iteration goes by key and does not depend on the order in which conventions
  // were inserted.
  std::map<std::string, std::string> conventions;
  friend bool operator==(const StyleExcerpt&, const StyleExcerpt&) = default;
};

// generated_at takes part in equality, so two indexes with the same entries but different
// generated_at strings are unequal; compare the entries alone to ask whether the content changed.
struct StyleIndex {
  std::string generated_at;
  std::vector<StyleExcerpt> entries;
  friend bool operator==(const StyleIndex&, const StyleIndex&) = default;
};

struct DocConceptEntry {
  std::string path;
  std::vector<std::string> headings;
  std::map<std::string, std::uint32_t> term_freq;
  std::uint32_t length = 0;
  friend bool operator==(const DocConceptEntry&, const DocConceptEntry&) = default;
};

// As with StyleIndex, equality includes generated_at, and entries must match in order as well as
// in content.
struct DocConceptIndex {
  std::string generated_at;
  std::vector<DocConceptEntry> entries;
  friend bool operator==(const DocConceptIndex&, const DocConceptIndex&) = default;
};

// The deps command's printed graph (never read back).
enum class GraphEdgeKind : std::uint8_t { Import, Trait, Call };

struct GraphNode {
  std::string path;
  // Holds 0 to 255; a larger number converted to it wraps silently, 256 becoming 0.
  std::uint8_t layer = 0;
  friend bool operator==(const GraphNode&, const GraphNode&) = default;
};

// The ends are held as strings, not as positions in DependencyGraph::nodes, so reordering the
// nodes leaves the edges valid.
struct GraphEdge {
  std::string from;
  std::string to;
  GraphEdgeKind kind = GraphEdgeKind::Import;
  bool intra_package = false;
  friend bool operator==(const GraphEdge&, const GraphEdge&) = default;
};

struct DependencyGraph {
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
  friend bool operator==(const DependencyGraph&, const DependencyGraph&) = default;
};

}  // namespace lorvex

// These specialisations sit outside namespace lorvex because a template of core can be specialised
// only from a namespace that encloses it. Each must also be declared before anything makes the
// compiler instantiate the primary template for the same type.
template <>
struct core::JsonEnumNames<lorvex::SymbolKind> {
  using E = lorvex::SymbolKind;
  // std::array deduces its element type and length from the list, so every pair must have the same
  // type. That is why each text is wrapped in std::string_view: a bare literal would deduce a pair
  // with const char* and the mixed list would not compile.
  static constexpr std::array values{
      std::pair{E::Function, std::string_view{"Function"}}, std::pair{E::Type, std::string_view{"Type"}},
      std::pair{E::Static, std::string_view{"Static"}},     std::pair{E::Constant, std::string_view{"Constant"}},
      std::pair{E::Trait, std::string_view{"Trait"}},       std::pair{E::Interface, std::string_view{"Interface"}},
      std::pair{E::Module, std::string_view{"Module"}},     std::pair{E::Macro, std::string_view{"Macro"}}};
};

template <>
struct core::JsonEnumNames<lorvex::Visibility> {
  using E = lorvex::Visibility;
  static constexpr std::array values{std::pair{E::Public, std::string_view{"Public"}},
                                     std::pair{E::Private, std::string_view{"Private"}},
                                     std::pair{E::Protected, std::string_view{"Protected"}}};
};

template <>
struct core::JsonEnumNames<lorvex::MemberKind> {
  using E = lorvex::MemberKind;
  // Lower case here, unlike the capitalised texts of SymbolKind and Visibility; the text is part
  // of the file format, so changing its case changes what is written.
  static constexpr std::array values{std::pair{E::Field, std::string_view{"field"}},
                                     std::pair{E::Variant, std::string_view{"variant"}}};
};

template <>
struct core::JsonEnumNames<lorvex::EdgeKind> {
  using E = lorvex::EdgeKind;
  // The lower-case spelling belongs to EdgeRecord; the printed graph spells the same three kinds
  // with capitals, so the two tables are not interchangeable.
  static constexpr std::array values{std::pair{E::Import, std::string_view{"import"}},
                                     std::pair{E::Call, std::string_view{"call"}},
                                     std::pair{E::Trait, std::string_view{"trait"}}};
};

template <>
struct core::JsonEnumNames<lorvex::GraphEdgeKind> {
  using E = lorvex::GraphEdgeKind;
  static constexpr std::array values{std::pair{E::Import, std::string_view{"Import"}},
                                     std::pair{E::Trait, std::string_view{"Trait"}},
                                     std::pair{E::Call, std::string_view{"Call"}}};
};

template <>
struct core::JsonRecordTraits<lorvex::SymbolMember> {
  static constexpr std::string_view name = "SymbolMember";
  // Returns a reference, so the tuple has to be a static local: it is built once, on the first
  // call, with initialisation that is safe across threads, and lives until the program ends. The
  // other fields() functions follow the same pattern.
  static const auto& fields() {
    using R = lorvex::SymbolMember;
    static const auto f =
        std::make_tuple(core::json_required("name", &R::name), core::json_required("kind", &R::kind),
                        core::json_optional("type_str", &R::type_str), core::json_optional("doc_comment", &R::doc_comment));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::SymbolEntry> {
  static constexpr std::string_view name = "SymbolEntry";
  static const auto& fields() {
    using R = lorvex::SymbolEntry;
    using core::JsonWriteRule;
    // The order of this tuple matters beyond looks. symbol_call_lists_text replaces what lies
    // between the "callers" key and the "doc_comment" key, so callers, callees and doc_comment
    // must stay adjacent in this order; a key placed among them would be lost when the lists are
    // spliced. Entries are also found by their "file" lines when a few files are refreshed.
    // doc_comment is declared nullable and signature optional, so the two treat a missing value
    // differently. trait_impl is declared with a default, whereas has_guard_coverage is required.
    static const auto f = std::make_tuple(
        core::json_required("stable_id", &R::stable_id), core::json_required("name", &R::name),
        core::json_required("kind", &R::kind), core::json_required("file", &R::file),
        core::json_required("start_line", &R::start_line), core::json_required("end_line", &R::end_line),
        core::json_required("visibility", &R::visibility),
        core::json_required("cognitive_complexity", &R::cognitive_complexity),
        core::json_required("callers", &R::callers), core::json_required("callees", &R::callees),
        core::json_nullable("doc_comment", &R::doc_comment), core::json_optional("signature", &R::signature),
        core::json_defaulted("members", &R::members, JsonWriteRule::OmitEmpty),
        core::json_required("has_guard_coverage", &R::has_guard_coverage),
        core::json_required("panic_sites", &R::panic_sites),
        core::json_defaulted("trait_impl", &R::trait_impl, JsonWriteRule::OnlyTrue));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::EdgeRecord> {
  static constexpr std::string_view name = "EdgeRecord";
  static const auto& fields() {
    using R = lorvex::EdgeRecord;
    // from, to and kind are required; annotation alone may be missing, matching its std::optional
    // member.
    static const auto f = std::make_tuple(core::json_required("from", &R::from), core::json_required("to", &R::to),
                                          core::json_required("kind", &R::kind),
                                          core::json_optional("annotation", &R::annotation));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::QualityEntry> {
  static constexpr std::string_view name = "QualityEntry";
  static const auto& fields() {
    using R = lorvex::QualityEntry;
    // The first name given is the key proper, and with_alias adds a second one accepted on
    // reading. The three optional ratios have no alias.
    static const auto f = std::make_tuple(
        core::json_required("file", &R::file),
        core::json_required("quality_score", &R::quality_score).with_alias("hotspot_score"),
        core::json_optional("thin_wrapper_ratio", &R::thin_wrapper_ratio),
        core::json_optional("identifier_clarity", &R::identifier_clarity),
        core::json_optional("activation_quality", &R::activation_quality),
        core::json_required("import_fan_in", &R::import_fan_in).with_alias("fan_in"),
        core::json_required("cognitive_complexity_max", &R::cognitive_complexity_max),
        core::json_required("doc_coverage", &R::doc_coverage));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::StyleExcerpt> {
  static constexpr std::string_view name = "StyleExcerpt";
  static const auto& fields() {
    using R = lorvex::StyleExcerpt;
    // conventions is the one key here with a default, under the OmitEmpty rule; excerpts is
    // required even when its list is empty.
    static const auto f = std::make_tuple(
        core::json_required("file", &R::file), core::json_required("language", &R::language),
        core::json_required("idiom_category", &R::idiom_category), core::json_required("excerpts", &R::excerpts),
        core::json_defaulted("conventions", &R::conventions, core::JsonWriteRule::OmitEmpty));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::StyleIndex> {
  static constexpr std::string_view name = "StyleIndex";
  static const auto& fields() {
    using R = lorvex::StyleIndex;
    static const auto f =
        std::make_tuple(core::json_required("generated_at", &R::generated_at), core::json_required("entries", &R::entries));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::DocConceptEntry> {
  static constexpr std::string_view name = "DocConceptEntry";
  static const auto& fields() {
    using R = lorvex::DocConceptEntry;
    // term_freq is required, unlike the conventions map of StyleExcerpt, so a document without
    // terms still needs the key with an empty object.
    static const auto f = std::make_tuple(core::json_required("path", &R::path), core::json_required("headings", &R::headings),
                                          core::json_required("term_freq", &R::term_freq),
                                          core::json_required("length", &R::length));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::DocConceptIndex> {
  static constexpr std::string_view name = "DocConceptIndex";
  static const auto& fields() {
    using R = lorvex::DocConceptIndex;
    static const auto f =
        std::make_tuple(core::json_required("generated_at", &R::generated_at), core::json_required("entries", &R::entries));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::GraphNode> {
  static constexpr std::string_view name = "GraphNode";
  static const auto& fields() {
    using R = lorvex::GraphNode;
    static const auto f = std::make_tuple(core::json_required("path", &R::path), core::json_required("layer", &R::layer));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::GraphEdge> {
  static constexpr std::string_view name = "GraphEdge";
  static const auto& fields() {
    using R = lorvex::GraphEdge;
    // intra_package is declared with a default and the OnlyTrue rule, so its in-class default of
    // false has to stay what a missing key means.
    static const auto f = std::make_tuple(
        core::json_required("from", &R::from), core::json_required("to", &R::to), core::json_required("kind", &R::kind),
        core::json_defaulted("intra_package", &R::intra_package, core::JsonWriteRule::OnlyTrue));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::DependencyGraph> {
  static constexpr std::string_view name = "DependencyGraph";
  static const auto& fields() {
    using R = lorvex::DependencyGraph;
    // Nodes come before edges, and both keys are required, so an empty graph still has its two
    // lists.
    static const auto f = std::make_tuple(core::json_required("nodes", &R::nodes), core::json_required("edges", &R::edges));
    return f;
  }
};
