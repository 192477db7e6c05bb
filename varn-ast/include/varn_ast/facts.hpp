// The per-file facts record of varn-ast and its element records.
//
// Every record is a plain value: copies are deep, nothing points into a
// syntax tree or a source buffer. The accessors at the bottom never fail: a
// file without a grammar gives empty facts whose context word count alone is
// filled.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varn_ast/records.hpp"

namespace varn_ast {

struct FileFacts {
  FileContext context;
  std::vector<FunctionDef> functions;
  std::vector<TypeDef> types;
  std::vector<StaticDef> statics;
  CallFacts calls;
  std::vector<FieldAccess> field_accesses;
  std::vector<EffectCall> effect_calls;
  std::vector<ErrorSite> error_sites;
  std::vector<ControlFlowSite> control_flow;
  std::uint64_t max_nesting_depth = 0;
  std::uint64_t cognitive_complexity = 0;
  std::vector<ConcurrencySite> concurrency_sites;
  ActivationFacts activation;
  std::vector<GuardSite> guard_sites;
  std::vector<FunctionFingerprint> fingerprints;
  std::vector<ThinWrapper> thin_wrappers;
  std::vector<DocLinkDigest> doc_digests;
  std::vector<SyntaxError> syntax_errors;
  std::vector<TestRegion> test_regions;
  friend bool operator==(const FileFacts&, const FileFacts&) = default;
};

// The extension of a path: the text after the last "." of its final
// component. "..", a name without ".", a name whose only "." leads, and an
// extension that is not valid UTF-8 give the empty text.
[[nodiscard]] std::string path_extension(std::string_view path);

// Accessors over the calling thread's single-entry facts memo. Callable from
// any number of threads; each thread harvests into its own memo, no locks.
[[nodiscard]] FileFacts file_facts(std::string_view path, std::string_view source);
[[nodiscard]] std::vector<FunctionDef> file_function_defs(std::string_view path, std::string_view source);
[[nodiscard]] std::vector<TypeDef> file_type_defs(std::string_view path, std::string_view source);
[[nodiscard]] std::vector<StaticDef> file_static_defs(std::string_view path, std::string_view source);
[[nodiscard]] CallFacts file_call_sites(std::string_view path, std::string_view source);
[[nodiscard]] std::vector<ConcurrencySite> file_concurrency_sites(std::string_view path, std::string_view source);
[[nodiscard]] std::vector<ErrorSite> file_error_sites(std::string_view path, std::string_view source);
[[nodiscard]] FileContext file_context_facts(std::string_view path, std::string_view source,
                                             std::string_view extension);

// The lists of FileFacts that not every caller reads. A harvest asked for
// fewer of them leaves the others empty and skips the work behind them;
// every other fact is what a full harvest gives.
struct FactLists {
  bool field_accesses = true;
  bool effect_calls = true;
  bool fingerprints = true;
  bool thin_wrappers = true;
  bool doc_digests = true;
  // Whether facts harvested with these lists hold every list `wanted` asks for.
  [[nodiscard]] bool covers(const FactLists& wanted) const {
    return (field_accesses || !wanted.field_accesses) && (effect_calls || !wanted.effect_calls) &&
           (fingerprints || !wanted.fingerprints) && (thin_wrappers || !wanted.thin_wrappers) &&
           (doc_digests || !wanted.doc_digests);
  }
};
// None of those lists: what a reader of the definitions, calls, context and
// the other facts needs.
inline constexpr FactLists kNoOptionalLists{false, false, false, false, false};

// The calling thread's memo entry for the file, harvested when the memo
// holds another file or lacks a list `lists` asks for; valid until the
// thread's next harvest or take.
[[nodiscard]] const FileFacts& memoized_file_facts(std::string_view path, std::string_view source,
                                                   const FactLists& lists = {});

// The doc links of the file's definitions, as link_doc_comments(path,
// source, functions, types, statics) gives them for the memo's facts, moved
// out of the memo (harvested first when it holds another file). None when
// the file did not parse or the links were taken already; take them before
// take_file_facts, which empties the memo.
[[nodiscard]] std::optional<std::vector<DocLink>> take_file_doc_links(std::string_view path, std::string_view source,
                                                                     const FactLists& lists = {});

// The file's facts moved out of the calling thread's memo (harvested first
// when the memo holds another file), for a caller done with every other
// accessor on this file: no copy is made, and the memo is left empty.
[[nodiscard]] FileFacts take_file_facts(std::string_view path, std::string_view source, const FactLists& lists = {});

// Lets go of everything the calling thread keeps of its last harvest: the
// facts memo, the tree and its pre-order list, and the tree memo. A caller
// that analyses many files calls it between them, so that a large file's
// tree is not held while the next file is parsed; storage for lists of up
// to `keep_bytes` is kept for reuse.
void release_thread_harvest(std::size_t keep_bytes = std::size_t{4} << 20);

// The whole record for one file, without any memo: parse once, run every stage.
[[nodiscard]] FileFacts harvest_file_facts(std::string_view path, std::string_view source,
                                           std::string_view extension);

// How many harvests the calling thread has run; lets tests see memo hits.
[[nodiscard]] std::uint64_t thread_harvest_count();

}  // namespace varn_ast
