/*
 * Implements the sentence embedder's interface without a working model: both loaders return an
 * error, and so does embedding any text. Callers therefore have to handle failure as a normal
 * result.
 */
#include "model/issue_search/embedder.hpp"

namespace model::issue_search {

struct EmbedderModel {
  std::size_t hidden = 0;
};

SentenceEmbedder::SentenceEmbedder(std::unique_ptr<EmbedderModel> model) : model_(std::move(model)) {}
SentenceEmbedder::SentenceEmbedder(SentenceEmbedder&&) noexcept = default;
SentenceEmbedder& SentenceEmbedder::operator=(SentenceEmbedder&&) noexcept = default;
// Defaulted here, where EmbedderModel is complete, because std::unique_ptr needs the full type to
// delete it.
SentenceEmbedder::~SentenceEmbedder() = default;

// Requires a held model; a moved-from embedder has a null pointer.
std::size_t SentenceEmbedder::dim() const { return model_->hidden; }

core::Result<SentenceEmbedder> load_embedder() { return core::fail("load weights: the sentence model is not available yet"); }

core::Result<SentenceEmbedder> load_embedder_from_files(const std::filesystem::path&, const std::filesystem::path&,
                                                        const std::filesystem::path&) {
  return core::fail("load weights: the sentence model is not available yet");
}

core::Result<std::vector<std::vector<float>>> embed_texts(const SentenceEmbedder&, std::span<const std::string> texts) {
  // No texts means no work, so this succeeds with an empty list.
  if (texts.empty()) return std::vector<std::vector<float>>{};
  return core::fail("model forward: the sentence model is not available yet");
}

}  // namespace model::issue_search
