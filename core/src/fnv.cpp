#include "core/fnv.hpp"

#include <algorithm>
#include <cstring>

namespace core {

std::string hex64(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[value & 0xf];
    value >>= 4;
  }
  return out;
}

std::uint64_t fnv1a64_words(std::string_view bytes) noexcept {
  std::uint64_t hash = kFnvOffsetBasis;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + i, 8);
    hash = (hash ^ word) * kFnvPrime;
  }
  for (; i < bytes.size(); ++i) hash = (hash ^ static_cast<unsigned char>(bytes[i])) * kFnvPrime;
  hash ^= bytes.size();
  return hash * kFnvPrime;
}

std::uint64_t fnv1a64_words_joined(std::span<const std::string_view> pieces) noexcept {
  std::uint64_t hash = kFnvOffsetBasis;
  std::size_t size = 0;
  // The bytes of a word begun at the end of one piece, until the next ones
  // complete it.
  char carry[8];
  std::size_t carried = 0;
  for (std::string_view piece : pieces) {
    // An empty piece may have no bytes at all to point at.
    if (piece.empty()) continue;
    size += piece.size();
    if (carried > 0) {
      const std::size_t take = std::min(8 - carried, piece.size());
      std::memcpy(carry + carried, piece.data(), take);
      carried += take;
      piece.remove_prefix(take);
      if (carried < 8) continue;
      std::uint64_t word = 0;
      std::memcpy(&word, carry, 8);
      hash = (hash ^ word) * kFnvPrime;
      carried = 0;
    }
    std::size_t i = 0;
    for (; i + 8 <= piece.size(); i += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, piece.data() + i, 8);
      hash = (hash ^ word) * kFnvPrime;
    }
    carried = piece.size() - i;
    std::memcpy(carry, piece.data() + i, carried);
  }
  for (std::size_t i = 0; i < carried; ++i) hash = (hash ^ static_cast<unsigned char>(carry[i])) * kFnvPrime;
  hash ^= size;
  return hash * kFnvPrime;
}

std::uint64_t fnv1a64_lanes(std::string_view bytes) noexcept {
  // Each chain starts apart, so equal runs of words in two chains do not
  // fold away. The chains are four plain numbers, not an array: made into
  // one of vectors, their 64-bit products take several instructions each
  // and the whole runs slower than one chain.
  std::uint64_t a = kFnvOffsetBasis, b = kFnvOffsetBasis * kFnvPrime, c = kFnvOffsetBasis ^ kFnvPrime,
                d = ~kFnvOffsetBasis;
  auto word_at = [&bytes](std::size_t at) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + at, 8);
    return word;
  };
  std::size_t i = 0;
  for (; i + 32 <= bytes.size(); i += 32) {
    a = (a ^ word_at(i)) * kFnvPrime;
    b = (b ^ word_at(i + 8)) * kFnvPrime;
    c = (c ^ word_at(i + 16)) * kFnvPrime;
    d = (d ^ word_at(i + 24)) * kFnvPrime;
  }
  std::uint64_t* lanes[3] = {&a, &b, &c};
  for (std::size_t k = 0; i + 8 <= bytes.size(); i += 8, ++k) *lanes[k] = (*lanes[k] ^ word_at(i)) * kFnvPrime;
  std::uint64_t hash = a;
  for (; i < bytes.size(); ++i) hash = (hash ^ static_cast<unsigned char>(bytes[i])) * kFnvPrime;
  for (const std::uint64_t lane : {b, c, d}) hash = (hash ^ lane) * kFnvPrime;
  hash ^= bytes.size();
  return hash * kFnvPrime;
}

std::string fnv1a64_words_hex(std::string_view bytes) { return hex64(fnv1a64_words(bytes)); }

}  // namespace core
