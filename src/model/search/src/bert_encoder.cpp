/*
 * Turns token ids into contextual vectors with a BERT encoder that runs on the CPU through Eigen.
 * The model's JSON configuration is parsed first, and its sizes then dictate the exact shape that
 * each weight tensor must have when the encoder is built. The built encoder copies no weights: it
 * points at the tensor views of the opened safetensors file, which must therefore outlive it. A
 * forward pass packs the unmasked tokens of all texts into one matrix, one row per token, and
 * sends it through the layers, with row offsets marking where each text begins and ends.
 */
#include "bert_encoder.hpp"

#include <cmath>

#include "core/json.hpp"

namespace model::search {

namespace {

using ConstRowMap = Eigen::Map<const RowMatrix>;
using ConstVecMap = Eigen::Map<const Eigen::RowVectorXf>;

// Renders a shape for error messages, such as "[2, 3]"; an empty shape gives "[]".
std::string shape_text(const std::vector<std::size_t>& shape) {
  std::string s = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
  return s + "]";
}

}  // namespace

// The seven sizes are required. The other settings keep the defaults of BertConfig when their key
// is absent, and unknown keys are ignored.
core::Result<BertConfig> parse_bert_config(std::string_view text) {
  auto parsed = core::parse_json(text);
  if (!parsed) return core::fail(parsed.error().message);
  const auto& j = *parsed;
  if (!j.is_object()) return core::fail("the configuration is not a JSON object");
  BertConfig c;
  // Zero, negative and fractional numbers are refused, and so is 12.0, which JSON parses as a
  // float. Refusing zero also protects the modulo by num_attention_heads below, and the upper
  // bound keeps the product of two sizes within 64 bits.
  auto size = [&](const char* key, std::size_t& out) -> core::Status {
    auto it = j.find(key);
    if (it == j.end()) return core::fail(std::string("missing field `") + key + "`");
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() == 0 || it->get<std::uint64_t>() > (1ull << 31))
      return core::fail(std::string("invalid value for `") + key + "`: " + it->dump() + ", expected a positive size");
    out = it->get<std::size_t>();
    return {};
  };
  CORE_TRY(size("vocab_size", c.vocab_size));
  CORE_TRY(size("hidden_size", c.hidden_size));
  CORE_TRY(size("num_hidden_layers", c.num_hidden_layers));
  CORE_TRY(size("num_attention_heads", c.num_attention_heads));
  CORE_TRY(size("intermediate_size", c.intermediate_size));
  CORE_TRY(size("max_position_embeddings", c.max_position_embeddings));
  CORE_TRY(size("type_vocab_size", c.type_vocab_size));
  // Each head takes an equal slice of the hidden columns: 384 columns and 12 heads give slices of
  // 32. A remainder would leave columns that no head fills.
  if (c.hidden_size % c.num_attention_heads != 0)
    return core::fail("hidden_size " + std::to_string(c.hidden_size) + " is not a multiple of num_attention_heads " +
                      std::to_string(c.num_attention_heads));
  if (auto it = j.find("layer_norm_eps"); it != j.end()) {
    if (!it->is_number() || !(it->get<double>() > 0)) return core::fail("invalid value for `layer_norm_eps`: " + it->dump());
    c.layer_norm_eps = it->get<double>();
  }
  if (auto it = j.find("hidden_act"); it != j.end()) {
    const std::string act = it->is_string() ? it->get<std::string>() : it->dump();
    if (act == "gelu") c.hidden_act = BertConfig::Act::Gelu;
    else if (act == "gelu_new" || act == "gelu_pytorch_tanh" || act == "gelu_approximate") c.hidden_act = BertConfig::Act::GeluTanh;
    else if (act == "relu") c.hidden_act = BertConfig::Act::Relu;
    else return core::fail("unknown hidden_act `" + act + "`");
  }
  // A null here counts as absent, whereas a null layer_norm_eps or hidden_act is an error.
  if (auto it = j.find("position_embedding_type"); it != j.end() && !it->is_null() && *it != "absolute")
    return core::fail("position_embedding_type " + it->dump() + " is not supported (expected \"absolute\")");
  return c;
}

core::Result<BertEncoder> BertEncoder::build(const BertConfig& config, const SafetensorsFile& weights) {
  BertEncoder e;
  e.config_ = config;
  // Checkpoints name their tensors with or without the "bert." prefix.
  auto get = [&](const std::string& name, std::vector<std::size_t> shape,
                 const std::string& alt = {}) -> core::Result<const TensorView*> {
    const TensorView* t = nullptr;
    std::string found = name;
    // The order of lookup is name, "bert." + name, alt, "bert." + alt, and the first hit wins.
    // Dtype and shape errors quote the name that was found; a missing tensor is reported under its
    // primary name only.
    for (const std::string& base : {name, alt}) {
      if (base.empty()) continue;
      if ((t = weights.find(base))) found = base;
      else if ((t = weights.find("bert." + base))) found = "bert." + base;
      if (t) break;
    }
    if (!t) return core::fail("cannot find tensor " + name);
    if (t->dtype != "F32") return core::fail("tensor " + found + " has dtype " + t->dtype + ", expected F32");
    // The Eigen maps in linear, layer_norm and forward take their extents from the configuration
    // or the shape without checking again, so this exact match is what keeps them inside the
    // tensor data.
    if (t->shape != shape)
      return core::fail("shape mismatch for " + found + ", expected " + shape_text(shape) + ", got " + shape_text(t->shape));
    return t;
  };
  const std::size_t h = config.hidden_size, inter = config.intermediate_size;
  // The scale may be stored as "weight" or "gamma", the shift as "bias" or "beta".
  auto norm = [&](const std::string& prefix) -> core::Result<Norm> {
    CORE_TRY_ASSIGN(g, get(prefix + ".weight", {h}, prefix + ".gamma"));
    CORE_TRY_ASSIGN(b, get(prefix + ".bias", {h}, prefix + ".beta"));
    return Norm{g, b};
  };
  // Weights are stored with outputs as rows and inputs as columns, which is why linear multiplies
  // by the transpose.
  auto lin = [&](const std::string& prefix, std::size_t out, std::size_t in) -> core::Result<Linear> {
    CORE_TRY_ASSIGN(w, get(prefix + ".weight", {out, in}));
    CORE_TRY_ASSIGN(b, get(prefix + ".bias", {out}));
    return Linear{w, b};
  };
  CORE_TRY_ASSIGN(word, get("embeddings.word_embeddings.weight", {config.vocab_size, h}));
  CORE_TRY_ASSIGN(pos, get("embeddings.position_embeddings.weight", {config.max_position_embeddings, h}));
  CORE_TRY_ASSIGN(type, get("embeddings.token_type_embeddings.weight", {config.type_vocab_size, h}));
  CORE_TRY_ASSIGN(emb_norm, norm("embeddings.LayerNorm"));
  e.word_ = word;
  e.position_ = pos;
  e.token_type_ = type;
  e.emb_norm_ = emb_norm;
  for (std::size_t i = 0; i < config.num_hidden_layers; ++i) {
    const std::string p = "encoder.layer." + std::to_string(i);
    Layer l;
    CORE_TRY_ASSIGN(q, lin(p + ".attention.self.query", h, h));
    CORE_TRY_ASSIGN(k, lin(p + ".attention.self.key", h, h));
    CORE_TRY_ASSIGN(v, lin(p + ".attention.self.value", h, h));
    CORE_TRY_ASSIGN(ao, lin(p + ".attention.output.dense", h, h));
    CORE_TRY_ASSIGN(an, norm(p + ".attention.output.LayerNorm"));
    CORE_TRY_ASSIGN(in, lin(p + ".intermediate.dense", inter, h));
    CORE_TRY_ASSIGN(out, lin(p + ".output.dense", h, inter));
    CORE_TRY_ASSIGN(on, norm(p + ".output.LayerNorm"));
    l.q = q;
    l.k = k;
    l.v = v;
    l.attn_out = ao;
    l.attn_norm = an;
    l.inter = in;
    l.out = out;
    l.out_norm = on;
    e.layers_.push_back(l);
  }
  return e;
}

// Computes y = x * transpose(w) + b with one token per row. The product is written straight into
// y, so y must not be the same matrix as x.
void BertEncoder::linear(const RowMatrix& x, const Linear& l, RowMatrix& y) const {
  const auto out = static_cast<Eigen::Index>(l.w->shape[0]);
  const auto in = static_cast<Eigen::Index>(l.w->shape[1]);
  ConstRowMap w(l.w->data.data(), out, in);
  ConstVecMap b(l.b->data.data(), out);
  y.resize(x.rows(), out);
  y.noalias() = x * w.transpose();
  y.rowwise() += b;
}

// Normalises each row in place, then applies the learned scale and shift. With h = 2, the row [1,
// 3] has mean 2 and variance 1 and becomes about [-1, 1] before scaling.
void BertEncoder::layer_norm(RowMatrix& x, const Norm& n) const {
  const auto h = x.cols();
  ConstVecMap g(n.g->data.data(), h);
  ConstVecMap b(n.b->data.data(), h);
  const float eps = static_cast<float>(config_.layer_norm_eps);
  for (Eigen::Index r = 0; r < x.rows(); ++r) {
    auto row = x.row(r);
    const float mean = row.mean();
    row.array() -= mean;
    // The mean is already subtracted, so the squared norm is the sum of squared deviations.
    const float var = row.squaredNorm() / static_cast<float>(h);
    row *= 1.0f / std::sqrt(var + eps);
    row = row.cwiseProduct(g) + b;
  }
}

// Returns one row per unmasked token, not one vector per text. Text b owns rows offsets[b] up to
// but excluding offsets[b + 1]: texts with 3 and 2 real tokens give offsets 0, 3, 5. On an error,
// offsets may be partly filled.
core::Result<RowMatrix> BertEncoder::forward(const std::vector<std::vector<std::uint32_t>>& ids,
                                             const std::vector<std::vector<std::uint32_t>>& mask,
                                             std::vector<std::size_t>& offsets) const {
  const std::size_t h = config_.hidden_size;
  const std::size_t heads = config_.num_attention_heads;
  const std::size_t dh = h / heads;
  if (ids.size() != mask.size()) return core::fail("ids and mask hold different batch sizes");
  // Rows of the real (unmasked) tokens, with their positions.
  std::vector<std::uint32_t> token, position;
  offsets.assign(1, 0);
  for (std::size_t b = 0; b < ids.size(); ++b) {
    if (ids[b].size() != mask[b].size()) return core::fail("ids and mask of a text differ in length");
    if (ids[b].size() > config_.max_position_embeddings)
      return core::fail("a sequence of " + std::to_string(ids[b].size()) + " tokens exceeds the " +
                        std::to_string(config_.max_position_embeddings) + " positions of the model");
    for (std::size_t t = 0; t < ids[b].size(); ++t) {
      // Pads are dropped here, so attention needs no mask later. The position stays the original
      // column: a mask of 1, 0, 1 yields positions 0 and 2.
      if (!mask[b][t]) continue;
      if (ids[b][t] >= config_.vocab_size)
        return core::fail("token id " + std::to_string(ids[b][t]) + " is outside the vocabulary of " +
                          std::to_string(config_.vocab_size) + " entries");
      token.push_back(ids[b][t]);
      position.push_back(static_cast<std::uint32_t>(t));
    }
    offsets.push_back(token.size());
  }
  const auto n = static_cast<Eigen::Index>(token.size());
  const auto H = static_cast<Eigen::Index>(h);
  RowMatrix x(n, H);
  ConstRowMap word(word_->data.data(), static_cast<Eigen::Index>(config_.vocab_size), H);
  ConstRowMap pos(position_->data.data(), static_cast<Eigen::Index>(config_.max_position_embeddings), H);
  // Maps just the first row of the token-type table.
  ConstVecMap type0(token_type_->data.data(), H);  // every token has type 0
  for (Eigen::Index r = 0; r < n; ++r) x.row(r) = word.row(token[r]) + pos.row(position[r]) + type0;
  layer_norm(x, emb_norm_);

  RowMatrix q, k, v, ctx(n, H), tmp, inter;
  const float scale = 1.0f / std::sqrt(static_cast<float>(dh));
  for (const Layer& l : layers_) {
    linear(x, l.q, q);
    linear(x, l.k, k);
    linear(x, l.v, v);
    // Attention is computed per text, so tokens of different texts in the batch never influence
    // each other.
    for (std::size_t b = 0; b + 1 < offsets.size(); ++b) {
      const auto off = static_cast<Eigen::Index>(offsets[b]);
      const auto len = static_cast<Eigen::Index>(offsets[b + 1] - offsets[b]);
      if (len == 0) continue;
      for (std::size_t hd = 0; hd < heads; ++hd) {
        const auto c0 = static_cast<Eigen::Index>(hd * dh);
        const auto D = static_cast<Eigen::Index>(dh);
        RowMatrix scores = (q.block(off, c0, len, D) * k.block(off, c0, len, D).transpose()) * scale;
        for (Eigen::Index r = 0; r < len; ++r) {
          auto row = scores.row(r);
          // Subtracting the maximum makes the largest exponent 0, so exp cannot overflow and the
          // sum is at least 1. Scores of 1000 and 1000 become 0.5 each.
          const float mx = row.maxCoeff();
          row = (row.array() - mx).exp().matrix();
          row /= row.sum();
        }
        ctx.block(off, c0, len, D).noalias() = scores * v.block(off, c0, len, D);
      }
    }
    linear(ctx, l.attn_out, tmp);
    // The residual is added before normalising, and only after q, k and v have been taken from the
    // old x.
    x += tmp;
    layer_norm(x, l.attn_norm);
    linear(x, l.inter, inter);
    // Gelu uses the error function and GeluTanh its tanh approximation; their results differ
    // slightly, so they are not interchangeable for a given checkpoint.
    switch (config_.hidden_act) {
      case BertConfig::Act::Gelu:
        inter = inter.unaryExpr([](float a) { return 0.5f * a * (1.0f + std::erf(a * 0.70710678118654752f)); });
        break;
      case BertConfig::Act::GeluTanh:
        inter = inter.unaryExpr([](float a) {
          return 0.5f * a * (1.0f + std::tanh(0.7978845608028654f * (a + 0.044715f * a * a * a)));
        });
        break;
      case BertConfig::Act::Relu: inter = inter.cwiseMax(0.0f); break;
    }
    linear(inter, l.out, tmp);
    x += tmp;
    layer_norm(x, l.out_norm);
  }
  return x;
}

}  // namespace model::search
