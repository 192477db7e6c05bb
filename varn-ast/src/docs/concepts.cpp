// Sections and vocabulary of prose files for the documentation search.
#include <set>

#include "varn_ast/doc_facts.hpp"
#include "varn_ast/facts.hpp"
#include "varn_ast/names.hpp"
#include "varn_ast/text.hpp"

namespace varn_ast {

namespace {

// The ASCII test comes first because std::isalnum is undefined for values that do not fit an
// unsigned char.
bool token_char(char32_t c) {
  return (c < 0x80 && (std::isalnum(static_cast<int>(c)) || c == '_')) || (c >= 0x80 && is_alphanumeric(c));
}

bool has_letter(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = decode_utf8(text, pos);
    if ((c < 0x80 && std::isalpha(static_cast<int>(c))) || (c >= 0x80 && is_alphabetic(c))) return true;
  }
  return false;
}

// Tokens as written that count: longer than one byte, with a letter.
std::vector<std::string_view> tokens(std::string_view text) {
  // The tokens are views into the text passed in, which must outlive them.
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    // Decoding moves pos forward even when the character is rejected, which is what keeps the loop
    // advancing.
    if (!token_char(decode_utf8(text, pos))) continue;
    std::size_t end = pos;
    while (end < text.size()) {
      // The next character is tried on a copy, so one that ends the token is not taken into it.
      std::size_t next = end;
      if (!token_char(decode_utf8(text, next))) break;
      end = next;
    }
    auto token = text.substr(start, end - start);
    // The length is in bytes: "a" and "2024" are dropped, "v2" is kept, and so is a lone "é",
    // which takes two bytes.
    if (token.size() > 1 && has_letter(token)) out.push_back(token);
    pos = end;
  }
  return out;
}

void add_lower_tokens(std::string_view text, std::set<std::string>& out) {
  for (auto token : tokens(text)) out.insert(to_lower(token));
}

std::optional<std::pair<std::uint64_t, std::string>> heading_of(std::string_view line) {
  std::size_t hashes = 0;
  while (hashes < line.size() && line[hashes] == '#') ++hashes;
  // Needs one to six hashes followed by a space, so "#tag" and seven hashes are no headings. "##
  // Setup ##" gives level 2 and "Setup".
  if (hashes < 1 || hashes > 6 || hashes >= line.size() || line[hashes] != ' ') return std::nullopt;
  auto text = trim(line.substr(hashes + 1));
  while (text.ends_with('#')) text.remove_suffix(1);
  text = trim(text);
  if (text.empty()) return std::nullopt;
  return std::pair{static_cast<std::uint64_t>(hashes), std::string(text)};
}

}  // namespace

bool is_doc_concept_source(std::string_view path) {
  auto extension = path_extension(path);
  for (std::string_view prose : {"md", "mkd", "rst", "txt", "mdown", "markdown"})
    if (extension == prose) return true;
  return false;
}

DocConcept doc_concept_entry(std::string_view path, std::string_view text) {
  DocConcept concept_entry;
  // Paths come from the file system and may hold any bytes; keep valid text.
  std::string path_text;
  for (std::size_t pos = 0; pos < path.size();) append_utf8(path_text, decode_utf8(path, pos));
  concept_entry.path = std::move(path_text);
  bool fenced = false;
  std::optional<DocSection> current;
  std::set<std::string> current_terms;
  // Does nothing before the first heading, so text above it belongs to no section. Clearing the
  // terms keeps them out of the next section.
  auto close_section = [&] {
    if (!current) return;
    current->terms.assign(current_terms.begin(), current_terms.end());
    concept_entry.sections.push_back(std::move(*current));
    current.reset();
    current_terms.clear();
  };
  for (auto raw : split_lines(text)) {
    auto line = trim(raw);
    // Inside a fence, a line such as "# install" is code, not a heading, though its words still
    // join the section's terms. The fence line itself adds none to the section.
    if (line.starts_with("```") || line.starts_with("~~~")) {
      fenced = !fenced;
      continue;
    }
    if (!fenced)
      if (auto heading = heading_of(line)) {
        close_section();
        current = DocSection{heading->second, {}, heading->first};
        add_lower_tokens(heading->second, current_terms);
        continue;
      }
    if (current) add_lower_tokens(line, current_terms);
  }
  // No further heading follows to close the last section, so it would be lost without this call.
  close_section();
  std::set<std::string> terms, words;
  // The file-wide vocabulary is taken from the whole text, including fence lines and anything
  // above the first heading.
  for (auto token : tokens(text)) {
    terms.insert(to_lower(token));
    // Word parts are filtered again, as splitting a token that passed can leave single letters or
    // bare digits.
    for (auto& word : split_identifier_words(token))
      if (word.size() > 1 && has_letter(word)) words.insert(std::move(word));
  }
  concept_entry.terms.assign(terms.begin(), terms.end());
  concept_entry.identifier_words.assign(words.begin(), words.end());
  return concept_entry;
}

}  // namespace varn_ast
