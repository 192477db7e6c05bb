#include "varn_ast/facts.hpp"

namespace varn_ast {

std::string display_name(const FunctionDef& function) {
  return function.owning_type ? *function.owning_type + "::" + function.name : function.name;
}

}  // namespace varn_ast
