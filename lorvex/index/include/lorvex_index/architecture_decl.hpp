// What the authors declare about the architecture in <root>/lorvex.toml:
// the [architecture] table (system facts, allowed dependency directions,
// flows) and the [subsystem.<name>] tables. Reading never fails and never
// prints: a file, table or entry that does not decode counts as not
// declared. One bad element anywhere in [architecture] discards the whole
// table; one bad subsystem entry only that entry.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "toml/record.hpp"

namespace lorvex {

struct ArchitectureFactDecl {
  std::string text;
  std::string file;
  std::string symbol;
  friend bool operator==(const ArchitectureFactDecl&, const ArchitectureFactDecl&) = default;
};

struct ArchitectureSystemDecl {
  std::optional<ArchitectureFactDecl> style;
  std::vector<ArchitectureFactDecl> entry_point;
  std::vector<ArchitectureFactDecl> persistence_boundary;
  std::vector<ArchitectureFactDecl> external_interface;
  std::vector<ArchitectureFactDecl> invariant;
  std::vector<ArchitectureFactDecl> non_responsibility;
  friend bool operator==(const ArchitectureSystemDecl&, const ArchitectureSystemDecl&) = default;
};

struct ArchitectureFlowStepDecl {
  std::string subsystem;
  std::string text;
  std::string file;
  std::string symbol;
  friend bool operator==(const ArchitectureFlowStepDecl&, const ArchitectureFlowStepDecl&) = default;
};

struct ArchitectureFlowDecl {
  std::string id;
  std::string label;
  std::string trigger;
  std::string file;
  std::string symbol;
  std::vector<ArchitectureFlowStepDecl> step;
  std::vector<ArchitectureFactDecl> state_read;
  std::vector<ArchitectureFactDecl> state_write;
  std::vector<ArchitectureFactDecl> external_effect;
  std::optional<ArchitectureFactDecl> result;
  std::optional<ArchitectureFactDecl> failure;
  std::vector<ArchitectureFactDecl> invariant;
  friend bool operator==(const ArchitectureFlowDecl&, const ArchitectureFlowDecl&) = default;
};

struct ArchitectureDecl {
  std::vector<ArchitectureFlowDecl> flow;
  std::vector<std::string> allowed_dependency;
  ArchitectureSystemDecl system;
  friend bool operator==(const ArchitectureDecl&, const ArchitectureDecl&) = default;
};

struct SubsystemDecl {
  std::vector<std::string> files;
  std::vector<std::string> interface;
  std::string purpose;
  std::vector<ArchitectureFactDecl> non_responsibility;
  friend bool operator==(const SubsystemDecl&, const SubsystemDecl&) = default;
};

// One TOML value (taken as a value tree: a date-time in a text position
// reads as its text) decoded as a record; the error is never shown to users.
[[nodiscard]] toml::ReadResult<ArchitectureDecl> deserialize_architecture_decl(const toml::Value& value);
[[nodiscard]] toml::ReadResult<SubsystemDecl> deserialize_subsystem_decl(const toml::Value& value);

// The whole of <root>/lorvex.toml as a value tree; none when it is missing,
// unreadable, not UTF-8 or not TOML.
[[nodiscard]] std::optional<toml::Value> read_lorvex_toml(const std::filesystem::path& root);

// The [architecture] table; none when absent or when anything in it fails.
[[nodiscard]] std::optional<ArchitectureDecl> read_architecture_table(const std::filesystem::path& root);

// The declared flows stably sorted by id (byte order).
[[nodiscard]] std::vector<ArchitectureFlowDecl> declared_flows_sorted(const std::filesystem::path& root);

// `allowed_dependency` entries split at the first "->", both sides trimmed
// of white space, as "<from>-><to>"; an entry with an empty side or without
// an arrow is dropped. Ascending, without repeats.
[[nodiscard]] std::vector<std::string> normalize_arrow_pairs(const std::vector<std::string>& entries);
[[nodiscard]] std::vector<std::string> declared_dependency_rules(const std::filesystem::path& root);

struct DeclaredArchitecture {
  ArchitectureSystemDecl system;
  // Subsystem name -> its declared non-responsibilities (only non-empty
  // lists). Read only when the [architecture] table reads.
  std::map<std::string, std::vector<ArchitectureFactDecl>> subsystem_non_responsibilities;
};
[[nodiscard]] DeclaredArchitecture load_declared_subsystems(const std::filesystem::path& root);

}  // namespace lorvex

#define LORVEX_DECL_RECORD(Type, ...)                     \
  template <>                                             \
  struct toml::RecordTraits<lorvex::Type> {               \
    static constexpr std::string_view name = #Type;       \
    static const auto& fields() {                         \
      using R = lorvex::Type;                             \
      static const auto f = std::make_tuple(__VA_ARGS__); \
      return f;                                           \
    }                                                     \
  };

LORVEX_DECL_RECORD(ArchitectureFactDecl, toml::required("text", &R::text), toml::required("file", &R::file),
                   toml::required("symbol", &R::symbol))
// The single facts are defaulted rather than optional: in the positional
// form a flow or a system declaration may stop before them.
LORVEX_DECL_RECORD(ArchitectureSystemDecl, toml::defaulted("style", &R::style),
                   toml::defaulted("entry_point", &R::entry_point),
                   toml::defaulted("persistence_boundary", &R::persistence_boundary),
                   toml::defaulted("external_interface", &R::external_interface),
                   toml::defaulted("invariant", &R::invariant),
                   toml::defaulted("non_responsibility", &R::non_responsibility))
LORVEX_DECL_RECORD(ArchitectureFlowStepDecl, toml::required("subsystem", &R::subsystem),
                   toml::required("text", &R::text), toml::required("file", &R::file),
                   toml::required("symbol", &R::symbol))
LORVEX_DECL_RECORD(ArchitectureFlowDecl, toml::required("id", &R::id), toml::required("label", &R::label),
                   toml::required("trigger", &R::trigger), toml::required("file", &R::file),
                   toml::required("symbol", &R::symbol), toml::defaulted("step", &R::step),
                   toml::defaulted("state_read", &R::state_read), toml::defaulted("state_write", &R::state_write),
                   toml::defaulted("external_effect", &R::external_effect), toml::defaulted("result", &R::result),
                   toml::defaulted("failure", &R::failure), toml::defaulted("invariant", &R::invariant))
LORVEX_DECL_RECORD(ArchitectureDecl, toml::defaulted("flow", &R::flow),
                   toml::defaulted("allowed_dependency", &R::allowed_dependency),
                   toml::defaulted("system", &R::system))
LORVEX_DECL_RECORD(SubsystemDecl, toml::required("files", &R::files), toml::defaulted("interface", &R::interface),
                   toml::defaulted("purpose", &R::purpose),
                   toml::defaulted("non_responsibility", &R::non_responsibility))

#undef LORVEX_DECL_RECORD
