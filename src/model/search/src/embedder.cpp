/*
 * Turns texts into sentence vectors with a BERT model read from three files: configuration,
 * tokenizer and weights. The loaders form a chain: the default one creates a hub, the next fetches
 * the files through it, and the last parses them and builds the model. Embedding then runs
 * tokenizer, encoder, mean pooling and normalisation over one batch. Failures travel up as errors
 * prefixed with the step that failed.
 */
#include "model/search/embedder.hpp"

#include <cmath>

#include "bert_encoder.hpp"
#include "core/fs.hpp"
#include "model/search/model_hub.hpp"
#include "model/search/safetensors.hpp"
#include "model/search/subword_tokenizer.hpp"

namespace model::search {

// Lives on the heap behind a unique_ptr, so the weights keep their address when the embedder is
// moved. Members are destroyed in reverse order, so the encoder goes before the weights it points
// into.
struct EmbedderModel {
  WordPieceTokenizer tokenizer;
  SafetensorsFile weights;  // mapped; the encoder points into it
  // Optional because the encoder can be built only once the weights are in their final place.
  std::optional<BertEncoder> encoder;
};

namespace {

// Every encoding holds at most this many tokens, special tokens included.
constexpr std::size_t kMaxTokens = 256;

// Puts the step before the cause, so a missing file reads as "read config: ..." to the user.
core::Error step(std::string_view name, const core::Error& cause) {
  return core::Error{std::string(name) + ": " + cause.text(), {}};
}

}  // namespace

SentenceEmbedder::SentenceEmbedder(std::unique_ptr<EmbedderModel> model) : model_(std::move(model)) {}
// The special members are defined where EmbedderModel is complete, which a unique_ptr needs to
// delete it.
SentenceEmbedder::SentenceEmbedder(SentenceEmbedder&&) noexcept = default;
SentenceEmbedder& SentenceEmbedder::operator=(SentenceEmbedder&&) noexcept = default;
SentenceEmbedder::~SentenceEmbedder() = default;

// The optional is read unchecked: load_embedder_from_files wraps a model only after its encoder is
// set.
std::size_t SentenceEmbedder::dim() const { return model_->encoder->config().hidden_size; }

// A file without a digest here is never downloaded by the default client
// (it has to be placed in the cache by hand): fill one in only from the
// published file itself.
constexpr ModelFile kModelFiles[] = {
    {"config.json", ""},
    {"tokenizer.json", ""},
    {"model.safetensors", ""},
};
constexpr std::string_view kRevision = "main";

std::span<const ModelFile> embedding_model_files() { return kModelFiles; }

core::Result<SentenceEmbedder> load_embedder() {
  auto hub = ModelHub::create();
  if (!hub) return std::unexpected(step(std::string(MODEL_HUB_CLIENT_NAME) + " init failed", hub.error()));
  return load_embedder_with(*hub, kModelFiles);
}

core::Result<SentenceEmbedder> load_embedder_with(const ModelHub& hub, std::span<const ModelFile> files) {
  // A name absent from the list gives an empty digest, which fetch treats as no pin.
  auto pinned = [&](std::string_view name) {
    for (const auto& file : files)
      if (file.name == name) return file.sha256;
    return std::string_view{};
  };
  auto config = hub.fetch(EMBEDDING_MODEL_ID, kRevision, "config.json", pinned("config.json"));
  if (!config) return std::unexpected(step("could not fetch model config", config.error()));
  auto tokenizer = hub.fetch(EMBEDDING_MODEL_ID, kRevision, "tokenizer.json", pinned("tokenizer.json"));
  if (!tokenizer) return std::unexpected(step("could not fetch tokenizer", tokenizer.error()));
  auto weights = hub.fetch(EMBEDDING_MODEL_ID, kRevision, "model.safetensors", pinned("model.safetensors"));
  if (!weights) return std::unexpected(step("could not fetch model weights", weights.error()));
  return load_embedder_from_files(*config, *tokenizer, *weights);
}

// Returns nullopt when nothing stands in the way of loading, otherwise the text to show. It never
// loads the model itself.
std::optional<std::string> embedding_model_not_installed() {
  auto hub = ModelHub::create();
  if (!hub) return std::string(MODEL_HUB_CLIENT_NAME) + " init failed: " + hub.error().text();
  for (const auto& file : kModelFiles) {
    std::error_code ec;
    // With the error code overload an unreadable path counts as missing instead of throwing.
    if (std::filesystem::is_regular_file(hub->local_path(EMBEDDING_MODEL_ID, kRevision, file.name), ec)) continue;
    // A missing file that may be downloaded is left to the later load, so this check does no
    // network transfer.
    if (hub->downloads_allowed() && !file.sha256.empty()) return std::nullopt;
    // Here downloads are off or the file has no digest, so fetch refuses before any request and
    // its error supplies the message. It succeeds only if the file has appeared meanwhile.
    auto fetched = hub->fetch(EMBEDDING_MODEL_ID, kRevision, file.name, file.sha256);
    if (!fetched) return fetched.error().text();
  }
  return std::nullopt;
}

core::Result<SentenceEmbedder> load_embedder_from_files(const std::filesystem::path& config_json,
                                                        const std::filesystem::path& tokenizer_json,
                                                        const std::filesystem::path& model_safetensors) {
  auto config_text = core::read_file(config_json);
  if (!config_text) return std::unexpected(step("read config", config_text.error()));
  auto config = parse_bert_config(*config_text);
  if (!config) return std::unexpected(step("parse config", config.error()));
  auto tokenizer = WordPieceTokenizer::from_file(tokenizer_json);
  if (!tokenizer) return std::unexpected(step("load tokenizer", tokenizer.error()));
  // The encoder takes [batch][length] input, so shorter texts are padded; forward leaves out
  // positions with mask 0.
  tokenizer->set_padding(0, "[PAD]");
  if (auto s = tokenizer->set_truncation(kMaxTokens, 0); !s) return std::unexpected(step("configure tokenizer", s.error()));
  auto weights = SafetensorsFile::open(model_safetensors);
  if (!weights) return std::unexpected(step("load weights", weights.error()));
  auto model = std::make_unique<EmbedderModel>(EmbedderModel{std::move(*tokenizer), std::move(*weights), std::nullopt});
  // Built from the weights inside the heap object, not from the local result they were moved out
  // of.
  auto encoder = BertEncoder::build(*config, model->weights);
  if (!encoder) return std::unexpected(step("build model", encoder.error()));
  model->encoder = std::move(*encoder);
  return SentenceEmbedder(std::move(model));
}

// Result i belongs to text i. One failing text fails the whole batch, and an empty batch returns
// before the tokenizer is used.
core::Result<std::vector<std::vector<float>>> embed_texts(const SentenceEmbedder& embedder,
                                                          std::span<const std::string> texts) {
  std::vector<std::vector<float>> out;
  if (texts.empty()) return out;
  const EmbedderModel& m = embedder.model();
  auto encodings = m.tokenizer.encode_batch(texts);
  if (!encodings) return std::unexpected(step("tokenize", encodings.error()));
  std::vector<std::vector<std::uint32_t>> ids, mask;
  ids.reserve(encodings->size());
  mask.reserve(encodings->size());
  for (auto& e : *encodings) {
    ids.push_back(std::move(e.ids));
    mask.push_back(std::move(e.attention_mask));
  }
  std::vector<std::size_t> offsets;
  auto hidden = m.encoder->forward(ids, mask, offsets);
  if (!hidden) return std::unexpected(step("model forward", hidden.error()));
  // Mean over the real tokens of each text (the encoder returns only those),
  // then division by the Euclidean norm; no epsilon.
  const auto d = hidden->cols();
  out.reserve(texts.size());
  // Offsets hold one more value than there are texts: {0, 3, 5} gives rows 0 to 2 to the first and
  // 3 to 4 to the second. Writing b + 1 on the left avoids an unsigned wrap when offsets is empty.
  for (std::size_t b = 0; b + 1 < offsets.size(); ++b) {
    const auto off = static_cast<Eigen::Index>(offsets[b]);
    const auto count = static_cast<Eigen::Index>(offsets[b + 1] - offsets[b]);
    // Without a special-token template an empty text has no token at all;
    // its mean would be 0/0.
    if (count == 0) return core::fail("mean pool: text " + std::to_string(b + 1) + " has no tokens");
    // Summing each column gives one row of d values. Token rows (1, 2) and (5, 6) sum to (6, 8),
    // the mean is (3, 4), its norm is 5 and the stored vector is (0.6, 0.8).
    Eigen::RowVectorXf mean = hidden->block(off, 0, count, d).colwise().sum() / static_cast<float>(count);
    const float norm = std::sqrt(mean.squaredNorm());
    mean /= norm;
    out.emplace_back(mean.data(), mean.data() + d);
  }
  return out;
}

}  // namespace model::search
