/*
 * Condenses one source file into its index entry. The text yields syntax facts, documentation
 * comments are linked to the definitions in those facts, and both feed the description and the
 * counts. Quality tags are derived from the finished analysis, so the analysis must be filled
 * first; the taxonomy step likewise needs the export names collected before it. The describing
 * functions repeat the harvest and link steps for themselves, and no state is kept between calls.
 */
#include "lorvex_analysis/file_analysis.hpp"

#include <algorithm>

#include "lorvex_index/regular_file.hpp"
#include "lorvex_index/classify.hpp"
#include "lorvex_index/describe.hpp"
#include "varn_ast/docs.hpp"
#include "varn_ast/names.hpp"
#include "varn_ast/symbols.hpp"

namespace lorvex {

namespace {

bool in_test_region(const varn_ast::ErrorSite& site, const std::vector<varn_ast::TestRegion>& regions) {
  return std::any_of(regions.begin(), regions.end(), [&](const varn_ast::TestRegion& r) {
    return site.start_line >= r.start_line && site.end_line <= r.end_line;
  });
}

// "http_client.rs" -> "httpclient".
std::string squashed_stem(std::string_view path) {
  auto slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The name is cut at its first dot, so "app.test.ts" becomes "app"; a name that begins with a
  // dot gives an empty stem.
  auto dot = name.find('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  std::string out;
  // Only A-Z is lowered; other bytes pass through unchanged, so the result does not depend on the
  // locale.
  for (char c : name) {
    if (c == '_' || c == '-') continue;
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

// Gives the first non-empty text linked to this name and kind; callers pass 0 for functions and 1
// for types. The match is by name alone, so definitions that share a name and kind also share that
// text.
std::optional<std::string> doc_for(const std::vector<varn_ast::DocLink>& links, std::string_view target,
                                   std::uint8_t target_kind) {
  for (const auto& l : links)
    if (l.target_kind == target_kind && l.target && *l.target == target && !l.text.empty()) return l.text;
  return std::nullopt;
}

// The first line of a documentation text, trimmed.
std::string first_line(std::string_view text) {
  // A carriage return left over from a CRLF ending is trimmed below. A text that opens with a
  // newline gives an empty string.
  auto nl = text.find('\n');
  if (nl != std::string_view::npos) text = text.substr(0, nl);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

// Sets every summary even when the facts are empty, so a zero count stays distinct from an
// analysis that was not made. The two documentation counts come from the caller, which has already
// linked the comments.
FileAnalysis file_analysis_from_facts(const varn_ast::FileFacts& facts, std::uint64_t documented_symbols,
                                      std::uint64_t undocumented_public) {
  using varn_ast::DefinitionVisibility;
  FileAnalysis a;

  FunctionSummary fn;
  fn.total = facts.functions.size();
  std::uint64_t sum = 0;
  for (const auto& f : facts.functions) {
    if (f.visibility == DefinitionVisibility::Public) ++fn.public_count;
    fn.max_cognitive_complexity = std::max(fn.max_cognitive_complexity, f.cognitive_complexity);
    sum += f.cognitive_complexity;
  }
  // Integer division rounds down: complexities 3, 8 and 0 sum to 11 and average 3. The check keeps
  // a file without functions from dividing by zero.
  fn.avg_cognitive_complexity = fn.total == 0 ? 0 : sum / fn.total;
  a.functions = fn;

  TypeSummary ty;
  ty.total = facts.types.size();
  for (const auto& t : facts.types)
    if (t.visibility == DefinitionVisibility::Public) ++ty.public_count;
  a.types = ty;

  CallSummary calls;
  calls.resolved_calls = facts.calls.resolved_calls;
  calls.unresolved_calls = facts.calls.unresolved_calls;
  calls.total_calls = calls.resolved_calls + calls.unresolved_calls;
  // The rate runs from 0 to 1: 3 resolved and 1 unresolved call give 0.75. Without calls it is 0,
  // not the NaN that 0/0 would give.
  calls.resolution_rate = calls.total_calls == 0
                              ? 0.0f
                              : static_cast<float>(calls.resolved_calls) / static_cast<float>(calls.total_calls);
  a.calls = calls;

  a.control_flow = ControlFlowSummary{facts.max_nesting_depth, facts.cognitive_complexity};

  ErrorSummary errors;
  for (const auto& s : facts.error_sites) {
    if (in_test_region(s, facts.test_regions)) continue;
    ++errors.total_sites;
    switch (s.kind) {
      case varn_ast::ErrorSiteKind::PanicOnError: ++errors.panics; break;
      case varn_ast::ErrorSiteKind::SwallowedError: ++errors.swallowed; break;
      case varn_ast::ErrorSiteKind::PropagatedError: ++errors.propagated; break;
      // Other kinds raise total_sites only, so the three named counts can add up to less than the
      // total.
      default: break;
    }
  }
  a.error_handling = errors;

  ConcurrencySummary conc;
  conc.total_sites = facts.concurrency_sites.size();
  for (const auto& s : facts.concurrency_sites) {
    using K = varn_ast::ConcurrencySiteKind;
    // Several kinds share one flag. The concurrency-heavy tag adds flags, not sites, so an async
    // function and its awaits count once there.
    if (s.kind == K::AsyncFunction || s.kind == K::Await) conc.has_async = true;
    if (s.kind == K::LockAcquire) conc.has_locks = true;
    if (s.kind == K::Spawn || s.kind == K::ThreadSpawn) conc.has_spawn = true;
  }
  a.concurrency = conc;

  a.docs = DocSummary{documented_symbols, undocumented_public};

  SyntaxSummary syntax;
  // The conditional picks the counter to raise, so a missing node is not also counted as an error.
  for (const auto& e : facts.syntax_errors) (e.missing ? syntax.missing_count : syntax.error_count)++;
  a.syntax = syntax;

  a.activation = ActivationSummary{facts.activation.sites.size(), facts.activation.kinds};
  a.guards = GuardSummary{facts.guard_sites.size()};
  return a;
}

// Searches in four passes, from the strongest choice to the weakest. A pass ends the search only
// when it finds documentation, so an undocumented "main" does not block a documented function
// further down. Within a pass the order of the function list decides.
std::optional<std::string> main_function_doc(std::string_view path, const std::vector<varn_ast::FunctionDef>& functions,
                                             const std::vector<varn_ast::DocLink>& links) {
  const std::string stem = squashed_stem(path);
  for (const auto& f : functions)
    if (f.name == "main")
      if (auto d = doc_for(links, f.name, 0)) return first_line(*d);
  // Both sides are squashed: "loadConfig" and "load_config.py" each become "loadconfig" and match.
  for (const auto& f : functions)
    if (squashed_stem(f.name) == stem)
      if (auto d = doc_for(links, f.name, 0)) return first_line(*d);
  for (const auto& f : functions)
    if (f.visibility == varn_ast::DefinitionVisibility::Public)
      if (auto d = doc_for(links, f.name, 0)) return first_line(*d);
  for (const auto& f : functions)
    if (auto d = doc_for(links, f.name, 0)) return first_line(*d);
  return std::nullopt;
}

// Works like the function search without the pass for "main". Asking for links of kind 1 keeps out
// the text of a function with the same name.
std::optional<std::string> main_type_doc(std::string_view path, const std::vector<varn_ast::TypeDef>& types,
                                         const std::vector<varn_ast::DocLink>& links) {
  const std::string stem = squashed_stem(path);
  for (const auto& t : types)
    if (squashed_stem(t.name) == stem)
      if (auto d = doc_for(links, t.name, 1)) return first_line(*d);
  for (const auto& t : types)
    if (t.visibility == varn_ast::DefinitionVisibility::Public)
      if (auto d = doc_for(links, t.name, 1)) return first_line(*d);
  for (const auto& t : types)
    if (auto d = doc_for(links, t.name, 1)) return first_line(*d);
  return std::nullopt;
}

std::optional<std::string> describe_function_from_facts(std::string_view path, std::string_view text) {
  auto facts = varn_ast::file_facts(path, text);
  auto links = varn_ast::link_doc_comments(path, text, facts.functions, facts.types, facts.statics);
  return main_function_doc(path, facts.functions, links);
}

std::optional<std::string> describe_type_from_facts(std::string_view path, std::string_view text) {
  auto facts = varn_ast::file_facts(path, text);
  auto links = varn_ast::link_doc_comments(path, text, facts.functions, facts.types, facts.statics);
  return main_type_doc(path, facts.types, links);
}

std::optional<std::string> describe_function_or_type_from_facts(std::string_view path, std::string_view text) {
  auto facts = varn_ast::file_facts(path, text);
  auto links = varn_ast::link_doc_comments(path, text, facts.functions, facts.types, facts.statics);
  // The function's text wins when both exist, the reverse of the order analyze_source uses.
  if (auto doc = main_function_doc(path, facts.functions, links)) return doc;
  return main_type_doc(path, facts.types, links);
}

void apply_integration_facts(FileEntry& entry, const varn_ast::IntegrationFacts& facts) {
  // A word that names no FileRole is passed over, and the first match ends both loops. Without a
  // match, entry.role keeps the value it had.
  for (const auto& word : facts.roles) {
    bool found = false;
    for (const auto& [role, text] : core::JsonEnumNames<FileRole>::values) {
      if (text == word) {
        entry.role = role;
        found = true;
        break;
      }
    }
    if (found) break;
  }
  // Tags already on the entry count as repeats too, so applying the same facts twice adds nothing.
  for (const auto& word : facts.surfaces) {
    for (const auto& [tag, text] : core::JsonEnumNames<SurfaceTag>::values) {
      if (text == word && std::find(entry.surface_tags.begin(), entry.surface_tags.end(), tag) == entry.surface_tags.end())
        entry.surface_tags.push_back(tag);
    }
  }
}

varn_ast::IntegrationFacts file_integrations(const varn_ast::ProjectTaxonomy& taxonomy, std::string_view rel_path,
                                             std::string_view text, const varn_ast::FileFacts& facts,
                                             const NameList& exports) {
  return varn_ast::detect_integrations(taxonomy, rel_path, text, facts,
                                       varn_ast::set_context_string_list(facts.context, exports.strings()));
}

std::vector<BehaviorTag> behavior_tags_of(const varn_ast::IntegrationFacts& facts) {
  std::vector<BehaviorTag> out;
  // Walking the tag list instead of the findings fixes the order and gives a tag once, however
  // often its word occurs.
  for (const auto& [tag, text] : core::JsonEnumNames<BehaviorTag>::values) {
    const std::string_view word = tag == BehaviorTag::PanicsOnError ? std::string_view("panic-on-error") : text;
    if (std::find(facts.behaviors.begin(), facts.behaviors.end(), word) != facts.behaviors.end()) out.push_back(tag);
  }
  return out;
}

std::vector<QualityTag> quality_tags_of(const FileAnalysis& a) {
  std::vector<QualityTag> out;
  // Each summary is tested for presence before it is read; an absent one gives no tag.
  if (a.docs && a.docs->undocumented_public > 0) out.push_back(QualityTag::Undocumented);
  if (a.functions && a.functions->max_cognitive_complexity >= kComplexFlowComplexity)
    out.push_back(QualityTag::ComplexFlow);
  if (a.error_handling && a.error_handling->total_sites >= kErrorBoundarySites) out.push_back(QualityTag::ErrorBoundary);
  // Each flag adds 0 or 1, so two different forms are needed: many locks alone make 1 and give no
  // tag.
  if (a.concurrency &&
      int{a.concurrency->has_async} + int{a.concurrency->has_locks} + int{a.concurrency->has_spawn} >= 2)
    out.push_back(QualityTag::ConcurrencyHeavy);
  if (a.syntax && a.syntax->error_count + a.syntax->missing_count > 0) out.push_back(QualityTag::SyntaxDegraded);
  return out;
}

FileEntry analyze_source(std::string_view rel_path, std::string_view text, const varn_ast::ProjectTaxonomy* taxonomy) {
  FileEntry e;
  e.path = std::string(rel_path);
  e.file_kind = path_file_kind(rel_path);
  if (auto authored = describe_file_by_language(rel_path, text)) {
    e.description = *authored;
    e.description_authored = true;
  }
  // Without a known language the entry keeps only its path, kind and authored description;
  // exports, analysis and tags stay at their defaults.
  if (!language_name_for_path(rel_path)) return e;

  auto facts = varn_ast::file_facts(rel_path, text);
  auto links = varn_ast::link_doc_comments(rel_path, text, facts.functions, facts.types, facts.statics);
  // Also reached when an authored text was found but empty. That case has already set the flag, so
  // it is computed again from the final description. Text taken from a definition counts as
  // authored too.
  if (e.description.empty()) {
    if (auto d = main_type_doc(rel_path, facts.types, links)) e.description = *d;
    else if (auto f = main_function_doc(rel_path, facts.functions, links)) e.description = *f;
    e.description_authored = !e.description.empty();
  }
  // Keeps the order of extraction and drops repeats. Unlike the documentation link targets, this
  // list keeps "*" and hidden C names and leaves aliases out.
  for (const auto& ex : varn_ast::extract_exports(rel_path, text))
    if (std::find(e.exports.begin(), e.exports.end(), ex.name) == e.exports.end()) e.exports.push_back(ex.name);
  std::uint64_t documented = 0;
  // This counts links, not definitions: two comments linked to one name count twice, and a comment
  // without a target is left out.
  for (const auto& l : links)
    if (l.target) ++documented;
  auto undocumented = varn_ast::undocumented_public_names(facts.functions, facts.types, facts.statics, links);
  e.analysis = file_analysis_from_facts(facts, documented, undocumented.size());
  e.quality_tags = quality_tags_of(*e.analysis);
  if (taxonomy) apply_integration_facts(e, file_integrations(*taxonomy, rel_path, text, facts, e.exports));
  return e;
}

core::Result<FileEntry> analyze_file(const std::filesystem::path& root, std::string_view rel_path,
                                     const varn_ast::ProjectTaxonomy* taxonomy) {
  auto read = read_regular_file(root / std::filesystem::path(std::string(rel_path)));
  // An absent text is the only failure reported here; analyze_source returns a plain entry with no
  // error path.
  if (!read.text) return core::fail("Failed to read " + std::string(rel_path) + ": not a readable regular file");
  return analyze_source(rel_path, *read.text, taxonomy);
}

}  // namespace lorvex
