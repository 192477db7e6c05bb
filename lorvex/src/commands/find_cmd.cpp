// `lorvex find <query>`: symbols ranked by concept.
#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "commands/query_cmds.hpp"
#include "core/worker_pool.hpp"
#include "query/common.hpp"
#include "query/indexed.hpp"
#include "query/retrieval.hpp"
#include "query/term_index.hpp"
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

bool hit_before(const FindHit& a, const FindHit& b) {
  if (int c = float_order(a.score, b.score); c != 0) return c > 0;
  if (int c = float_order(a.quality, b.quality); c != 0) return c > 0;
  if (a.symbol->file != b.symbol->file) return a.symbol->file < b.symbol->file;
  if (a.symbol->start_line != b.symbol->start_line) return a.symbol->start_line < b.symbol->start_line;
  return a.symbol->name < b.symbol->name;
}

// The channels of one hit the answer shows: its name, its path and its best
// sentence, as the whole lists give them.
void fill_channels(FindHit& h, const std::vector<DocSentence>& sentences, const std::set<std::string>* path_terms,
                   const std::vector<WeightedTerm>& weighted, float total) {
  const auto names = token_set(h.symbol->name);
  h.sym = weighted_term_coverage(&names, weighted, total);
  h.path = weighted_term_coverage(path_terms, weighted, total);
  h.match = best_concept_match(sentences, weighted, total);
  h.doc = h.match ? h.match->score : 0.0f;
}

// The weight of each term: rarer terms weigh more.
float term_weight(std::size_t count, std::size_t df) {
  return std::log((static_cast<float>(count) + 1.0f) / (static_cast<float>(df) + 0.5f));
}

using DescriptionOf = std::function<std::string_view(std::string_view)>;

// The dominant channel of a hit: of path, doc and sym, the largest, a later
// one winning a tie.
std::pair<std::string_view, float> dominant_channel(const FindHit& h) {
  const std::array<std::pair<std::string_view, float>, 3> channels{{{"path", h.path}, {"doc", h.doc}, {"sym", h.sym}}};
  std::size_t dominant = 0;
  for (std::size_t i = 1; i < 3; ++i)
    if (float_order(channels[i].second, channels[dominant].second) >= 0) dominant = i;
  return channels[dominant];
}

void render_find(Output& out, const Root& root, const std::vector<FindHit>& shown, const DescriptionOf& description_of) {
  if (shown.empty()) {
    out(kNoMatch);
    return;
  }
  // The labels that need the live files: a doc-dominated hit matched
  // through its file's description, and each description shown. Each file
  // is read once, the files side by side.
  std::vector<std::string_view> files;
  std::vector<std::vector<std::string_view>> asked;
  struct Asked {
    std::optional<std::pair<std::size_t, std::size_t>> doc, extra;  // (file, summary)
  };
  std::vector<Asked> of_hit(shown.size());
  auto ask = [&](std::string_view file, std::string_view summary) {
    std::size_t f = std::find(files.begin(), files.end(), file) - files.begin();
    if (f == files.size()) {
      files.push_back(file);
      asked.emplace_back();
    }
    asked[f].push_back(summary);
    return std::pair{f, asked[f].size() - 1};
  };
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const FindHit& h = shown[i];
    if (dominant_channel(h).first == "doc" && h.match && !h.match->name)
      of_hit[i].doc = ask(h.symbol->file, h.match->sentence);
    if (const std::string_view d = description_of(h.symbol->file); !d.empty()) of_hit[i].extra = ask(h.symbol->file, d);
  }
  std::vector<std::vector<Provenance>> labels(files.size());
  core::parallel_for(files.size(), [&](std::size_t f) { labels[f] = summary_provenances(root, files[f], asked[f]); });
  auto label_of = [&](const std::pair<std::size_t, std::size_t>& at) {
    return provenance_label(labels[at.first][at.second]);
  };
  for (const auto& h : shown)
    out(h.symbol->file + ":" + std::to_string(h.symbol->start_line) + "   score=" + fixed2(h.score));
  out("");
  std::size_t rank = 0;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const FindHit* h = &shown[i];
    const auto dominant = dominant_channel(*h);
    std::string label = "[computed]";
    if (dominant.first == "doc") {
      label = "[authored]";
      if (of_hit[i].doc) label = label_of(*of_hit[i].doc);
    }
    std::string extra;
    if (of_hit[i].extra)
      extra = "   " + std::string(label_of(*of_hit[i].extra)) + " " + std::string(description_of(h->symbol->file));
    std::string line = std::to_string(++rank) + ". " + h->symbol->name + " [computed] [score=" + fixed2(h->score) +
                       "]   " + h->symbol->file + ":" + std::to_string(h->symbol->start_line) + "   dominant=" +
                       std::string(dominant.first) + ":" + fixed2(dominant.second) + " " + label + extra;
    if (h->match)
      line += "   matched: \"" + h->match->sentence + "\" - " +
              (h->match->name ? *h->match->name + " docstring" : std::string("file description"));
    out(line);
  }
}

// find through the term index: the terms' postings give each term's
// document frequency and the symbols they reach, so only those are scored,
// and only the hits shown are read from the lists. None when the index
// cannot serve the query (missing, stale, damaged or an element unreadable).
struct FindScratch {
  std::vector<std::uint32_t> seen;
  std::vector<float> sum;
  std::uint32_t mark = 0;
};

// One of the process's idle scratches (a new one when every one is in use),
// handed back when the lease ends.
class ScratchLease {
 public:
  ScratchLease() {
    std::lock_guard lock(mutex());
    if (!idle().empty()) {
      scratch = std::move(idle().back());
      idle().pop_back();
    } else {
      scratch = std::make_unique<FindScratch>();
    }
  }
  ~ScratchLease() {
    std::lock_guard lock(mutex());
    idle().push_back(std::move(scratch));
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  std::unique_ptr<FindScratch> scratch;

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::unique_ptr<FindScratch>>& idle() {
    static std::vector<std::unique_ptr<FindScratch>> kept;
    return kept;
  }
};

std::optional<core::Status> find_through_terms(Output& out, const Root& root, const fs::path& dir,
                                               const std::set<std::string>& terms) {
  auto index = TermIndex::open(dir);
  if (!index) return std::nullopt;
  auto lookup = open_lookup(dir);
  if (!lookup) return std::nullopt;
  const std::size_t count = lookup->count(LookupStore::Symbols);
  // Each term's symbols, once each: those its postings name and those of
  // the files whose path or description holds it. The marks and sums by
  // symbol are kept for the process's next query (a warm server's next
  // call, on whatever thread), so a call neither clears nor faults in
  // arrays as long as the lists; each call's marks are new numbers, and its
  // sums are zeroed again where it set them.
  const ScratchLease lease;
  FindScratch& scratch = *lease.scratch;
  if (scratch.seen.size() < count) {
    scratch.seen.resize(count, 0);
    scratch.sum.resize(count, 0.0f);
  }
  if (scratch.mark > UINT32_MAX - 2 * terms.size() - 2) {
    std::fill(scratch.seen.begin(), scratch.seen.end(), 0);
    scratch.mark = 0;
  }
  auto& seen = scratch.seen;
  bool bad = false;
  auto visit = [&](const std::string& term, std::uint32_t mark, auto&& each) {
    auto touch = [&](std::uint32_t e) {
      if (e >= count) {
        bad = true;
        return;
      }
      if (seen[e] == mark) return;
      seen[e] = mark;
      each(e);
    };
    for (const auto& p : index->symbols_of(term)) touch(p.item);
    for (const auto& p : index->files_of(term))
      if (p.bits & (term_bits::kPath | term_bits::kFileSentence))
        for (auto e : lookup->elements_of_path(LookupStore::Symbols, p.item)) touch(e);
  };
  std::vector<WeightedTerm> weighted;
  float total = 0.0f;
  std::uint32_t& mark = scratch.mark;
  for (const auto& t : terms) {
    std::size_t df = 0;
    visit(t, ++mark, [&](std::uint32_t) { ++df; });
    const float w = term_weight(count, df);
    weighted.push_back({t, w});
    total += w;
  }
  auto& sum = scratch.sum;
  std::vector<std::uint32_t> reached;
  for (const auto& q : weighted)
    visit(q.term, ++mark, [&](std::uint32_t e) {
      if (sum[e] == 0.0f) reached.push_back(e);
      sum[e] += q.weight;
    });
  std::vector<float> sums;
  sums.reserve(reached.size());
  for (const auto e : reached) {
    sums.push_back(sum[e]);
    sum[e] = 0.0f;
  }
  if (bad || index->damaged() || lookup->damaged()) return std::nullopt;
  // Ordered by score, then quality (higher first, in the total order of
  // floats, kept as integer keys), then path rank and line.
  struct Ranked {
    std::uint32_t element, path, rank, line;
    float score, quality;
    std::int32_t score_key, quality_key;
  };
  std::vector<Ranked> ranked;
  for (std::size_t i = 0; i < reached.size(); ++i) {
    const std::uint32_t e = reached[i];
    const float t = total > 0.0f ? sums[i] / total : 0.0f;
    if (t == 0.0f) continue;
    const std::size_t path = lookup->path_of(LookupStore::Symbols, e);
    auto info = index->path_info(static_cast<std::uint32_t>(path));
    auto line = index->start_line(e);
    if (!info || !line) return std::nullopt;
    const float quality = (info->flags & TermIndex::kHasQuality) ? info->quality : 0.0f;
    const float score = t + 0.05f * quality;
    if (score < kMinScore) continue;
    ranked.push_back({e, static_cast<std::uint32_t>(path), info->rank, *line, score, quality, float_order_key(score),
                      float_order_key(quality)});
  }
  auto before = [](const Ranked& a, const Ranked& b) {
    if (a.score_key != b.score_key) return a.score_key > b.score_key;
    if (a.quality_key != b.quality_key) return a.quality_key > b.quality_key;
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.line < b.line;
  };
  // Only the head of the order is read, so only the head is put in order:
  // ranked[0, ready) is in its final order and ends with a whole group of
  // hits alike up to their line, each group ordered by name (read for the
  // hits of such groups alone).
  std::size_t ready = 0;
  auto settle = [&](std::size_t want) -> bool {
    const std::size_t from = ready;
    std::size_t k = std::min(ranked.size(), std::max(want, ready + 1));
    std::partial_sort(ranked.begin() + static_cast<std::ptrdiff_t>(ready), ranked.begin() + static_cast<std::ptrdiff_t>(k),
                      ranked.end(), before);
    if (k > 0 && k < ranked.size()) {
      const Ranked last = ranked[k - 1];
      auto tied = std::partition(ranked.begin() + static_cast<std::ptrdiff_t>(k), ranked.end(),
                                 [&](const Ranked& r) { return !before(last, r); });
      k = static_cast<std::size_t>(tied - ranked.begin());
    }
    ready = k;
    for (std::size_t i = from; i < ready;) {
      std::size_t j = i + 1;
      while (j < ready && !before(ranked[i], ranked[j])) ++j;
      if (j - i > 1) {
        std::vector<std::pair<std::string, Ranked>> named;
        for (std::size_t n = i; n < j; ++n) {
          auto head = lookup->symbol_head(ranked[n].element);
          if (!head) return false;
          named.emplace_back(std::move(head->name), ranked[n]);
        }
        std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t n = i; n < j; ++n) ranked[n] = named[n - i].second;
      }
      i = j;
    }
    return true;
  };
  // The descriptions of the files met, each read once.
  std::unordered_map<std::uint32_t, std::optional<std::string>> descriptions;
  auto description = [&](std::uint32_t path) -> const std::optional<std::string>* {
    auto [it, added] = descriptions.try_emplace(path);
    if (added) {
      auto files = lookup->elements_of_path(LookupStore::Files, path);
      if (!files.empty()) {
        auto entry = file_entry_at(*lookup, files.back());
        if (!entry) return nullptr;
        it->second = std::move(entry->description);
      }
    }
    return &it->second;
  };
  std::deque<SymbolEntry> records;
  std::vector<FindHit> shown;
  std::unordered_set<std::string> taken;
  for (std::size_t at = 0; at < ranked.size(); ++at) {
    if (shown.size() == kShown) break;
    if (at == ready && !settle(std::max<std::size_t>(4 * kShown, 4 * ready))) return std::nullopt;
    const Ranked& r = ranked[at];
    const auto* d = description(r.path);
    if (!d) return std::nullopt;
    if (*d && !(*d)->empty() && !taken.insert(**d).second) continue;
    auto symbol = lookup_symbols(*lookup, {r.element});
    if (!symbol || symbol->size() != 1) return std::nullopt;
    records.push_back(std::move(symbol->front()));
    const SymbolEntry& s = records.back();
    auto source = doc_sentence_source(*lookup, r.element, s.stable_id);
    if (!source) return std::nullopt;
    std::optional<SymbolEntry> other;
    if (*source != r.element) {
      auto read = lookup_symbols(*lookup, {*source});
      if (!read || read->size() != 1) return std::nullopt;
      other = std::move(read->front());
    }
    const SymbolEntry& doc_of = other ? *other : s;
    std::vector<DocSentence> sentences;
    if (doc_of.doc_comment)
      if (auto sentence = retrieval_candidates(doc_of.name, *doc_of.doc_comment)) sentences.push_back(std::move(*sentence));
    if (auto p = lookup->path_index(doc_of.file)) {
      const auto* of_file = description(static_cast<std::uint32_t>(*p));
      if (!of_file) return std::nullopt;
      if (*of_file)
        if (auto sentence = retrieval_candidates(std::nullopt, **of_file)) sentences.push_back(std::move(*sentence));
    }
    std::optional<std::set<std::string>> path_terms;
    if (*d) path_terms = token_set(s.file);
    FindHit h;
    h.symbol = &s;
    h.score = r.score;
    h.quality = r.quality;
    fill_channels(h, sentences, path_terms ? &*path_terms : nullptr, weighted, total);
    shown.push_back(std::move(h));
  }
  if (index->damaged() || lookup->damaged()) return std::nullopt;
  std::unordered_map<std::string_view, std::string_view> shown_descriptions;
  for (const auto& h : shown)
    if (auto p = lookup->path_index(h.symbol->file))
      if (const auto* d = description(static_cast<std::uint32_t>(*p)); d && *d) shown_descriptions[h.symbol->file] = **d;
  render_find(out, root, shown, [&](std::string_view file) -> std::string_view {
    auto it = shown_descriptions.find(file);
    return it == shown_descriptions.end() ? std::string_view{} : it->second;
  });
  return core::Status{};
}

}  // namespace

core::Status run_find(Output& out, const Root& root, const std::string& query_text) {
  CORE_TRY_ASSIGN(dir, require_index(root, kNoIndexHyphen));
  if (auto terms = retrieval::expand_query_synonyms(query_text); !terms.empty())
    if (auto answered = find_through_terms(out, root, dir, terms)) return *answered;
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
  // list of its last symbol (a symbol without one keeps its own).
  std::vector<std::vector<DocSentence>> lists(symbols.size());
  std::unordered_map<std::string_view, std::size_t> last_of_id;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    const auto& s = symbols[i];
    auto& list = lists[i];
    if (s.doc_comment)
      if (auto d = retrieval_candidates(s.name, *s.doc_comment)) list.push_back(std::move(*d));
    if (auto d = file_sentence.find(s.file); d != file_sentence.end() && d->second) list.push_back(*d->second);
    if (!s.stable_id.empty()) last_of_id[s.stable_id] = i;
  }
  std::vector<const std::vector<DocSentence>*> sentences(symbols.size());
  for (std::size_t i = 0; i < symbols.size(); ++i)
    sentences[i] = symbols[i].stable_id.empty() ? &lists[i] : &lists[last_of_id[symbols[i].stable_id]];
  std::vector<const std::set<std::string>*> path_of(symbols.size(), nullptr);
  for (std::size_t i = 0; i < symbols.size(); ++i)
    if (auto p = path_terms.find(symbols[i].file); p != path_terms.end()) path_of[i] = &p->second;
  std::vector<std::set<std::string>> names;
  names.reserve(symbols.size());
  for (const auto& s : symbols) names.push_back(token_set(s.name));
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
    float w = term_weight(symbols.size(), df);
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
    if (auto q = quality.find(s.file); q != quality.end()) h.quality = q->second;
    h.score = t + 0.05f * h.quality;
    if (h.score < kMinScore) continue;
    hits.push_back(std::move(h));
  }
  std::sort(hits.begin(), hits.end(), hit_before);
  std::vector<FindHit> shown;
  std::unordered_set<std::string_view> taken;
  for (auto& h : hits) {
    if (shown.size() == kShown) break;
    auto d = description.find(h.symbol->file);
    if (d != description.end() && !d->second.empty() && !taken.insert(d->second).second) continue;
    const std::size_t i = static_cast<std::size_t>(h.symbol - symbols.data());
    fill_channels(h, *sentences[i], path_of[i], weighted, total);
    shown.push_back(std::move(h));
  }
  render_find(out, root, shown, [&](std::string_view file) -> std::string_view {
    auto d = description.find(file);
    return d == description.end() ? std::string_view{} : d->second;
  });
  return {};
}

}  // namespace lorvex
