// Extraction cost per file, separated from parsing: the trees are built
// once, then each benchmark runs one extractor over all of them.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../varn-ast/src/extractors.hpp"
#include "varn_ast/language.hpp"
#include "varn_ast/stages.hpp"
#include "varn_ast/symbols.hpp"

namespace {

// Parses the fixture files once and keeps each file's path, extension, text and tree together,
// because the tree walkers take the root along with the text and extension. The function, call,
// static and field benchmarks reuse those trees, while the export benchmark passes path and text
// instead. Each reports files per second, as iterations times the number of parsed files.
struct Parsed {
  std::string path;
  std::string extension;
  std::string source;
  varn_ast::SyntaxTree tree;
};

const std::vector<Parsed>& corpus() {
  static const std::vector<Parsed> files = [] {
    std::vector<Parsed> out;
    // Looks at the folder's direct entries without descending. No error_code is passed, so a
    // fixture folder that can't be opened throws.
    for (const auto& entry : std::filesystem::directory_iterator(VARN_EXTRACT_FIXTURES)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream buffer;
      buffer << in.rdbuf();
      std::string extension = varn_ast::path_extension(entry.path().string());
      auto tree = varn_ast::parse_source(extension, buffer.str());
      // A file that yields no tree is left out, so corpus().size() counts parsed files, not
      // fixture files. The stored source has the same bytes that were parsed.
      if (tree) out.push_back({entry.path().string(), extension, buffer.str(), *tree});
    }
    return out;
  }();
  return files;
}

void BM_FunctionWalk(benchmark::State& state) {
  for (auto _ : state)
    for (const auto& f : corpus())
      benchmark::DoNotOptimize(varn_ast::function_defs_from_tree(f.tree.root(), f.source, f.extension));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(corpus().size()));
}
BENCHMARK(BM_FunctionWalk)->Unit(benchmark::kMicrosecond);

void BM_CallWalk(benchmark::State& state) {
  std::vector<std::vector<varn_ast::FunctionDef>> functions;
  // The call walk needs each file's function definitions. They are collected before the timed loop
  // so that their cost isn't counted, and in corpus order, so functions[i] belongs to corpus()[i].
  for (const auto& f : corpus()) functions.push_back(varn_ast::function_defs_from_tree(f.tree.root(), f.source, f.extension));
  for (auto _ : state)
    for (std::size_t i = 0; i < corpus().size(); ++i) {
      const auto& f = corpus()[i];
      benchmark::DoNotOptimize(varn_ast::calls_stage(f.tree.root(), f.source, f.extension, functions[i], {}));
    }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(corpus().size()));
}
BENCHMARK(BM_CallWalk)->Unit(benchmark::kMicrosecond);

void BM_StaticsAndFields(benchmark::State& state) {
  for (auto _ : state)
    for (const auto& f : corpus()) {
      benchmark::DoNotOptimize(varn_ast::static_defs_from_tree(f.tree.root(), f.source, f.extension));
      // A new vector for each file keeps one file's accesses from piling up on another's; its
      // growth is part of the measured cost.
      std::vector<varn_ast::FieldAccess> accesses;
      varn_ast::walk_field_accesses(f.tree.root(), f.source, f.extension, false, accesses);
      benchmark::DoNotOptimize(accesses);
    }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(corpus().size()));
}
BENCHMARK(BM_StaticsAndFields)->Unit(benchmark::kMicrosecond);

// Includes the harvest behind the definition lists (memoised per thread).
void BM_Exports(benchmark::State& state) {
  // The extractor gets no prebuilt tree here, so this figure isn't directly comparable with the
  // pure walks above.
  for (auto _ : state)
    for (const auto& f : corpus()) benchmark::DoNotOptimize(varn_ast::extract_exports(f.path, f.source));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(corpus().size()));
}
BENCHMARK(BM_Exports)->Unit(benchmark::kMicrosecond);

}  // namespace
