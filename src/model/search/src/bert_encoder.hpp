// The BERT encoder over mapped safetensors weights: token, position and
// token-type embeddings with layer norm, then per layer multi-head
// self-attention (keys outside the attention mask get no weight), a residual
// layer norm, the feed-forward block with the configured activation and a
// second residual layer norm.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Dense>

#include "core/error.hpp"
#include "model/search/safetensors.hpp"

namespace model::search {

struct BertConfig {
  std::size_t vocab_size = 0;
  std::size_t hidden_size = 0;
  std::size_t num_hidden_layers = 0;
  std::size_t num_attention_heads = 0;
  std::size_t intermediate_size = 0;
  std::size_t max_position_embeddings = 0;
  std::size_t type_vocab_size = 0;
  double layer_norm_eps = 1e-12;
  enum class Act : std::uint8_t { Gelu, GeluTanh, Relu } hidden_act = Act::Gelu;
};

// A configuration JSON text; only white space may follow the value.
[[nodiscard]] core::Result<BertConfig> parse_bert_config(std::string_view text);

using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

class BertEncoder {
 public:
  // Checks that every tensor the configuration needs is present with the
  // configured shape. The weights must outlive the encoder.
  [[nodiscard]] static core::Result<BertEncoder> build(const BertConfig& config, const SafetensorsFile& weights);

  // The hidden states of the real tokens of each sequence, stacked: rows
  // offsets[b] .. offsets[b+1] belong to sequence b. `ids` and `mask` are
  // [batch][length]; positions with mask 0 take no part.
  [[nodiscard]] core::Result<RowMatrix> forward(const std::vector<std::vector<std::uint32_t>>& ids,
                                                const std::vector<std::vector<std::uint32_t>>& mask,
                                                std::vector<std::size_t>& offsets) const;

  [[nodiscard]] const BertConfig& config() const { return config_; }

 private:
  struct Linear {
    const TensorView* w = nullptr;  // [out, in]
    const TensorView* b = nullptr;  // [out]
  };
  struct Norm {
    const TensorView* g = nullptr;
    const TensorView* b = nullptr;
  };
  struct Layer {
    Linear q, k, v, attn_out;
    Norm attn_norm;
    Linear inter, out;
    Norm out_norm;
  };
  void linear(const RowMatrix& x, const Linear& l, RowMatrix& y) const;
  void layer_norm(RowMatrix& x, const Norm& n) const;

  BertConfig config_;
  const TensorView* word_ = nullptr;
  const TensorView* position_ = nullptr;
  const TensorView* token_type_ = nullptr;
  Norm emb_norm_;
  std::vector<Layer> layers_;
};

}  // namespace model::search
