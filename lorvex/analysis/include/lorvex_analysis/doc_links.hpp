// A file's documentation link targets: the names other files and
// documentation can point at. They are the names the file exports, plus the
// second name of a plain named export, without a wildcard "*", and for C and
// C++ files without reserved names (a leading "_") and macro-style ones.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varn_ast/records.hpp"

namespace lorvex {

// True for a name a C or C++ file keeps to itself: the path's extension is
// exactly c, h, cc, hh, cpp, cxx, hpp or hxx, and the name begins with "_" or
// is made only of A-Z, 0-9 and "_" with at least one capital (MAX_SIZE, X1).
[[nodiscard]] bool is_hidden_c_name(std::string_view path, std::string_view name);

// The candidate names of one export, in order: its name unless it is "*",
// then, for a plain named export, an alias that is neither empty, "*" nor
// the name.
[[nodiscard]] std::vector<std::string> export_target_names(const varn_ast::Export& e);

// The targets of a file's text (the path chooses the language and the C
// filter; it is not read), ascending byte order without repeats; none when
// there are none.
[[nodiscard]] std::optional<std::vector<std::string>> doc_link_targets(std::string_view path, std::string_view text);

// The same after reading the file as UTF-8; none, silently, when it cannot be.
[[nodiscard]] std::optional<std::vector<std::string>> read_doc_links(const std::filesystem::path& path);

}  // namespace lorvex
