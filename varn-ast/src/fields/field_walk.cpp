// The per-language field-access walk plugs in here (symbol extractors).
#include "../extractors.hpp"

namespace varn_ast {

void walk_field_accesses(TSNode, std::string_view, std::string_view, bool, std::vector<FieldAccess>&) {}

}  // namespace varn_ast
