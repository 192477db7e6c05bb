// What a path is, judged from its text alone: its path class (documentation,
// lock file, script or configuration, vendored, test, example or benchmark,
// generated, asset, plain source), the FileKind stored in files.json, whether
// it is a node of the dependency graph, and its language name. Paths are
// relative to the root; either separator is accepted. Nothing here fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lorvex_index/records.hpp"

namespace lorvex {

enum class PathClass : std::uint8_t { Docs, Lockfile, Script, Vendor, Test, BenchOrExample, Generated, Asset, Source };

// Checked in this order, the first match deciding: lock file, vendored folder,
// generated output, documentation, test, example or benchmark, asset,
// script or configuration; everything else is source.
[[nodiscard]] PathClass classify_file_kind(std::string_view rel_path);
[[nodiscard]] std::string_view path_class_name(PathClass c);

// The files.json kind: an example folder component (demo, demos, sample,
// samples, example, examples, _example, _examples, tutorial, tutorials) makes
// it example; then vendor, generated, fixture (fixture folders), test,
// benchmark, script (scripts and tool folders, shell files, build.rs),
// production for source, and unknown for documentation, lock files,
// configuration and assets.
[[nodiscard]] FileKind path_file_kind(std::string_view rel_path);

// True for documentation, lock files, scripts, configuration or manifests, examples,
// benchmarks, generated output and assets, and for jsconfig.json and
// tsconfig.*.json; false for source, tests and vendored code.
[[nodiscard]] bool excluded_from_dependency_graph(std::string_view rel_path);

// "c++", "rust", "python", "go", "javascript", "typescript" or "swift" by the
// exact text after the last "."; none for anything else.
[[nodiscard]] std::optional<std::string> language_name_for_path(std::string_view path);

}  // namespace lorvex
