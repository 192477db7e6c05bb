/*
 * Rates how well a project's public symbols and production files are documented and turns the
 * ratings into a record, a text block and JSON. Symbols are first classified, then tallied with
 * the files into DocHealthCounts, whose per-language sums can be added and taken away part by
 * part. Freshness takes a separate path: documented symbols are grouped by file and judged, and
 * the verdicts meet the counts in doc_health_report. That function derives the totals, remainders
 * and statuses which format_doc_status and documentation_health_json print without recomputing.
 * Classified symbols and verdict groups hold pointers into the caller's symbol list, so that list
 * must stay alive and unmoved while they are in use.
 */
#include "query/doc_health.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/utf8.hpp"
#include "core/worker_pool.hpp"
#include "lorvex_index/classify.hpp"
#include "query/common.hpp"
#include "query/doc_staleness.hpp"
#include "query/doc_verdicts.hpp"
#include "varn_ast/names.hpp"

namespace lorvex::query {
namespace {

// A zero denominator is tested first, so nothing to measure reads as NotApplicable rather than
// Complete. 7 of 10 leaves 3 and is Incomplete, 10 of 10 is Complete, 0 of 0 is NotApplicable.
HealthMeasure measure(std::uint64_t numerator, std::uint64_t denominator) {
  HealthMeasure m;
  m.numerator = numerator;
  m.denominator = denominator;
  // The values are unsigned, so a numerator above the denominator must give 0 here instead of
  // wrapping to a huge remainder.
  m.remaining = denominator > numerator ? denominator - numerator : 0;
  m.status = denominator == 0 ? CoverageStatus::NotApplicable
             : m.remaining == 0 ? CoverageStatus::Complete
                                : CoverageStatus::Incomplete;
  return m;
}

std::string_view status_word(CoverageStatus s) { return core::json_enum_text(s); }

// Words of one or two characters, such as "of" or "id", are dropped because they would match by
// chance. The set also drops repeats, so each distinct word weighs the same in the ratio of
// incremental_doc_stats.
std::set<std::string> long_words(std::string_view piece) {
  std::set<std::string> out;
  for (auto& w : varn_ast::split_identifier_words(piece))
    if (w.size() > 2) out.insert(w);
  return out;
}

}  // namespace

// The order of the tests decides which class wins when several apply. A private symbol in a
// non-production file is NonPublic and so is not even counted as an exclusion, and a public trait
// implementation there is listed under its file's kind. An unknown file kind skips the middle
// test, so such a symbol can still be counted.
SymbolDocClass doc_class_of(const SymbolEntry& s, std::optional<FileKind> file_kind) {
  SymbolDocClass c;
  if (s.visibility != Visibility::Public) {
    c.kind = SymbolDocClass::Kind::NonPublic;
  } else if (file_kind && *file_kind != FileKind::Production) {
    c.kind = SymbolDocClass::Kind::ExcludedFileKind;
    // Kept because add_symbol uses the kind's text as the reason for the exclusion.
    c.file_kind = *file_kind;
  } else if (s.trait_impl) {
    c.kind = SymbolDocClass::Kind::TraitImplementation;
  }
  return c;
}

ClassifiedSymbol classify_doc_symbol(const SymbolEntry& s, std::optional<FileKind> file_kind) {
  ClassifiedSymbol c;
  c.language = language_name_for_path(s.file);
  // Only the address is kept, so `s` must outlive the result.
  c.symbol = &s;
  // Presence means that a comment exists, even an empty one; its content is rated later by
  // incremental_doc_stats.
  c.has_doc = s.doc_comment.has_value();
  c.doc_class = doc_class_of(s, file_kind);
  return c;
}

std::vector<ClassifiedSymbol> classify_doc_symbols(const std::vector<FileEntry>& files,
                                                   const std::vector<SymbolEntry>& symbols) {
  std::unordered_map<std::string_view, FileKind> kinds;
  // When a path is listed twice the last entry wins, the same choice count_doc_health makes for
  // files, so symbols and files are judged by the same entry.
  for (const auto& f : files) kinds[f.path] = f.file_kind;
  std::vector<ClassifiedSymbol> out;
  out.reserve(symbols.size());
  for (const auto& s : symbols) {
    auto k = kinds.find(s.file);
    // The result has one element per symbol in the same order. A file missing from the list yields
    // no kind, not Production.
    out.push_back(classify_doc_symbol(s, k == kinds.end() ? std::nullopt : std::optional<FileKind>(k->second)));
  }
  return out;
}

// Rates the first sentence alone, in two steps: its length, then how much of the symbol's name it
// repeats. A symbol without a comment is treated as having an empty one and comes out as TooShort
// with 0 words.
DocStats incremental_doc_stats(const SymbolEntry& symbol) {
  std::string_view doc = symbol.doc_comment ? std::string_view(*symbol.doc_comment) : std::string_view{};
  // The sentence ends at the first period or line break, whichever comes first. With neither,
  // `cut` is npos and substr takes the whole comment.
  auto cut = doc.find_first_of(".\n");
  auto sentence = core::trim_unicode_whitespace(doc.substr(0, cut));
  auto words = split_white_space(sentence);
  // Four words are still too short and five pass on to the name test. The word count is returned
  // for this kind alone.
  if (words.size() <= 4) return {DocStats::Kind::TooShort, words.size()};
  auto name_words = long_words(symbol.name);
  // A name without long words, such as "id", has nothing to compare, and returning here also keeps
  // the division below from having a zero divisor.
  if (name_words.empty()) return {};
  std::set<std::string> sentence_words;
  // Sentence words go through the same splitting as the name, so an identifier quoted in the
  // sentence is compared part by part.
  for (auto w : words) sentence_words.merge(long_words(w));
  std::size_t found = 0;
  for (const auto& w : name_words) found += sentence_words.contains(w) ? 1 : 0;
  // The share is taken of the name's words, not the sentence's. With five long words, four found
  // give 0.8 and count as restating; with four, three found give 0.75 and do not, so names of up
  // to four long words must be repeated in full.
  if (static_cast<float>(found) / static_cast<float>(name_words.size()) >= 0.8f) return {DocStats::Kind::RestatesName, 0};
  return {};
}

std::vector<FreshnessVerdict> doc_freshness_verdicts(const std::filesystem::path& root,
                                                     const std::vector<const SymbolEntry*>& documented) {
  // The ordered map puts the groups in ascending path order, while push_back keeps the given order
  // within a file. The keys are views into the symbols' own file strings.
  std::map<std::string_view, std::vector<const SymbolEntry*>> by_file;
  for (const auto* s : documented) by_file[s->file].push_back(s);
  std::vector<DocFreshnessGroup> groups;
  groups.reserve(by_file.size());
  // Moving the vectors out leaves the map's groups spent; it is not read again.
  for (auto& [file, group] : by_file) groups.emplace_back(file, std::move(group));
  return judge_doc_freshness(root, groups);
}

// Selects the same symbols that add_symbol rates for quality, so freshness and quality speak of
// one set of documented symbols.
std::vector<FreshnessVerdict> doc_freshness_verdicts(const std::filesystem::path& root,
                                                     const std::vector<ClassifiedSymbol>& classified) {
  std::vector<const SymbolEntry*> documented;
  for (const auto& c : classified)
    if (c.doc_class.kind == SymbolDocClass::Kind::Counted && c.has_doc) documented.push_back(c.symbol);
  return doc_freshness_verdicts(root, documented);
}

namespace {

// Adding and removing counts both depend on this one spelling for files without a known language;
// a second spelling would split their totals.
std::string language_key(const std::optional<std::string>& language) { return language ? *language : "unknown"; }

// One more of a language's total, and of its hits when `hit`.
void tally(DocHealthCounts::Ratios& ratios, const std::optional<std::string>& language, bool hit) {
  // The first use of a language creates its entry at 0 / 0, so a language without a single hit
  // still shows up, for example as 0 / 3.
  auto& c = ratios[language_key(language)];
  c.first += hit ? 1 : 0;
  c.second += 1;
}

std::vector<NameCount> name_counts(const std::map<std::string, std::uint64_t>& m) {
  std::vector<NameCount> out;
  for (const auto& [name, count] : m) out.push_back({name, count});
  return out;
}

// Complete when nothing is left, unavailable when a verdict could not be
// reached, incomplete when some documentation is stale.
CoverageStatus freshness_status(std::uint64_t denominator, std::uint64_t stale, std::uint64_t unavailable) {
  if (denominator == 0) return CoverageStatus::NotApplicable;
  // An unreached verdict outranks a stale one: with 3 stale and 1 unavailable the result is
  // Unavailable, since the true number of stale docs is not known.
  if (unavailable > 0) return CoverageStatus::Unavailable;
  return stale > 0 ? CoverageStatus::Incomplete : CoverageStatus::Complete;
}

}  // namespace

// Puts a symbol either among the exclusions or in the ratios, never both. Each exclusion raises
// the total, one reason and one language together, so both breakdowns add up to `exclusions`.
// Non-public symbols leave no trace.
void DocHealthCounts::add_symbol(const ClassifiedSymbol& c) {
  switch (c.doc_class.kind) {
    case SymbolDocClass::Kind::NonPublic: return;
    case SymbolDocClass::Kind::TraitImplementation:
      ++exclusions;
      ++exclusions_by_reason["trait_implementation"];
      ++exclusions_by_language[language_key(c.language)];
      return;
    case SymbolDocClass::Kind::ExcludedFileKind:
      ++exclusions;
      ++exclusions_by_reason[std::string(core::json_enum_text(c.doc_class.file_kind))];
      ++exclusions_by_language[language_key(c.language)];
      return;
    case SymbolDocClass::Kind::Counted: break;
  }
  tally(presence, c.language, c.has_doc);
  // Undocumented symbols stop here, which makes the quality total equal the presence hits.
  // doc_health_report relies on this when it uses the documented count as the denominator of
  // quality.
  if (!c.has_doc) return;
  auto stats = incremental_doc_stats(*c.symbol);
  if (stats.kind == DocStats::Kind::TooShort) ++too_short;
  else if (stats.kind == DocStats::Kind::RestatesName) ++restates_name;
  tally(quality, c.language, stats.kind == DocStats::Kind::Fine);
}

// A non-production file goes into the excluded counts and into neither ratio. Call this once per
// path, since nothing here detects a repeated file.
void DocHealthCounts::add_file(const FileEntry& f, bool assigned) {
  auto language = language_name_for_path(f.path);
  if (f.file_kind != FileKind::Production) {
    ++excluded_non_production;
    ++excluded_by_context[std::string(core::json_enum_text(f.file_kind))];
    ++excluded_by_language[language_key(language)];
    return;
  }
  tally(meaning, language, f.description_authored);
  // Either source of membership is enough: a subsystem listing the file, or the file entry naming
  // a subsystem. This tally and the one above have the same total, the number of production files.
  tally(accounting, language, assigned || f.subsystem);
}

// Plain sums, so parts may be added in whatever order. A new field of the struct needs a place
// here and in remove, or it is lost when parts are combined.
void DocHealthCounts::add(const DocHealthCounts& o) {
  for (auto [to, from] : {std::pair{&presence, &o.presence}, std::pair{&quality, &o.quality},
                           std::pair{&meaning, &o.meaning}, std::pair{&accounting, &o.accounting}})
    for (const auto& [language, c] : *from) {
      auto& mine = (*to)[language];
      mine.first += c.first;
      mine.second += c.second;
    }
  for (auto [to, from] : {std::pair{&exclusions_by_reason, &o.exclusions_by_reason},
                           std::pair{&exclusions_by_language, &o.exclusions_by_language},
                           std::pair{&excluded_by_context, &o.excluded_by_context},
                           std::pair{&excluded_by_language, &o.excluded_by_language}})
    for (const auto& [name, n] : *from) (*to)[name] += n;
  too_short += o.too_short;
  restates_name += o.restates_name;
  exclusions += o.exclusions;
  excluded_non_production += o.excluded_non_production;
}

// The inverse of add for a part that was added before: 3 / 5 less 1 / 2 leaves 2 / 3. Subtractions
// are capped at the present value, so a part that does not belong cannot wrap the unsigned counts.
void DocHealthCounts::remove(const DocHealthCounts& o) {
  for (auto [to, from] : {std::pair{&presence, &o.presence}, std::pair{&quality, &o.quality},
                           std::pair{&meaning, &o.meaning}, std::pair{&accounting, &o.accounting}})
    for (const auto& [language, c] : *from) {
      auto it = to->find(language);
      // Looking up with find, not operator[], avoids creating an empty entry for a language these
      // counts do not have.
      if (it == to->end()) continue;
      it->second.first -= std::min(it->second.first, c.first);
      it->second.second -= std::min(it->second.second, c.second);
      // The total decides, not the hits: a language at 0 / 4 stays. Dropping it at zero keeps the
      // defaulted equality true against counts that never held that language.
      if (it->second.second == 0) to->erase(it);
    }
  for (auto [to, from] : {std::pair{&exclusions_by_reason, &o.exclusions_by_reason},
                           std::pair{&exclusions_by_language, &o.exclusions_by_language},
                           std::pair{&excluded_by_context, &o.excluded_by_context},
                           std::pair{&excluded_by_language, &o.excluded_by_language}})
    for (const auto& [name, n] : *from) {
      auto it = to->find(name);
      if (it == to->end()) continue;
      it->second -= std::min(it->second, n);
      if (it->second == 0) to->erase(it);
    }
  too_short -= std::min(too_short, o.too_short);
  restates_name -= std::min(restates_name, o.restates_name);
  exclusions -= std::min(exclusions, o.exclusions);
  excluded_non_production -= std::min(excluded_non_production, o.excluded_non_production);
}

DocHealthCounts count_doc_health(const std::vector<FileEntry>& files, const std::vector<ClassifiedSymbol>& classified,
                                 const std::vector<SubsystemIndex>& subsystems) {
  DocHealthCounts counts;
  for (const auto& c : classified) counts.add_symbol(c);
  std::unordered_set<std::string_view> assigned;
  for (const auto& s : subsystems)
    for (const auto& f : s.files) assigned.insert(f);
  // Reduces repeated paths to their last entry, so that add_file sees each path once.
  std::map<std::string_view, const FileEntry*> by_path;
  for (const auto& f : files) by_path[f.path] = &f;
  for (const auto& [path, f] : by_path) counts.add_file(*f, assigned.contains(path));
  return counts;
}

DocumentationHealth doc_health_report(const DocHealthCounts& counts, const std::vector<FreshnessVerdict>& verdicts) {
  DocumentationHealth h;
  // Sums a ratio over its languages; the overall figures are derived this way and not stored, so
  // they cannot disagree with the per-language lists.
  auto whole = [](const DocHealthCounts::Ratios& r) {
    std::pair<std::uint64_t, std::uint64_t> sum{0, 0};
    for (const auto& [_, c] : r) sum.first += c.first, sum.second += c.second;
    return sum;
  };
  auto ratios = [](const DocHealthCounts::Ratios& r) {
    std::vector<LanguageRatio> out;
    for (const auto& [language, c] : r) out.push_back({language, measure(c.first, c.second)});
    return out;
  };
  const auto [documented, counted] = whole(counts.presence);
  const auto fine = whole(counts.quality).first;
  h.presence = measure(documented, counted);
  // tally raises the total along with each hit, so counts built through it have `documented` at
  // most `counted` and this subtraction does not wrap. The same holds for the two file remainders
  // below.
  h.missing = counted - documented;
  h.presence_by_language = ratios(counts.presence);
  h.too_short = counts.too_short;
  h.restates_name = counts.restates_name;
  h.quality = measure(fine, documented);
  h.quality_by_language = ratios(counts.quality);
  h.exclusions = counts.exclusions;
  h.exclusions_by_reason = name_counts(counts.exclusions_by_reason);
  h.exclusions_by_language = name_counts(counts.exclusions_by_language);

  const auto [authored, production] = whole(counts.meaning);
  const auto in_subsystem = whole(counts.accounting).first;
  h.meaning = measure(authored, production);
  h.proposed = production - authored;
  h.meaning_by_language = ratios(counts.meaning);
  h.accounting = measure(in_subsystem, production);
  h.unassigned = production - in_subsystem;
  h.accounting_by_language = ratios(counts.accounting);
  h.excluded_non_production = counts.excluded_non_production;
  h.excluded_by_context = name_counts(counts.excluded_by_context);
  h.excluded_by_language = name_counts(counts.excluded_by_language);

  std::map<std::string, LanguageFreshness> fresh_by_language;
  std::uint64_t fresh = 0;
  // Each verdict is a candidate and then counts as verified, unavailable or unsupported, both
  // overall and for its language. Verified covers fresh and stale, the two cases where a judgement
  // was reached.
  for (const auto& v : verdicts) {
    auto& l = fresh_by_language[language_key(v.language)];
    l.language = language_key(v.language);
    ++h.candidates;
    switch (v.kind) {
      case FreshnessVerdict::Kind::Fresh: ++fresh, ++h.verified, ++l.fresh, ++l.verified; break;
      case FreshnessVerdict::Kind::Stale: ++h.stale, ++h.verified, ++l.stale, ++l.verified; break;
      case FreshnessVerdict::Kind::Unavailable: ++h.unavailable, ++l.unavailable; break;
      case FreshnessVerdict::Kind::Unsupported: ++h.unsupported, ++l.unsupported; break;
    }
  }
  // Unsupported docs leave the denominator, as they could never become fresh. Of 10 verdicts with
  // 6 fresh, 1 stale, 1 unavailable and 2 unsupported, the measure is 6 / 8 with 2 remaining.
  h.freshness = measure(fresh, h.candidates - h.unsupported);
  // Replaces the status from measure, which cannot tell stale from unavailable and would call that
  // example Incomplete instead of Unavailable.
  h.freshness.status = freshness_status(h.freshness.denominator, h.stale, h.unavailable);
  for (auto& [_, l] : fresh_by_language) {
    // The sum leaves out unsupported docs as above, so a language with nothing else is
    // NotApplicable.
    l.status = freshness_status(l.fresh + l.stale + l.unavailable, l.stale, l.unavailable);
    h.freshness_by_language.push_back(std::move(l));
  }

  // NotApplicable passes, otherwise a project without, say, verifiable docs could never be
  // complete. Incomplete or Unavailable in a single measure is enough to fail the whole.
  auto done = [](const HealthMeasure& m) {
    return m.status == CoverageStatus::Complete || m.status == CoverageStatus::NotApplicable;
  };
  h.complete = done(h.presence) && done(h.quality) && done(h.meaning) && done(h.freshness) && done(h.accounting);
  return h;
}

DocumentationHealth document_health_report(const std::filesystem::path& root, const std::vector<FileEntry>& files,
                                           const std::vector<SymbolEntry>& symbols,
                                           const std::vector<SubsystemIndex>& subsystems,
                                           const std::vector<FreshnessVerdict>* given) {
  const auto classified = classify_doc_symbols(files, symbols);
  const DocHealthCounts counts = count_doc_health(files, classified, subsystems);
  // The pointer decides, not the content: an empty list given by the caller is taken as it is and
  // yields 0 candidates, without a freshness run.
  if (given) return doc_health_report(counts, *given);
  return doc_health_report(counts, doc_freshness_verdicts(root, classified));
}

std::string_view module_doc_advice(std::string_view path) {
  // The search covers the whole path, so a dot in a directory name counts when the file name has
  // none: "a.b/Makefile" gives "b/Makefile", which matches no set and ends at the general advice.
  auto dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
  auto is = [&](std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), ext) != set.end();
  };
  if (dot == std::string_view::npos) return "add supported file/module docs or document the dominant/file-stem-matching symbol";
  if (is({"rs"})) return "add //! module docs or document the dominant/file-stem-matching symbol";
  if (is({"py"})) return "add a module docstring or document the dominant/file-stem-matching symbol";
  if (is({"go"})) return "add a package/file doc comment or document the dominant/file-stem-matching symbol";
  if (is({"js", "ts", "jsx", "mjs", "tsx"}))
    return "add a top-of-file JSDoc block or document the dominant/file-stem-matching symbol";
  if (is({"c", "h", "cc", "hh", "cpp", "cxx", "hpp", "hxx"}))
    return "add a leading Doxygen file block or document the dominant/file-stem-matching symbol";
  if (is({"swift"})) return "add leading /// file docs or document the dominant/file-stem-matching symbol";
  return "add supported file/module docs or document the dominant/file-stem-matching symbol";
}

// Prints the overall figures; the per-language lists appear in the JSON alone.
std::string format_doc_status(const DocumentationHealth& h) {
  auto n = [](std::uint64_t v) { return std::to_string(v); };
  auto ratio = [&](const HealthMeasure& m) { return n(m.numerator) + " / " + n(m.denominator); };
  // The heading follows the combined flag, so it can say COMPLETE above lines that read 0 / 0.
  std::string s = h.complete ? "Documentation health [COMPLETE]:\n" : "Documentation health [INCOMPLETE]:\n";
  s += "  Presence:   " + ratio(h.presence) + " public symbols documented (" + std::string(status_word(h.presence.status)) +
       ")\n";
  s += "  Quality:    " + ratio(h.quality) + " documented symbols informative (" +
       std::string(status_word(h.quality.status)) + "; " + n(h.too_short) + " too short, " + n(h.restates_name) +
       " restate names)\n";
  s += "  Meaning:    " + ratio(h.meaning) + " production files authored (" + std::string(status_word(h.meaning.status)) +
       "; " + n(h.proposed) + " proposed)\n";
  // The denominator includes unavailable docs but not unsupported ones, so the unsupported count
  // printed here comes on top of it.
  s += "  Freshness:  " + ratio(h.freshness) + " verified docs fresh (" + std::string(status_word(h.freshness.status)) +
       "; " + n(h.stale) + " stale, " + n(h.unavailable) + " unavailable, " + n(h.unsupported) + " unsupported)\n";
  s += "  Accounting: " + ratio(h.accounting) + " production files assigned (" +
       std::string(status_word(h.accounting.status)) + "; " + n(h.unassigned) + " unassigned, " +
       n(h.excluded_non_production) + " non-production excluded)\n";
  s += "  Exclusions: " + n(h.exclusions) + " public-symbol records excluded with typed reasons\n";
  return s;
}

}  // namespace lorvex::query

namespace lorvex::query {
namespace {

// Returns an open object to which callers add the members of their own section, keeping the four
// shared members alike in each.
core::Json measure_json(const HealthMeasure& m) {
  core::Json j = core::Json::object();
  j["numerator"] = m.numerator;
  j["denominator"] = m.denominator;
  j["remaining"] = m.remaining;
  j["status"] = std::string(core::json_enum_text(m.status));
  return j;
}

core::Json ratios_json(const std::vector<LanguageRatio>& ratios) {
  core::Json a = core::Json::array();
  for (const auto& r : ratios) {
    core::Json j = measure_json(r.measure);
    // The language sits beside the measure's own members rather than in a nested object.
    j["language"] = r.language;
    a.push_back(std::move(j));
  }
  return a;
}

core::Json counts_json(const std::vector<NameCount>& counts) {
  core::Json a = core::Json::array();
  for (const auto& c : counts) a.push_back({{"count", c.count}, {"name", c.name}});
  return a;
}

}  // namespace

core::Json documentation_health_json(const DocumentationHealth& h) {
  core::Json j = core::Json::object();
  j["schema"] = h.schema;
  j["complete"] = h.complete;
  core::Json presence = measure_json(h.presence);
  presence["missing"] = h.missing;
  presence["by_language"] = ratios_json(h.presence_by_language);
  j["public_symbol_presence"] = std::move(presence);
  core::Json quality = measure_json(h.quality);
  quality["too_short"] = h.too_short;
  quality["restates_name"] = h.restates_name;
  quality["by_language"] = ratios_json(h.quality_by_language);
  j["public_symbol_quality"] = std::move(quality);
  core::Json meaning = measure_json(h.meaning);
  meaning["proposed"] = h.proposed;
  meaning["by_language"] = ratios_json(h.meaning_by_language);
  j["authored_file_meaning"] = std::move(meaning);
  core::Json freshness = measure_json(h.freshness);
  freshness["candidates"] = h.candidates;
  freshness["verified"] = h.verified;
  freshness["stale"] = h.stale;
  freshness["unavailable"] = h.unavailable;
  freshness["unsupported"] = h.unsupported;
  // Built by hand because a language's freshness is a set of counts with a status, not a
  // HealthMeasure; these entries have no numerator, denominator or remaining.
  core::Json fresh_langs = core::Json::array();
  for (const auto& l : h.freshness_by_language)
    fresh_langs.push_back({{"fresh", l.fresh},
                           {"language", l.language},
                           {"stale", l.stale},
                           {"status", std::string(core::json_enum_text(l.status))},
                           {"unavailable", l.unavailable},
                           {"unsupported", l.unsupported},
                           {"verified", l.verified}});
  freshness["by_language"] = std::move(fresh_langs);
  j["verified_doc_freshness"] = std::move(freshness);
  core::Json accounting = measure_json(h.accounting);
  accounting["unassigned"] = h.unassigned;
  accounting["excluded_non_production"] = h.excluded_non_production;
  // The two language lists of this section cover different files: this one the production files,
  // `excluded_by_language` the others.
  accounting["by_language"] = ratios_json(h.accounting_by_language);
  accounting["excluded_by_context"] = counts_json(h.excluded_by_context);
  accounting["excluded_by_language"] = counts_json(h.excluded_by_language);
  j["production_file_accounting"] = std::move(accounting);
  // Two breakdowns of the same excluded symbols, so each list adds up to `total` by itself and
  // they must not be added together.
  j["exclusions"] = {{"by_language", counts_json(h.exclusions_by_language)},
                     {"by_reason", counts_json(h.exclusions_by_reason)},
                     {"total", h.exclusions}};
  return j;
}

}  // namespace lorvex::query
