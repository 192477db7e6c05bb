// The tokenizer of a BERT model, read from its tokenizer.json: the declared
// normaliser (the BERT normaliser or a sequence of Unicode normal forms,
// lower-casing and accent stripping), the BERT pre-tokeniser (white space
// split, each punctuation character a word of its own), the WordPiece model
// (longest match first, "##"-style continuation, the unknown token for a
// word that cannot be split), the added tokens matched in the raw text, and
// the special-token template that wraps one text.
//
// The file's own padding and truncation are ignored: callers set them. A
// batch is padded on the right to its longest encoding; truncation keeps the
// beginning of a text. Immutable after set-up, so a const tokenizer may be
// used from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"

namespace model::search {

struct Encoding {
  std::vector<std::uint32_t> ids;
  std::vector<std::uint32_t> attention_mask;  // 1 for a real or special token, 0 for a pad
  std::vector<std::string> tokens;
};

class WordPieceTokenizer {
 public:
  [[nodiscard]] static core::Result<WordPieceTokenizer> from_json_text(std::string_view text);
  [[nodiscard]] static core::Result<WordPieceTokenizer> from_file(const std::filesystem::path& path);

  // Encodings hold at most `max_length` tokens, special tokens included.
  // Refused when the stride is not below `max_length` minus the special
  // tokens added to one text.
  [[nodiscard]] core::Status set_truncation(std::size_t max_length, std::size_t stride);
  // Batches are padded on the right to their longest encoding.
  void set_padding(std::uint32_t pad_id, std::string pad_token);

  [[nodiscard]] core::Result<std::vector<Encoding>> encode_batch(std::span<const std::string> texts) const;

  // The word pieces of a text before truncation and special tokens.
  [[nodiscard]] core::Result<std::vector<std::string>> word_pieces(std::string_view text) const;
  [[nodiscard]] std::optional<std::uint32_t> token_id(std::string_view token) const;
  [[nodiscard]] std::size_t special_tokens_added() const { return prefix_.size() + suffix_.size(); }

  // What the normaliser declares; internal to the reader.
  // StripAccents decomposes and drops non-spacing marks (the BERT normaliser);
  // StripMarks drops every combining mark of an already decomposed text.
  enum class NormStep : std::uint8_t { BertClean, ChineseChars, StripAccents, StripMarks, Lowercase, Nfd, Nfkd, Nfc, Nfkc };
  enum class PreSplit : std::uint8_t { None, Bert, Whitespace };

 private:
  WordPieceTokenizer() = default;
  [[nodiscard]] std::u32string normalize(std::u32string text) const;
  void split_words(const std::u32string& text, std::vector<std::u32string>& words) const;
  [[nodiscard]] core::Status word_piece(const std::u32string& word, std::vector<std::uint32_t>& ids,
                                        std::vector<std::string>& tokens) const;
  [[nodiscard]] core::Status encode_one(std::string_view text, std::vector<std::uint32_t>& ids,
                                        std::vector<std::string>& tokens) const;

  std::vector<NormStep> norm_;
  PreSplit pre_ = PreSplit::None;
  std::unordered_map<std::string, std::uint32_t> vocab_;
  std::string unk_token_;
  std::string continuing_prefix_ = "##";
  std::size_t max_input_chars_per_word_ = 100;
  struct Special {
    std::string token;
    std::uint32_t id = 0;
  };
  std::vector<Special> added_;  // matched in the raw text, longest first
  std::vector<Special> prefix_;  // template tokens before the text
  std::vector<Special> suffix_;  // and after it
  std::size_t max_length_ = 0;   // 0: no truncation
  std::uint32_t pad_id_ = 0;
  std::string pad_token_ = "[PAD]";
};

}  // namespace model::search
