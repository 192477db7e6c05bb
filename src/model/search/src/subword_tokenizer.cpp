/*
 * Turns text into WordPiece token ids as a JSON tokenizer definition prescribes. from_json_text
 * validates the definition and reduces it to a vocabulary, a list of normalisation steps, a
 * pre-split mode, added tokens and the special tokens placed before and after a text. Encoding
 * then cuts the raw text at added tokens, and sends the stretches between them through normalize,
 * split_words and word_piece. encode_batch adds the special tokens, truncates and pads. Truncation
 * and padding settings are made after loading and before encoding, while the encoding methods
 * themselves are const.
 */
#include "model/search/subword_tokenizer.hpp"

#include <algorithm>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"

namespace model::search {

namespace {

using Json = core::Json;

// UTF-8 to code points; a malformed sequence becomes U+FFFD, which the BERT
// normaliser then drops, as it drops every replacement character.
std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    const auto cp = core::decode_utf8(s, i, len);
    out.push_back(cp ? static_cast<char32_t>(*cp) : char32_t{0xFFFD});
    // After a malformed sequence only one byte is skipped, so decoding picks up again at the next
    // possible start and the loop cannot stall: bytes 61 FF 62 (hex) give a, U+FFFD, b.
    i += cp ? len : 1;
  }
  return out;
}

std::string encode_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) core::append_utf8(out, c);
  return out;
}

bool is_whitespace(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_control(char32_t c) {
  // Unicode classes these three as control characters too. Without the exception the cleaning step
  // would delete them and join the words on either side, where it should turn them into spaces.
  if (c == '\t' || c == '\n' || c == '\r') return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_UNASSIGNED:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE: return true;
    default: return false;
  }
}

bool is_punctuation(char32_t c) {
  // Covers the ASCII signs that Unicode classes as symbols, such as $, +, <, =, ^ and ~. The
  // category test below would miss them.
  if (c < 0x80 && ((c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126)))
    return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION: return true;
    default: return false;
  }
}

// Covers blocks of Han ideographs only. Kana and Hangul fall outside these ranges and are not set
// apart by normalize.
bool is_chinese_char(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B920 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// Applies one Unicode normal form through ICU. If ICU reports an error the text comes back
// unchanged, so a caller cannot tell that from text that was already normal. Steps not named in
// the switch are treated as NFKC, so only normal-form steps belong here.
std::u32string icu_normalize(const std::u32string& text, WordPieceTokenizer::NormStep form) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = nullptr;
  switch (form) {
    case WordPieceTokenizer::NormStep::Nfd: n = icu::Normalizer2::getNFDInstance(status); break;
    case WordPieceTokenizer::NormStep::Nfkd: n = icu::Normalizer2::getNFKDInstance(status); break;
    case WordPieceTokenizer::NormStep::Nfc: n = icu::Normalizer2::getNFCInstance(status); break;
    default: n = icu::Normalizer2::getNFKCInstance(status); break;
  }
  if (U_FAILURE(status) || !n) return text;
  auto src = icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()),
                                           static_cast<int32_t>(text.size()));
  icu::UnicodeString dst = n->normalize(src, status);
  if (U_FAILURE(status)) return text;
  // ICU strings hold UTF-16, where a character such as U+1F600 takes two units, so the buffer is
  // sized by code points and not by length().
  std::u32string out(static_cast<std::size_t>(dst.countChar32()), U'\0');
  UErrorCode s2 = U_ZERO_ERROR;
  // The buffer has no room for a terminator. ICU reports that as a warning, which U_FAILURE does
  // not count as an error.
  int32_t got = dst.toUTF32(reinterpret_cast<UChar32*>(out.data()), static_cast<int32_t>(out.size()), s2);
  if (U_FAILURE(s2)) return text;
  out.resize(static_cast<std::size_t>(got));
  return out;
}

// A lower-casing that maps each character on its own, as the tokenizer
// definition's normaliser does: the simple mapping, and the one unconditional
// multi-character mapping (dotted capital I).
void lowercase_into(const std::u32string& in, std::u32string& out) {
  // in and out must be different objects, because out is emptied before in is read.
  out.clear();
  out.reserve(in.size());
  for (char32_t c : in) {
    if (c == 0x130) {
      out.push_back(U'i');
      out.push_back(0x307);
    } else {
      out.push_back(static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
    }
  }
}

// Flattens a normalizer definition into steps that run in list order. A null definition means no
// steps, and an unknown type is an error, since skipping it would silently yield different tokens.
core::Result<std::vector<WordPieceTokenizer::NormStep>> read_normalizer(const Json& n) {
  using S = WordPieceTokenizer::NormStep;
  std::vector<S> steps;
  if (n.is_null()) return steps;
  if (!n.is_object() || !n.contains("type") || !n["type"].is_string()) return core::fail("normalizer has no type");
  const auto type = n["type"].get<std::string>();
  // Has three results: the default for an absent or null key, the value of a boolean, and nullopt
  // for other types, which the caller reports as an error.
  auto flag = [&](const char* key, bool dflt) -> std::optional<bool> {
    auto it = n.find(key);
    if (it == n.end() || it->is_null()) return dflt;
    if (!it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  };
  if (type == "BertNormalizer") {
    auto clean = flag("clean_text", true);
    auto chinese = flag("handle_chinese_chars", true);
    auto lower = flag("lowercase", true);
    if (!clean || !chinese || !lower) return core::fail("BertNormalizer has a setting that is not true, false or null");
    std::optional<bool> strip;
    auto it = n.find("strip_accents");
    if (it == n.end() || it->is_null()) strip = *lower;  // unset: follows lower-casing
    else if (it->is_boolean()) strip = it->get<bool>();
    else return core::fail("BertNormalizer strip_accents is not true, false or null");
    // The order of these pushes is the order in which normalize applies the steps, whatever the
    // order of the keys in the JSON.
    if (*clean) steps.push_back(S::BertClean);
    if (*chinese) steps.push_back(S::ChineseChars);
    if (*strip) steps.push_back(S::StripAccents);
    if (*lower) steps.push_back(S::Lowercase);
    return steps;
  }
  if (type == "Sequence") {
    auto it = n.find("normalizers");
    if (it == n.end() || !it->is_array()) return core::fail("Sequence normalizer has no normalizers list");
    // Nested sequences are handled by recursion, and their steps are appended in place, so the
    // result is one flat list.
    for (const auto& inner : *it) {
      auto more = read_normalizer(inner);
      if (!more) return more;
      steps.insert(steps.end(), more->begin(), more->end());
    }
    return steps;
  }
  // The stand-alone StripAccents type maps to StripMarks, which does not decompose first, whereas
  // the strip_accents setting above maps to the StripAccents step, which does. After StripMarks
  // alone a precomposed é (U+00E9) survives unless an NFD or NFKD step ran before it.
  if (type == "Lowercase") steps.push_back(S::Lowercase);
  else if (type == "StripAccents") steps.push_back(S::StripMarks);
  else if (type == "NFD") steps.push_back(S::Nfd);
  else if (type == "NFKD") steps.push_back(S::Nfkd);
  else if (type == "NFC") steps.push_back(S::Nfc);
  else if (type == "NFKC") steps.push_back(S::Nfkc);
  else return core::fail("normalizer type " + type + " is not supported");
  return steps;
}

core::Result<WordPieceTokenizer::PreSplit> read_pre_tokenizer(const Json& p) {
  using P = WordPieceTokenizer::PreSplit;
  // A null entry means no splitting, so a whole stretch of text reaches word_piece as one word.
  if (p.is_null()) return P::None;
  if (!p.is_object() || !p.contains("type") || !p["type"].is_string()) return core::fail("pre_tokenizer has no type");
  const auto type = p["type"].get<std::string>();
  if (type == "BertPreTokenizer") return P::Bert;
  if (type == "WhitespaceSplit") return P::Whitespace;
  return core::fail("pre_tokenizer type " + type + " is not supported");
}

core::Result<std::uint32_t> read_id(const Json& v, const std::string& what) {
  // Negative numbers and fractions fail the first test. The second keeps the cast from losing
  // bits: 4294967296 would otherwise become id 0.
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0xFFFFFFFFull) return core::fail(what + " is not a token id");
  return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

}  // namespace

core::Result<WordPieceTokenizer> WordPieceTokenizer::from_file(const std::filesystem::path& path) {
  CORE_TRY_ASSIGN(text, core::read_file(path));
  return from_json_text(text);
}

// Fills a local tokenizer and returns it only when each section has passed, so a caller never
// receives a half-built one. Members whose keys are absent keep their defaults.
core::Result<WordPieceTokenizer> WordPieceTokenizer::from_json_text(std::string_view text) {
  auto parsed = core::parse_json(text);
  if (!parsed) return core::fail(parsed.error().message);
  const Json& root = *parsed;
  if (!root.is_object()) return core::fail("the tokenizer definition is not a JSON object");
  WordPieceTokenizer t;

  auto model = root.find("model");
  if (model == root.end() || !model->is_object()) return core::fail("the tokenizer definition has no model");
  // A missing type is accepted as WordPiece; only a different one is refused.
  if (auto type = model->find("type"); type != model->end() && (!type->is_string() || *type != "WordPiece"))
    return core::fail("tokenizer model " + type->dump() + " is not supported (expected WordPiece)");
  auto vocab = model->find("vocab");
  if (vocab == model->end() || !vocab->is_object()) return core::fail("the WordPiece model has no vocab");
  for (const auto& [token, id] : vocab->items()) {
    CORE_TRY_ASSIGN(v, read_id(id, "vocab entry " + token));
    t.vocab_.emplace(token, v);
  }
  auto unk = model->find("unk_token");
  // Only the presence of the name is checked here. Whether it is in the vocabulary comes out in
  // word_piece, the first time a word cannot be split.
  if (unk == model->end() || !unk->is_string()) return core::fail("the WordPiece model has no unk_token");
  t.unk_token_ = unk->get<std::string>();
  if (auto p = model->find("continuing_subword_prefix"); p != model->end() && !p->is_null()) {
    if (!p->is_string()) return core::fail("continuing_subword_prefix is not a string");
    t.continuing_prefix_ = p->get<std::string>();
  }
  if (auto m = model->find("max_input_chars_per_word"); m != model->end() && !m->is_null()) {
    if (!m->is_number_unsigned()) return core::fail("max_input_chars_per_word is not a count");
    t.max_input_chars_per_word_ = m->get<std::size_t>();
  }

  if (auto n = root.find("normalizer"); n != root.end()) {
    CORE_TRY_ASSIGN(steps, read_normalizer(*n));
    t.norm_ = std::move(steps);
  }
  if (auto p = root.find("pre_tokenizer"); p != root.end()) {
    CORE_TRY_ASSIGN(pre, read_pre_tokenizer(*p));
    t.pre_ = pre;
  }

  if (auto added = root.find("added_tokens"); added != root.end() && !added->is_null()) {
    if (!added->is_array()) return core::fail("added_tokens is not a list");
    for (const auto& a : *added) {
      if (!a.is_object() || !a.contains("content") || !a["content"].is_string() || !a.contains("id"))
        return core::fail("an added token has no content or id");
      CORE_TRY_ASSIGN(id, read_id(a["id"], "added token " + a["content"].get<std::string>()));
      // An empty token would match at each position without advancing encode_one, whose loop would
      // then never end.
      if (a["content"].get<std::string>().empty()) continue;
      t.added_.push_back({a["content"].get<std::string>(), id});
    }
    // encode_one takes the first match, so longer tokens must come first: with both "<a>" and
    // "<a>b" defined, the text "<a>b" has to yield the second.
    std::stable_sort(t.added_.begin(), t.added_.end(),
                     [](const Special& x, const Special& y) { return x.token.size() > y.token.size(); });
  }

  // The special-token template of one text.
  if (auto pp = root.find("post_processor"); pp != root.end() && !pp->is_null()) {
    if (!pp->is_object() || !pp->contains("type") || !(*pp)["type"].is_string())
      return core::fail("post_processor has no type");
    const auto type = (*pp)["type"].get<std::string>();
    if (type == "BertProcessing") {
      // Reads a [token, id] pair from the definition. The id is taken as given and is not compared
      // with the vocabulary.
      auto pair = [&](const char* key) -> core::Result<Special> {
        auto it = pp->find(key);
        if (it == pp->end() || !it->is_array() || it->size() != 2 || !(*it)[0].is_string())
          return core::fail(std::string("BertProcessing has no ") + key + " token");
        CORE_TRY_ASSIGN(id, read_id((*it)[1], std::string("BertProcessing ") + key));
        return Special{(*it)[0].get<std::string>(), id};
      };
      CORE_TRY_ASSIGN(cls, pair("cls"));
      CORE_TRY_ASSIGN(sep, pair("sep"));
      t.prefix_.push_back(cls);
      t.suffix_.push_back(sep);
    } else if (type == "TemplateProcessing") {
      auto single = pp->find("single");
      auto specials = pp->find("special_tokens");
      if (single == pp->end() || !single->is_array()) return core::fail("TemplateProcessing has no single template");
      bool seen_sequence = false;
      // Special tokens seen before the text piece go to prefix_ and those after it to suffix_. The
      // template [CLS], text, [SEP] thus gives one token on each side.
      for (const auto& piece : *single) {
        if (piece.contains("Sequence")) {
          // A prefix and a suffix can describe only one occurrence of the text, so a second one is
          // refused.
          if (seen_sequence) return core::fail("the single template names the text twice");
          seen_sequence = true;
          continue;
        }
        auto st = piece.find("SpecialToken");
        if (!piece.is_object() || st == piece.end() || !st->contains("id") || !(*st)["id"].is_string())
          return core::fail("the single template holds a piece that is neither a text nor a special token");
        const auto name = (*st)["id"].get<std::string>();
        if (specials == pp->end() || !specials->is_object() || !specials->contains(name))
          return core::fail("special token " + name + " of the template is not defined");
        const auto& def = (*specials)[name];
        auto ids = def.find("ids");
        auto tokens = def.find("tokens");
        if (ids == def.end() || !ids->is_array() || tokens == def.end() || !tokens->is_array() ||
            ids->size() != tokens->size())
          return core::fail("special token " + name + " has no matching ids and tokens");
        // One special token of the template may stand for several ids, each paired with the token
        // text at the same index.
        for (std::size_t i = 0; i < ids->size(); ++i) {
          CORE_TRY_ASSIGN(id, read_id((*ids)[i], "special token " + name));
          if (!(*tokens)[i].is_string()) return core::fail("special token " + name + " has a token that is not text");
          (seen_sequence ? t.suffix_ : t.prefix_).push_back({(*tokens)[i].get<std::string>(), id});
        }
      }
      // Without a text piece all the special tokens would have landed in prefix_, in front of a
      // text that the template never asked for.
      if (!seen_sequence) return core::fail("the single template does not name the text");
    } else {
      return core::fail("post_processor type " + type + " is not supported");
    }
  }
  return t;
}

core::Status WordPieceTokenizer::set_truncation(std::size_t max_length, std::size_t stride) {
  const std::size_t added = special_tokens_added();
  // The first test guards the subtraction in the second against wrapping. With a maximum of 128
  // and 2 special tokens, a stride of up to 125 is accepted. Success also means that at least one
  // place is left for text, which encode_batch relies on when it computes max_length_ - added. On
  // failure the earlier limit stays in force.
  if (max_length <= added || stride >= max_length - added)
    return core::fail("truncation stride " + std::to_string(stride) + " is not below the maximum length " +
                      std::to_string(max_length) + " minus the " + std::to_string(added) + " special tokens");
  max_length_ = max_length;
  return {};
}

// The pair is used by encode_batch to fill short rows. Neither value is checked against the
// vocabulary.
void WordPieceTokenizer::set_padding(std::uint32_t pad_id, std::string pad_token) {
  pad_id_ = pad_id;
  pad_token_ = std::move(pad_token);
}

// Looks in the model's vocabulary only. A token defined solely under added_tokens gives nullopt,
// even though encoding recognises it.
std::optional<std::uint32_t> WordPieceTokenizer::token_id(std::string_view token) const {
  auto it = vocab_.find(std::string(token));
  if (it == vocab_.end()) return std::nullopt;
  return it->second;
}

std::u32string WordPieceTokenizer::normalize(std::u32string text) const {
  // Steps that rebuild the text write to tmp and swap, so the two buffers trade places and their
  // storage is reused.
  std::u32string tmp;
  for (NormStep step : norm_) {
    switch (step) {
      case NormStep::BertClean:
        tmp.clear();
        for (char32_t c : text) {
          // Removal comes before the whitespace test: NUL, U+FFFD and control characters vanish
          // without leaving a gap, while tabs and line breaks pass is_control and become spaces.
          if (c == 0 || c == 0xFFFD || is_control(c)) continue;
          tmp.push_back(is_whitespace(c) ? U' ' : c);
        }
        text.swap(tmp);
        break;
      case NormStep::ChineseChars:
        tmp.clear();
        for (char32_t c : text) {
          if (is_chinese_char(c)) {
            // The added spaces make each ideograph a word of its own once the text is split at
            // whitespace: "ab中c" becomes "ab 中 c".
            tmp.push_back(U' ');
            tmp.push_back(c);
            tmp.push_back(U' ');
          } else {
            tmp.push_back(c);
          }
        }
        text.swap(tmp);
        break;
      case NormStep::StripAccents:
        // Decomposition separates a letter from its accent, so the accent can be erased as a
        // character of its own: é becomes e and U+0301, and the mark is dropped. The text is not
        // composed again afterwards.
        text = icu_normalize(text, NormStep::Nfd);
        std::erase_if(text, [](char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_NON_SPACING_MARK; });
        break;
      case NormStep::StripMarks:
        // Removes spacing and enclosing marks as well as non-spacing ones, but works on the
        // characters as they stand.
        std::erase_if(text, [](char32_t c) {
          const auto t = u_charType(static_cast<UChar32>(c));
          return t == U_NON_SPACING_MARK || t == U_COMBINING_SPACING_MARK || t == U_ENCLOSING_MARK;
        });
        break;
      case NormStep::Lowercase:
        lowercase_into(text, tmp);
        text.swap(tmp);
        break;
      default: text = icu_normalize(text, step); break;
    }
  }
  return text;
}

// Appends to words without clearing it. In Bert mode "don't stop" gives don, ', t and stop; in
// Whitespace mode it gives don't and stop. Whitespace itself is dropped, and empty words are not
// produced.
void WordPieceTokenizer::split_words(const std::u32string& text, std::vector<std::u32string>& words) const {
  if (pre_ == PreSplit::None) {
    if (!text.empty()) words.push_back(text);
    return;
  }
  std::u32string cur;
  for (char32_t c : text) {
    if (is_whitespace(c)) {
      if (!cur.empty()) words.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is cleared before reuse.
      cur.clear();
    } else if (pre_ == PreSplit::Bert && is_punctuation(c)) {
      if (!cur.empty()) words.push_back(std::move(cur));
      cur.clear();
      words.emplace_back(1, c);
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
}

// Splits one word greedily, taking the longest vocabulary entry at each position. With token and
// ##izer in the vocabulary and ## as the continuing prefix, "tokenizer" is tried whole, then
// shortened to token, and the remaining izer is looked up as ##izer. An error arises only when the
// unknown token is needed and is itself not in the vocabulary.
core::Status WordPieceTokenizer::word_piece(const std::u32string& word, std::vector<std::uint32_t>& ids,
                                            std::vector<std::string>& tokens) const {
  auto unknown = [&]() -> core::Status {
    auto it = vocab_.find(unk_token_);
    if (it == vocab_.end()) return core::fail("the unknown token " + unk_token_ + " is not in the vocabulary");
    ids.push_back(it->second);
    tokens.push_back(unk_token_);
    return {};
  };
  // The limit counts code points, not bytes. It also bounds the work, since the search below may
  // try a number of pieces that grows with the square of the word length.
  if (word.size() > max_input_chars_per_word_) return unknown();
  // One mark serves both vectors, so ids and tokens must have the same length on entry.
  const std::size_t mark = ids.size();
  std::size_t start = 0;
  while (start < word.size()) {
    std::size_t end = word.size();
    bool found = false;
    while (start < end) {
      // Pieces after the first carry the prefix, so a vocabulary entry for the start of a word
      // does not match in its middle.
      std::string piece = start > 0 ? continuing_prefix_ : std::string();
      piece += encode_utf8(std::u32string_view(word).substr(start, end - start));
      if (auto it = vocab_.find(piece); it != vocab_.end()) {
        ids.push_back(it->second);
        tokens.push_back(std::move(piece));
        found = true;
        break;
      }
      --end;
    }
    if (!found) {
      // A word is either split completely or replaced by a single unknown token, so pieces already
      // stored for it are taken back.
      ids.resize(mark);
      tokens.resize(mark);
      return unknown();
    }
    // A match needs start < end, so start moves forward on each round and the loop ends.
    start = end;
  }
  return {};
}

core::Status WordPieceTokenizer::encode_one(std::string_view text, std::vector<std::uint32_t>& ids,
                                            std::vector<std::string>& tokens) const {
  // Added tokens are found in the raw text first; the stretches between
  // them go through the normaliser, the pre-tokeniser and WordPiece.
  std::vector<std::u32string> words;
  auto run = [&](std::string_view part) -> core::Status {
    words.clear();
    // words is shared between calls to save allocations, which is why it is cleared first. An
    // empty part adds no tokens, so added tokens that touch each other need no special handling.
    split_words(normalize(decode_utf8(part)), words);
    for (const auto& w : words) CORE_TRY(word_piece(w, ids, tokens));
    return {};
  };
  // from marks the start of the text not yet encoded and pos the place being tested. In "a[SEP]b"
  // the added token [SEP] is found at pos 1: "a" is encoded, the token's id is stored, both move
  // to 6, and the final run encodes "b".
  std::size_t from = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Special* hit = nullptr;
    if (!added_.empty())
      for (const auto& a : added_)
        if (text.substr(pos, a.token.size()) == a.token) {
          hit = &a;
          break;
        }
    if (!hit) {
      ++pos;
      continue;
    }
    CORE_TRY(run(text.substr(from, pos - from)));
    ids.push_back(hit->id);
    tokens.push_back(hit->token);
    pos += hit->token.size();
    from = pos;
  }
  return run(text.substr(from));
}

// Gives the pieces of the text alone: no special tokens, truncation or padding are applied.
core::Result<std::vector<std::string>> WordPieceTokenizer::word_pieces(std::string_view text) const {
  std::vector<std::uint32_t> ids;
  std::vector<std::string> tokens;
  CORE_TRY(encode_one(text, ids, tokens));
  return tokens;
}

// Results keep the order of texts, and an error in one text fails the whole batch. Within an
// Encoding, ids, tokens and attention_mask stay the same length.
core::Result<std::vector<Encoding>> WordPieceTokenizer::encode_batch(std::span<const std::string> texts) const {
  std::vector<Encoding> out(texts.size());
  std::size_t longest = 0;
  const std::size_t added = special_tokens_added();
  for (std::size_t b = 0; b < texts.size(); ++b) {
    std::vector<std::uint32_t> ids;
    std::vector<std::string> tokens;
    CORE_TRY(encode_one(texts[b], ids, tokens));
    // Cutting before the special tokens are added keeps the closing ones in place. With a maximum
    // of 8 and 2 special tokens, 10 ids are cut to 6 and the row ends up with 8. A max_length_ of
    // 0 means no limit.
    if (max_length_ && ids.size() + added > max_length_) {
      ids.resize(max_length_ - added);  // the end of a long text is cut off
      tokens.resize(max_length_ - added);
    }
    Encoding& e = out[b];
    for (const auto& s : prefix_) {
      e.ids.push_back(s.id);
      e.tokens.push_back(s.token);
    }
    e.ids.insert(e.ids.end(), ids.begin(), ids.end());
    for (auto& tok : tokens) e.tokens.push_back(std::move(tok));
    for (const auto& s : suffix_) {
      e.ids.push_back(s.id);
      e.tokens.push_back(s.token);
    }
    e.attention_mask.assign(e.ids.size(), 1);
    longest = std::max(longest, e.ids.size());
  }
  // Needs a second pass because the longest row is known only after all the texts are encoded.
  // Rows of 5 and 3 ids both end at 5, the second with the mask 1, 1, 1, 0, 0, so that padding can
  // be told from text.
  for (auto& e : out) {
    while (e.ids.size() < longest) {
      e.ids.push_back(pad_id_);
      e.attention_mask.push_back(0);
      e.tokens.push_back(pad_token_);
    }
  }
  return out;
}

}  // namespace model::search
