// The export entry point. The Rust, Go and JavaScript/TypeScript export
// walkers belong with the symbol extractors and plug in here; Python uses
// its module walker, and C/C++ files get their pattern-found names.
#include "../lang_group.hpp"
#include "varn_ast/stages.hpp"
#include "varn_ast/symbols.hpp"

namespace varn_ast {

std::vector<Export> extract_exports(std::string_view path, std::string_view source) {
  std::string extension = path_extension(path);
  switch (lang_group(extension)) {
    case LangGroup::Python: return python_export_walker(path, source);
    case LangGroup::Cpp: return exports_from_names(regex_fallback_exports(source, path), source);
    default: return {};
  }
}

}  // namespace varn_ast
