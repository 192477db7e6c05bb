// The code map's settings and their layers. Four settings (accepted source
// extensions, names the source walk leaves out, project name, purpose) come
// from built-in defaults, then the per-user config.toml, then .lorvex.toml
// (else .config/lorvex.toml), then the `lorvex` table of the first project
// manifest that has a usable one (Cargo.toml, package.json, pyproject.toml).
// A later layer replaces a setting as a whole. A missing or malformed layer
// is simply absent: nothing here reports an error to the user.
//
// lorvex.toml at the root is not a layer: it holds architecture declarations.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_read.hpp"
#include "toml/record.hpp"

namespace lorvex {

// One layer; every setting may be missing. An empty list or text is a
// present value.
struct PartialConfig {
  std::optional<std::vector<std::string>> include_exts;
  std::optional<std::vector<std::string>> exclude_dirs;
  std::optional<std::string> project_name;
  std::optional<std::string> purpose;
  friend bool operator==(const PartialConfig&, const PartialConfig&) = default;
};

struct Config {
  std::string project_name;
  std::string purpose;
  std::vector<std::string> include_exts;  // without the dot, compared exactly
  std::vector<std::string> exclude_dirs;  // file and folder names never walked
  friend bool operator==(const Config&, const Config&) = default;
};

// The top-level keys of a TOML text; other keys are skipped whatever their
// values; invalid TOML, a repeated key or a value of another type fails.
[[nodiscard]] core::Result<PartialConfig> deserialize_partial_config(std::string_view toml_text);
// A JSON value read as a layer (object by key, array by position; null for a
// setting means missing); wrong types and repeated keys fail.
[[nodiscard]] core::JsonResult<PartialConfig> partial_config_from_json(std::string_view json_text);

[[nodiscard]] std::optional<PartialConfig> read_partial_config_file(const std::filesystem::path& path);
// <roaming data folder>/lorvex/config.toml.
[[nodiscard]] std::optional<PartialConfig> load_user_config();
// Where the user layer is read from; empty when the user has no data folder.
[[nodiscard]] std::filesystem::path user_config_path();
[[nodiscard]] std::optional<PartialConfig> load_dotfile_config(const std::filesystem::path& root);
[[nodiscard]] std::optional<PartialConfig> load_manifest_config(const std::filesystem::path& root);

// Built-in defaults: the source extensions of C/C++, Go, Python, Rust, Swift,
// TypeScript and JavaScript, plus Markdown, TOML, JSON, YAML and HTML; and
// the usual dependency, build-output and tool folders.
[[nodiscard]] const std::vector<std::string>& default_include_exts();
[[nodiscard]] const std::vector<std::string>& default_exclude_dirs();

// Extensions implied by the project markers at the root (Cargo.toml, go.mod,
// package.json, tsconfig.json, pyproject.toml, setup.py, requirements.txt,
// Package.swift, CMakeLists.txt, Makefile, meson.build), in default-list
// order; empty when no marker is found.
[[nodiscard]] std::vector<std::string> detect_project_exts(const std::filesystem::path& root);

// Whether one folder's own entries (not its subfolders) hold a Swift source
// other than the package manifest, letter case ignored. A Package.swift marks
// a Swift package only beside a `Sources` entry or such a file.
[[nodiscard]] bool has_swift_sources(const std::filesystem::path& dir);

// Defaults, then the user, dotfile and manifest layers; when the extensions
// are still the default list, the marker-detected ones replace them (when any
// marker is found). Never fails.
[[nodiscard]] Config load_config(const std::filesystem::path& root);

}  // namespace lorvex

template <>
struct toml::RecordTraits<lorvex::PartialConfig> {
  static constexpr std::string_view name = "PartialConfig";
  static const auto& fields() {
    using R = lorvex::PartialConfig;
    static const auto f = std::make_tuple(toml::optional("include_exts", &R::include_exts),
                                          toml::optional("exclude_dirs", &R::exclude_dirs),
                                          toml::optional("project_name", &R::project_name),
                                          toml::optional("purpose", &R::purpose));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::PartialConfig> {
  static constexpr std::string_view name = "PartialConfig";
  static const auto& fields() {
    using R = lorvex::PartialConfig;
    static const auto f = std::make_tuple(
        core::json_optional("include_exts", &R::include_exts), core::json_optional("exclude_dirs", &R::exclude_dirs),
        core::json_optional("project_name", &R::project_name), core::json_optional("purpose", &R::purpose));
    return f;
  }
};
