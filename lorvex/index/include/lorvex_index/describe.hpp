// A file's authored description: the documentation its author put at the top
// of the file, chosen by extension. Rust: the `//!` or `/*! */` module
// documentation; Python: the module docstring; Go: the comment right above
// the package clause; C and C++, JavaScript, TypeScript and Swift: the first
// comment block of the file. Licence headers and tool directives are not
// descriptions. The result is the first paragraph, joined into one line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lorvex {

[[nodiscard]] std::optional<std::string> describe_file_by_language(std::string_view path, std::string_view text);

}  // namespace lorvex

namespace lorvex {

// How to give a file without an authored description one, in its language
// (chosen by the exact text after the last "."), as one line.
[[nodiscard]] std::string_view module_doc_advice(std::string_view path);

}  // namespace lorvex
