// Groups of needles looked for in one pass over a text: an automaton over
// every needle of every group, read a byte at a time, that tells which
// groups have a needle somewhere in the text. Dozens of substring searches
// over the same text become one walk over it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

namespace varn_ast {

class NeedleSet {
 public:
  // Group i's bit is 1 << i (at most 32 groups).
  NeedleSet(std::initializer_list<std::initializer_list<std::string_view>> groups);

  // The bits of the groups with a needle in `text`.
  [[nodiscard]] std::uint32_t groups_in(std::string_view text) const { return scan<false>(text).value_or(0); }
  // The same over `text` with its ASCII letters lower-cased; nullopt when
  // the text holds a byte past ASCII (whose full lower-casing may differ).
  [[nodiscard]] std::optional<std::uint32_t> groups_in_ascii_lowered(std::string_view text) const {
    return scan<true>(text);
  }

 private:
  template <bool kFold>
  std::optional<std::uint32_t> scan(std::string_view text) const {
    const std::uint32_t all = all_;
    std::uint32_t found = found_at_.front();  // an empty needle is in every text
    std::uint32_t row = 0;  // the state's first entry in `next_`
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if constexpr (kFold)
        if (byte >= 0x80) return std::nullopt;
      const std::uint32_t entry = next_[row + (kFold ? folded_ : classes_)[byte]];
      row = entry >> 1;
      if (entry & 1) {
        found |= found_at_[row / class_count_];
        // Every group found: the rest cannot change the answer (a byte past
        // ASCII further on leaves the lower-casing of this part as it is).
        if (found == all) return found;
      }
    }
    return found;
  }
  std::uint32_t all_ = 0;
  std::uint32_t class_count_ = 1;
  // The byte classes: the needles' bytes each have one, every other byte is
  // class 0; `folded_` gives an upper-case ASCII letter its lower case's.
  std::uint16_t classes_[256] = {};
  std::uint16_t folded_[256] = {};
  // For each state and class, the next state's row times 2, plus 1 when
  // some needle ends there.
  std::vector<std::uint32_t> next_;
  std::vector<std::uint32_t> found_at_;  // per state: the groups of the needles ending there
};

}  // namespace varn_ast
