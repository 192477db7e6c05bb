// Identifier words of all-ASCII text without a string per word: the hot
// path of cluster naming, where thousands of exported names are split.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace lorvex::pipeline {

// The lower-cased words of an all-ASCII identifier, as
// varn_ast::split_identifier_words gives them (pieces between underscores
// when there is one, else camel-case humps with an acronym kept whole), each
// handed to `word` from one reused buffer instead of a string of its own.
template <class F>
void ascii_identifier_words(std::string_view id, std::string& buffer, F&& word) {
  auto emit = [&](std::size_t begin, std::size_t end) {
    buffer.assign(id.substr(begin, end - begin));
    for (char& c : buffer)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    word(std::string_view(buffer));
  };
  if (id.find('_') != std::string_view::npos) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = id.find('_', start);
      const std::size_t stop = end == std::string_view::npos ? id.size() : end;
      if (stop > start) emit(start, stop);
      if (end == std::string_view::npos) return;
      start = end + 1;
    }
  }
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  std::size_t current = 0;  // where the word being gathered starts
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (!upper(id[i]) || i == current) continue;
    if (lower(id[i - 1])) {
      emit(current, i);
      current = i;
    } else if (i + 1 < id.size() && lower(id[i + 1]) &&
               std::all_of(id.begin() + static_cast<std::ptrdiff_t>(current), id.begin() + static_cast<std::ptrdiff_t>(i),
                           upper)) {
      emit(current, i);
      current = i;
    }
  }
  if (id.size() > current) emit(current, id.size());
}

}  // namespace lorvex::pipeline
