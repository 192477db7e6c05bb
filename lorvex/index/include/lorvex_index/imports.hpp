// Import extraction for Python files and HTML pages: which project files a
// file depends on, judged from its text and path only. Every candidate is a
// root-relative path with forward slashes and is kept only when it is in the
// known-file set (the dependency graph's nodes).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lorvex_index/symbols.hpp"

namespace lorvex {

struct RawImport {
  std::string target;
  GraphEdgeKind kind = GraphEdgeKind::Import;
  friend bool operator==(const RawImport&, const RawImport&) = default;
};

using KnownFiles = std::set<std::string, std::less<>>;

// `import a.b` gives a/b.py or a/b/__init__.py; `from a.b import c` gives
// a/b.py or a/b/__init__.py and a/b/c.py; both also under src/. Relative
// imports go through python_relative_import. In text order.
[[nodiscard]] std::vector<RawImport> python_imports(std::string_view text, std::string_view path,
                                                    const KnownFiles& known);

// One relative import: with an empty module part the names resolve in the
// base folder (python_import_resolve); otherwise the one candidate
// "<base>/<module>.py" (dots of the module read as folders).
[[nodiscard]] std::vector<RawImport> python_relative_import(std::string_view module, std::string_view names,
                                                            std::string_view base, const KnownFiles& known);

// Splits the names at "," and keeps the known "<base>/<name>.py" files.
[[nodiscard]] std::vector<RawImport> python_import_resolve(std::string_view names, std::string_view base,
                                                           const KnownFiles& known);

// Scripts (<script src>) and stylesheets and other linked files (<link href>)
// that a page references, resolved against the page's folder ("/x" against
// the root); URLs with a scheme or host are passed over.
[[nodiscard]] std::vector<RawImport> html_asset_imports(std::string_view text, std::string_view path,
                                                        const KnownFiles& known);

// Resolves "." and ".." segments of a relative path; none when it climbs above
// the root.
[[nodiscard]] std::optional<std::string> normalize_relative_path(std::string_view path);

}  // namespace lorvex
