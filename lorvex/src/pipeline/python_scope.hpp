// The names a Python file binds by its imports, read from its text, and the
// scope each binds in: the call links resolve a bare `f()` and a module
// receiver `m.f()` through them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lorvex::pipeline {

// One name an import statement binds: `import a.b` binds `a` to module
// "a"; `import a.b as n` binds `n` to module "a.b"; `from p import x as y`
// binds `y` to member `x` of module "p" (which is the module "p.x" when that
// is a module); `from p import *` binds every name of "p" (member "*").
// Relative modules are made absolute from the file's own package.
struct PythonImport {
  std::string_view name;
  std::string module;
  std::string_view member;  // empty for `import m`
  std::uint64_t line = 0;
};

// The import statements of a Python file at `path`, in text order; lines
// inside triple-quoted strings are not read.
[[nodiscard]] std::vector<PythonImport> python_import_bindings(std::string_view text, std::string_view path);

// The names a Python function binds itself, from its text (the `def` line
// first): its parameters, the targets of its assignments (`a = `, `a, b = `,
// `a: T = `, `a := `), `for` loops, `with ... as` and `except ... as`, and
// the functions and classes it defines; a name it declares `global` or
// `nonlocal` is not its own. Sorted. A bare call of one of them calls that
// local value, never a function of the module or of another file.
[[nodiscard]] std::vector<std::string_view> python_local_names(std::string_view function_text);

// A file's imports split by scope: an import inside a function (lines of
// one of `functions`) binds only there, any other one in the whole module.
class PythonScope {
 public:
  PythonScope(std::string_view text, std::string_view path,
              const std::vector<std::pair<std::uint64_t, std::uint64_t>>& functions);

  // The import that binds `name` for code of the function spanning lines
  // [first, last]: one of that function's own imports, else the module's
  // last; null when none does.
  [[nodiscard]] const PythonImport* binding(std::string_view name, std::uint64_t first, std::uint64_t last) const;

  // The star imports (`from m import *`) the module or that function makes.
  [[nodiscard]] std::vector<const PythonImport*> star_imports(std::uint64_t first, std::uint64_t last) const;

  // The dotted module a receiver stands for when its first part is a name an
  // import in scope binds (`n.f` after `import a.b as n` is "a.b"; `mod`
  // after `from pkg import mod` is "pkg.mod"; `a.b` after `import a.b` is
  // "a.b"); none when no import binds it (a parameter or variable named like
  // a module is no module).
  [[nodiscard]] std::optional<std::string> module_of_receiver(std::string_view receiver, std::uint64_t first,
                                                              std::uint64_t last) const;

 private:
  std::vector<PythonImport> imports_;
  std::vector<bool> local_;
};

}  // namespace lorvex::pipeline
