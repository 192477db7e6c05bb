// Parsing helpers for the stage tests.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "varn_ast/language.hpp"

namespace varn_ast::testing {

struct Parsed {
  std::string source;
  SyntaxTree tree;
  TSNode root() const { return tree.root(); }
};

// Parses with the extension's grammar; an extension without one (written in
// capitals, or unknown) is parsed with its lower-cased form, else as Rust, so
// that tests can hand the stages a tree under an extension that selects nothing.
inline Parsed parse(const std::string& extension, std::string source) {
  std::string grammar_extension = extension;
  for (char& c : grammar_extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!grammar_for_extension(grammar_extension)) grammar_extension = "rs";
  auto tree = parse_source(grammar_extension, source);
  if (!tree) ADD_FAILURE() << "no tree for ." << extension;
  return Parsed{std::move(source), *tree};
}

template <class T, class F>
std::vector<std::string> texts(const std::vector<T>& items, F&& f) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(f(item));
  return out;
}

}  // namespace varn_ast::testing
