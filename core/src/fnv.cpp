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
  // fold away.
  std::uint64_t lane[4] = {kFnvOffsetBasis, kFnvOffsetBasis * kFnvPrime, kFnvOffsetBasis ^ kFnvPrime,
                           ~kFnvOffsetBasis};
  std::size_t i = 0;
  for (; i + 32 <= bytes.size(); i += 32) {
    std::uint64_t words[4];
    std::memcpy(words, bytes.data() + i, sizeof words);
    for (int k = 0; k < 4; ++k) lane[k] = (lane[k] ^ words[k]) * kFnvPrime;
  }
  for (int k = 0; i + 8 <= bytes.size(); i += 8, ++k) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + i, 8);
    lane[k] = (lane[k] ^ word) * kFnvPrime;
  }
  std::uint64_t hash = lane[0];
  for (; i < bytes.size(); ++i) hash = (hash ^ static_cast<unsigned char>(bytes[i])) * kFnvPrime;
  for (int k = 1; k < 4; ++k) hash = (hash ^ lane[k]) * kFnvPrime;
  hash ^= bytes.size();
  return hash * kFnvPrime;
}

std::string fnv1a64_words_hex(std::string_view bytes) { return hex64(fnv1a64_words(bytes)); }

}  // namespace core
