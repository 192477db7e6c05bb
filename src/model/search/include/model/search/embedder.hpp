// The sentence embedder: a BERT encoder run on the CPU in 32-bit floats over
// memory-mapped safetensors weights, with a WordPiece tokenizer read from the
// model's tokenizer.json. Texts become unit-length vectors (mean of the
// non-pad token states, L2-normalised) whose dot product measures closeness.
//
// The three model files come from the model hub into the per-user cache
// ($XDG_CACHE_HOME, default ~/.cache, under kavel/model-hub/) and are fetched
// only when absent and the user asked for downloads (KAVEL_MODEL_DOWNLOAD),
// so a machine with the files cached needs no network and one without them
// never reaches it unasked.
//
// Every failure is one text "<step>: <cause>"; bad model files are refused,
// never trusted. An embedder is used by one thread at a time; each user owns
// its own instance. embed_texts changes nothing in it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace model::search {

inline constexpr std::string_view EMBEDDING_MODEL_ID = "sentence-transformers/all-MiniLM-L6-v2";

struct EmbedderModel;
class ModelHub;

class SentenceEmbedder {
 public:
  explicit SentenceEmbedder(std::unique_ptr<EmbedderModel> model);
  SentenceEmbedder(SentenceEmbedder&&) noexcept;
  SentenceEmbedder& operator=(SentenceEmbedder&&) noexcept;
  ~SentenceEmbedder();

  // The vector length (the configuration's hidden size).
  [[nodiscard]] std::size_t dim() const;
  [[nodiscard]] const EmbedderModel& model() const { return *model_; }

 private:
  std::unique_ptr<EmbedderModel> model_;
};

// One model file and the SHA-256 (lower-case hex) a download of it must
// have; empty when none is pinned.
struct ModelFile {
  std::string_view name;
  std::string_view sha256;
};
// The three files of EMBEDDING_MODEL_ID, in the order they are fetched, with
// their pinned digests.
[[nodiscard]] std::span<const ModelFile> embedding_model_files();

// Fetches (when absent and downloads are asked for) and loads
// EMBEDDING_MODEL_ID at revision "main".
[[nodiscard]] core::Result<SentenceEmbedder> load_embedder();

// The same through a given hub client (its cache folder and endpoint), each
// download checked against the digest `files` pins for it.
[[nodiscard]] core::Result<SentenceEmbedder> load_embedder_with(const ModelHub& hub,
                                                                std::span<const ModelFile> files = {});

// Why the model cannot be loaded without a download: the failure of the
// first file the default cache lacks while downloads are off; none when the
// three files are there or downloads are on.
[[nodiscard]] std::optional<std::string> embedding_model_not_installed();

// Loads the three files from the given paths (no hub involved).
[[nodiscard]] core::Result<SentenceEmbedder> load_embedder_from_files(const std::filesystem::path& config_json,
                                                                      const std::filesystem::path& tokenizer_json,
                                                                      const std::filesystem::path& model_safetensors);

// One vector per text, in input order. An empty list returns an empty list
// without running the tokenizer or the model.
[[nodiscard]] core::Result<std::vector<std::vector<float>>> embed_texts(const SentenceEmbedder& embedder,
                                                                        std::span<const std::string> texts);

}  // namespace model::search
