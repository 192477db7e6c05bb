// `lorvex context <task>`: the production files that matter for a task,
// ranked over seven weighted evidence channels.
#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <unordered_map>

#include "commands/query_cmds.hpp"
#include "query/common.hpp"
#include "query/indexed.hpp"
#include "query/retrieval.hpp"
#include "query/term_index.hpp"
#include "retrieval/query_terms.hpp"

namespace lorvex {
namespace {

using namespace query;

// Indexed in step with kChannels and ContextScore::ch; a change of order must be made in all of
// them and in the scoring code. The weights add up to 1.94, so a score is not a fraction of 1.
constexpr std::array<float, 7> kWeights{0.25f, 0.55f, 0.45f, 0.15f, 0.10f, 0.04f, 0.40f};
constexpr std::array<std::string_view, 7> kChannels{"sym", "meaning", "doc", "path", "sub", "quality", "emb"};
// A named subsystem alone gives 0.10 and passes; half of the terms' weight found in the path alone
// gives 0.15 * 0.5 = 0.075 and does not.
constexpr float kMinScore = 0.08f;
constexpr std::size_t kShown = 8;

struct ContextScore {
  // Not owned: the entry has to outlive the score, through sorting and rendering.
  const FileEntry* file = nullptr;
  float score = 0.0f;
  std::array<float, 7> ch{};
  std::optional<SentenceMatch> match;
};

// Vectors of different length, and those with a zero norm, score 0, which also avoids dividing by
// zero. Opposed vectors are clamped from negative to 0, so this channel cannot lower a score. For
// (1,0) and (1,1) the result is 1 / 1.414, about 0.71.
float cosine(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return 0.0f;
  float dot = 0.0f, na = 0.0f, nb = 0.0f;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    na += a[i] * a[i];
    nb += b[i] * b[i];
  }
  if (na == 0.0f || nb == 0.0f) return 0.0f;
  float c = dot / (std::sqrt(na) * std::sqrt(nb));
  return std::clamp(c, 0.0f, 1.0f);
}

// Used by both the term-index route and the full one, so the same channel values are added in the
// same order and round alike. With sym at 1 and doc at 0.5 the sum is 0.25 + 0.225 = 0.475.
float channel_sum(const std::array<float, 7>& ch) {
  float s = ch[0] * kWeights[0];
  for (std::size_t i = 1; i < 7; ++i) s = s + ch[i] * kWeights[i];
  return s;
}

// Higher scores come first and equal ones go by path, which makes the order repeatable.
bool score_before(const ContextScore& a, const ContextScore& b) {
  int c = float_order(a.score, b.score);
  if (c != 0) return c > 0;
  return a.file->path < b.file->path;
}

// Whether one of the terms names the subsystem (its name or purpose).
bool names_subsystem(const SubsystemMembers& s, const std::set<std::string>& terms) {
  auto words = token_set(s.name);
  words.merge(token_set(s.purpose));
  for (const auto& t : terms)
    if (words.contains(t)) return true;
  return false;
}

// Prints a short ranked list first, then a block for each file with its channels and matched
// sentence. The values shown per channel are unweighted, while the dominant one is chosen by
// weighted contribution.
void render_context(Output& out, const Root& root, const std::string& task, const std::vector<ContextScore>& shown) {
  if (shown.empty()) {
    out("No strong match - concept not found in this codebase.");
    return;
  }
  for (const auto& s : shown) out(s.file->path + "   score=" + fixed2(s.score));
  out("");
  out("Context for: \"" + task + "\"");
  out("");
  for (const auto& score : shown) {
    const ContextScore* s = &score;
    std::size_t dominant = 0;
    // The >= gives a tie to the later channel: sym at 0.4 and sub at 1 both contribute 0.10, and
    // sub is named.
    for (std::size_t i = 1; i < 7; ++i)
      if (float_order(s->ch[i] * kWeights[i], s->ch[dominant] * kWeights[dominant]) >= 0) dominant = i;
    std::string label = "[computed]";
    // Index 2 is the doc channel, the one that rests on written text. A symbol's docstring is
    // labelled authored; a match without a symbol name came from the file description, whose
    // provenance is looked up instead.
    if (dominant == 2) {
      label = "[authored]";
      if (s->match && !s->match->name)
        label = provenance_label(summary_provenance(root, s->file->path, s->file->description));
    }
    out(s->file->path + "   score=" + fixed2(s->score) + "   dominant=" + std::string(kChannels[dominant]) + ":" +
        fixed2(s->ch[dominant]) + " " + label);
    out("  sym=" + fixed2(s->ch[0]) + " meaning=" + fixed2(s->ch[1]) + " doc=" + fixed2(s->ch[2]) +
        " path=" + fixed2(s->ch[3]) + " sub=" + fixed2(s->ch[4]) + " quality=" + fixed2(s->ch[5]) +
        " emb=" + fixed2(s->ch[6]));
    if (s->match)
      out("  matched: \"" + s->match->sentence + "\" - " +
          (s->match->name ? *s->match->name + " docstring" : std::string("file description")));
    if (!s->file->description.empty()) out("  " + s->file->description);
    out("");
  }
}

// context through the term index: each term's postings give the production
// files it reaches by channel and the doc sentences holding it, so every
// file is scored without building its term sets, and only the files shown
// are read from the lists. None when the index cannot serve the task.
std::optional<core::Status> context_through_terms(Output& out, const Root& root, const fs::path& dir,
                                                  const std::string& task, const std::set<std::string>& terms,
                                                  const std::vector<SubsystemMembers>& subsystems) {
  auto index = TermIndex::open(dir);
  if (!index) return std::nullopt;
  auto lookup = open_lookup(dir);
  if (!lookup) return std::nullopt;
  const std::size_t paths = lookup->path_count();
  std::vector<std::uint32_t> prod;
  // Path numbers are shared by the term index and the look-up table, so one number indexes infos,
  // sums and best as well as lookup.
  std::vector<TermIndex::PathInfo> infos(paths);
  for (std::size_t p = 0; p < paths; ++p) {
    auto info = index->path_info(static_cast<std::uint32_t>(p));
    if (!info) return std::nullopt;
    infos[p] = *info;
    if (info->flags & TermIndex::kProduction) prod.push_back(static_cast<std::uint32_t>(p));
  }
  // The bound is tested first because p comes from postings and may exceed the table.
  auto production = [&](std::uint32_t p) { return p < paths && (infos[p].flags & TermIndex::kProduction) != 0; };
  // A file counts towards a term's frequency if the term is in any of these places, sentences
  // included, even though sentences are scored separately below.
  constexpr std::uint8_t kReached =
      term_bits::kSymbolNames | term_bits::kMeaning | term_bits::kPath | term_bits::kAnySentence;
  std::vector<std::vector<TermIndex::Posting>> postings;
  std::vector<WeightedTerm> weighted;
  float total = 0.0f;
  for (const auto& t : terms) {
    // Kept in the same order as weighted, so that index k means the same term in both.
    postings.push_back(index->files_of(t));
    std::size_t df = 0;
    for (const auto& p : postings.back()) df += production(p.item) && (p.bits & kReached) ? 1 : 0;
    // Rare terms weigh more, and the 0.5 keeps a term found nowhere finite. With 100 production
    // files, a term in none weighs ln(101/0.5) = 5.31, in one 4.21, and in all 100 about 0.005,
    // still above 0.
    float w = std::log((static_cast<float>(prod.size()) + 1.0f) / (static_cast<float>(df) + 0.5f));
    weighted.push_back({t, w});
    total += w;
  }
  std::vector<std::array<float, 3>> sums(paths, {0.0f, 0.0f, 0.0f});  // names, meaning, path
  std::vector<float> sentence_sums(index->sentence_count(), 0.0f);
  std::vector<std::uint32_t> sentences_reached;
  for (std::size_t k = 0; k < weighted.size(); ++k) {
    const float w = weighted[k].weight;
    for (const auto& p : postings[k]) {
      if (!production(p.item)) continue;
      if (p.bits & term_bits::kSymbolNames) sums[p.item][0] += w;
      if (p.bits & term_bits::kMeaning) sums[p.item][1] += w;
      if (p.bits & term_bits::kPath) sums[p.item][2] += w;
    }
    for (auto s : index->sentences_of(weighted[k].term)) {
      if (s >= sentence_sums.size()) return std::nullopt;
      // A sum of 0 marks a sentence not seen yet, which works because term weights are positive;
      // each sentence is then listed once however many terms hit it.
      if (sentence_sums[s] == 0.0f) sentences_reached.push_back(s);
      sentence_sums[s] += w;
    }
  }
  // The share of the total term weight that was found: with weights 3 and 1, finding only the
  // first gives 0.75.
  auto coverage = [&](float sum) { return total > 0.0f ? sum / total : 0.0f; };
  // A file's doc channel is its single best sentence, not a sum, so a long file gains nothing from
  // many weak ones.
  std::vector<float> best(paths, 0.0f);
  for (auto s : sentences_reached) {
    const float score = coverage(sentence_sums[s]);
    if (score == 0.0f) continue;
    auto p = index->sentence_path(s);
    if (!p || *p >= paths) return std::nullopt;
    if (float_order(score, best[*p]) > 0) best[*p] = score;
  }
  std::unordered_map<std::string_view, const SubsystemMembers*> subsystem_of;
  for (const auto& s : subsystems)
    for (const auto& f : s.files) subsystem_of[f] = &s;
  // Remembers the answer per subsystem, so its name and purpose are split into words once rather
  // than for each of its files.
  std::unordered_map<const SubsystemMembers*, bool> named;
  auto vectors = load_embedding_vectors(dir);
  std::optional<std::vector<float>> query_vector;
  // The task is embedded only when there are stored vectors to compare with; otherwise the emb
  // channel stays 0.
  if (!vectors.empty()) query_vector = embed_query_text(task);
  struct Scored {
    std::uint32_t path;
    float score;
    std::array<float, 7> ch;
  };
  std::vector<Scored> scored;
  scored.reserve(prod.size());
  for (auto p : prod) {
    std::array<float, 7> ch{};
    ch[0] = coverage(sums[p][0]);
    ch[1] = coverage(sums[p][1]);
    ch[2] = best[p];
    ch[3] = coverage(sums[p][2]);
    const std::string_view path = lookup->path(p);
    if (auto s = subsystem_of.find(path); s != subsystem_of.end()) {
      auto [it, added] = named.try_emplace(s->second, false);
      if (added) it->second = names_subsystem(*s->second, terms);
      if (it->second) ch[4] = 1.0f;
    }
    if (infos[p].flags & TermIndex::kHasQuality) ch[5] = infos[p].quality;
    if (query_vector)
      if (auto v = vectors.find(std::string(path)); v != vectors.end()) ch[6] = cosine(*query_vector, v->second);
    scored.push_back({p, channel_sum(ch), ch});
  }
  // Equal scores are settled by the index's rank numbers, so no path strings are compared.
  std::sort(scored.begin(), scored.end(), [&](const Scored& a, const Scored& b) {
    int c = float_order(a.score, b.score);
    if (c != 0) return c > 0;
    return infos[a.path].rank < infos[b.path].rank;
  });
  // A deque because ContextScore keeps pointers to these entries: its push_back leaves existing
  // elements in place, whereas a growing vector would move them.
  std::deque<FileEntry> entries;
  std::vector<ContextScore> shown;
  for (const auto& s : scored) {
    // The list is sorted, so the first score below the minimum ends it. Written as a negation, the
    // test also stops on NaN.
    if (!(s.score >= kMinScore) || shown.size() == kShown) break;
    auto files = lookup->elements_of_path(LookupStore::Files, s.path);
    if (files.empty()) return std::nullopt;
    auto entry = file_entry_at(*lookup, files.back());
    auto symbols = symbols_of_paths(*lookup, {lookup->path(s.path)});
    if (!entry || !symbols) return std::nullopt;
    entries.push_back(std::move(*entry));
    // Read again only to quote the matching sentence; the doc channel keeps the value found from
    // the index. Symbol comments go in before the description, the same order as in run_context.
    std::vector<DocSentence> sentences;
    for (const auto& sym : *symbols)
      if (sym.doc_comment)
        if (auto d = retrieval_candidates(sym.name, *sym.doc_comment)) sentences.push_back(std::move(*d));
    if (auto d = retrieval_candidates(std::nullopt, entries.back().description)) sentences.push_back(std::move(*d));
    ContextScore c;
    c.file = &entries.back();
    c.score = s.score;
    c.ch = s.ch;
    c.match = best_concept_match(sentences, weighted, total);
    shown.push_back(std::move(c));
  }
  // Checked after the last read and before the first output, so falling back to the JSON lists
  // cannot print results twice.
  if (index->damaged() || lookup->damaged()) return std::nullopt;
  render_context(out, root, task, shown);
  return core::Status{};
}

}  // namespace

// Answers from the term index when it can, and otherwise loads the full lists and scores every
// production file in memory. Both routes share the weights, the threshold and render_context, so a
// change to scoring in one has to be matched in the other.
core::Status run_context(Output& out, const Root& root, const std::string& task) {
  CORE_TRY_ASSIGN(dir, require_index(root, kNoIndexDash));
  // An empty term set skips this route and reaches the failure below. These terms end with the if,
  // so the full route expands the task again.
  if (auto terms = retrieval::expand_query_synonyms(task); !terms.empty() && TermIndex::open(dir)) {
    CORE_TRY_ASSIGN(subsystems, load_subsystem_members(dir));
    if (auto answered = context_through_terms(out, root, dir, task, terms, subsystems)) return *answered;
  }
  CORE_TRY_ASSIGN(files, load_list<FileEntry>(dir, "files.json"));
  CORE_TRY_ASSIGN(qualities, load_list<QualityEntry>(dir, "quality.json"));
  CORE_TRY_ASSIGN(subsystems, load_subsystem_members(dir));
  CORE_TRY_ASSIGN(symbols, load_list<SymbolEntry>(dir, "symbols.json"));
  auto quality = quality_scores(qualities);
  std::unordered_map<std::string_view, const SubsystemMembers*> subsystem_of;
  for (const auto& s : subsystems)
    for (const auto& f : s.files) subsystem_of[f] = &s;
  // Keyed by views into the paths held by symbols and files, so neither list may change while
  // these maps are in use. Symbols of non-production files are added too, but only production
  // paths are looked up.
  std::unordered_map<std::string_view, std::set<std::string>> sym, meaning, path;
  std::unordered_map<std::string_view, std::vector<DocSentence>> sentences;
  auto add_tokens = [](std::set<std::string>& set, std::string_view text) {
    for (auto& t : retrieval::retrieval_tokens(text)) set.insert(std::move(t));
  };
  for (const auto& s : symbols) {
    add_tokens(sym[s.file], s.name);
    if (s.doc_comment) add_tokens(meaning[s.file], *s.doc_comment);
    if (s.signature) add_tokens(meaning[s.file], *s.signature);
    if (s.doc_comment)
      if (auto d = retrieval_candidates(s.name, *s.doc_comment)) sentences[s.file].push_back(std::move(*d));
  }
  std::vector<const FileEntry*> prod;
  for (const auto& f : files) {
    if (f.file_kind != FileKind::Production) continue;
    prod.push_back(&f);
    if (auto d = retrieval_candidates(std::nullopt, f.description)) sentences[f.path].push_back(std::move(*d));
    add_tokens(meaning[f.path], f.description);
    path[f.path] = token_set(f.path);
  }
  auto vectors = load_embedding_vectors(dir);
  std::optional<std::vector<float>> query_vector;
  if (!vectors.empty()) query_vector = embed_query_text(task);
  auto terms = retrieval::expand_query_synonyms(task);
  if (terms.empty()) return core::fail("task description produced no tokens");

  // Gives null when a file has no set, and does not insert an empty one as operator[] would.
  auto find = [](auto& map, std::string_view key) -> const std::set<std::string>* {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
  };
  const float n = static_cast<float>(prod.size());
  std::vector<WeightedTerm> weighted;
  float total = 0.0f;
  for (const auto& t : terms) {
    std::size_t df = 0;
    // Counts each file once per term, however many of its sets hold it. Sentences are searched
    // only when the three token sets miss.
    for (const auto* f : prod) {
      auto has = [&](auto& map) {
        auto* s = find(map, f->path);
        return s && s->contains(t);
      };
      bool hit = has(sym) || has(meaning) || has(path);
      if (!hit)
        if (auto it = sentences.find(f->path); it != sentences.end())
          for (const auto& d : it->second) hit = hit || d.terms.contains(t);
      df += hit ? 1 : 0;
    }
    float w = std::log((n + 1.0f) / (static_cast<float>(df) + 0.5f));
    weighted.push_back({t, w});
    total += w;
  }
  std::vector<ContextScore> scores;
  for (const auto* f : prod) {
    ContextScore c;
    c.file = f;
    c.ch[0] = weighted_term_coverage(find(sym, f->path), weighted, total);
    c.ch[1] = weighted_term_coverage(find(meaning, f->path), weighted, total);
    // An empty list with a lasting address, so the conditional below can yield a reference instead
    // of copying a file's sentences.
    static const std::vector<DocSentence> none;
    auto it = sentences.find(f->path);
    c.match = best_concept_match(it == sentences.end() ? none : it->second, weighted, total);
    // The doc score and the quoted sentence come from the same match here.
    c.ch[2] = c.match ? c.match->score : 0.0f;
    c.ch[3] = weighted_term_coverage(find(path, f->path), weighted, total);
    if (auto s = subsystem_of.find(f->path); s != subsystem_of.end())
      if (names_subsystem(*s->second, terms)) c.ch[4] = 1.0f;
    if (auto q = quality.find(f->path); q != quality.end()) c.ch[5] = q->second;
    if (query_vector)
      if (auto v = vectors.find(f->path); v != vectors.end()) c.ch[6] = cosine(*query_vector, v->second);
    c.score = channel_sum(c.ch);
    scores.push_back(std::move(c));
  }
  std::sort(scores.begin(), scores.end(), score_before);
  std::vector<ContextScore> shown;
  // If even the best score is below the minimum, shown stays empty and render_context reports that
  // there is no strong match.
  if (!scores.empty() && !(scores.front().score < kMinScore))
    for (const auto& s : scores)
      if (s.score >= kMinScore && shown.size() < kShown) shown.push_back(s);
  render_context(out, root, task, shown);
  return {};
}

}  // namespace lorvex
