// `lorvex find <query>`: symbols ranked by concept.
#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "commands/query_cmds.hpp"
#include "query/common.hpp"
#include "query/retrieval.hpp"
#include "retrieval/query_terms.hpp"

namespace lorvex {
namespace {

using namespace query;

constexpr float kMinScore = 0.34f;
constexpr std::size_t kShown = 8;
constexpr std::string_view kNoMatch = "No strong match - concept not found in this codebase.";

struct FindHit {
  const SymbolEntry* symbol = nullptr;
  float score = 0.0f;
  float sym = 0.0f, doc = 0.0f, path = 0.0f, quality = 0.0f;
  std::optional<SentenceMatch> match;
};

}  // namespace

core::Status run_find(Output& out, const Root& root, const std::string& query_text) {
  CORE_TRY_ASSIGN(dir, require_index(root, kNoIndexHyphen));
  CORE_TRY_ASSIGN(symbols, load_list<SymbolEntry>(dir, "symbols.json"));
  CORE_TRY_ASSIGN(files, load_list<FileEntry>(dir, "files.json"));
  CORE_TRY_ASSIGN(qualities, load_list<QualityEntry>(dir, "quality.json"));
  auto quality = quality_scores(qualities);
  std::unordered_map<std::string_view, std::string_view> description;
  for (const auto& f : files) description[f.path] = f.description;
  std::unordered_map<std::string_view, std::set<std::string>> path_terms;
  for (const auto& f : files) path_terms[f.path] = token_set(f.path);
  auto terms = retrieval::expand_query_synonyms(query_text);
  if (terms.empty()) {
    out(kNoMatch);
    return {};
  }
  // The sentence of a file's description, found once per file.
  std::unordered_map<std::string_view, std::optional<DocSentence>> file_sentence;
  for (const auto& [path, text] : description) file_sentence[path] = retrieval_candidates(std::nullopt, text);
  // Each symbol's sentences, by position; a repeated stable id shares the
  // list of its last symbol.
  std::vector<std::vector<DocSentence>> lists(symbols.size());
  std::unordered_map<std::string_view, std::size_t> last_of_id;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    const auto& s = symbols[i];
    auto& list = lists[i];
    if (s.doc_comment)
      if (auto d = retrieval_candidates(s.name, *s.doc_comment)) list.push_back(std::move(*d));
    if (auto d = file_sentence.find(s.file); d != file_sentence.end() && d->second) list.push_back(*d->second);
    last_of_id[s.stable_id] = i;
  }
  std::vector<const std::vector<DocSentence>*> sentences(symbols.size());
  for (std::size_t i = 0; i < symbols.size(); ++i) sentences[i] = &lists[last_of_id[symbols[i].stable_id]];
  std::vector<const std::set<std::string>*> path_of(symbols.size(), nullptr);
  for (std::size_t i = 0; i < symbols.size(); ++i)
    if (auto p = path_terms.find(symbols[i].file); p != path_terms.end()) path_of[i] = &p->second;
  std::vector<std::set<std::string>> names;
  names.reserve(symbols.size());
  for (const auto& s : symbols) names.push_back(token_set(s.name));
  const float count = static_cast<float>(symbols.size());
  std::vector<WeightedTerm> weighted;
  float total = 0.0f;
  for (const auto& t : terms) {
    std::size_t df = 0;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      bool hit = names[i].contains(t);
      if (!hit)
        for (const auto& d : *sentences[i]) hit = hit || d.terms.contains(t);
      if (!hit && path_of[i]) hit = path_of[i]->contains(t);
      df += hit ? 1 : 0;
    }
    float w = std::log((count + 1.0f) / (static_cast<float>(df) + 0.5f));
    weighted.push_back({t, w});
    total += w;
  }
  std::vector<FindHit> hits;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    const auto& s = symbols[i];
    const std::set<std::string>* path_set = path_of[i];
    const auto& list = *sentences[i];
    std::set<std::string> all = names[i];
    if (path_set) all.insert(path_set->begin(), path_set->end());
    for (const auto& d : list) all.insert(d.terms.begin(), d.terms.end());
    float t = weighted_term_coverage(&all, weighted, total);
    if (t == 0.0f) continue;
    FindHit h;
    h.symbol = &s;
    h.sym = weighted_term_coverage(&names[i], weighted, total);
    h.path = weighted_term_coverage(path_set, weighted, total);
    h.match = best_concept_match(list, weighted, total);
    h.doc = h.match ? h.match->score : 0.0f;
    if (auto q = quality.find(s.file); q != quality.end()) h.quality = q->second;
    h.score = t + 0.05f * h.quality;
    hits.push_back(std::move(h));
  }
  std::sort(hits.begin(), hits.end(), [](const FindHit& a, const FindHit& b) {
    if (int c = float_order(a.score, b.score); c != 0) return c > 0;
    if (int c = float_order(a.quality, b.quality); c != 0) return c > 0;
    if (a.symbol->file != b.symbol->file) return a.symbol->file < b.symbol->file;
    if (a.symbol->start_line != b.symbol->start_line) return a.symbol->start_line < b.symbol->start_line;
    return a.symbol->name < b.symbol->name;
  });
  if (hits.empty() || hits.front().score < kMinScore) {
    out(kNoMatch);
    return {};
  }
  std::vector<const FindHit*> shown;
  std::unordered_set<std::string_view> taken;
  for (const auto& h : hits) {
    if (shown.size() == kShown) break;
    if (h.score < kMinScore) continue;
    auto d = description.find(h.symbol->file);
    if (d != description.end() && !d->second.empty() && !taken.insert(d->second).second) continue;
    shown.push_back(&h);
  }
  for (const auto* h : shown)
    out(h->symbol->file + ":" + std::to_string(h->symbol->start_line) + "   score=" + fixed2(h->score));
  out("");
  std::size_t rank = 0;
  for (const auto* h : shown) {
    const std::array<std::pair<std::string_view, float>, 3> channels{
        {{"path", h->path}, {"doc", h->doc}, {"sym", h->sym}}};
    std::size_t dominant = 0;
    for (std::size_t i = 1; i < 3; ++i)
      if (float_order(channels[i].second, channels[dominant].second) >= 0) dominant = i;
    std::string label = "[computed]";
    if (channels[dominant].first == "doc") {
      label = "[authored]";
      if (h->match && !h->match->name)
        label = provenance_label(summary_provenance(root, h->symbol->file, h->match->sentence));
    }
    std::string extra;
    if (auto d = description.find(h->symbol->file); d != description.end() && !d->second.empty())
      extra = "   " + std::string(provenance_label(summary_provenance(root, h->symbol->file, d->second))) + " " +
              std::string(d->second);
    std::string line = std::to_string(++rank) + ". " + h->symbol->name + " [computed] [score=" + fixed2(h->score) +
                       "]   " + h->symbol->file + ":" + std::to_string(h->symbol->start_line) + "   dominant=" +
                       std::string(channels[dominant].first) + ":" + fixed2(channels[dominant].second) + " " + label +
                       extra;
    if (h->match)
      line += "   matched: \"" + h->match->sentence + "\" - " +
              (h->match->name ? *h->match->name + " docstring" : std::string("file description"));
    out(line);
  }
  return {};
}

}  // namespace lorvex
