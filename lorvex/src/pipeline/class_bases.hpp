// The base classes a class header names, read from the source text: the
// call links follow them for an inherited `self.m()` / `this.m()` and for
// `super().m()`.
#pragma once

#include <string_view>
#include <vector>

namespace lorvex::pipeline {

// One base as written: `transports.Mixin` is the name `Mixin` qualified by
// `transports`.
struct ClassBase {
  std::string_view qualifier;  // empty when the name stands alone
  std::string_view name;
  friend bool operator==(const ClassBase&, const ClassBase&) = default;
};

// The bases of the class `name` whose header starts in `text` (at or after
// its first byte): Python's `class Name(A, mod.B, metaclass=M):` gives A
// and mod.B (keywords are no bases); TypeScript's and JavaScript's
// `class Name<T> extends Base<T> implements I {` gives Base. A base written
// as a call (`extends mixin(A)`) or any other expression names no class and
// is left out. Empty when the header is not found.
[[nodiscard]] std::vector<ClassBase> python_class_bases(std::string_view text, std::string_view name);
[[nodiscard]] std::vector<ClassBase> script_class_bases(std::string_view text, std::string_view name);

}  // namespace lorvex::pipeline
