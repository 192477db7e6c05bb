// Per-language function walkers. The walkers themselves belong with the
// symbol extractors; this entry point is where they plug in.
#include "../extractors.hpp"

namespace varn_ast {

std::vector<FunctionDef> function_defs_from_tree(TSNode, std::string_view, std::string_view) { return {}; }

}  // namespace varn_ast
