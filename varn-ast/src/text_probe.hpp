// Substring tests on node texts that stay linear on deeply nested trees.
//
// The classifiers ask "does this node's text contain X" for every call,
// catch and declaration node. Nested nodes share text, so on a chain of
// 100,000 nested calls plain searches cost quadratic time. For large nodes a
// probe answers from the sorted positions of X in the whole source (built
// once per needle), which gives exactly the same answer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tree_sitter/api.h>

#include "varn_ast/text.hpp"
#include "varn_ast/tree.hpp"

namespace varn_ast {

class TextProbe;

// A node's checked text together with where it sits in the source.
struct ProbedText {
  std::string_view text;
  TextProbe* probe = nullptr;
  operator std::string_view() const { return text; }
  [[nodiscard]] bool starts_with(std::string_view p) const { return text.starts_with(p); }
  [[nodiscard]] bool ends_with(std::string_view p) const { return text.ends_with(p); }
  [[nodiscard]] std::size_t size() const { return text.size(); }
  friend bool operator==(const ProbedText& a, std::string_view b) { return a.text == b; }
};

class TextProbe {
 public:
  explicit TextProbe(std::string_view source) : source_(source) {}
  TextProbe(const TextProbe&) = delete;
  TextProbe& operator=(const TextProbe&) = delete;

  [[nodiscard]] std::string_view source() const { return source_; }
  [[nodiscard]] ProbedText text(TSNode node) { return ProbedText{node_text_view(node, source_), this}; }

  [[nodiscard]] bool contains(std::string_view text, std::string_view needle) {
    if (needle.empty()) return true;
    if (text.size() < kIndexFrom) return varn_ast::contains(text, needle);
    const auto& positions = positions_of(needle);
    auto start = static_cast<std::size_t>(text.data() - source_.data());
    auto it = std::lower_bound(positions.begin(), positions.end(), start);
    return it != positions.end() && *it + needle.size() <= start + text.size();
  }

 private:
  // Below this size a direct search is cheaper than any index.
  static constexpr std::size_t kIndexFrom = 2048;

  const std::vector<std::size_t>& positions_of(std::string_view needle) {
    auto [it, inserted] = index_.try_emplace(needle);
    if (inserted)
      for (auto at = source_.find(needle); at != std::string_view::npos; at = source_.find(needle, at + 1))
        it->second.push_back(at);
    return it->second;
  }

  std::string_view source_;
  // Keys are the classifiers' string literals, which outlive the probe.
  std::unordered_map<std::string_view, std::vector<std::size_t>> index_;
};

inline ProbedText node_text_view(TSNode node, TextProbe& probe) { return probe.text(node); }

[[nodiscard]] inline bool contains(const ProbedText& t, std::string_view needle) {
  return t.probe->contains(t.text, needle);
}
[[nodiscard]] inline bool contains_any(const ProbedText& t, std::initializer_list<std::string_view> needles) {
  for (auto needle : needles)
    if (contains(t, needle)) return true;
  return false;
}

}  // namespace varn_ast
