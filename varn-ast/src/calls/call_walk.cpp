// The per-language call walk plugs in here (symbol extractors): it records
// CallSites (resolved through resolve_callee_by_name) and MacroSites.
#include "../extractors.hpp"

namespace varn_ast {

void run_call_walk(TSNode, std::string_view, std::string_view, CallAccumulator&) {}

}  // namespace varn_ast
