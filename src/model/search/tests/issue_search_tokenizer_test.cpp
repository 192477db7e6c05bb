// The WordPiece tokenizer read from a generated tokenizer.json file.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "issue_search_model_fixture.hpp"
#include "model/search/subword_tokenizer.hpp"
#include "store_fixture.hpp"

namespace {

using model::search::WordPieceTokenizer;
namespace fx = search_fixture;

// Writes the generated definition into dir and reads it back from there, so the tests that use it
// go through the file path, not from_json_text. Checks use EXPECT because gtest's ASSERT macros
// return without a value and cannot stand in a function that returns one.
WordPieceTokenizer load_small(const std::filesystem::path& dir) {
  fx::ModelShape shape;
  shape.words = fx::small_words();
  fx::write_text(dir / "tokenizer.json", fx::tokenizer_json(shape));
  auto t = WordPieceTokenizer::from_file(dir / "tokenizer.json");
  EXPECT_TRUE(t) << (t ? "" : t.error().message);
  // The limit of 256 counts the special tokens too, so 254 places remain for the text.
  auto s = t->set_truncation(256, 0);
  EXPECT_TRUE(s);
  t->set_padding(0, "[PAD]");
  // The explicit move is needed: *t is not a local variable, so a plain return would copy the
  // tokenizer.
  return std::move(*t);
}

// Renders tokens as one line, so that an expected result can be written as plain text. An empty
// list gives an empty string.
std::string joined(const std::vector<std::string>& tokens) {
  std::string out;
  for (const auto& t : tokens) out += (out.empty() ? "" : " ") + t;
  return out;
}

// text is a std::string so that a case can build its input, as the 101-character word does; tokens
// is in the form joined returns.
struct TokenCase {
  const char* name;
  std::string text;
  std::string tokens;
};

TEST(IssueSearchTokenizer, EncodesOneTextWithTheTemplate) {
  store_test::TempDir dir;
  auto tok = load_small(dir.path());
  // "fixq" shows that a matched prefix is not kept: "fix" is in the vocabulary, but the rest is
  // not, so the whole word becomes one [UNK]. "[sep]" gives three [UNK], for the bracket, the word
  // and the bracket, because special tokens are matched with their case. The literals after \x07
  // and \xff are split because b is a hexadecimal digit: "\x07b" would be the single character
  // 0x7b.
  const std::vector<TokenCase> cases = {
      {"plain words", "fix the login form", "[CLS] fix the login form [SEP]"},
      {"upper case is lowered", "FIX The LOGIN", "[CLS] fix the login [SEP]"},
      {"accents are stripped", "Café NAÏVE", "[CLS] cafe naive [SEP]"},
      {"punctuation is split off", "hello,world!(x)", "[CLS] hello , world ! ( x ) [SEP]"},
      {"continuation pieces", "playing plays unable searched", "[CLS] play ##ing play ##s un ##able search ##ed [SEP]"},
      {"longest match first", "tokenizer", "[CLS] token ##ize ##r [SEP]"},
      {"unknown word", "qqq fix", "[CLS] [UNK] fix [SEP]"},
      {"a word only partly known is unknown whole", "fixq", "[CLS] [UNK] [SEP]"},
      {"empty text", "", "[CLS] [SEP]"},
      {"white space of every kind", " a\tb\nc\r\u00a0a ", "[CLS] a b c a [SEP]"},
      {"control characters are dropped", "a\x07" "b", "[CLS] a ##b [SEP]"},
      {"Chinese characters stand alone", "a中b", "[CLS] a 中 b [SEP]"},
      {"special tokens in the raw text", "fix[SEP]the", "[CLS] fix [SEP] the [SEP]"},
      {"lower-cased special text is plain text", "[sep]", "[CLS] [UNK] [UNK] [UNK] [SEP]"},
      {"too long a word", std::string(101, 'x'), "[CLS] [UNK] [SEP]"},
      {"invalid UTF-8 is dropped", "a\xff" "b", "[CLS] a ##b [SEP]"},
  };
  for (const auto& c : cases) {
    // A batch of one is its own longest text, so no [PAD] shows up although load_small turned
    // padding on.
    std::vector<std::string> texts{c.text};
    auto enc = tok.encode_batch(texts);
    ASSERT_TRUE(enc) << c.name;
    EXPECT_EQ(joined((*enc)[0].tokens), c.tokens) << c.name;
    EXPECT_EQ((*enc)[0].ids.size(), (*enc)[0].tokens.size()) << c.name;
  }
}

TEST(IssueSearchTokenizer, IdsComeFromTheVocabulary) {
  store_test::TempDir dir;
  auto tok = load_small(dir.path());
  std::vector<std::string> texts{"fix the"};
  auto enc = tok.encode_batch(texts);
  ASSERT_TRUE(enc);
  // 2 and 3 are the ids of [CLS] and [SEP] in the generated vocabulary. The word ids are looked
  // up, so the test does not depend on the order of the word list.
  EXPECT_EQ((*enc)[0].ids, (std::vector<std::uint32_t>{2, *tok.token_id("fix"), *tok.token_id("the"), 3}));
  EXPECT_EQ((*enc)[0].attention_mask, (std::vector<std::uint32_t>{1, 1, 1, 1}));
}

TEST(IssueSearchTokenizer, PadsABatchOnTheRight) {
  store_test::TempDir dir;
  auto tok = load_small(dir.path());
  std::vector<std::string> texts{"fix", "fix the login form", ""};
  auto enc = tok.encode_batch(texts);
  ASSERT_TRUE(enc);
  ASSERT_EQ(enc->size(), 3u);
  // The longest text sets the width: four words plus [CLS] and [SEP] make 6. "fix" therefore gets
  // three pads and the empty text, with only its two special tokens, gets four.
  for (const auto& e : *enc) {
    EXPECT_EQ(e.ids.size(), 6u);
    EXPECT_EQ(e.attention_mask.size(), 6u);
  }
  EXPECT_EQ(joined((*enc)[0].tokens), "[CLS] fix [SEP] [PAD] [PAD] [PAD]");
  EXPECT_EQ((*enc)[0].attention_mask, (std::vector<std::uint32_t>{1, 1, 1, 0, 0, 0}));
  // The padding id is the 0 given to set_padding in load_small.
  EXPECT_EQ((*enc)[0].ids[5], 0u);
  EXPECT_EQ((*enc)[2].attention_mask, (std::vector<std::uint32_t>{1, 1, 0, 0, 0, 0}));
}

TEST(IssueSearchTokenizer, TruncatesAt256KeepingTheBeginning) {
  store_test::TempDir dir;
  auto tok = load_small(dir.path());
  std::string text;
  // 254 times "a" fills exactly the room left by the two special tokens; the 46 "b" after it must
  // all be cut. Keeping the end of the text instead would bring a "b" into the result.
  for (int i = 0; i < 300; ++i) text += i < 254 ? "a " : "b ";
  std::vector<std::string> texts{text};
  auto enc = tok.encode_batch(texts);
  ASSERT_TRUE(enc);
  const auto& e = (*enc)[0];
  ASSERT_EQ(e.tokens.size(), 256u);
  EXPECT_EQ(e.tokens.front(), "[CLS]");
  EXPECT_EQ(e.tokens.back(), "[SEP]");
  // Positions 1 to 254 hold the text, between [CLS] at 0 and [SEP] at 255. ASSERT stops at the
  // first wrong one.
  for (std::size_t i = 1; i < 255; ++i) ASSERT_EQ(e.tokens[i], "a") << i;
}

TEST(IssueSearchTokenizer, RefusesBadDefinitions) {
  struct Case {
    const char* name;
    std::string json;
    std::string error;
  };
  // The error text need only occur somewhere in the message. The normaliser, pre-tokeniser and
  // template cases carry an otherwise complete model with an empty vocabulary, so the refusal
  // comes from the part named.
  const std::vector<Case> cases = {
      {"not JSON", "{", "EOF while parsing"},
      {"trailing text", "{} x", "trailing characters"},
      {"no model", "{}", "the tokenizer definition has no model"},
      {"another model type", R"({"model":{"type":"BPE","vocab":{}}})", "is not supported (expected WordPiece)"},
      {"no vocab", R"({"model":{"type":"WordPiece","unk_token":"[UNK]"}})", "the WordPiece model has no vocab"},
      {"negative id", R"({"model":{"type":"WordPiece","unk_token":"[UNK]","vocab":{"a":-1}}})", "vocab entry a is not a token id"},
      {"unknown normaliser", R"({"normalizer":{"type":"Precompiled"},"model":{"type":"WordPiece","unk_token":"[UNK]","vocab":{}}})",
       "normalizer type Precompiled is not supported"},
      {"unknown pre-tokeniser", R"({"pre_tokenizer":{"type":"Metaspace"},"model":{"type":"WordPiece","unk_token":"[UNK]","vocab":{}}})",
       "pre_tokenizer type Metaspace is not supported"},
      {"template with an undefined token",
       R"({"post_processor":{"type":"TemplateProcessing","single":[{"SpecialToken":{"id":"[CLS]","type_id":0}},{"Sequence":{"id":"A","type_id":0}}],"special_tokens":{}},"model":{"type":"WordPiece","unk_token":"[UNK]","vocab":{}}})",
       "special token [CLS] of the template is not defined"},
  };
  for (const auto& c : cases) {
    auto t = WordPieceTokenizer::from_json_text(c.json);
    ASSERT_FALSE(t) << c.name;
    EXPECT_NE(t.error().message.find(c.error), std::string::npos) << c.name << ": " << t.error().message;
  }
}

TEST(IssueSearchTokenizer, BertProcessingTemplateAndTruncationLimit) {
  const std::string json =
      R"({"pre_tokenizer":{"type":"WhitespaceSplit"},"post_processor":{"type":"BertProcessing","sep":["[SEP]",3],"cls":["[CLS]",2]},)"
      R"("model":{"type":"WordPiece","unk_token":"[UNK]","vocab":{"[UNK]":1,"[CLS]":2,"[SEP]":3,"a":4}}})";
  auto t = WordPieceTokenizer::from_json_text(json);
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->special_tokens_added(), 2u);
  // A limit of 2 less the 2 special tokens leaves 0, and stride 0 is not below 0. With 3 one place
  // is left, so "a a a" becomes [CLS] a [SEP], ids 2, 4, 3.
  auto refused = t->set_truncation(2, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "truncation stride 0 is not below the maximum length 2 minus the 2 special tokens");
  ASSERT_TRUE(t->set_truncation(3, 0));
  std::vector<std::string> texts{"a a a"};
  auto enc = t->encode_batch(texts);
  ASSERT_TRUE(enc);
  EXPECT_EQ((*enc)[0].ids, (std::vector<std::uint32_t>{2, 4, 3}));
}

TEST(IssueSearchTokenizer, NormaliserSequences) {
  // The spellings are separate entries, so the token that comes back tells which normalisation
  // ran. "Café" with its capital matches none of them and gives [UNK] when nothing normalises it.
  const std::string vocab = R"("model":{"type":"WordPiece","unk_token":"[UNK]","vocab":{"[UNK]":0,"cafe":1,"café":2,"CAFE":3,"ﬁ":4,"fi":5}})";
  struct Case {
    const char* name;
    std::string normalizer;
    std::string text;
    std::string tokens;
  };
  // Stripping removes combining marks only. A composed é holds none until NFD takes it apart,
  // which is why the sequence begins with NFD.
  const std::vector<Case> cases = {
      {"none", "null", "Café", "[UNK]"},
      {"NFD then strip accents then lower", R"({"type":"Sequence","normalizers":[{"type":"NFD"},{"type":"StripAccents"},{"type":"Lowercase"}]})",
       "CAFÉ", "cafe"},
      {"strip accents alone leaves a composed letter", R"({"type":"StripAccents"})", "café", "café"},
      {"NFC composes", R"({"type":"NFC"})", "café", "café"},
      {"NFKC folds the ligature", R"({"type":"NFKC"})", "ﬁ", "fi"},
      {"BERT normaliser keeping case and accents",
       R"({"type":"BertNormalizer","clean_text":true,"handle_chinese_chars":true,"strip_accents":null,"lowercase":false})", "CAFE",
       "CAFE"},
  };
  for (const auto& c : cases) {
    // The normalizer string is pasted in as raw JSON, so "null" becomes a JSON null, not a quoted
    // name.
    auto t = WordPieceTokenizer::from_json_text(R"({"pre_tokenizer":{"type":"WhitespaceSplit"},"normalizer":)" + c.normalizer + "," + vocab + "}");
    ASSERT_TRUE(t) << c.name << ": " << t.error().message;
    // word_pieces returns the pieces without the template's special tokens.
    auto pieces = t->word_pieces(c.text);
    ASSERT_TRUE(pieces) << c.name;
    EXPECT_EQ(joined(*pieces), c.tokens) << c.name;
  }
}

// A vocabulary without its unknown token still loads. The error comes only when encoding meets a
// word that needs it, here "zz".
TEST(IssueSearchTokenizer, MissingUnknownTokenIsAnError) {
  const std::string json = R"({"model":{"type":"WordPiece","unk_token":"[UNK]","vocab":{"a":0}}})";
  auto t = WordPieceTokenizer::from_json_text(json);
  ASSERT_TRUE(t);
  std::vector<std::string> texts{"zz"};
  auto enc = t->encode_batch(texts);
  ASSERT_FALSE(enc);
  EXPECT_EQ(enc.error().message, "the unknown token [UNK] is not in the vocabulary");
}

}  // namespace
