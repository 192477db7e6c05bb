#include "core/fnv.hpp"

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
