// Documentation comments tied to the definitions they document.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varn_ast/facts.hpp"

namespace varn_ast {

// One comment block as the per-language block reader returns it.
struct CommentBlock {
  std::string text;
  std::uint64_t start_line = 0;
  std::uint64_t end_line = 0;
  bool module_level = false;
};

// One shape for functions, types and statics, so that attach_doc_block can search a single list.
// That list has to be sorted by start_line across all three kinds together, not within each kind.
struct DefinitionEntry {
  std::string name;
  std::uint64_t start_line = 0;
  std::uint64_t end_line = 0;
  // A bare number, so code that fills or reads it must keep to these three values.
  std::uint8_t kind = 0;  // 0 function, 1 type, 2 static
};

[[nodiscard]] std::vector<DocLink> link_doc_comments(std::string_view path, std::string_view source,
                                                     const std::vector<FunctionDef>& functions,
                                                     const std::vector<TypeDef>& types,
                                                     const std::vector<StaticDef>& statics);
// The optional result keeps a file with no module comment distinct from one whose comment is
// empty.
[[nodiscard]] std::optional<std::string> module_doc_comment(std::string_view path, std::string_view source);
// Takes the links as input, so link_doc_comments has to run first, on the same definitions.
[[nodiscard]] std::vector<std::string> undocumented_public_names(const std::vector<FunctionDef>& functions,
                                                                 const std::vector<TypeDef>& types,
                                                                 const std::vector<StaticDef>& statics,
                                                                 const std::vector<DocLink>& links);
// `definitions` sorted by start line.
[[nodiscard]] std::optional<DocLink> attach_doc_block(const std::vector<DefinitionEntry>& definitions,
                                                      std::uint64_t gap, bool python, const CommentBlock& block);
[[nodiscard]] std::optional<DocLinkDigest> doc_link_digest(const DocLink& link);

}  // namespace varn_ast
