// Writes a small BERT sentence model (config.json, tokenizer.json,
// model.safetensors) with deterministic pseudo-random weights into a folder,
// so tests and benchmarks run the real loading and inference code offline.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "model/search/safetensors.hpp"

namespace search_fixture {

// Renders one shape description into a configuration, a tokenizer and a set of tensors that have
// to agree with each other. write_model() passes the same shape to three independent builders, and
// each of them derives the token list from vocabulary(), so token ids, vocab_size and embedding
// rows match. No state outlives a call: the random generator is created inside weights(), so equal
// shapes give equal weights whatever was written before.
struct ModelShape {
  std::size_t hidden = 8;
  std::size_t layers = 2;
  // Must divide hidden evenly, as BERT splits the hidden vector among its heads: 8 / 2 gives 4
  // values per head. The tensor shapes do not depend on it.
  std::size_t heads = 2;
  std::size_t intermediate = 16;
  // Row count of the position table. The tokenizer truncates at a fixed 128 tokens, so the default
  // leaves room for the longest truncated input.
  std::size_t max_positions = 300;
  std::uint32_t seed = 7;
  std::string hidden_act = "gelu";
  // Tokens after the five specials; ids follow list order.
  std::vector<std::string> words;
};

// [PAD] 0, [UNK] 1, [CLS] 2, [SEP] 3, [MASK] 4, then the words.
inline std::vector<std::string> vocabulary(const ModelShape& shape) {
  // The order is binding: tokenizer_json() writes ids 2 and 3 for [CLS] and [SEP] as literals and
  // marks the first five entries as special.
  std::vector<std::string> v{"[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"};
  v.insert(v.end(), shape.words.begin(), shape.words.end());
  return v;
}

// Entries are lower case and unaccented because the normalizer lowercases its input and strips
// accents along with that. The "##" pieces continue a word: "unable" splits into "un" (id 12) and
// "##able" (id 13), counting the five specials first.
inline std::vector<std::string> small_words() {
  return {"the",  "login", "form", "fix",  "crash", "on",    "save",  "un",    "##able", "##s",  "##ing", "play",
          "cafe", "naive", "a",    "b",    "c",     "##b",   ",",     ".",     "!",      "?",    "(",     ")",
          "-",    "'",     "hello", "world", "issue", "search", "embed", "##ed", "token",  "##ize", "##r",  "resume",
          "x",    "##x",   "中",   "stop", "start", "plan",  "users", "cannot", "when",  "page", "error", "report",
          "slow", "fast",  "menu", "open"};
}

inline std::string tokenizer_json(const ModelShape& shape) {
  core::Json vocab = core::Json::object();
  auto words = vocabulary(shape);
  // A word listed twice keeps its last index. The embedding table still has a row for both, so
  // every id stays within it.
  for (std::size_t i = 0; i < words.size(); ++i) vocab[words[i]] = i;
  core::Json added = core::Json::array();
  for (std::size_t i = 0; i < 5; ++i)
    added.push_back({{"id", i}, {"content", words[i]}, {"single_word", false}, {"lstrip", false}, {"rstrip", false},
                     {"normalized", false}, {"special", true}});
  core::Json j = {
      {"version", "1.0"},
      {"truncation", {{"max_length", 128}, {"strategy", "LongestFirst"}, {"stride", 0}, {"direction", "Right"}}},
      {"padding", nullptr},
      {"added_tokens", added},
      {"normalizer",
       {{"type", "BertNormalizer"}, {"clean_text", true}, {"handle_chinese_chars", true}, {"strip_accents", nullptr},
        {"lowercase", true}}},
      {"pre_tokenizer", {{"type", "BertPreTokenizer"}}},
      {"post_processor",
       {{"type", "TemplateProcessing"},
        {"single",
         {{{"SpecialToken", {{"id", "[CLS]"}, {"type_id", 0}}}},
          {{"Sequence", {{"id", "A"}, {"type_id", 0}}}},
          {{"SpecialToken", {{"id", "[SEP]"}, {"type_id", 0}}}}}},
        {"pair", core::Json::array()},
        {"special_tokens",
         {{"[CLS]", {{"id", "[CLS]"}, {"ids", {2}}, {"tokens", {"[CLS]"}}}},
          {"[SEP]", {{"id", "[SEP]"}, {"ids", {3}}, {"tokens", {"[SEP]"}}}}}}}},
      {"decoder", {{"type", "WordPiece"}, {"prefix", "##"}, {"cleanup", true}}},
      {"model",
       {{"type", "WordPiece"}, {"unk_token", "[UNK]"}, {"continuing_subword_prefix", "##"},
        {"max_input_chars_per_word", 100}, {"vocab", vocab}}}};
  return j.dump(2);
}

inline std::string config_json(const ModelShape& shape) {
  core::Json j = {{"architectures", {"BertModel"}},
                  {"attention_probs_dropout_prob", 0.1},
                  {"hidden_act", shape.hidden_act},
                  {"hidden_dropout_prob", 0.1},
                  {"hidden_size", shape.hidden},
                  {"initializer_range", 0.02},
                  {"intermediate_size", shape.intermediate},
                  {"layer_norm_eps", 1e-12},
                  {"max_position_embeddings", shape.max_positions},
                  {"model_type", "bert"},
                  {"num_attention_heads", shape.heads},
                  {"num_hidden_layers", shape.layers},
                  {"pad_token_id", 0},
                  {"position_embedding_type", "absolute"},
                  {"type_vocab_size", 2},
                  {"vocab_size", vocabulary(shape).size()}};
  return j.dump(2);
}

// Deterministic values in [-scale, scale).
struct Rng {
  std::uint64_t state;
  float next(float scale) {
    // Unsigned overflow wraps modulo 2^64, which is the modulus this linear congruential step
    // relies on.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The high bits are taken because the low bits of such a generator repeat after short periods;
    // 24 bits also convert to float exactly.
    const auto bits = static_cast<std::uint32_t>(state >> 40);  // 24 bits
    // For scale 1, bits 0 gives -1, 8388608 gives 0 and 16777215 gives just under 1.
    return (static_cast<float>(bits) / 16777216.0f * 2.0f - 1.0f) * scale;
  }
};

// All tensors draw from one random stream, so adding, resizing or reordering one changes the
// values of every tensor after it.
inline std::vector<model::search::TensorToWrite> weights(const ModelShape& s) {
  Rng rng{s.seed};
  std::vector<model::search::TensorToWrite> out;
  auto add = [&](const std::string& name, std::vector<std::size_t> shape, float scale, float offset = 0.0f) {
    std::size_t n = 1;
    // The element count is the product of the dimensions: {57, 8} needs 456 floats.
    for (auto d : shape) n *= d;
    std::vector<float> data(n);
    for (auto& x : data) x = offset + rng.next(scale);
    out.push_back({name, std::move(shape), std::move(data), "F32", {}});
  };
  const std::size_t h = s.hidden, v = vocabulary(s).size();
  add("embeddings.word_embeddings.weight", {v, h}, 1.0f);
  add("embeddings.position_embeddings.weight", {s.max_positions, h}, 0.5f);
  add("embeddings.token_type_embeddings.weight", {2, h}, 0.5f);
  // Offset 1 centres the normalization gains on one, giving values from 0.8 up to 1.2.
  add("embeddings.LayerNorm.weight", {h}, 0.2f, 1.0f);
  add("embeddings.LayerNorm.bias", {h}, 0.2f);
  for (std::size_t l = 0; l < s.layers; ++l) {
    const std::string p = "encoder.layer." + std::to_string(l);
    for (const char* m : {".attention.self.query", ".attention.self.key", ".attention.self.value", ".attention.output.dense"}) {
      add(p + m + ".weight", {h, h}, 0.5f);
      add(p + m + ".bias", {h}, 0.1f);
    }
    add(p + ".attention.output.LayerNorm.weight", {h}, 0.2f, 1.0f);
    add(p + ".attention.output.LayerNorm.bias", {h}, 0.2f);
    // Dense weights are stored output size first: this one maps 8 values to 16, and the
    // output.dense weight below maps them back.
    add(p + ".intermediate.dense.weight", {s.intermediate, h}, 0.5f);
    add(p + ".intermediate.dense.bias", {s.intermediate}, 0.1f);
    add(p + ".output.dense.weight", {h, s.intermediate}, 0.5f);
    add(p + ".output.dense.bias", {h}, 0.1f);
    add(p + ".output.LayerNorm.weight", {h}, 0.2f, 1.0f);
    add(p + ".output.LayerNorm.bias", {h}, 0.2f);
  }
  add("pooler.dense.weight", {h, h}, 0.5f);
  add("pooler.dense.bias", {h}, 0.1f);
  return out;
}

// Opening the stream truncates an existing file, so a second call replaces the whole text;
// ModelCache relies on this to damage config.json after a full write.
inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Writes the three files into `dir`.
inline bool write_model(const std::filesystem::path& dir, const ModelShape& shape) {
  std::filesystem::create_directories(dir);
  write_text(dir / "config.json", config_json(shape));
  write_text(dir / "tokenizer.json", tokenizer_json(shape));
  // The returned bool reflects the tensor write alone.
  return static_cast<bool>(model::search::write_safetensors(dir / "model.safetensors", weights(shape)));
}

}  // namespace search_fixture
