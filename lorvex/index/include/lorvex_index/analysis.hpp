// The persisted primitive counts of one indexed file: ten optional summaries,
// stored as the `analysis` of a files.json entry and of a map card.
//
// JSON: an absent summary is left out (an analysis without any is `{}`); on
// reading every summary key is optional and null means absent, while every
// key inside a summary is required. TOML (map document only): the same keys
// and omissions as tables (to_toml_form, toml_form.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_read.hpp"

namespace lorvex {

// Zeros are only the starting values for a summary built in code. On reading, all four keys must
// be present, so a text that leaves one out is refused rather than filled with 0.
struct FunctionSummary {
  std::uint64_t total = 0;
  std::uint64_t public_count = 0;  // key "public"
  std::uint64_t max_cognitive_complexity = 0;
  // Held as a whole number, so a fractional mean has to be rounded before it is stored:
  // complexities 3 and 4 average 3.5, which this field can keep only as 3 or 4.
  std::uint64_t avg_cognitive_complexity = 0;
  friend bool operator==(const FunctionSummary&, const FunctionSummary&) = default;
};

// Equality compares both counts, so two files with five types each still differ when one exposes
// two of them and the other three.
struct TypeSummary {
  std::uint64_t total = 0;
  std::uint64_t public_count = 0;  // key "public"
  friend bool operator==(const TypeSummary&, const TypeSummary&) = default;
};

// The four values are stored side by side and none is computed from another here. Code that
// changes a count must also set the other counts and the rate it affects, or the persisted summary
// contradicts itself.
struct CallSummary {
  std::uint64_t total_calls = 0;
  std::uint64_t resolved_calls = 0;
  std::uint64_t unresolved_calls = 0;
  // Compared exactly by the defaulted equality, with no tolerance: two rates that differ in the
  // last bit make the summaries unequal, and a NaN makes a summary unequal even to itself.
  float resolution_rate = 0.0f;
  friend bool operator==(const CallSummary&, const CallSummary&) = default;
};

struct ControlFlowSummary {
  std::uint64_t max_nesting_depth = 0;
  std::uint64_t cognitive_complexity = 0;
  friend bool operator==(const ControlFlowSummary&, const ControlFlowSummary&) = default;
};

// The three outcome counts are kept apart from the total, and the type does not force them to add
// up to it. A reader should not derive a missing category by subtraction.
struct ErrorSummary {
  std::uint64_t total_sites = 0;
  std::uint64_t panics = 0;
  std::uint64_t swallowed = 0;
  std::uint64_t propagated = 0;
  friend bool operator==(const ErrorSummary&, const ErrorSummary&) = default;
};

// The flags are stored separately from the count, so they tell which kinds occur but not how
// often: four sites with has_async and has_locks set do not reveal the split.
struct ConcurrencySummary {
  std::uint64_t total_sites = 0;
  bool has_async = false;
  bool has_locks = false;
  bool has_spawn = false;
  friend bool operator==(const ConcurrencySummary&, const ConcurrencySummary&) = default;
};

struct DocSummary {
  std::uint64_t documented_symbols = 0;
  std::uint64_t undocumented_public = 0;
  friend bool operator==(const DocSummary&, const DocSummary&) = default;
};

// A present summary holding 0 and 0 says that the counts were taken and are zero; it is not the
// same as an absent one in FileAnalysis.
struct SyntaxSummary {
  std::uint64_t error_count = 0;
  std::uint64_t missing_count = 0;
  friend bool operator==(const SyntaxSummary&, const SyntaxSummary&) = default;
};

struct ActivationSummary {
  std::uint64_t total_sites = 0;
  // Equality is sensitive to order and repeats: {"a", "b"} differs from {"b", "a"} and from {"a",
  // "b", "b"}. Producers need a stable order if an unchanged file is to compare equal.
  std::vector<std::string> kinds;
  friend bool operator==(const ActivationSummary&, const ActivationSummary&) = default;
};

struct GuardSummary {
  std::uint64_t total_sites = 0;
  friend bool operator==(const GuardSummary&, const GuardSummary&) = default;
};

// Each summary is independent, and an empty optional differs from one holding zeros: functions ==
// nullopt is unequal to functions == FunctionSummary{}, and only the second is written. A new
// summary needs a member here, its own traits and an entry in the field tuple below.
struct FileAnalysis {
  std::optional<FunctionSummary> functions;
  std::optional<TypeSummary> types;
  std::optional<CallSummary> calls;
  std::optional<ControlFlowSummary> control_flow;
  std::optional<ErrorSummary> error_handling;
  std::optional<ConcurrencySummary> concurrency;
  std::optional<DocSummary> docs;
  std::optional<SyntaxSummary> syntax;
  std::optional<ActivationSummary> activation;
  std::optional<GuardSummary> guards;
  friend bool operator==(const FileAnalysis&, const FileAnalysis&) = default;
};

}  // namespace lorvex

// The specializations stand outside namespace lorvex because a template of core may only be
// specialized in a namespace that encloses it. They belong in this header, since a specialization
// must be declared before the first use that would instantiate it.
template <>
struct core::JsonRecordTraits<lorvex::FunctionSummary> {
  static constexpr std::string_view name = "FunctionSummary";
  // The return type is deduced, so the body has to be visible wherever fields() is called.
  static const auto& fields() {
    using R = lorvex::FunctionSummary;
    // Built once, on the first call, and then returned by reference; the language makes this
    // initialization thread-safe. Each entry pairs a JSON key with a member pointer, so renaming a
    // member leaves the stored key alone.
    static const auto f = std::make_tuple(
        core::json_required("total", &R::total), core::json_required("public", &R::public_count),
        core::json_required("max_cognitive_complexity", &R::max_cognitive_complexity),
        core::json_required("avg_cognitive_complexity", &R::avg_cognitive_complexity));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::TypeSummary> {
  static constexpr std::string_view name = "TypeSummary";
  static const auto& fields() {
    using R = lorvex::TypeSummary;
    // The key "public" cannot be a member name because it is a C++ keyword, hence the mapping to
    // public_count.
    static const auto f =
        std::make_tuple(core::json_required("total", &R::total), core::json_required("public", &R::public_count));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::CallSummary> {
  static constexpr std::string_view name = "CallSummary";
  static const auto& fields() {
    using R = lorvex::CallSummary;
    static const auto f = std::make_tuple(
        core::json_required("total_calls", &R::total_calls), core::json_required("resolved_calls", &R::resolved_calls),
        core::json_required("unresolved_calls", &R::unresolved_calls),
        core::json_required("resolution_rate", &R::resolution_rate));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::ControlFlowSummary> {
  static constexpr std::string_view name = "ControlFlowSummary";
  static const auto& fields() {
    using R = lorvex::ControlFlowSummary;
    static const auto f = std::make_tuple(core::json_required("max_nesting_depth", &R::max_nesting_depth),
                                          core::json_required("cognitive_complexity", &R::cognitive_complexity));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::ErrorSummary> {
  static constexpr std::string_view name = "ErrorSummary";
  static const auto& fields() {
    using R = lorvex::ErrorSummary;
    static const auto f = std::make_tuple(
        core::json_required("total_sites", &R::total_sites), core::json_required("panics", &R::panics),
        core::json_required("swallowed", &R::swallowed), core::json_required("propagated", &R::propagated));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::ConcurrencySummary> {
  static constexpr std::string_view name = "ConcurrencySummary";
  static const auto& fields() {
    using R = lorvex::ConcurrencySummary;
    static const auto f = std::make_tuple(
        core::json_required("total_sites", &R::total_sites), core::json_required("has_async", &R::has_async),
        core::json_required("has_locks", &R::has_locks), core::json_required("has_spawn", &R::has_spawn));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::DocSummary> {
  static constexpr std::string_view name = "DocSummary";
  static const auto& fields() {
    using R = lorvex::DocSummary;
    static const auto f = std::make_tuple(core::json_required("documented_symbols", &R::documented_symbols),
                                          core::json_required("undocumented_public", &R::undocumented_public));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::SyntaxSummary> {
  static constexpr std::string_view name = "SyntaxSummary";
  static const auto& fields() {
    using R = lorvex::SyntaxSummary;
    static const auto f = std::make_tuple(core::json_required("error_count", &R::error_count),
                                          core::json_required("missing_count", &R::missing_count));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::ActivationSummary> {
  static constexpr std::string_view name = "ActivationSummary";
  static const auto& fields() {
    using R = lorvex::ActivationSummary;
    static const auto f =
        std::make_tuple(core::json_required("total_sites", &R::total_sites), core::json_required("kinds", &R::kinds));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::GuardSummary> {
  static constexpr std::string_view name = "GuardSummary";
  static const auto& fields() {
    using R = lorvex::GuardSummary;
    // Even a single field is wrapped in a tuple, so this record has the same shape as the others
    // for code that walks the fields.
    static const auto f = std::make_tuple(core::json_required("total_sites", &R::total_sites));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::FileAnalysis> {
  static constexpr std::string_view name = "FileAnalysis";
  static const auto& fields() {
    using R = lorvex::FileAnalysis;
    // Every entry is optional at this level only. With guards alone set to 3 sites the object is
    // {"guards":{"total_sites":3}}; reading {"guards":null} gives no summary, while {"guards":{}}
    // fails because total_sites is required inside it.
    static const auto f = std::make_tuple(
        core::json_optional("functions", &R::functions), core::json_optional("types", &R::types),
        core::json_optional("calls", &R::calls), core::json_optional("control_flow", &R::control_flow),
        core::json_optional("error_handling", &R::error_handling), core::json_optional("concurrency", &R::concurrency),
        core::json_optional("docs", &R::docs), core::json_optional("syntax", &R::syntax),
        core::json_optional("activation", &R::activation), core::json_optional("guards", &R::guards));
    return f;
  }
};
