// What JavaScript doc comments say a function returns, and which call a
// variable is set from: the call links read `const state =
// CodePath.getState(path)` as holding the class `getState`'s `@returns`
// names.
#pragma once

#include <optional>
#include <string_view>

#include "pipeline/class_bases.hpp"

namespace lorvex::pipeline {

// The one class a doc comment's `@returns {Store}` (or `@return`) names;
// nothing when it names none, several (`{Store|null}`, `{Store[]}`) or a
// plain value type the tree cannot define (`{number}` is read as a name
// and found in no class).
[[nodiscard]] std::optional<ClassBase> jsdoc_returned_class(std::string_view comment);

// The call a variable `name` is set from in `text`, `name = Q.f(...)` or
// `name = f(...)` (after `const`, `let`, `var` or none; the first call on
// the right-hand side, `a && Q.f(x)` included), as the name `f` qualified by
// `Q`; nothing when `text` sets it from no call or from different calls.
[[nodiscard]] std::optional<ClassBase> assigned_call(std::string_view text, std::string_view name);

}  // namespace lorvex::pipeline
