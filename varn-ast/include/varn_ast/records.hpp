// The element records of a file's facts: definitions, call sites, sites of
// every detector, documentation digests. Plain values, deep copies.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varn_ast {

struct Span {
  std::uint64_t start_byte = 0;
  std::uint64_t end_byte = 0;  // exclusive
  std::uint64_t start_line = 0;  // 1-based
  // Line numbers start at 1, so the default 0 names no real line and marks a span that was never
  // filled in. The byte end is exclusive: bytes 4 to 9 hold five bytes, 4 through 8. Equality
  // compares positions too, so the same text at two places gives unequal spans.
  std::uint64_t end_line = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

// Repeats Span's four fields and adds the position of the name, which can lie well after the start
// of the definition. The two are separate types with no conversion between them, so copying a
// location into a Span goes field by field.
struct DefinitionLocation {
  std::uint64_t start_byte = 0;
  std::uint64_t end_byte = 0;
  std::uint64_t start_line = 0;
  std::uint64_t end_line = 0;
  std::uint64_t name_line = 0;    // 1-based
  std::uint64_t name_column = 0;  // 0-based byte column
  friend bool operator==(const DefinitionLocation&, const DefinitionLocation&) = default;
};

// Only Public counts as public anywhere in the library.
enum class DefinitionVisibility : std::uint8_t { Public = 0, Internal = 1, Private = 2, Unknown = 3 };

// Name and type are absent independently, so an untyped parameter and an unnamed one both fit. An
// absent text and an empty one compare unequal.
struct Parameter {
  std::optional<std::string> name;
  std::optional<std::string> type_text;
  std::uint8_t kind = 1;  // 0 receiver, 1 ordinary, 2 variadic
  friend bool operator==(const Parameter&, const Parameter&) = default;
};

struct ReturnType {
  std::string text;
  std::uint8_t category = 0;
  friend bool operator==(const ReturnType&, const ReturnType&) = default;
};

struct FunctionDef {
  std::string name;
  std::vector<Parameter> parameters;
  std::vector<std::string> self_fields;
  std::optional<std::string> owning_type;
  // Absent when no return type is recorded, which equality keeps apart from a ReturnType whose
  // text is empty.
  std::optional<ReturnType> return_type;
  DefinitionLocation location;
  // A stored number, not computed from `parameters`: code that edits the list has to update the
  // count itself, and equality compares both.
  std::uint64_t parameter_count = 0;
  std::uint64_t token_count = 0;
  // An ordered map, so iteration and equality do not depend on the order in which keys were added.
  std::map<std::string, std::string> metadata;
  std::uint64_t cognitive_complexity = 0;
  std::uint64_t max_nesting_depth = 0;
  std::uint64_t control_flow_count = 0;
  // Starts as Private, so a record whose visibility was never set does not count as public.
  DefinitionVisibility visibility = DefinitionVisibility::Private;
  friend bool operator==(const FunctionDef&, const FunctionDef&) = default;
};

// Owner "::" name inside a type, else the bare name.
[[nodiscard]] std::string display_name(const FunctionDef& function);

// The value 5 is unused. A table indexed by the numeric value needs seven slots for these six
// names, and a loop over 0 to 6 meets one number without an enumerator.
enum class TypeKind : std::uint8_t { Struct = 0, Class = 1, Enum = 2, Interface = 3, Trait = 4, TypeAlias = 6 };

struct TypeMember {
  std::optional<std::string> name;
  std::optional<std::string> type_text;
  std::optional<std::string> wire_name;
  std::uint8_t flag = 0;
  friend bool operator==(const TypeMember&, const TypeMember&) = default;
};

struct TypeDef {
  std::string name;
  std::vector<TypeMember> members;
  // Both counts are kept apart from `members`, and nothing in the type holds them equal to the
  // size of that list.
  std::uint64_t field_count = 0;
  std::uint64_t method_count = 0;
  DefinitionLocation location;
  DefinitionVisibility visibility = DefinitionVisibility::Private;
  TypeKind kind = TypeKind::Struct;
  friend bool operator==(const TypeDef&, const TypeDef&) = default;
};

struct StaticDef {
  std::string name;
  DefinitionLocation location;
  // Independent of `const_only`: the type itself does not rule out both flags being set, or
  // neither.
  bool mutable_ = false;  // `mutable` is a keyword
  bool const_only = false;
  DefinitionVisibility visibility = DefinitionVisibility::Private;
  std::uint8_t value_kind = 3;  // 0 string, 1 numeric, 2 collection, 3 other
  friend bool operator==(const StaticDef&, const StaticDef&) = default;
};

struct CallSite {
  std::string caller;
  std::string callee;
  std::optional<std::string> receiver;
  std::optional<std::string> resolved;
  Span span;
  bool qualified = false;
  // Stored separately from `resolved`. The defaults agree, no target and unresolved, but filling
  // `resolved` does not clear this flag, so a writer has to set the two together.
  bool unresolved = true;
  // The value 1 is unused, so code that switches on the number must not treat the kinds as a run
  // from 0 to 2.
  std::uint8_t kind = 0;  // 0 call, 2 name passed as argument, 3 name used as value
  friend bool operator==(const CallSite&, const CallSite&) = default;
};

struct MacroSite {
  std::string text;  // the site's kind name, e.g. "macro_invocation", "jsx_element"
  // Optional here, whereas CallSite's caller is a plain string, so only a macro site can tell an
  // absent caller from an empty one.
  std::optional<std::string> caller;
  Span span;
  friend bool operator==(const MacroSite&, const MacroSite&) = default;
};

struct CallFacts {
  std::vector<CallSite> sites;
  std::vector<std::string> macro_names;
  std::uint64_t macro_count = 0;
  // Equality on this and `resolution_rate` is exact float comparison. A NaN, as from 0 divided by
  // 0, would make the record unequal even to its own copy, and FileFacts with it, so a file
  // without calls must keep a plain number such as the default 0.
  float macro_ratio = 0.0f;
  std::vector<MacroSite> macro_sites;
  std::uint64_t resolved_calls = 0;
  std::uint64_t unresolved_calls = 0;
  float resolution_rate = 0.0f;
  friend bool operator==(const CallFacts&, const CallFacts&) = default;
};

struct Export {
  std::string name;
  std::optional<std::string> alias;
  std::optional<std::string> path;
  std::uint64_t start_line = 0;
  std::uint64_t end_line = 0;
  bool reexport = false;
  std::uint8_t kind = 1;  // 0 default, 1 named, 2 namespace
  friend bool operator==(const Export&, const Export&) = default;
};

struct DocMarker {
  std::string text;
  std::string tag;
  friend bool operator==(const DocMarker&, const DocMarker&) = default;
};

// The defaults belong together: no `target` and kind 3, unattached. Attaching a comment to a
// definition means setting both.
struct DocLink {
  std::string text;
  std::vector<DocMarker> markers;
  std::optional<std::string> target;
  std::uint64_t line = 0;
  std::uint8_t target_kind = 3;  // 0 function, 1 type, 2 static, 3 unattached
  friend bool operator==(const DocLink&, const DocLink&) = default;
};

struct DocLinkDigest {
  std::string target;
  // Fixed width, four bits to a digit, so leading zeros stay: the hash 0xab is written
  // 00000000000000ab. Dropping them would make hashes of equal value compare unequal as text.
  std::string text_hash;  // 16 lower-case hex digits of FNV-1a 64
  std::uint64_t start_line = 0;
  std::uint64_t end_line = 0;
  float coverage = 0.0f;
  bool public_target = false;
  friend bool operator==(const DocLinkDigest&, const DocLinkDigest&) = default;
};

struct ImportAlias {
  std::string alias;
  std::string target;
  friend bool operator==(const ImportAlias&, const ImportAlias&) = default;
};

// The lists are vectors, so equality depends on their order as well as their content.
struct FileContext {
  std::vector<std::string> imports;
  std::vector<std::string> annotations;
  std::vector<std::string> parameter_types;
  std::vector<std::string> return_types;
  std::vector<std::string> notable_literals;
  std::vector<std::string> comment_keywords;
  std::vector<std::string> export_names;
  std::vector<ImportAlias> import_aliases;
  std::vector<std::string> reexports;
  // Filled even for a file without a grammar, so a context whose lists are all empty can still
  // differ from a default FileContext.
  std::uint64_t token_count = 0;
  friend bool operator==(const FileContext&, const FileContext&) = default;
};

enum class FieldAccessKind : std::uint8_t { Read = 0, Write = 1, Destructure = 2 };

struct FieldAccess {
  std::string field;
  std::optional<std::string> receiver;
  Span span;
  bool in_test_file = false;
  FieldAccessKind kind = FieldAccessKind::Read;
  friend bool operator==(const FieldAccess&, const FieldAccess&) = default;
};

enum class EffectKind : std::uint8_t { Persistence = 0, Filesystem = 1, Database = 2, Network = 3, Process = 4, Other = 5 };

struct EffectCall {
  std::string callee;
  std::string caller;
  // A plain string, while CallSite's receiver is optional: a call without a receiver and one with
  // empty receiver text look the same here.
  std::string receiver;
  Span span;
  bool in_test = false;
  EffectKind kind = EffectKind::Other;
  friend bool operator==(const EffectCall&, const EffectCall&) = default;
};

enum class ErrorSiteKind : std::uint8_t {
  PanicOnError = 0, SwallowedError = 1, PropagatedError = 2,
  ExplicitRecover = 3, LoggedAndContinued = 4, ReturnedNil = 5,
};

enum class ConcurrencySiteKind : std::uint8_t {
  AsyncFunction = 0, Await = 1, LockAcquire = 2, Channel = 3, Spawn = 4, ThreadSpawn = 5,
};

// One layout serves error-handling and concurrency sites.
template <class Kind>
struct BehaviorSite {
  std::string fact_id;
  // Two methods named `run` in different types both give `run` here, so only the byte and line
  // ranges tell their sites apart.
  std::optional<std::string> function;  // plain name of the enclosing function
  std::uint64_t start_byte = 0;
  std::uint64_t end_byte = 0;
  std::uint64_t start_line = 0;
  std::uint64_t end_line = 0;
  // Value-initialised to 0, which is a real kind: PanicOnError for an error site, AsyncFunction
  // for a concurrency site. There is no unknown value, so whoever builds a site must set the kind.
  Kind kind{};
  friend bool operator==(const BehaviorSite&, const BehaviorSite&) = default;
};
using ErrorSite = BehaviorSite<ErrorSiteKind>;
using ConcurrencySite = BehaviorSite<ConcurrencySiteKind>;

enum class ControlFlowKind : std::uint8_t {
  If = 0, ElseIf = 1, Else = 2, Switch = 3, For = 4, While = 5, Loop = 6, Try = 7, Return = 8,
  Break = 9, Continue = 10, Defer = 11, Select = 12, With = 13, Comprehension = 14,
  ErrorPropagation = 15, Goto = 16,
};

// Holds lines but no byte offsets, so two `if` statements on one line at the same nesting give
// equal records. Removing duplicates by equality would lose one of them.
struct ControlFlowSite {
  std::uint64_t nesting = 0;
  std::uint64_t start_line = 0;
  std::uint64_t end_line = 0;
  ControlFlowKind kind = ControlFlowKind::If;
  friend bool operator==(const ControlFlowSite&, const ControlFlowSite&) = default;
};

struct ActivationSite {
  std::string kind;
  std::optional<std::string> function;
  std::uint64_t start_line = 0;
  std::uint64_t end_line = 0;
  friend bool operator==(const ActivationSite&, const ActivationSite&) = default;
};

struct ActivationFacts {
  std::vector<ActivationSite> sites;
  // Kept as a separate list beside `sites`; adding a site does not add its kind here.
  std::vector<std::string> kinds;
  friend bool operator==(const ActivationFacts&, const ActivationFacts&) = default;
};

struct GuardSite {
  // A method appears with its owner, as in `Owner::name`, unlike the plain name in BehaviorSite,
  // so the two cannot be matched by comparing strings directly.
  std::string function;  // display name
  std::uint64_t start_line = 0;
  std::uint64_t end_line = 0;
  friend bool operator==(const GuardSite&, const GuardSite&) = default;
};

struct FunctionFingerprint {
  std::string name;
  std::string fingerprint;
  std::uint64_t start_line = 0;
  std::uint64_t end_line = 0;
  std::uint64_t size = 0;
  friend bool operator==(const FunctionFingerprint&, const FunctionFingerprint&) = default;
};

struct ThinWrapper {
  std::string name;
  std::string target;
  std::uint64_t start_line = 0;
  std::uint64_t end_line = 0;
  std::uint64_t token_count = 0;
  friend bool operator==(const ThinWrapper&, const ThinWrapper&) = default;
};

struct SyntaxError {
  std::string text;
  std::uint64_t start_line = 0;
  // Starts at 1, unlike the 0-based name column of DefinitionLocation: the first byte of a line is
  // column 1 here and column 0 there. Subtract one before comparing them.
  std::uint64_t start_column = 0;  // 1-based
  std::uint64_t end_line = 0;
  std::uint64_t end_column = 0;
  bool missing = false;
  friend bool operator==(const SyntaxError&, const SyntaxError&) = default;
};

struct TestRegion {
  std::uint64_t start_line = 0;
  std::uint64_t end_line = 0;
  friend bool operator==(const TestRegion&, const TestRegion&) = default;
};

}  // namespace varn_ast
