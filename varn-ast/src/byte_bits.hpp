// Sixty-four bytes of a text read as one bit each (bit j for the byte at
// offset j), for scanners that step over a block of ASCII at once.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace varn_ast {

// Which of the 64 bytes from `p` are ASCII and lie in [low, top] (both
// ASCII), which are ASCII word bytes (a letter, a digit or "_", as
// core::ascii_word_byte), and which are past ASCII. Each reads all 64 bytes:
// the caller keeps them there.
[[nodiscard]] inline std::uint64_t bits_in_range(const char* p, char low, char top) {
  std::uint64_t bits = 0;
#if defined(__SSE2__)
  // Signed compares: bytes past ASCII are negative and in no ASCII range.
  const __m128i above = _mm_set1_epi8(static_cast<char>(low - 1)), below = _mm_set1_epi8(static_cast<char>(top + 1));
  for (unsigned chunk = 0; chunk < 4; ++chunk) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * chunk));
    const __m128i in = _mm_and_si128(_mm_cmpgt_epi8(bytes, above), _mm_cmplt_epi8(bytes, below));
    bits |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(in))) << (16 * chunk);
  }
#else
  for (std::size_t j = 0; j < 64; ++j) bits |= static_cast<std::uint64_t>(p[j] >= low && p[j] <= top) << j;
#endif
  return bits;
}

[[nodiscard]] inline std::uint64_t word_byte_bits(const char* p) {
  std::uint64_t underscores = 0;
#if defined(__SSE2__)
  const __m128i underscore = _mm_set1_epi8('_');
  for (unsigned chunk = 0; chunk < 4; ++chunk) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * chunk));
    underscores |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, underscore))))
                   << (16 * chunk);
  }
#else
  for (std::size_t j = 0; j < 64; ++j) underscores |= static_cast<std::uint64_t>(p[j] == '_') << j;
#endif
  return bits_in_range(p, 'a', 'z') | bits_in_range(p, 'A', 'Z') | bits_in_range(p, '0', '9') | underscores;
}

[[nodiscard]] inline std::uint64_t high_byte_bits(const char* p) {
  std::uint64_t bits = 0;
#if defined(__SSE2__)
  for (unsigned chunk = 0; chunk < 4; ++chunk)
    bits |= static_cast<std::uint64_t>(static_cast<unsigned>(
                _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * chunk)))))
            << (16 * chunk);
#else
  for (std::size_t j = 0; j < 64; ++j) bits |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[j]) >> 7) << j;
#endif
  return bits;
}

}  // namespace varn_ast
