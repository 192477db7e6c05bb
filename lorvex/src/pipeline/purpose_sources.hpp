// The project descriptions its authors wrote: the description of a Cargo,
// Python or npm manifest, the DESCRIPTION of the CMake project() call and the
// README's first paragraph. generate takes its purpose from them; the queries
// call a purpose authored when it equals one of them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lorvex::pipeline {

// The quoted value of `key = "..."` (or `key: "..."`) on a line of the file;
// of a JSON file that is an object, its top-level string member `key`.
[[nodiscard]] std::optional<std::string> manifest_value(const std::filesystem::path& file, const std::string& key);
// Whether the root's package.json speaks for the project. One marked
// private beside another project manifest (CMakeLists.txt, Cargo.toml,
// go.mod, pyproject.toml) only lists what the build or its tests fetch:
// its name and description are the tool list's, not the project's.
[[nodiscard]] bool package_json_names_project(const std::filesystem::path& root);
// The first paragraph of README.md, README, README.txt or readme.md, badge,
// heading and fenced lines skipped.
[[nodiscard]] std::optional<std::string> readme_purpose(const std::filesystem::path& root);
// The DESCRIPTION of the project() call of CMakeLists.txt.
[[nodiscard]] std::optional<std::string> cmake_description(const std::filesystem::path& root);
// Every description above that exists, in the order named.
[[nodiscard]] std::vector<std::string> authored_purposes(const std::filesystem::path& root);

}  // namespace lorvex::pipeline
