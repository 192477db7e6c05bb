// The static capability table and what is derived from it.
#include "varn_ast/capability.hpp"

#include <array>
#include <string_view>

namespace varn_ast {

namespace {

// The numeric value is used as an index into kFactIds, so the two must keep the same order:
// error_handling is 5 and kFactIds[5] is "error_handling". A kind inserted in the middle needs its
// id inserted at the same place, or every later kind is exported under a neighbour's id.
enum class FactKind : std::uint8_t {
  function_def, type_def, visibility, call_site, control_flow, error_handling, concurrency, static_def, safety,
  field_access
};
// Indexes kLevelIds and is turned into a number by weight. Since full is 0, a value-initialized
// FactRow reads as fully supported rather than as unsupported.
enum class SupportLevel : std::uint8_t { full, partial, none };
// Indexes kCategoryIds by numeric value, so a reordering here has to be repeated there. The
// category only labels a row in the manifest; the score gives all nine the same share.
enum class DetectorCategory : std::uint8_t {
  state, concurrency, performance, database, security, semantic, resource, idiomatic, logic
};
// Indexes kStatusIds, and weight maps it to 1, 0.5 or 0. Here too the zero value is the best one,
// active, so an omitted detector row would count in full.
enum class DetectorStatus : std::uint8_t { active, degraded, unavailable };

// These ids are what callers of capability_manifest receive as text, so renaming one changes the
// output even though no code here compares against it. The explicit size rejects an extra id at
// compile time, but a missing one would just leave an empty string at the end.
constexpr std::array<std::string_view, 10> kFactIds{"function_def", "type_def",       "visibility",  "call_site",
                                                     "control_flow", "error_handling", "concurrency", "static_def",
                                                     "safety",       "field_access"};
// Position follows SupportLevel: full is 0, partial is 1, none is 2.
constexpr std::array<std::string_view, 3> kLevelIds{"full", "partial", "none"};
// Position follows DetectorCategory, from state at 0 to logic at 8.
constexpr std::array<std::string_view, 9> kCategoryIds{"state",    "concurrency", "performance", "database", "security",
                                                        "semantic", "resource",    "idiomatic",   "logic"};
// Position follows DetectorStatus. The score does not read these strings; it works from the enum
// through weight.
constexpr std::array<std::string_view, 3> kStatusIds{"active", "degraded", "unavailable"};

// One fact's support in one language. The row carries its kind because the loops below walk the
// array and do not look a kind up, so a kind listed twice would be exported twice and counted
// twice. The note is a view of a string literal, which lives as long as the program.
struct FactRow {
  FactKind kind;
  SupportLevel level;
  std::string_view note;
};
// One detector category's state for one language. Only status affects the score; the note is
// explanatory text for the manifest.
struct DetectorRow {
  DetectorCategory category;
  DetectorStatus status;
  std::string_view note;
};
// Everything known about one language. Facts are held by value because they differ per language,
// while detectors is a pointer so that several languages can share one array. That pointer is
// dereferenced without a null check, so each entry has to name a detector array.
struct TableEntry {
  std::array<FactRow, 10> facts;
  const std::array<DetectorRow, 9>* detectors;
  Language language;
};

using F = FactKind;
using L = SupportLevel;
using C = DetectorCategory;
using S = DetectorStatus;

// Reason attached to degraded rows in both the Python and the shared detector arrays; an edit here
// changes the exported note for all of them.
constexpr std::string_view kHeuristic = "Source-text heuristics only; no AST.";
// Used on the database rows, which are unavailable outside kRustDetectors and therefore add
// nothing to the score.
constexpr std::string_view kRustOnly = "Rust-specific AST detector.";
constexpr std::string_view kNamePattern = "Name-pattern heuristics via varn-ast; no type inference.";
// Marks the logic rows outside Rust and also Python's performance row.
constexpr std::string_view kShared = "Shared semantic path only.";

// All nine rows are active, so the detector sum is 9 and the detector part of the score is 9 / 9 =
// 1. The array must list nine rows: a dropped one would still compile and turn into a second state
// row marked active.
constexpr std::array<DetectorRow, 9> kRustDetectors{{
    {C::state, S::active, ""}, {C::concurrency, S::active, ""}, {C::performance, S::active, ""},
    {C::database, S::active, ""}, {C::security, S::active, ""}, {C::semantic, S::active, ""},
    {C::resource, S::active, ""}, {C::idiomatic, S::active, ""}, {C::logic, S::active, ""},
}};
// Differs from kSharedDetectors in a single row: performance is degraded here and active there.
// Eight degraded rows at 0.5 and one unavailable give 4 of 9, against 4.5 of 9 for the shared
// array, which costs Python about 0.022 in the final score.
constexpr std::array<DetectorRow, 9> kPythonDetectors{{
    {C::state, S::degraded, kHeuristic}, {C::concurrency, S::degraded, kHeuristic},
    {C::performance, S::degraded, kShared}, {C::database, S::unavailable, kRustOnly},
    {C::security, S::degraded, kHeuristic}, {C::semantic, S::degraded, kNamePattern},
    {C::resource, S::degraded, kHeuristic}, {C::idiomatic, S::degraded, kHeuristic},
    {C::logic, S::degraded, kShared},
}};
// Shared by Go, JavaScript, TypeScript, C++ and Swift, so a changed status moves the score of all
// five. Seven degraded rows, one active and one unavailable sum to 7 * 0.5 + 1 + 0 = 4.5, half of
// the nine possible. A change for just one language needs an array of its own, as Python has.
constexpr std::array<DetectorRow, 9> kSharedDetectors{{
    {C::state, S::degraded, kHeuristic}, {C::concurrency, S::degraded, kHeuristic},
    {C::performance, S::active, ""}, {C::database, S::unavailable, kRustOnly},
    {C::security, S::degraded, kHeuristic}, {C::semantic, S::degraded, kNamePattern},
    {C::resource, S::degraded, kHeuristic}, {C::idiomatic, S::degraded, kHeuristic},
    {C::logic, S::degraded, kShared},
}};

// This and the next three notes are used by both the JavaScript and the TypeScript entry. A
// statement that holds for only one of them belongs in that entry's row instead.
constexpr std::string_view kJsErrors =
    "Empty catch (SwallowedError) and logged-continue (LoggedAndContinued) detected. Promise .catch() chains are not "
    "detected.";
constexpr std::string_view kJsConcurrency =
    "async functions, await, Worker, setTimeout/queueMicrotask, and MessageChannel/BroadcastChannel normalized. "
    "SharedArrayBuffer/Atomics are not detected.";
constexpr std::string_view kJsStatics = "Only module-scope const/let/var. Destructuring patterns not extracted.";
constexpr std::string_view kJsFields =
    "member_expression (Read/Write), shorthand_property_identifier_pattern, and pair_pattern (Destructure) extracted.";

// Entries must stand in the numeric order of Language, because language_support_score indexes by
// the enum value and does not compare the language field. An entry out of place would give one
// language another's score while the manifest, which reads that field, still looked right. A new
// Language needs an entry too: when kLanguageCount outgrows the list, the trailing entries are
// value-initialized with a null detectors pointer. The notes are exported verbatim, so they should
// change together with the extraction they describe.
const std::array<TableEntry, kLanguageCount> kTable{{
    {{{
         {F::function_def, L::full, ""},
         {F::type_def, L::full, ""},
         {F::visibility, L::full, ""},
         {F::call_site, L::full,
          "All syntactic call sites captured. Dynamic dispatch, trait objects, and cross-crate calls emit Unresolved by "
          "design."},
         {F::control_flow, L::full,
          "? operator tagged as RustQuestionMark (informational, scores 0 in cognitive complexity)."},
         {F::error_handling, L::full,
          "unwrap/expect (PanicOnError), ? operator (PropagatedError), panic! macro (PanicOnError) detected. map_err "
          "and Result combinators are not normalized."},
         {F::concurrency, L::full,
          "tokio::spawn, std::thread::spawn, channel, Mutex/RwLock lock/read/write, and async/await normalized. "
          "Third-party crates (Rayon, crossbeam) are not detected."},
         {F::static_def, L::full, "lazy_static! macros are not extracted (macro expansion not available)."},
         {F::safety, L::full,
          "unsafe blocks extracted via tree-sitter. SAFETY: comment searched within 3 lines above the block; search "
          "stops at the first non-comment line."},
         {F::field_access, L::full,
          "field_expression (Read/Write) and struct pattern fields (Destructure) extracted. Computed index receiver "
          "text is captured verbatim."},
     }},
     &kRustDetectors,
     Language::Rust},
    {{{
         {F::function_def, L::full, ""},
         {F::type_def, L::full, ""},
         {F::visibility, L::full, ""},
         {F::call_site, L::full,
          "All syntactic call sites captured. Interface method calls and cross-package calls emit Unresolved by "
          "design."},
         {F::control_flow, L::full, "GoDefer and GoSelect tagged as language-specific kinds."},
         {F::error_handling, L::full,
          "if-err-nil chains (go.if_err_return / go.if_err_handled), blank-assign, panic/recover, and return-err "
          "normalized. Non-conventional error variable names (e.g. e, err2) are a known gap."},
         {F::concurrency, L::full,
          "Goroutine spawn, channel ops, mutex Lock/RLock, and WaitGroup (any variable name via Add/Done/Wait "
          "pattern) normalized. select_statement captured in ControlFlow as GoSelect."},
         {F::static_def, L::full, "Iota-based const groups have inferred_kind=Other."},
         {F::safety, L::none, "Go has no unsafe block construct equivalent."},
         {F::field_access, L::partial,
          "selector_expression (Read/Write) extracted. Go has no struct destructuring; Destructure kind is never "
          "emitted."},
     }},
     &kSharedDetectors,
     Language::Go},
    {{{
         {F::function_def, L::full,
          "Lambda: named assignment lambdas use LHS name; anonymous get <lambda:LINE>. Metaclass, runtime decoration "
          "not normalized."},
         {F::type_def, L::full,
          "Dataclass and NamedTuple extracted as TypeKind::Class. Dynamic attribute access and metaclasses are known "
          "gaps."},
         {F::visibility, L::full,
          "Underscore prefix convention applied. __all__ override when present. Dunder methods assigned Unknown by "
          "design (they are protocol members, not visibility-controlled)."},
         {F::call_site, L::full,
          "All syntactic call sites captured including module-level calls (synthetic <module> caller). Duck typing "
          "and dynamic dispatch emit Unresolved by design."},
         {F::control_flow, L::full,
          "with-statement tagged PythonWith, comprehensions tagged PythonComprehension; both score 1+nesting in "
          "cognitive complexity."},
         {F::error_handling, L::full,
          "except-pass (SwallowedError), bare-except (SwallowedError), and logged-continue (LoggedAndContinued) "
          "detected. Re-raise patterns and contextlib.suppress are not detected."},
         {F::concurrency, L::full,
          "asyncio.create_task, threading.Thread, lock.acquire, asyncio.Queue/queue.Queue, and await normalized. "
          "concurrent.futures, multiprocessing.Process, and asyncio.gather are not detected."},
         {F::static_def, L::full,
          "Simple assignments and annotated assignments (x: T = v) at module level extracted. Tuple unpacking and "
          "augmented assignment not extracted. ALL_CAPS heuristic for is_const."},
         {F::safety, L::none, "Python has no unsafe block construct equivalent."},
         {F::field_access, L::partial,
          "attribute (Read/Write) extracted. Python has no struct destructuring; Destructure kind is never emitted."},
     }},
     &kPythonDetectors,
     Language::Python},
    {{{
         {F::function_def, L::full, ""},
         {F::type_def, L::full, ""},
         {F::visibility, L::full,
          "Module-level export/non-export tracked. # prefix private fields detected. JS has no access modifier "
          "keywords."},
         {F::call_site, L::full,
          "All syntactic call sites captured. Higher-order, dynamic, and prototype-chain calls emit Unresolved by "
          "design."},
         {F::control_flow, L::full, ""},
         {F::error_handling, L::full, kJsErrors},
         {F::concurrency, L::full, kJsConcurrency},
         {F::static_def, L::full, kJsStatics},
         {F::safety, L::none, "JavaScript has no unsafe block construct equivalent."},
         {F::field_access, L::full, kJsFields},
     }},
     &kSharedDetectors,
     Language::JavaScript},
    {{{
         {F::function_def, L::full, ""},
         {F::type_def, L::full,
          "type_alias_declaration extracted as TypeKind::TypeAlias. Complex generic syntax (conditional types, mapped "
          "types) may produce spurious syntax warnings."},
         {F::visibility, L::full,
          "Module-level export/non-export tracked. Class member access modifiers (private/protected/public) read from "
          "accessibility_modifier node. # prefix private fields also detected."},
         {F::call_site, L::full,
          "All syntactic call sites captured. Higher-order and dynamic receiver calls emit Unresolved by design."},
         {F::control_flow, L::full, ""},
         {F::error_handling, L::full, kJsErrors},
         {F::concurrency, L::full, kJsConcurrency},
         {F::static_def, L::full, kJsStatics},
         {F::safety, L::none, "TypeScript has no unsafe block construct equivalent."},
         {F::field_access, L::full, kJsFields},
     }},
     &kSharedDetectors,
     Language::TypeScript},
    {{{
         {F::function_def, L::full,
          "Definitions extracted; declarations excluded. Qualified methods, operator overloads, and template "
          "functions extracted. Template specializations not distinguished from primary templates."},
         {F::type_def, L::full,
          "class/struct/enum/union/typedef/using extracted. Duplicate names from typedef-struct patterns are "
          "deduplicated. No Union TypeKind \u2014 union maps to Struct."},
         {F::visibility, L::full,
          "Inline class members: access specifier sections (public:/private:/protected:) tracked; struct/union "
          "default public, class default private. Out-of-line definitions (Foo::bar() in .cpp) use file-level "
          "heuristics. Header \u2192 Public; static and anonymous-namespace \u2192 Internal."},
         {F::call_site, L::full,
          "All syntactic call sites captured. Templates, overload sets, and function pointers emit Unresolved by "
          "design."},
         {F::control_flow, L::full,
          "if/else/for/range-for/while/do-while/switch/try-catch/ternary/goto/return/break/continue extracted. "
          "Preprocessor conditional branches (#ifdef) are not tracked."},
         {F::error_handling, L::full,
          "Empty catch (SwallowedError) and catch-with-logging (LoggedAndContinued) detected. POSIX error code "
          "returns and noexcept violations are not detected."},
         {F::concurrency, L::full,
          "std::thread, std::mutex, std::lock_guard, std::unique_lock, std::async, pthread_create, std::atomic, "
          "co_await detected. Non-conventional POSIX and C11 patterns are gaps."},
         {F::static_def, L::full,
          "#define literal constants (integer, float, string, char) and top-level const/static declarations "
          "extracted. Function-like macros (#define FOO(x) ...) and preprocessor-generated symbols not captured."},
         {F::safety, L::none, "C++ has no direct unsafe block equivalent (reinterpret_cast and UB are not tracked)."},
         {F::field_access, L::none, "C++ member access extraction is not implemented."},
     }},
     &kSharedDetectors,
     Language::Cpp},
    {{{
         {F::function_def, L::full,
          "func/init/deinit extracted. Closures and computed property getters not extracted."},
         {F::type_def, L::full,
          "class/struct/enum/protocol/extension/actor extracted. Nested types tracked via recursive AST walk."},
         {F::visibility, L::full,
          "open/public \u2192 Public; internal or none \u2192 Internal; private/fileprivate \u2192 Private."},
         {F::call_site, L::full,
          "call_expression nodes extracted. Labeled-argument callee resolution uses the same qualified-name heuristic "
          "as other languages; Swift-specific trailing closure syntax may emit Unresolved."},
         {F::control_flow, L::full,
          "if/guard/for/while/repeat-while/switch/catch/ternary/return/break/continue extracted. guard maps to If "
          "(same cognitive weight). conjunction_expression/disjunction_expression (&&/||) are not scored "
          "individually."},
         {F::error_handling, L::full,
          "try (PropagatedError), try? (ReturnedNil), try! (PanicOnError), empty catch_block (SwallowedError), and "
          "catch_block with logging (LoggedAndContinued) detected."},
         {F::concurrency, L::full,
          "async functions (via metadata), await_expression, Task{}/Task.detached (Spawn), DispatchQueue.*.async "
          "(Spawn), and actor_declaration (LockAcquire) detected. async let and TaskGroup are not detected."},
         {F::static_def, L::full,
          "Top-level let/var and static let/static var inside types extracted. ALL_CAPS heuristic for is_const. "
          "Computed properties and lazy vars not extracted."},
         {F::safety, L::none, "Swift has no unsafe block construct equivalent."},
         {F::field_access, L::none, "Swift member access extraction is not implemented."},
     }},
     &kSharedDetectors,
     Language::Swift},
}};

// Partial support counts as half. None counts as zero even where the note says the language has no
// such construct, so Go's safety row still takes 0.1 off its fact share.
float weight(SupportLevel level) { return level == L::full ? 1.0f : level == L::partial ? 0.5f : 0.0f; }
// The same scale for detectors: active is 1, degraded is a half, unavailable is zero.
float weight(DetectorStatus status) { return status == S::active ? 1.0f : status == S::degraded ? 0.5f : 0.0f; }

// Flattens one table entry into the exported form, replacing enum values with their string ids.
// Each view is copied into a std::string, so the result owns its text. Rows keep the order of the
// arrays, which is therefore the order a reader of the manifest sees.
LanguageCapabilities language_capability_rows(const TableEntry& entry) {
  LanguageCapabilities row;
  // The casts index the id arrays without a range check; this relies on the enums and the arrays
  // having the same length and order.
  for (const auto& fact : entry.facts)
    row.facts.push_back(FactCapability{std::string(kFactIds[static_cast<int>(fact.kind)]),
                                       std::string(kLevelIds[static_cast<int>(fact.level)]), std::string(fact.note)});
  // The dereference reaches the array the entry points to, so languages sharing it get equal but
  // separate copies of its rows.
  for (const auto& detector : *entry.detectors)
    row.detectors.push_back(DetectorCapability{std::string(kCategoryIds[static_cast<int>(detector.category)]),
                                               std::string(kStatusIds[static_cast<int>(detector.status)]),
                                               std::string(detector.note)});
  // Id, display name and feature come from the language field rather than from the entry's
  // position, so that field has to agree with the facts beside it.
  row.id = std::string(language_id(entry.language));
  row.display_name = std::string(language_display_name(entry.language));
  row.feature = std::string(language_feature(entry.language));
  return row;
}

}  // namespace

// Builds a new manifest on each call, with nothing cached, and returns it by value; the caller may
// change its copy without touching the table.
CapabilityManifest capability_manifest() {
  CapabilityManifest manifest;
  for (const auto& entry : kTable) manifest.languages.push_back(language_capability_rows(entry));
  // The schema version is a fixed string kept apart from the library version, so a library release
  // does not change it by itself.
  manifest.schema_version = "1";
  manifest.library_version = kLibraryVersion;
  return manifest;
}

// Combines both halves of a table entry into one number from 0 to 1. For Go, eight full facts, one
// partial and one none sum to 8.5, so f is 0.85; the shared detectors sum to 4.5, so d is 0.5; the
// result is 0.6 * 0.85 + 0.4 * 0.5 = 0.71. Rust has full marks in both and gets 1, within float
// rounding.
float language_support_score(Language language) {
  // Unchecked index: the argument must be a real Language enumerator that has an entry at its own
  // position.
  const auto& entry = kTable[static_cast<int>(language)];
  float facts = 0.0f, detectors = 0.0f;
  for (const auto& fact : entry.facts) facts += weight(fact.level);
  for (const auto& detector : *entry.detectors) detectors += weight(detector.status);
  // The divisor is the length of the facts array written out by hand. Adding a fact kind means
  // changing it as well, or a fully supported language would score above 1 here.
  float f = facts / 10.0f;
  // Likewise the number of detector rows; it has to follow the array size in DetectorRow's arrays.
  float d = detectors / 9.0f;
  // The two weights sum to 1, which keeps the result in the range of its parts. One fact level is
  // thus worth up to 0.06, one detector up to about 0.044.
  return 0.6f * f + 0.4f * d;
}

}  // namespace varn_ast
