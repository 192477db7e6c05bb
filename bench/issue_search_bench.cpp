/*
 * Times the embedding of texts with a generated model, one text per call and 32 per call. A
 * fixture made on first use writes the model files to a temporary folder, loads them and prepares
 * the texts; it then serves both batch sizes until the program ends. If the model does not load,
 * the benchmark reports an error instead of a time.
 */
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "issue_search_model_fixture.hpp"
#include "model/search/embedder.hpp"

namespace {

namespace fs = std::filesystem;
namespace fx = search_fixture;
using namespace model::search;

struct Fixture {
  fs::path dir;
  std::optional<SentenceEmbedder> embedder;
  std::vector<std::string> texts;

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "kavel-embed-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    fx::ModelShape shape;
    shape.hidden = 384;
    shape.layers = 6;
    shape.heads = 12;
    shape.intermediate = 1536;
    shape.max_positions = 512;
    shape.words = fx::small_words();
    // Pads the list to 30,517 words, five short of the bound; the start is read once, before the
    // list grows.
    for (std::size_t i = shape.words.size() + 5; i < 30522; ++i) shape.words.push_back("w" + std::to_string(i));
    fx::write_model(dir, shape);
    auto e = load_embedder_from_files(dir / "config.json", dir / "tokenizer.json", dir / "model.safetensors");
    if (e) embedder.emplace(std::move(*e));
    // About 60 word pieces each, different per text.
    const auto words = fx::small_words();
    for (std::size_t t = 0; t < 32; ++t) {
      std::string text;
      // Text 0 takes words 0, 3, 6 and so on, text 1 starts at 7; the modulo wraps round the list.
      for (std::size_t w = 0; w < 58; ++w) text += words[(t * 7 + w * 3) % words.size()] + " ";
      texts.push_back(text);
    }
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_EmbedTexts(benchmark::State& state) {
  auto& f = fixture();
  if (!f.embedder) {
    state.SkipWithError("the generated model did not load");
    return;
  }
  // The argument must not exceed the 32 texts prepared, or the range would run past their end.
  const std::vector<std::string> batch(f.texts.begin(), f.texts.begin() + state.range(0));
  for (auto _ : state) {
    auto v = embed_texts(*f.embedder, batch);
    benchmark::DoNotOptimize(v);
  }
  // Counts texts, not calls, so the rates of the two batch sizes compare directly.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EmbedTexts)->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond);

}  // namespace
