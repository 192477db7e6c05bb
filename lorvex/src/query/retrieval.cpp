/*
 * Scores documentation sentences against weighted query terms, and reads or makes embedding
 * vectors. A doc text is cut to its first sentence, the sentence becomes a set of terms, and a
 * query is matched by the share of its weight those terms cover, the best sentence winning. The
 * vectors come from a stored file, by path, or from an outside helper for a single text. Faults
 * are not reported: they give an empty or missing result.
 */
#include "query/retrieval.hpp"

#include <bit>
#include <cstring>

#include "core/json.hpp"
#include "core/utf8.hpp"
#include "pipeline/pipeline.hpp"
#include "platform/command.hpp"
#include "query/common.hpp"
#include "retrieval/query_terms.hpp"

namespace lorvex::query {

// Joins the lines of the first paragraph, passing over those that begin with ':' or '@', and cuts
// at the first full stop: the lines "@x", "Opens a" and "file. More" give "Opens a file." Without
// a full stop the whole paragraph is taken and one is added.
std::optional<std::string> first_doc_sentence(std::string_view doc) {
  std::string joined;
  bool started = false;
  for (auto line : split_lines(doc)) {
    auto t = core::trim_unicode_whitespace(line);
    if (t.empty()) {
      if (started) break;
      continue;
    }
    if (t.front() == ':' || t.front() == '@') continue;
    if (started) joined += ' ';
    joined += t;
    started = true;
  }
  auto cut = joined.find('.');
  auto s = core::trim_unicode_whitespace(std::string_view(joined).substr(0, cut));
  if (s.empty()) return std::nullopt;
  return std::string(s) + ".";
}

std::optional<DocSentence> retrieval_candidates(const std::optional<std::string>& name, std::string_view doc) {
  auto sentence = first_doc_sentence(doc);
  if (!sentence) return std::nullopt;
  auto terms = retrieval::query_terms(*sentence);
  if (terms.empty()) return std::nullopt;
  return DocSentence{*sentence, name, std::move(terms)};
}

std::set<std::string> token_set(std::string_view text) {
  auto tokens = retrieval::retrieval_tokens(text);
  return {tokens.begin(), tokens.end()};
}

float weighted_term_coverage(const std::set<std::string>* terms, const std::vector<WeightedTerm>& query, float total) {
  // Written as a negation so that a NaN total gives 0 as well.
  if (!terms || !(total > 0.0f)) return 0.0f;
  float sum = 0.0f;
  for (const auto& q : query)
    if (terms->contains(q.term)) sum += q.weight;
  return sum / total;
}

int float_order(float a, float b) {
  const auto ka = float_order_key(a), kb = float_order_key(b);
  return ka < kb ? -1 : ka > kb ? 1 : 0;
}

std::optional<SentenceMatch> best_concept_match(const std::vector<DocSentence>& sentences,
                                                const std::vector<WeightedTerm>& query, float total) {
  if (!(total > 0.0f)) return std::nullopt;
  std::optional<SentenceMatch> best;
  for (const auto& s : sentences) {
    float score = weighted_term_coverage(&s.terms, query, total);
    if (score == 0.0f) continue;
    if (best) {
      int c = float_order(score, best->score);
      // On equal scores the sentence that sorts later wins, and of two equal sentences the later
      // in the list.
      if (c < 0 || (c == 0 && s.sentence < best->sentence)) continue;
    }
    best = SentenceMatch{s.sentence, s.name, score};
  }
  return best;
}

std::map<std::string, std::vector<float>> load_embedding_vectors(const std::filesystem::path& dir) {
  std::map<std::string, std::vector<float>> out;
  auto bytes = read_text(dir / "embeddings.bin");
  if (!bytes) return out;
  std::string_view b = *bytes;
  std::size_t at = 0;
  auto u32 = [&](std::uint32_t& v) {
    if (b.size() - at < 4) return false;
    v = 0;
    // Little-endian whatever the machine: the bytes 01 02 00 00 read as 513.
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
    at += 4;
    return true;
  };
  auto text = [&](std::string& s) {
    std::uint32_t n = 0;
    if (!u32(n) || b.size() - at < n) return false;
    s.assign(b.substr(at, n));
    at += n;
    return true;
  };
  // The length is given because the mark ends in a NUL, which a view made from the bare literal
  // would drop.
  if (!b.starts_with(std::string_view("LORVEX_EMB1\0", 12))) return out;
  at = 12;
  std::string model;
  static const std::string expected = "Qdrant/all-MiniLM-L6-v2-onnx@5f1b8cd78bc4fb444dd171e59b18f3a3af89a079";
  std::uint32_t count = 0;
  if (!text(model) || model != expected || !u32(count)) return out;
  std::map<std::string, std::vector<float>> read;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string path;
    std::uint32_t n = 0;
    // Dividing what is left, rather than multiplying `n`, cannot overflow, and it refuses a huge
    // count before it is allocated. A fault returns the empty `out`, never the vectors read so
    // far.
    if (!text(path) || !u32(n) || (b.size() - at) / 4 < n) return out;
    std::vector<float> v(n);
    for (auto& f : v) {
      std::uint32_t bits = 0;
      u32(bits);
      f = std::bit_cast<float>(bits);
    }
    read[path] = std::move(v);
  }
  return read;
}

std::optional<std::vector<float>> embed_query_text(std::string_view text) {
  auto helper = pipeline::embedding_helper();
  if (!helper) return std::nullopt;
  core::Json texts = core::Json::array();
  texts.push_back(std::string(text));
  platform::CommandSpec spec;
  spec.program = *helper;
  spec.input = texts.dump();
  spec.timeout = std::chrono::seconds(60);
  auto run = platform::run_command(spec);
  if (!run.succeeded()) return std::nullopt;
  auto parsed = core::parse_json(run.out);
  if (!parsed || !parsed->is_array() || parsed->empty()) return std::nullopt;
  // Only the last vector of the answer is used; one text was sent.
  const auto& last = (*parsed)[parsed->size() - 1];
  if (!last.is_array()) return std::nullopt;
  std::vector<float> v;
  for (const auto& x : last) {
    if (!x.is_number()) return std::nullopt;
    v.push_back(x.get<float>());
  }
  return v;
}

}  // namespace lorvex::query
