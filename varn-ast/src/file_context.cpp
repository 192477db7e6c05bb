// The file context: the harvester's sets turned into the context lists, the
// notable literals, the comment keywords, and Rust test regions.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <map>
#include <memory>

#include "regex.hpp"
#include "walk_steps.hpp"

#include "varn_ast/stages.hpp"
#include "varn_ast/text.hpp"
#include "varn_ast/tree.hpp"

namespace varn_ast {

namespace {

const std::set<std::string, std::less<>>& stop_words() {
  static const std::set<std::string, std::less<>> kStop{"a",    "an", "and",  "are", "as", "at",   "by",
                                                         "for",  "from", "in", "into", "is", "it",  "of",
                                                         "on",   "or",  "that", "the", "this", "to", "with"};
  return kStop;
}

// Compiled once per process: the patterns are fixed texts, and RE2 objects
// are safe to share between threads.
const std::vector<std::unique_ptr<RE2>>& literal_patterns() {
  static const auto* patterns = [] {
    auto* list = new std::vector<std::unique_ptr<RE2>>;
    for (const char* text : {R"(https?://)", R"(^(HKEY_|HKLM|HKCU))",
                             R"((^~/|^/etc/|^[A-Za-z]:\\|^%APPDATA%|/api/|/v\d+/|/repos/))",
                             R"((?i)\b(SELECT|INSERT|UPDATE|DELETE|CREATE TABLE)\b)",
                             R"((?i)(Bearer |Authorization:|client_secret))"}) {
      if (auto re = compile_unicode_pattern(text)) list->push_back(std::move(re));
    }
    return list;
  }();
  return *patterns;
}

bool is_word_char(char32_t c) { return c == '_' || is_alphanumeric(c); }

// How often each comment word occurs: an open-addressing table with a cheap
// hash, as the words are short and many, and the words' bytes kept end to
// end in one buffer. Nothing depends on the table's order: the ranking below
// orders by count, then word.
class WordCounts {
 public:
  struct Entry {
    std::size_t offset, size;  // the word in text_
    std::uint64_t count;
    std::uint64_t hash;
  };

  // `h` is the word's word_hash, worked out by the caller as it read the
  // word's bytes anyway.
  void add_hashed(std::string_view word, std::uint64_t h) {
    if ((entries_.size() + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      std::uint32_t& slot = slots_[i];
      if (slot == kEmpty) {
        slot = static_cast<std::uint32_t>(entries_.size());
        entries_.push_back(Entry{text_.size(), word.size(), 1, h});
        text_.append(word);
        return;
      }
      Entry& entry = entries_[slot];
      if (entry.hash == h && word_of(entry) == word) {
        ++entry.count;
        return;
      }
    }
  }

  [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }
  [[nodiscard]] std::string_view word_of(const Entry& entry) const {
    return std::string_view(text_).substr(entry.offset, entry.size);
  }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;

  void grow() {
    std::vector<std::uint32_t> slots(slots_.empty() ? 256 : slots_.size() * 2, kEmpty);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t e = 0; e < entries_.size(); ++e) {
      std::size_t i = entries_[e].hash & mask;
      while (slots[i] != kEmpty) i = (i + 1) & mask;
      slots[i] = static_cast<std::uint32_t>(e);
    }
    slots_ = std::move(slots);
    entries_.reserve(slots_.size() / 2);
  }

  std::vector<std::uint32_t> slots_;
  std::vector<Entry> entries_;
  std::string text_;
};

}  // namespace

namespace {

// What a byte of comment text is to the word scan: an ASCII word character
// ("_", letters, digits), another ASCII character, or a byte past ASCII
// (decoded there).
enum class ByteClass : std::uint8_t { Other, Word, PastAscii };
constexpr std::array<ByteClass, 256> kByteClasses = [] {
  std::array<ByteClass, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    if (c >= 0x80) classes[c] = ByteClass::PastAscii;
    else if (c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      classes[c] = ByteClass::Word;
  }
  return classes;
}();

// What an ASCII byte is to the word scan, lower-cased: 0 for a byte that
// is no word character, the lowered byte for one that is, and kPastAsciiMark
// for the lead or tail byte of a character past ASCII.
constexpr unsigned char kPastAsciiMark = 0xff;
constexpr std::array<unsigned char, 256> kLoweredWordBytes = [] {
  std::array<unsigned char, 256> table{};
  for (int c = 0; c < 256; ++c) {
    if (kByteClasses[c] == ByteClass::PastAscii) table[c] = kPastAsciiMark;
    else if (kByteClasses[c] == ByteClass::Word) table[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return table;
}();

// The stop words that can matter (shorter ones never make a word): those of
// three and four bytes packed little-end first into a number, any longer
// ones as they are.
struct PackedStopWords {
  std::vector<std::uint32_t> three, four;
  std::vector<std::string_view> longer;
};
std::uint32_t pack_bytes(const char* bytes, std::size_t size) {
  std::uint32_t packed = 0;
  for (std::size_t i = 0; i < size; ++i) packed |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return packed;
}
const PackedStopWords& packed_stop_words() {
  static const PackedStopWords words = [] {
    PackedStopWords packed;
    for (const auto& word : stop_words()) {
      if (word.size() == 3) packed.three.push_back(pack_bytes(word.data(), 3));
      else if (word.size() == 4) packed.four.push_back(pack_bytes(word.data(), 4));
      else if (word.size() > 4) packed.longer.emplace_back(word);
    }
    return packed;
  }();
  return words;
}

// The hash of a lowered word, from its bytes eight at a time (the last ones
// little-end first). With `padded`, `bytes` may be read up to seven bytes
// past `size` (those bytes are masked out); without, only the word is read.
std::uint64_t word_hash(const char* bytes, std::size_t size, bool padded) {
  constexpr std::uint64_t kMultiplier = 0x9e3779b97f4a7c15ull;
  std::uint64_t h = size * 0xff51afd7ed558ccdull;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, bytes + i, 8);
    h = (h ^ chunk) * kMultiplier;
    h ^= h >> 32;
  }
  if (i < size) {
    std::uint64_t chunk = 0;
    if (padded) {
      std::memcpy(&chunk, bytes + i, 8);
      if constexpr (std::endian::native == std::endian::big) chunk = std::byteswap(chunk);
      chunk &= ~std::uint64_t{0} >> (8 * (8 - (size - i)));
    } else {
      for (std::size_t k = i; k < size; ++k)
        chunk |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[k])) << (8 * (k - i));
    }
    h = (h ^ chunk) * kMultiplier;
  }
  h ^= h >> 29;
  h *= 0xc4ceb9fe1a85ec53ull;
  return h ^ (h >> 32);
}

void count_context_words(const std::vector<std::string>& texts, WordCounts& counts) {
  const PackedStopWords& stop = packed_stop_words();
  // Takes a lowered word unless it is a stop word or ends in "ing" or "ed".
  auto keep = [&](std::string_view lowered, std::uint64_t hash) {
    if (lowered.size() == 3 || lowered.size() == 4) {
      const auto& packed_list = lowered.size() == 3 ? stop.three : stop.four;
      const std::uint32_t packed = pack_bytes(lowered.data(), lowered.size());
      if (std::find(packed_list.begin(), packed_list.end(), packed) != packed_list.end()) return;
    } else if (!stop.longer.empty() && std::find(stop.longer.begin(), stop.longer.end(), lowered) != stop.longer.end()) {
      return;
    }
    if (lowered.ends_with("ing") || lowered.ends_with("ed")) return;
    counts.add_hashed(lowered, hash);
  };
  // A piece with characters past ASCII: lowered as a whole; its lowered
  // form may be longer or shorter than the piece.
  auto count_past_ascii = [&](std::string_view raw) {
    const std::string lowered = to_lower(raw);
    if (lowered.size() < 3) return;
    keep(lowered, word_hash(lowered.data(), lowered.size(), false));
  };
  // A piece with a byte past ASCII, from `start` (a word character or such
  // a byte): every character classified, and those past ASCII decoded.
  // Returns the position past the character that ends the piece.
  auto general_piece = [&](std::string_view view, std::size_t start) {
    const std::size_t n = view.size();
    bool past_ascii = false;
    std::size_t after = n;  // past the character that ends the piece
    std::size_t pos = start;
    while (pos < n) {
      const ByteClass cls = kByteClasses[static_cast<unsigned char>(view[pos])];
      if (cls == ByteClass::Word) {
        ++pos;
        continue;
      }
      if (cls == ByteClass::Other) {
        after = pos + 1;
        break;
      }
      std::size_t next = pos;
      if (!is_word_char(decode_utf8(view, next))) {
        after = next;
        break;
      }
      past_ascii = true;
      pos = next;
    }
    if (pos > start) {
      const std::string_view raw = view.substr(start, pos - start);
      if (past_ascii) {
        count_past_ascii(raw);
      } else if (raw.size() >= 3) {
        // Lowering ASCII keeps the length, so short pieces never make a word.
        const std::string ascii = ascii_lower(raw);
        keep(ascii, word_hash(ascii.data(), ascii.size(), false));
      }
    }
    return after;
  };
  std::string lowered;  // the text's ASCII bytes lowered, or the piece being read; reused
#if defined(__SSE2__)
  std::vector<std::uint64_t> word_bits, high_bits;  // one bit per byte of the text; reused
#endif
  for (const auto& text : texts) {
    const std::string_view view = text;
    const std::size_t n = view.size();
    // Room for the text lowered in sixteen-byte steps, and for the hash's
    // eight-byte reads past a piece.
    if (lowered.size() < n + 16) lowered.resize(n + 16);
    char* out = lowered.data();
#if defined(__SSE2__)
    if (n >= 16) {
      // The text lowered sixteen bytes at a time, with a bit per byte for
      // the ASCII word characters and one for the bytes past ASCII; bits past
      // the text (and a whole spare word of them) are clear.
      const std::size_t words = (n + 63) / 64 + 1;
      word_bits.assign(words, 0);
      high_bits.assign(words, 0);
      const __m128i at_a = _mm_set1_epi8('A' - 1), past_z = _mm_set1_epi8('Z' + 1);
      const __m128i at_la = _mm_set1_epi8('a' - 1), past_lz = _mm_set1_epi8('z' + 1);
      const __m128i at_0 = _mm_set1_epi8('0' - 1), past_9 = _mm_set1_epi8('9' + 1);
      const __m128i underscore = _mm_set1_epi8('_'), case_bit = _mm_set1_epi8(0x20);
      for (std::size_t at = 0, chunk = 0; at < n; at += 16, ++chunk) {
        __m128i bytes;
        if (at + 16 <= n) {
          bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(view.data() + at));
        } else {
          char tail[16] = {};
          std::memcpy(tail, view.data() + at, n - at);
          bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tail));
        }
        // Signed compares: bytes past ASCII are negative and in no range.
        const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(bytes, at_a), _mm_cmplt_epi8(bytes, past_z));
        const __m128i lower = _mm_and_si128(_mm_cmpgt_epi8(bytes, at_la), _mm_cmplt_epi8(bytes, past_lz));
        const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(bytes, at_0), _mm_cmplt_epi8(bytes, past_9));
        const __m128i word =
            _mm_or_si128(_mm_or_si128(upper, lower), _mm_or_si128(digit, _mm_cmpeq_epi8(bytes, underscore)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_add_epi8(bytes, _mm_and_si128(upper, case_bit)));
        const unsigned shift = 16 * (chunk & 3);
        word_bits[chunk >> 2] |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(word))) << shift;
        high_bits[chunk >> 2] |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(bytes))) << shift;
      }
      auto bit = [](const std::vector<std::uint64_t>& bits, std::size_t i) { return (bits[i >> 6] >> (i & 63)) & 1; };
      std::size_t pos = 0;
      for (;;) {
        // The next word character or byte past ASCII: a piece starts there.
        std::size_t k = pos >> 6;
        std::uint64_t found = (word_bits[k] | high_bits[k]) & (~std::uint64_t{0} << (pos & 63));
        while (found == 0 && ++k < words) found = word_bits[k] | high_bits[k];
        if (found == 0) break;
        const std::size_t start = k * 64 + static_cast<std::size_t>(std::countr_zero(found));
        if (start >= n) break;
        if (bit(high_bits, start)) {
          pos = general_piece(view, start);
          continue;
        }
        // The first byte from there that is no ASCII word character (the
        // spare word's clear bits stop the search).
        k = start >> 6;
        std::uint64_t clear = ~word_bits[k] & (~std::uint64_t{0} << (start & 63));
        while (clear == 0) clear = ~word_bits[++k];
        const std::size_t end = k * 64 + static_cast<std::size_t>(std::countr_zero(clear));
        if (end < n && bit(high_bits, end)) {
          pos = general_piece(view, start);
          continue;
        }
        // Lowering ASCII keeps the length, so short pieces never make a word.
        const std::size_t size = end - start;
        if (size >= 3) keep(std::string_view(out + start, size), word_hash(out + start, size, true));
        pos = end;  // a byte that is no word character, or the text's end
      }
      continue;
    }
#endif
    std::size_t pos = 0;
    while (pos < n) {
      unsigned char lowered_byte = kLoweredWordBytes[static_cast<unsigned char>(view[pos])];
      if (lowered_byte == 0) {  // no word character: no piece starts here
        ++pos;
        continue;
      }
      // A piece from here up to the next character that is no word
      // character; ASCII bytes (nearly all of a comment) are lowered as
      // they are read.
      const std::size_t start = pos;
      while (lowered_byte != 0 && lowered_byte != kPastAsciiMark) {
        out[pos - start] = static_cast<char>(lowered_byte);
        if (++pos == n) break;
        lowered_byte = kLoweredWordBytes[static_cast<unsigned char>(view[pos])];
      }
      if (pos < n && lowered_byte == kPastAsciiMark) {
        // A character past ASCII: the piece read again from its start.
        pos = general_piece(view, start);
        continue;
      }
      // Lowering ASCII keeps the length, so short pieces never make a word.
      const std::size_t size = pos - start;
      if (size >= 3) keep(std::string_view(out, size), word_hash(out, size, true));
    }
  }
}

}  // namespace

FileContext build_file_context(TSNode root, std::string_view source, std::string_view extension) {
  ContextHarvest harvest;
  harvest_tree_context(root, source, harvest, extension, false);
  return context_from_harvest(std::move(harvest), source, extension);
}

FileContext context_from_harvest(ContextHarvest harvest, std::string_view source, std::string_view extension) {
  FileContext context;
  // The harvest is this call's own: its strings are moved out, in order.
  auto drain = [](std::set<std::string>& set, std::vector<std::string>& out) {
    out.reserve(out.size() + set.size());
    while (!set.empty()) out.push_back(std::move(set.extract(set.begin()).value()));
  };
  drain(harvest.imports, context.imports);
  drain(harvest.annotations, context.annotations);
  drain(harvest.parameter_types, context.parameter_types);
  drain(harvest.return_types, context.return_types);
  while (!harvest.string_literals.empty()) {
    auto node = harvest.string_literals.extract(harvest.string_literals.begin());
    const std::string& literal = node.value();
    bool notable = literal.size() > 10;
    for (const auto& pattern : literal_patterns()) {
      if (notable) break;
      notable = RE2::PartialMatch(literal, *pattern);
    }
    if (notable) context.notable_literals.push_back(std::move(node.value()));
  }
  WordCounts counts;
  count_context_words(harvest.comments, counts);
  // The five most frequent words; equal counts in byte order of the word
  // (words are distinct, so the order is total). Ranked by reference: only
  // the five are copied out.
  std::vector<std::pair<std::string_view, std::uint64_t>> ranked;
  ranked.reserve(counts.entries().size());
  for (const auto& entry : counts.entries()) ranked.emplace_back(counts.word_of(entry), entry.count);
  auto top = ranked.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(ranked.size(), 5));
  std::partial_sort(ranked.begin(), top, ranked.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  for (auto it = ranked.begin(); it != top; ++it) context.comment_keywords.emplace_back(it->first);
  context.import_aliases = std::move(harvest.import_aliases);
  drain(harvest.reexports, context.reexports);
  if (extension == "go") {
    std::set<std::string> rebuilt;
    for (const auto& annotation : context.annotations) {
      rebuilt.insert(annotation);
      std::string_view rest = annotation;
      std::size_t pos = 0;
      while (pos < rest.size()) {
        while (pos < rest.size()) {
          std::size_t next = pos;
          if (!is_white_space(decode_utf8(rest, next))) break;
          pos = next;
        }
        std::size_t start = pos;
        while (pos < rest.size()) {
          std::size_t next = pos;
          if (is_white_space(decode_utf8(rest, next))) break;
          pos = next;
        }
        auto piece = rest.substr(start, pos - start);
        if (auto colon = piece.find(':'); colon != std::string_view::npos) {
          auto key = piece.substr(0, colon);
          while (key.starts_with('`')) key.remove_prefix(1);
          rebuilt.emplace(key);
        }
      }
    }
    context.annotations.assign(rebuilt.begin(), rebuilt.end());
  }
  context.token_count = count_words(source);
  return context;
}

namespace {

bool is_test_region_kind(std::string_view kind) {
  return kind == "function_item" || kind == "mod_item" || kind == "impl_item" || kind == "struct_item" ||
         kind == "enum_item" || kind == "union_item" || kind == "trait_item" || kind == "type_item" ||
         kind == "const_item" || kind == "static_item";
}

bool attribute_mentions_test(TSNode node, std::string_view source) {
  bool found = false;
  walk_preorder(node, [&](TSNode n, std::uint32_t) {
    if (found) return false;
    if (kind_is(n, "identifier") && node_text_view(n, source) == "test") found = true;
    return !found;
  });
  return found;
}

// Whether the run of attributes and comments before an item marks it as test
// code; also yields the first line of that run.
bool preceded_by_test_attribute(TSNode item, std::string_view source, std::uint64_t& region_start) {
  region_start = start_line(item);
  bool decided = false, is_test = false;
  for (TSNode sibling = ts_node_prev_sibling(item); !ts_node_is_null(sibling);
       sibling = ts_node_prev_sibling(sibling)) {
    auto kind = node_kind(sibling);
    if (kind != "line_comment" && kind != "block_comment" && kind != "attribute_item") break;
    region_start = start_line(sibling);
    if (decided || kind != "attribute_item") continue;
    uint32_t count = ts_node_child_count(sibling);
    for (uint32_t i = 0; i < count && !decided; ++i) {
      TSNode attribute = ts_node_child(sibling, i);
      if (!kind_is(attribute, "attribute")) continue;
      auto ident = child_kind_scan(attribute, "identifier");
      if (!ident) continue;
      auto text = node_text_view(*ident, source);
      if (text == "test") {
        decided = is_test = true;
      } else if (text == "cfg" && attribute_mentions_test(attribute, source)) {
        decided = is_test = true;
      }
    }
  }
  // The region starts at the earliest sibling of the unbroken run, which the
  // loop above has walked to its end whatever it decided.
  return is_test;
}

}  // namespace

void rust_test_regions(TSNode root, std::string_view source, std::vector<TestRegion>& out) {
  // Children of the root first; a test item is not descended into.
  walk_preorder(root, [&](TSNode node, std::uint32_t depth) {
    if (depth == 0) return true;
    if (!is_test_region_kind(node_kind(node))) return true;
    std::uint64_t region_start = 0;
    if (preceded_by_test_attribute(node, source, region_start)) {
      out.push_back(TestRegion{region_start, end_line(node)});
      return false;
    }
    return true;
  });
}

}  // namespace varn_ast
