// The file context: the harvester's sets turned into the context lists, the
// notable literals, the comment keywords, and Rust test regions.
#include <algorithm>
#include <array>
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

// Longer pieces need no look-up in the stop words.
std::size_t longest_stop_word() {
  static const std::size_t longest = [] {
    std::size_t n = 0;
    for (const auto& word : stop_words()) n = std::max(n, word.size());
    return n;
  }();
  return longest;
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

  // `h` is the word's HashState result, worked out by the caller as it
  // read the word's bytes anyway.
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

  // The word hash byte by byte: FNV-1a, then its high bits folded in.
  struct HashState {
    std::uint64_t h = 14695981039346656037ull;
    void take(unsigned char c) { h = (h ^ c) * 1099511628211ull; }
    [[nodiscard]] std::uint64_t finish() const { return h ^ (h >> 29); }
  };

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

void count_context_words(const std::vector<std::string>& texts, WordCounts& counts) {
  // The stop words that can matter: shorter ones never make a word anyway.
  static const std::vector<std::string_view> kLongStopWords = [] {
    std::vector<std::string_view> words;
    for (const auto& word : stop_words())
      if (word.size() >= 3) words.emplace_back(word);
    return words;
  }();
  const std::size_t longest_stop = longest_stop_word();
  std::string lowered;  // reused: most pieces are short ASCII words
  // A piece is a run of word characters, none of them White_Space, so it
  // needs no trimming.
  auto count = [&](std::string_view raw, bool past_ascii) {
    WordCounts::HashState hash;
    if (!past_ascii) {
      // Lower-casing ASCII keeps the length, so short pieces never make a word.
      if (raw.size() < 3) return;
      // Lowered and hashed in the one pass over the bytes.
      lowered.resize(raw.size());
      for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        lowered[i] = c;
        hash.take(static_cast<unsigned char>(c));
      }
    } else {
      lowered = to_lower(raw);
      if (lowered.size() < 3) return;
      for (char c : lowered) hash.take(static_cast<unsigned char>(c));
    }
    if (lowered.size() <= longest_stop &&
        std::find(kLongStopWords.begin(), kLongStopWords.end(), lowered) != kLongStopWords.end())
      return;
    if (lowered.ends_with("ing") || lowered.ends_with("ed")) return;
    counts.add_hashed(lowered, hash.finish());
  };
  for (const auto& text : texts) {
    const std::string_view view = text;
    const std::size_t n = view.size();
    std::size_t pos = 0;
    while (pos < n) {
      // A piece from here up to the next character that is no word character.
      const std::size_t start = pos;
      bool past_ascii = false;
      std::size_t after = n;  // past that character
      while (pos < n) {
        // ASCII bytes (nearly all of a comment) are classified in place.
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
      if (pos > start) count(view.substr(start, pos - start), past_ascii);
      pos = after;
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
