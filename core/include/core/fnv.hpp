// FNV-1a 64, the record checksum of the store.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace core {

inline constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

[[nodiscard]] constexpr std::uint64_t fnv1a64(std::string_view bytes) noexcept {
  std::uint64_t hash = kFnvOffsetBasis;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= kFnvPrime;
  }
  return hash;
}

// 16 lower-case hexadecimal digits, zero-padded on the left.
[[nodiscard]] std::string hex64(std::uint64_t value);

[[nodiscard]] inline std::string fnv1a64_hex(std::string_view bytes) { return hex64(fnv1a64(bytes)); }

// FNV-1a over 8-byte words (the tail byte by byte, then the length folded
// in), as a number or as 16 hex digits: a cheap check that a cache file of
// a megabyte or more is neither torn nor damaged. Not the record checksum.
[[nodiscard]] std::uint64_t fnv1a64_words(std::string_view bytes) noexcept;
[[nodiscard]] std::string fnv1a64_words_hex(std::string_view bytes);
// fnv1a64_words of `pieces` laid end to end, without joining them: a file
// written a piece at a time is summed without a copy of it all.
[[nodiscard]] std::uint64_t fnv1a64_words_joined(std::span<const std::string_view> pieces) noexcept;

// The same check a few times faster on long texts: four FNV-1a chains over
// the words in turn (word i goes to chain i mod 4), which the processor
// runs side by side, then the tail and the length, and the chains folded
// into one. A word changed anywhere changes the result. Not equal to
// fnv1a64_words of the same bytes.
[[nodiscard]] std::uint64_t fnv1a64_lanes(std::string_view bytes) noexcept;

}  // namespace core
