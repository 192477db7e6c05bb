// `lorvex search <query>`: the project's prose documents ranked by BM25.
#include <algorithm>
#include <cmath>

#include "commands/query_cmds.hpp"
#include "core/utf8.hpp"
#include "query/common.hpp"
#include "query/retrieval.hpp"
#include "varn_ast/names.hpp"
#include "varn_ast/text.hpp"

namespace lorvex {
namespace {

using namespace query;

// Cuts the query into words, breaks those into terms, and gives each indexed document a score that
// grows with how often it uses a term and how rare that term is across the index. An empty index
// and a query that yields no terms each end early with a message, before the averages are taken.
// Hits point into the loaded index while they are scored, sorted by score and path, and printed up
// to this limit.
constexpr std::size_t kShown = 10;

// Letters and digits of every script; punctuation, symbols such as "→"
// and spaces separate words.
bool word_char(std::uint32_t cp) {
  // std::isalnum is defined only for unsigned char values and EOF, so the ASCII test has to come
  // first; larger code points go to the Unicode check.
  if (cp < 0x80) return std::isalnum(static_cast<int>(cp)) != 0 || cp == '_';
  return varn_ast::is_alphanumeric(cp);
}

bool has_letter(std::string_view piece) {
  std::size_t i = 0;
  while (i < piece.size()) {
    std::size_t len = 1;
    auto cp = core::decode_utf8(piece, i, len);
    if (cp && ((*cp < 0x80 && std::isalpha(static_cast<int>(*cp))) || (*cp >= 0x80 && varn_ast::is_alphabetic(*cp))))
      return true;
    i += len;
  }
  return false;
}

// Adds the pieces of one word to terms, which is shared by the whole query, so a term repeated
// anywhere in it is scored once.
void push_search_terms(std::string_view word, std::vector<std::string>& terms) {
  if (word.empty()) return;
  for (auto& piece : varn_ast::split_identifier_words(word)) {
    // The size is in bytes: "a" is dropped, while a single two-byte letter such as "é" stays. A
    // piece like "42" goes because it has no letter.
    if (piece.size() < 2 || !has_letter(piece)) continue;
    if (std::find(terms.begin(), terms.end(), piece) == terms.end()) terms.push_back(std::move(piece));
  }
}

std::vector<std::string> collect_search_terms(std::string_view query) {
  std::vector<std::string> terms;
  std::size_t i = 0, start = 0;
  while (i < query.size()) {
    std::size_t len = 1;
    auto cp = core::decode_utf8(query, i, len);
    // A byte that does not decode ends a word just as a space does. For "foo-bar" the dash at 3
    // pushes bytes 0 to 2 and start becomes 4; the call after the loop pushes "bar".
    if (!cp || !word_char(*cp)) {
      push_search_terms(query.substr(start, i - start), terms);
      start = i + len;
    }
    i += len;
  }
  push_search_terms(query.substr(start), terms);
  return terms;
}

struct SearchHit {
  std::vector<std::string> matched;
  const DocConceptEntry* entry = nullptr;
  float score = 0.0f;
};

}  // namespace

core::Status run_search(Output& out, const Root& root, const std::string& query_text) {
  CORE_TRY_ASSIGN(dir, require_index(root, kNoIndexHyphen));
  // An index without the file has no documents; a damaged one is reported.
  std::optional<DocConceptIndex> index;
  std::error_code ec;
  if (fs::exists(dir / "doc_concepts.json", ec)) {
    CORE_TRY_ASSIGN(read, load_strict<DocConceptIndex>(dir, "doc_concepts.json"));
    index = std::move(read);
  }
  if (!index || index->entries.empty()) {
    out("No documents indexed - no prose/markdown files found by lorvex generate");
    return {};
  }
  auto terms = collect_search_terms(query_text);
  if (terms.empty()) {
    out("No matching documents");
    return {};
  }
  const auto& entries = index->entries;
  const float n = static_cast<float>(entries.size());
  std::uint64_t lengths = 0;
  for (const auto& e : entries) lengths += e.length;
  // The entries are known not to be empty here, so n is at least 1. The floor of 1 keeps dl /
  // avgdl finite when every stored length is 0.
  const float avgdl = std::max(static_cast<float>(lengths) / n, 1.0f);
  std::vector<SearchHit> hits;
  for (const auto& d : entries) {
    float dl = static_cast<float>(d.length == 0 ? 1 : d.length);
    // Longer documents get a larger k, so the same count earns them less. At average length k is
    // 1.5; at twice the average it is 1.5 * (0.25 + 1.5) = 2.625.
    float k = 1.5f * (0.25f + 0.75f * dl / avgdl);
    SearchHit h;
    h.entry = &d;
    for (const auto& t : terms) {
      auto it = d.term_freq.find(t);
      if (it == d.term_freq.end() || it->second == 0) continue;
      float tf = static_cast<float>(it->second);
      h.matched.push_back(t);
      std::size_t df = 0;
      for (const auto& e : entries) df += e.term_freq.contains(t) ? 1 : 0;
      float dff = static_cast<float>(df);
      // The 1 inside the logarithm keeps the weight above zero even for a term found in every
      // document: with n = 3 and dff = 3 it is log(0.5 / 3.5 + 1), about 0.13.
      float idf = std::log((n - dff + 0.5f) / (dff + 0.5f) + 1.0f);
      // Repeats count for less and less: with k = 1.5, one use gives 1 * idf and three give about
      // 1.67 * idf, and the factor stays below 2.5.
      h.score += tf * 2.5f * idf / (k + tf);
    }
    if (h.score > 1e-4f) hits.push_back(std::move(h));
  }
  // Equal scores fall back to the path, so the order of the output does not depend on the order of
  // the index.
  std::sort(hits.begin(), hits.end(), [](const SearchHit& a, const SearchHit& b) {
    if (int c = float_order(a.score, b.score); c != 0) return c > 0;
    return a.entry->path < b.entry->path;
  });
  if (hits.empty()) {
    out("No matching documents");
    return {};
  }
  for (std::size_t i = 0; i < hits.size() && i < kShown; ++i) {
    const auto& h = hits[i];
    std::string sections;
    if (!h.entry->headings.empty()) sections = "   sections: " + join(h.entry->headings, " / ");
    out(std::to_string(i + 1) + ". " + h.entry->path + " [score=" + fixed2(h.score) + "]" + sections);
    out("   matched: " + join(h.matched, ", "));
  }
  return {};
}

}  // namespace lorvex
