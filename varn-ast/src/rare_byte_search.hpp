// A substring search that starts from one chosen byte of the needle.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace varn_ast {

// Whether `text` holds `needle`, found from the needle's byte at `rare`, one
// that code seldom holds: the C library skips to each of its occurrences,
// where a plain search stops at every occurrence of the needle's first byte
// (a space, a dot, an "s"). Any `rare` gives the same answer; a rarer byte
// gives it sooner.
[[nodiscard]] inline bool holds_from_byte(std::string_view text, std::string_view needle, std::size_t rare) {
  if (needle.empty()) return true;
  if (rare >= needle.size()) return text.find(needle) != std::string_view::npos;
  if (text.size() < needle.size()) return false;
  const char* base = text.data();
  std::size_t from = rare;                                      // where the rare byte may first sit
  const std::size_t last = text.size() - needle.size() + rare;  // and last
  while (from <= last) {
    const void* hit = std::memchr(base + from, needle[rare], last - from + 1);
    if (hit == nullptr) return false;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
    if (text.compare(at - rare, needle.size(), needle) == 0) return true;
    from = at + 1;
  }
  return false;
}

}  // namespace varn_ast
