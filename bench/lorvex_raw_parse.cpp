// The floor of `lorvex generate`: the files its walk finds, each read and
// parsed once with the same tree-sitter runtime and grammars, on 16 threads
// (or the number given second), and nothing else. Prints the number of files
// parsed. Usage: lorvex_raw_parse <root> [threads]
#include <tree_sitter/api.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "lorvex_index/config.hpp"
#include "lorvex_index/freshness.hpp"
#include "lorvex_index/regular_file.hpp"
#include "varn_ast/language.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: lorvex_raw_parse <root> [threads]\n", stderr);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 16;
  const auto files = lorvex::discover_sized_source_files(root, lorvex::load_config(root));
  std::atomic<std::size_t> next{0}, parsed{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      TSParser* parsers[varn_ast::kGrammarCount] = {};
      for (;;) {
        const std::size_t i = next.fetch_add(1);
        if (i >= files.size()) break;
        const std::string& rel = files[i].path;
        const auto dot = rel.rfind('.');
        const auto grammar =
            varn_ast::grammar_for_extension(dot == std::string::npos ? std::string_view{} : std::string_view(rel).substr(dot + 1));
        if (!grammar) continue;
        auto read = lorvex::read_regular_file(root / rel);
        if (!read.text) continue;
        TSParser*& parser = parsers[static_cast<int>(*grammar)];
        if (!parser) {
          parser = ts_parser_new();
          ts_parser_set_language(parser, varn_ast::grammar_language(*grammar));
        }
        TSTree* tree = ts_parser_parse_string(parser, nullptr, read.text->data(),
                                              static_cast<std::uint32_t>(read.text->size()));
        if (tree) parsed.fetch_add(1);
        ts_tree_delete(tree);
      }
      for (TSParser* p : parsers)
        if (p) ts_parser_delete(p);
    });
  for (auto& t : pool) t.join();
  std::printf("%zu\n", parsed.load());
  return 0;
}
