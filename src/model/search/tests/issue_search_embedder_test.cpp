// The sentence embedder on small generated models: loading through the
// model-hub cache, the vectors it returns, and the refusal of bad files.
#include <stdlib.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "issue_search_model_fixture.hpp"
#include "model/search/embedder.hpp"
#include "model/search/model_hub.hpp"
#include "model/search/subword_tokenizer.hpp"
#include "store_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace fx = search_fixture;
using namespace model::search;

// Each call builds a fresh shape, so a test can change the hidden size, heads or words of its own
// copy without touching another test.
fx::ModelShape small_shape() {
  fx::ModelShape s;
  s.words = fx::small_words();
  return s;
}

// Writes the three generated files into dir and loads them through the public loader, so each
// caller also exercises parsing. It reports with EXPECT_TRUE and ADD_FAILURE because the ASSERT
// macros return without a value and compile only in void functions.
SentenceEmbedder load_small(const fs::path& dir, const fx::ModelShape& shape = small_shape()) {
  EXPECT_TRUE(fx::write_model(dir, shape));
  auto e = load_embedder_from_files(dir / "config.json", dir / "tokenizer.json", dir / "model.safetensors");
  if (!e) ADD_FAILURE() << e.error().message;
  return std::move(*e);
}

// Sums in double so that the rounding of the check stays far below the 1e-5 tolerance it is used
// with.
double norm_of(const std::vector<float>& v) {
  double s = 0;
  for (float x : v) s += double(x) * x;
  return std::sqrt(s);
}

// The size check comes first because the loop indexes b by the length of a. A failed ASSERT here
// leaves only this helper; the calling test goes on.
void expect_close(const std::vector<float>& a, const std::vector<float>& b, double tol, const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], tol) << what << " component " << i;
}

// A plain, loop-by-loop BERT in double precision straight from the weights,
// to check the optimised encoder against.
struct Reference {
  // Tensors by checkpoint name. The map is filled once in the constructor and not changed later,
  // so the references handed out by t() stay valid.
  std::map<std::string, model::search::TensorToWrite> w;
  fx::ModelShape s;

  explicit Reference(const fx::ModelShape& shape) : s(shape) {
    for (auto& t : fx::weights(shape)) w[t.name] = t;
  }
  // Uses at(), so a misspelt tensor name throws instead of quietly adding an empty tensor.
  const std::vector<float>& t(const std::string& n) { return w.at(n).data; }

  using Mat = std::vector<std::vector<double>>;
  // Computes x times W transposed plus bias, one row per token. The weight is stored row by row as
  // [out, in]: with 8 inputs, output 1 and input 2 meet at index 1 * 8 + 2 = 10. At least one row
  // is required, as the input width is read from x[0].
  Mat linear(const Mat& x, const std::string& p, std::size_t out) {
    const auto& W = t(p + ".weight");
    const auto& B = t(p + ".bias");
    const std::size_t in = x[0].size();
    Mat y(x.size(), std::vector<double>(out));
    for (std::size_t r = 0; r < x.size(); ++r)
      for (std::size_t o = 0; o < out; ++o) {
        double acc = B[o];
        for (std::size_t i = 0; i < in; ++i) acc += x[r][i] * W[o * in + i];
        y[r][o] = acc;
      }
    return y;
  }
  // Layer norm in place, each token on its own, with the variance divided by the count and not by
  // count - 1. A row (3, 1) has mean 2 and variance 1 and becomes (1, -1) before gain and bias.
  // Mean and variance are complete before the row is overwritten; the 1e-12 keeps a constant row
  // from dividing by zero.
  void norm(Mat& x, const std::string& p) {
    const auto& g = t(p + ".weight");
    const auto& b = t(p + ".bias");
    for (auto& row : x) {
      double mean = 0, var = 0;
      for (double v : row) mean += v;
      mean /= row.size();
      for (double v : row) var += (v - mean) * (v - mean);
      var /= row.size();
      for (std::size_t i = 0; i < row.size(); ++i) row[i] = (row[i] - mean) / std::sqrt(var + 1e-12) * g[i] + b[i];
    }
  }
  // Runs one text from token ids to its unit vector. There is no attention mask, so ids must hold
  // no padding: a padded id would take part in attention and in the mean like a real token. The
  // head count must divide the hidden size.
  std::vector<float> embed(const std::vector<std::uint32_t>& ids) {
    const std::size_t h = s.hidden, n = ids.size(), dh = h / s.heads;
    Mat x(n, std::vector<double>(h));
    // The token id picks the word row and the place in the text picks the position row. The token
    // type table is read at index i alone, which is its row 0, because a single text is all one
    // segment.
    for (std::size_t r = 0; r < n; ++r)
      for (std::size_t i = 0; i < h; ++i)
        x[r][i] = t("embeddings.word_embeddings.weight")[ids[r] * h + i] +
                  t("embeddings.position_embeddings.weight")[r * h + i] + t("embeddings.token_type_embeddings.weight")[i];
    norm(x, "embeddings.LayerNorm");
    for (std::size_t l = 0; l < s.layers; ++l) {
      const std::string p = "encoder.layer." + std::to_string(l);
      // Query, key and value all come from the same x, the output of the layer before, and are
      // full width; the heads below take slices of them.
      auto q = linear(x, p + ".attention.self.query", h);
      auto k = linear(x, p + ".attention.self.key", h);
      auto v = linear(x, p + ".attention.self.value", h);
      Mat ctx(n, std::vector<double>(h, 0.0));
      // Each head works on its own slice of the columns and writes only that slice of ctx, which
      // joins the heads without a separate step. With hidden size 8 and 2 heads, dh is 4 and head
      // 1 covers columns 4 to 7.
      for (std::size_t hd = 0; hd < s.heads; ++hd)
        for (std::size_t i = 0; i < n; ++i) {
          std::vector<double> sc(n);
          // The start value lies below any score that can occur, so the first score replaces it.
          double mx = -1e300, sum = 0;
          for (std::size_t j = 0; j < n; ++j) {
            double d = 0;
            for (std::size_t c = hd * dh; c < (hd + 1) * dh; ++c) d += q[i][c] * k[j][c];
            // Scaled by the root of the head width, not of the full hidden size; with 4 heads on 8
            // units that is sqrt 2.
            sc[j] = d / std::sqrt(double(dh));
            mx = std::max(mx, sc[j]);
          }
          // Softmax, with the largest score subtracted first so that exp cannot overflow; the
          // shift cancels in the division. Scores 1000 and 999 become 1 and 0.368, the sum is
          // 1.368 and the weights are 0.731 and 0.269. The inner assignment stores each
          // exponential while it is being summed.
          for (auto& e : sc) sum += (e = std::exp(e - mx));
          for (std::size_t j = 0; j < n; ++j)
            for (std::size_t c = hd * dh; c < (hd + 1) * dh; ++c) ctx[i][c] += sc[j] / sum * v[j][c];
        }
      auto a = linear(ctx, p + ".attention.output.dense", h);
      // The layer's input is added back before the norm, not after it. Swapping the two steps
      // would give another architecture and other vectors.
      for (std::size_t r = 0; r < n; ++r)
        for (std::size_t i = 0; i < h; ++i) a[r][i] += x[r][i];
      norm(a, p + ".attention.output.LayerNorm");
      auto in = linear(a, p + ".intermediate.dense", s.intermediate);
      // The exact GELU through erf, not the tanh approximation: an input of 1 gives 0.5 * (1 +
      // 0.6827) = 0.841.
      for (auto& row : in)
        for (auto& e : row) e = 0.5 * e * (1 + std::erf(e / std::sqrt(2.0)));
      auto o = linear(in, p + ".output.dense", h);
      // The second residual starts from a, the normalised attention result, and not from the layer
      // input x.
      for (std::size_t r = 0; r < n; ++r)
        for (std::size_t i = 0; i < h; ++i) o[r][i] += a[r][i];
      norm(o, p + ".output.LayerNorm");
      x = o;
    }
    // Mean pooling over all token rows with equal weight, special tokens included when ids holds
    // them.
    std::vector<double> mean(h, 0.0);
    for (const auto& row : x)
      for (std::size_t i = 0; i < h; ++i) mean[i] += row[i] / n;
    double nn = 0;
    for (double m : mean) nn += m * m;
    std::vector<float> out;
    // Narrowed to float only at the very end, so the reference carries almost no rounding of its
    // own into the comparison.
    for (double m : mean) out.push_back(float(m / std::sqrt(nn)));
    return out;
  }
};

// The texts include an empty one and one with accents, a Chinese character and punctuation. Both
// must still give a unit vector; a NaN or a zero vector would fail the length check.
TEST(IssueSearchEmbedder, VectorsHaveTheHiddenSizeAndUnitLength) {
  store_test::TempDir dir;
  auto e = load_small(dir.path());
  EXPECT_EQ(e.dim(), 8u);
  std::vector<std::string> texts{"fix the login form", "", "users cannot save when the page is slow",
                                 "Café naïve 中 ?!"};
  auto v = embed_texts(e, texts);
  ASSERT_TRUE(v) << v.error().message;
  ASSERT_EQ(v->size(), texts.size());
  for (const auto& x : *v) {
    EXPECT_EQ(x.size(), 8u);
    EXPECT_NEAR(norm_of(x), 1.0, 1e-5);
  }
}

// No texts is a success with no vectors, not an error.
TEST(IssueSearchEmbedder, EmptyListRunsNothing) {
  store_test::TempDir dir;
  auto e = load_small(dir.path());
  auto v = embed_texts(e, std::vector<std::string>{});
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->empty());
}

// Compares the encoder with Reference on identical weights and token ids, so a difference can only
// come from the arithmetic. The cases vary layers, heads and hidden size, which shows mistakes in
// head slicing or in chaining layers that a single shape could hide.
TEST(IssueSearchEmbedder, MatchesAPlainReferenceEncoder) {
  struct Case {
    const char* name;
    std::size_t layers, heads, hidden;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"two layers, two heads", 2, 2, 8, "fix the login form"},
      {"one layer, one head", 1, 1, 8, "hello world"},
      {"four heads", 1, 4, 8, "users cannot save, when the page is slow!"},
      {"hidden two", 1, 1, 2, "the crash on save"},
  };
  for (const auto& c : cases) {
    store_test::TempDir dir;
    auto shape = small_shape();
    shape.layers = c.layers;
    shape.heads = c.heads;
    shape.hidden = c.hidden;
    auto e = load_small(dir.path(), shape);
    // Built from the same shape as the loaded model, so both sides see the same ids.
    auto tok = WordPieceTokenizer::from_json_text(fx::tokenizer_json(shape));
    ASSERT_TRUE(tok);
    std::vector<std::string> texts{c.text};
    auto enc = tok->encode_batch(texts);
    ASSERT_TRUE(enc);
    Reference ref(shape);
    auto want = ref.embed((*enc)[0].ids);
    auto got = embed_texts(e, texts);
    ASSERT_TRUE(got) << c.name;
    // The tolerance leaves room for single precision against the double precision of the
    // reference.
    expect_close((*got)[0], want, 2e-5, c.name);
  }
}

TEST(IssueSearchEmbedder, HiddenTwoByHand) {
  // With two hidden units every layer norm maps a row (a, b) to
  // g * (sign(a-b), -sign(a-b)) + beta. The last feed-forward block adds a
  // bias of (+10, -10) and nothing else, so each token ends as g + beta with
  // g = (2, 1), beta = (1, -4): (2 + 1, -1 - 4) = (3, -5) for every token;
  // the mean is (3, -5) and the unit vector (3, -5) / sqrt 34.
  store_test::TempDir dir;
  auto shape = small_shape();
  shape.hidden = 2;
  shape.heads = 1;
  shape.layers = 1;
  // One intermediate unit makes the output weight a 2 by 1 matrix, which is why two zeros fill it
  // below.
  shape.intermediate = 1;
  auto tensors = fx::weights(shape);
  // The zero weight cuts off whatever the feed-forward block computed, leaving the bias. Adding
  // (+10, -10) raises a - b by 20, so the first unit ends up larger for any incoming row whose
  // difference is above -20, and the last norm sees the sign pattern (+1, -1).
  for (auto& t : tensors) {
    if (t.name == "encoder.layer.0.output.dense.weight") t.data = {0.0f, 0.0f};
    if (t.name == "encoder.layer.0.output.dense.bias") t.data = {10.0f, -10.0f};
    if (t.name == "encoder.layer.0.output.LayerNorm.weight") t.data = {2.0f, 1.0f};
    if (t.name == "encoder.layer.0.output.LayerNorm.bias") t.data = {1.0f, -4.0f};
  }
  // The files are written one by one here because the tensors were edited after generation.
  fx::write_text(dir.path() / "config.json", fx::config_json(shape));
  fx::write_text(dir.path() / "tokenizer.json", fx::tokenizer_json(shape));
  ASSERT_TRUE(write_safetensors(dir.path() / "model.safetensors", tensors));
  auto e = load_embedder_from_files(dir.path() / "config.json", dir.path() / "tokenizer.json",
                                    dir.path() / "model.safetensors");
  ASSERT_TRUE(e) << e.error().message;
  auto v = embed_texts(*e, std::vector<std::string>{"fix the login", ""});
  ASSERT_TRUE(v);
  const auto r = static_cast<float>(std::sqrt(34.0));
  // The expected vector is about (0.514, -0.857). A short and an empty text share the batch, and
  // both must reach it, since their rows are all alike.
  for (const auto& x : *v) expect_close(x, {3.0f / r, -5.0f / r}, 1e-6, "hand-computed");
}

// Each text is embedded once in a mixed batch and once alone. If padding leaked into attention or
// into the mean, the short texts would differ between the two runs.
TEST(IssueSearchEmbedder, PaddingAndBatchingDoNotChangeAVector) {
  store_test::TempDir dir;
  auto e = load_small(dir.path());
  std::string longer;
  // Ten words sixty times make 600, well past the 256-token limit, so the short texts share a
  // batch with a row cut to full length.
  for (int i = 0; i < 60; ++i) longer += "users cannot open the menu when the page is slow ";
  const std::vector<std::string> texts{"fix the login form", longer, "", "crash on save"};
  auto batch = embed_texts(e, texts);
  ASSERT_TRUE(batch);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto alone = embed_texts(e, std::vector<std::string>{texts[i]});
    ASSERT_TRUE(alone);
    expect_close((*batch)[i], (*alone)[0], 1e-5, "text " + std::to_string(i));
  }
  auto again = embed_texts(e, texts);
  ASSERT_TRUE(again);
  // Equality is exact here because both runs have the same batch; a text alone may be computed in
  // another layout, so the loop above allows 1e-5.
  EXPECT_EQ(*again, *batch);  // deterministic to the bit
}

// Pins the cut from both sides: words after the limit must have no effect, and the last word
// before it must have one.
TEST(IssueSearchEmbedder, TextBeyond256TokensDoesNotChangeTheVector) {
  store_test::TempDir dir;
  auto e = load_small(dir.path());
  std::string head;
  // 254 one-token words and the two special tokens that BERT puts around a text fill exactly 256
  // places. Both words take four characters with their space, which the shortening below relies
  // on.
  for (int i = 0; i < 254; ++i) head += (i % 3 ? "fix " : "the ");
  auto v = embed_texts(e, std::vector<std::string>{head, head + "crash crash crash", head + "menu open slow page"});
  ASSERT_TRUE(v);
  expect_close((*v)[1], (*v)[0], 1e-6, "first tail");
  expect_close((*v)[2], (*v)[0], 1e-6, "second tail");
  // Dropping four characters removes the last word and leaves 253. The vector must change, or the
  // text would have been cut too early.
  auto shorter = embed_texts(e, std::vector<std::string>{head.substr(0, head.size() - 4)});
  ASSERT_TRUE(shorter);
  EXPECT_NE((*shorter)[0], (*v)[0]);
}

// Catches an encoder that returns the same unit vector for any text, which the size and length
// checks would accept.
TEST(IssueSearchEmbedder, DifferentTextsGiveDifferentVectors) {
  store_test::TempDir dir;
  auto e = load_small(dir.path());
  auto v = embed_texts(e, std::vector<std::string>{"fix the login form", "crash on save"});
  ASSERT_TRUE(v);
  EXPECT_NE((*v)[0], (*v)[1]);
}

// ---- bad model files ---------------------------------------------------------

std::string read_bytes(const fs::path& p) {
  auto r = core::read_file(p);
  return r ? *r : std::string();
}

// A safetensors file starts with the header length in 8 little-endian bytes, followed by the JSON
// header and then the tensor data. Bytes 2C 01 and six zeros give 44 + 256 = 300. The cast to
// unsigned char stops a byte of 0x80 or more from being sign-extended over the higher bits. The
// file must have at least 8 bytes.
std::string header_of(const std::string& file) {
  std::uint64_t n = 0;
  for (int i = 0; i < 8; ++i) n |= std::uint64_t(static_cast<unsigned char>(file[i])) << (8 * i);
  return file.substr(8, n);
}

// Swaps the JSON header, writes its new length and keeps the data bytes as they are. Tensor
// offsets count from the start of the data, so a longer or shorter header does not shift them.
// With an old header of 300 bytes the data is taken from byte 308.
std::string with_header(const std::string& file, std::string header) {
  const std::uint64_t old = header_of(file).size();
  std::string out;
  for (int i = 0; i < 8; ++i) out += static_cast<char>((header.size() >> (8 * i)) & 0xFF);
  return out + header + file.substr(8 + old);
}

// Changes only the first match, in its own copy. Without a match the text comes back unchanged, so
// a case built on it would load a good model and fail at ASSERT_FALSE.
std::string replace_once(std::string s, const std::string& from, const std::string& to) {
  auto at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// Damages one file at a time and checks both the step named at the start of the message and the
// cause inside it.
TEST(IssueSearchEmbedder, RefusesBadModelFiles) {
  store_test::TempDir dir;
  ASSERT_TRUE(fx::write_model(dir.path() / "good", small_shape()));
  const std::string weights = read_bytes(dir.path() / "good" / "model.safetensors");
  const std::string header = header_of(weights);
  const std::string config = read_bytes(dir.path() / "good" / "config.json");
  const std::string tokenizer = read_bytes(dir.path() / "good" / "tokenizer.json");
  // Little-endian 65535 as a header length, put before a body of only two bytes.
  std::string le8(8, '\0');
  le8[0] = static_cast<char>(0xFF);
  le8[1] = static_cast<char>(0xFF);

  struct Case {
    const char* name;
    std::string config, tokenizer, weights;
    std::string prefix;  // the step text
    std::string detail;  // a part of the cause
  };
  // Several edits are sized to get past earlier checks. Eight F32 values and sixteen F16 values
  // both take 32 bytes, so the dtype is refused only when the model is built. The shape [2,8]
  // needs 64 bytes and [3,8] needs 96, which the loader itself notices. The renamed tensor leaves
  // the file well-formed, so it too is missed only at the build step.
  const std::vector<Case> cases = {
      {"truncated weights", config, tokenizer, weights.substr(0, weights.size() / 2), "load weights: ",
       "run past the"},
      {"weights shorter than a header", config, tokenizer, "abc", "load weights: ", "too short"},
      {"header length past the end", config, tokenizer, le8 + "{}", "load weights: ", "runs past the end"},
      {"header not JSON", config, tokenizer, with_header(weights, "{\"a\":"), "load weights: ", "is not JSON"},
      {"unknown dtype", config, tokenizer, with_header(weights, replace_once(header, "\"F32\"", "\"Q4\"")),
       "load weights: ", "tensor embeddings.LayerNorm.bias: unknown dtype Q4"},
      {"another dtype where F32 is needed", config, tokenizer,
       with_header(weights, replace_once(header, "\"dtype\":\"F32\",\"shape\":[8]}", "\"dtype\":\"F16\",\"shape\":[16]}")),
       "build model: ", "tensor embeddings.LayerNorm.bias has dtype F16, expected F32"},
      {"shape disagrees with the bytes", config, tokenizer,
       with_header(weights, replace_once(header, "\"shape\":[2,8]", "\"shape\":[3,8]")), "load weights: ",
       "holds 64 bytes but its shape needs 96"},
      {"offsets past the end", config, tokenizer,
       with_header(weights, replace_once(header, "\"data_offsets\":[0,", "\"data_offsets\":[999999999,")),
       "load weights: ", "run past the"},
      {"missing tensor", config, tokenizer,
       with_header(weights, replace_once(header, "encoder.layer.1.output.dense.weight", "encoder.layer.1.output.dense.weighX")),
       "build model: ", "cannot find tensor encoder.layer.1.output.dense.weight"},
      {"weights of another shape than the configuration", replace_once(config, "\"intermediate_size\": 16", "\"intermediate_size\": 12"),
       tokenizer, weights, "build model: ", "shape mismatch for encoder.layer.0.intermediate.dense.weight, expected [12, 8], got [16, 8]"},
      {"config not JSON", "{\"hidden_size\": ", tokenizer, weights, "parse config: ", "EOF while parsing"},
      {"config with trailing text", config + " x", tokenizer, weights, "parse config: ", "trailing characters"},
      {"config without hidden size", replace_once(config, "\"hidden_size\"", "\"hidden_sizes\""), tokenizer, weights,
       "parse config: ", "missing field `hidden_size`"},
      {"config with an unknown activation", replace_once(config, "\"gelu\"", "\"swish9\""), tokenizer, weights,
       "parse config: ", "unknown hidden_act `swish9`"},
      {"heads do not divide the hidden size", replace_once(config, "\"num_attention_heads\": 2", "\"num_attention_heads\": 3"),
       tokenizer, weights, "parse config: ", "hidden_size 8 is not a multiple of num_attention_heads 3"},
      {"tokenizer not JSON", config, "[", weights, "load tokenizer: ", "EOF while parsing"},
  };
  for (const auto& c : cases) {
    const fs::path d = dir.path() / "bad";
    // Clears the folder so that no file of the previous case can stand in for one of this case.
    fs::remove_all(d);
    fx::write_text(d / "config.json", c.config);
    fx::write_text(d / "tokenizer.json", c.tokenizer);
    fx::write_text(d / "model.safetensors", c.weights);
    auto e = load_embedder_from_files(d / "config.json", d / "tokenizer.json", d / "model.safetensors");
    ASSERT_FALSE(e) << c.name;
    const auto& m = e.error().message;
    // rfind with position 0 can match only at the start, so this is a prefix test; the cause below
    // may stand anywhere in the message.
    EXPECT_EQ(m.rfind(c.prefix, 0), 0u) << c.name << ": " << m;
    EXPECT_NE(m.find(c.detail), std::string::npos) << c.name << ": " << m;
  }
  // A config that cannot be read is reported under another step than one that cannot be parsed.
  auto missing = load_embedder_from_files(dir.path() / "none.json", dir.path() / "good" / "tokenizer.json",
                                          dir.path() / "good" / "model.safetensors");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message.rfind("read config: ", 0), 0u) << missing.error().message;
}

TEST(IssueSearchEmbedder, IntegerBuffersBesideTheWeightsAreAccepted) {
  // Checkpoints may carry the position-id buffer as I64; it is not a weight.
  store_test::TempDir dir;
  auto shape = small_shape();
  ASSERT_TRUE(fx::write_model(dir.path(), shape));
  auto tensors = fx::weights(shape);
  // Each position is written as 8 little-endian bytes; position 258 becomes 02 01 and six zeros.
  std::string ids;
  for (std::uint64_t i = 0; i < shape.max_positions; ++i)
    for (int b = 0; b < 8; ++b) ids += static_cast<char>((i >> (8 * b)) & 0xFF);
  // The float data stays empty, and the values are passed as raw bytes beside the dtype.
  tensors.push_back({"embeddings.position_ids", {1, shape.max_positions}, {}, "I64", ids});
  // Replaces the weights that write_model put there; config and tokenizer stay as written.
  ASSERT_TRUE(write_safetensors(dir.path() / "model.safetensors", tensors));
  auto e = load_embedder_from_files(dir.path() / "config.json", dir.path() / "tokenizer.json",
                                    dir.path() / "model.safetensors");
  ASSERT_TRUE(e) << e.error().message;
  EXPECT_TRUE(embed_texts(*e, std::vector<std::string>{"fix"}));
}

TEST(IssueSearchEmbedder, TokenOutsideTheModelVocabularyFailsTheForwardPass) {
  // A tokenizer that knows a word the weights have no row for.
  store_test::TempDir dir;
  auto shape = small_shape();
  ASSERT_TRUE(fx::write_model(dir.path(), shape));
  auto bigger = shape;
  // Appended last, the word gets the next free id, 57, while the weights have rows 0 to 56.
  // Loading does not compare the two sizes, so the error appears only when a text uses the word.
  bigger.words.push_back("extra");
  fx::write_text(dir.path() / "tokenizer.json", fx::tokenizer_json(bigger));
  auto e = load_embedder_from_files(dir.path() / "config.json", dir.path() / "tokenizer.json",
                                    dir.path() / "model.safetensors");
  ASSERT_TRUE(e);
  auto v = embed_texts(*e, std::vector<std::string>{"fix extra"});
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "model forward: token id 57 is outside the vocabulary of 57 entries");
  auto ok = embed_texts(*e, std::vector<std::string>{"fix"});
  EXPECT_TRUE(ok);  // a failed call leaves the embedder usable
}

// ---- through the model-hub cache ---------------------------------------------

class ScopedEnv {
 public:
  // Sets a process-wide variable for the life of the object, so it must be created before the
  // loader that reads it. The destructor also runs when an ASSERT leaves the test early.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied into a string because the pointer from getenv may become invalid
    // after setenv.
    if (const char* v = std::getenv(name)) old_ = v;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers pass literals.
  const char* name_;
  // Empty when the variable was not set, which differs from being set to an empty value: the
  // destructor then removes it.
  std::optional<std::string> old_;
};

// Repeats the cache layout of the hub, a folder for the model and one for the revision inside it.
// If the hub changes its layout, this must follow, or the tests will place files where nobody
// looks.
fs::path model_folder(const fs::path& cache_root) {
  return cache_root / "sentence-transformers--all-MiniLM-L6-v2" / "main";
}

TEST(IssueSearchEmbedder, LoadsFromTheUserCacheWithoutNetwork) {
  store_test::TempDir dir;
  // Declared after dir, so the variable is put back before dir is destroyed.
  ScopedEnv env("XDG_CACHE_HOME", dir.path().string());
  ASSERT_TRUE(fx::write_model(model_folder(dir.path() / "kavel" / "model-hub"), small_shape()));
  auto e = load_embedder();
  ASSERT_TRUE(e) << e.error().message;
  auto v = embed_texts(*e, std::vector<std::string>{"fix the login form"});
  ASSERT_TRUE(v);
  // Size 8 shows that the small generated model was the one loaded.
  EXPECT_EQ((*v)[0].size(), 8u);
}

// The files are fetched in the order config, tokenizer, weights, and the first one missing from
// the cache names the error. Each case caches one file more and so moves the failure one step on.
TEST(IssueSearchEmbedder, FetchFailuresNameTheFile) {
  store_test::TempDir dir;
  const fs::path root = dir.path() / "hub";
  const fs::path files = model_folder(root);
  ASSERT_TRUE(fx::write_model(dir.path() / "model", small_shape()));
  // A closed local port: every download fails at once.
  auto hub = ModelHub::create(root, "http://127.0.0.1:9");
  ASSERT_TRUE(hub);
  struct Case {
    const char* name;
    std::vector<std::string> cached;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"nothing cached", {}, "could not fetch model config: "},
      {"config only", {"config.json"}, "could not fetch tokenizer: "},
      {"weights missing", {"config.json", "tokenizer.json"}, "could not fetch model weights: "},
  };
  for (const auto& c : cases) {
    fs::remove_all(root);
    // The folder must exist even when nothing is cached, since the directory iterator below throws
    // on a missing one.
    fs::create_directories(files);
    for (const auto& f : c.cached) fs::copy_file(dir.path() / "model" / f, files / f);
    auto e = load_embedder_with(*hub);
    ASSERT_FALSE(e) << c.name;
    EXPECT_EQ(e.error().message.rfind(c.prefix, 0), 0u) << c.name << ": " << e.error().message;
    for (const auto& entry : fs::directory_iterator(files))
      EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << c.name;  // no partial download left
  }
  // With all three in place the hub is never asked.
  fs::copy_file(dir.path() / "model" / "model.safetensors", files / "model.safetensors");
  // The config and tokenizer are still there from the last case, so the weights complete the set.
  EXPECT_TRUE(load_embedder_with(*hub));
}

TEST(IssueSearchEmbedder, ADamagedCachedConfigIsAParseError) {
  store_test::TempDir dir;
  ScopedEnv env("XDG_CACHE_HOME", dir.path().string());
  const fs::path files = model_folder(dir.path() / "kavel" / "model-hub");
  ASSERT_TRUE(fx::write_model(files, small_shape()));
  // The file is present but cut off, so the cache accepts it and the failure belongs to parsing,
  // not fetching.
  fx::write_text(files / "config.json", "{\"hidden_size\": 8,");
  auto e = load_embedder();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message.rfind("parse config: ", 0), 0u) << e.error().message;
}

TEST(IssueSearchEmbedder, ClientInitFailureNamesTheClient) {
  store_test::TempDir dir;
  fx::write_text(dir.path() / "file", "x");
  // The cache home is a regular file, so no folder can be created beneath it, whatever rights the
  // test runs with.
  ScopedEnv env("XDG_CACHE_HOME", (dir.path() / "file").string());
  auto e = load_embedder();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message.rfind("model-hub client init failed: ", 0), 0u) << e.error().message;
}

TEST(IssueSearchEmbedder, HubRefusesNamesThatLeaveTheCache) {
  store_test::TempDir dir;
  auto hub = ModelHub::create(dir.path(), "http://127.0.0.1:9");
  ASSERT_TRUE(hub);
  // A parent step, a nested path, the bare parent folder and an empty name. The message shows that
  // the name was refused for its form and not for a failed download.
  for (const char* file : {"../x", "a/b", "..", ""}) {
    auto r = hub->fetch(EMBEDDING_MODEL_ID, "main", file);
    ASSERT_FALSE(r) << file;
    EXPECT_NE(r.error().message.find("is not a plain name"), std::string::npos) << r.error().message;
  }
  // Model id and revision form folder names in the cache path, so upward steps must fail there as
  // well.
  EXPECT_FALSE(hub->fetch("../../etc", "main", "config.json"));
  EXPECT_FALSE(hub->fetch(EMBEDDING_MODEL_ID, "..", "config.json"));
}

}  // namespace
