// Per-language type and static extractors plug in here (symbol extractors).
#include "../extractors.hpp"

namespace varn_ast {

std::optional<TypeDef> extract_type_defs(TSNode, std::string_view, std::string_view, std::string_view,
                                         const MethodCounts&) {
  return std::nullopt;
}

std::vector<StaticDef> static_defs_from_tree(TSNode, std::string_view, std::string_view) { return {}; }

}  // namespace varn_ast
