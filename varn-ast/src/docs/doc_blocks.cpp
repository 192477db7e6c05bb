// Per-language documentation block readers and the marker reader plug in
// here (symbol extractors).
#include "../extractors.hpp"

namespace varn_ast {

std::vector<CommentBlock> doc_comment_blocks(std::string_view, std::string_view) { return {}; }

std::optional<DocMarker> doc_marker_for_line(std::string_view) { return std::nullopt; }

}  // namespace varn_ast
