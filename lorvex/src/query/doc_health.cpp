#include "query/doc_health.hpp"

#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/utf8.hpp"
#include "lorvex_index/classify.hpp"
#include "varn_ast/names.hpp"

namespace lorvex::query {
namespace {

HealthMeasure measure(std::uint64_t numerator, std::uint64_t denominator) {
  HealthMeasure m;
  m.numerator = numerator;
  m.denominator = denominator;
  m.remaining = denominator > numerator ? denominator - numerator : 0;
  m.status = denominator == 0 ? CoverageStatus::NotApplicable
             : m.remaining == 0 ? CoverageStatus::Complete
                                : CoverageStatus::Incomplete;
  return m;
}

std::string_view status_word(CoverageStatus s) { return core::json_enum_text(s); }

// Pieces between runs of Unicode white space.
std::vector<std::string_view> white_split(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    std::size_t len = 1;
    auto cp = core::decode_utf8(s, i, len);
    bool space = cp && core::is_unicode_whitespace(*cp);
    if (space) {
      if (start != std::string_view::npos) words.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

std::set<std::string> long_words(std::string_view piece) {
  std::set<std::string> out;
  for (auto& w : varn_ast::split_identifier_words(piece))
    if (w.size() > 2) out.insert(w);
  return out;
}

}  // namespace

std::vector<ClassifiedSymbol> classify_doc_symbols(const std::vector<FileEntry>& files,
                                                   const std::vector<SymbolEntry>& symbols) {
  std::unordered_map<std::string_view, FileKind> kinds;
  for (const auto& f : files) kinds[f.path] = f.file_kind;
  std::vector<ClassifiedSymbol> out;
  out.reserve(symbols.size());
  for (const auto& s : symbols) {
    ClassifiedSymbol c;
    c.language = language_name_for_path(s.file);
    c.symbol = &s;
    c.has_doc = s.doc_comment.has_value();
    auto k = kinds.find(s.file);
    if (s.visibility != Visibility::Public) {
      c.doc_class.kind = SymbolDocClass::Kind::NonPublic;
    } else if (k != kinds.end() && k->second != FileKind::Production) {
      c.doc_class.kind = SymbolDocClass::Kind::ExcludedFileKind;
      c.doc_class.file_kind = k->second;
    } else if (s.trait_impl) {
      c.doc_class.kind = SymbolDocClass::Kind::TraitImplementation;
    }
    out.push_back(c);
  }
  return out;
}

DocStats incremental_doc_stats(const SymbolEntry& symbol) {
  std::string_view doc = symbol.doc_comment ? std::string_view(*symbol.doc_comment) : std::string_view{};
  auto cut = doc.find_first_of(".\n");
  auto sentence = core::trim_unicode_whitespace(doc.substr(0, cut));
  auto words = white_split(sentence);
  if (words.size() <= 4) return {DocStats::Kind::TooShort, words.size()};
  auto name_words = long_words(symbol.name);
  if (name_words.empty()) return {};
  std::set<std::string> sentence_words;
  for (auto w : words) sentence_words.merge(long_words(w));
  std::size_t found = 0;
  for (const auto& w : name_words) found += sentence_words.contains(w) ? 1 : 0;
  if (static_cast<float>(found) / static_cast<float>(name_words.size()) >= 0.8f) return {DocStats::Kind::RestatesName, 0};
  return {};
}

DocumentationHealth document_health_report(const std::filesystem::path&, const std::vector<FileEntry>& files,
                                           const std::vector<SymbolEntry>& symbols,
                                           const std::vector<SubsystemIndex>& subsystems) {
  DocumentationHealth h;
  std::uint64_t counted = 0, documented = 0, fine = 0;
  for (const auto& c : classify_doc_symbols(files, symbols)) {
    switch (c.doc_class.kind) {
      case SymbolDocClass::Kind::NonPublic: continue;
      case SymbolDocClass::Kind::TraitImplementation:
      case SymbolDocClass::Kind::ExcludedFileKind: ++h.exclusions; continue;
      case SymbolDocClass::Kind::Counted: break;
    }
    ++counted;
    if (!c.has_doc) continue;
    ++documented;
    auto stats = incremental_doc_stats(*c.symbol);
    if (stats.kind == DocStats::Kind::TooShort) ++h.too_short;
    else if (stats.kind == DocStats::Kind::RestatesName) ++h.restates_name;
    else ++fine;
  }
  h.presence = measure(documented, counted);
  h.missing = counted - documented;
  h.quality = measure(fine, documented);

  std::unordered_set<std::string_view> assigned;
  for (const auto& s : subsystems)
    for (const auto& f : s.files) assigned.insert(f);
  std::unordered_map<std::string_view, const FileEntry*> by_path;
  for (const auto& f : files) by_path[f.path] = &f;
  std::uint64_t production = 0, authored = 0, in_subsystem = 0;
  for (const auto& [path, f] : by_path) {
    if (f->file_kind != FileKind::Production) {
      ++h.excluded_non_production;
      continue;
    }
    ++production;
    if (f->description_authored) ++authored;
    if (assigned.contains(path) || f->subsystem) ++in_subsystem;
  }
  h.meaning = measure(authored, production);
  h.proposed = production - authored;
  h.accounting = measure(in_subsystem, production);
  h.unassigned = production - in_subsystem;

  h.candidates = documented;
  h.unavailable = documented;
  h.freshness = measure(0, documented);
  if (documented > 0) h.freshness.status = CoverageStatus::Unavailable;

  auto done = [](const HealthMeasure& m) {
    return m.status == CoverageStatus::Complete || m.status == CoverageStatus::NotApplicable;
  };
  h.complete = done(h.presence) && done(h.quality) && done(h.meaning) && done(h.freshness) && done(h.accounting);
  return h;
}

std::string format_doc_status(const DocumentationHealth& h) {
  auto n = [](std::uint64_t v) { return std::to_string(v); };
  auto ratio = [&](const HealthMeasure& m) { return n(m.numerator) + " / " + n(m.denominator); };
  std::string s = h.complete ? "Documentation health [COMPLETE]:\n" : "Documentation health [INCOMPLETE]:\n";
  s += "  Presence:   " + ratio(h.presence) + " public symbols documented (" + std::string(status_word(h.presence.status)) +
       ")\n";
  s += "  Quality:    " + ratio(h.quality) + " documented symbols informative (" +
       std::string(status_word(h.quality.status)) + "; " + n(h.too_short) + " too short, " + n(h.restates_name) +
       " restate names)\n";
  s += "  Meaning:    " + ratio(h.meaning) + " production files authored (" + std::string(status_word(h.meaning.status)) +
       "; " + n(h.proposed) + " proposed)\n";
  s += "  Freshness:  " + ratio(h.freshness) + " verified docs fresh (" + std::string(status_word(h.freshness.status)) +
       "; " + n(h.stale) + " stale, " + n(h.unavailable) + " unavailable, " + n(h.unsupported) + " unsupported)\n";
  s += "  Accounting: " + ratio(h.accounting) + " production files assigned (" +
       std::string(status_word(h.accounting.status)) + "; " + n(h.unassigned) + " unassigned, " +
       n(h.excluded_non_production) + " non-production excluded)\n";
  s += "  Exclusions: " + n(h.exclusions) + " public-symbol records excluded with typed reasons\n";
  return s;
}

}  // namespace lorvex::query
