/*
 * Builds the Config of a project from built-in defaults and up to three layers: the user's file, a
 * dotfile in the project and a table inside a package manifest. The readers turn each source into
 * an optional PartialConfig, where nullopt covers absent, unreadable and malformed alike, so a bad
 * file is passed over without an error. load_config applies the layers in that order and later
 * ones win field by field. If the extension list still equals the default afterwards, it is
 * narrowed by the marker files found in the root.
 */
#include "lorvex_index/config.hpp"

#include <algorithm>
#include <system_error>

#include "core/text.hpp"
#include "lorvex_index/regular_file.hpp"
#include "platform/dirs.hpp"
#include "toml/parser.hpp"

namespace lorvex {

namespace fs = std::filesystem;

namespace {

// The error_code overload reports a failed lookup as false instead of throwing. Symbolic links are
// followed.
bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::optional<std::string> read_text(const fs::path& p) { return read_regular_file(p).text; }

// A table found in a parsed manifest, read as a layer.
std::optional<PartialConfig> layer_from_table(const toml::Value& table) {
  // One value that does not convert drops the whole layer, not just its own field.
  if (!table.is_table()) return std::nullopt;
  auto r = toml::from_value<PartialConfig>(table, toml::Path::Document);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// Follows the keys one table at a time and gives nullptr as soon as a step is missing or is not a
// table. The result points into root, so the parsed document must stay alive while it is used.
const toml::Value* find_path(const toml::Value& root, std::initializer_list<std::string_view> keys) {
  const toml::Value* at = &root;
  for (auto key : keys) {
    if (!at->is_table()) return nullptr;
    at = at->find(key);
    if (!at) return nullptr;
  }
  return at;
}

std::optional<PartialConfig> from_cargo(const fs::path& root) {
  auto text = read_text(root / "Cargo.toml");
  if (!text) return std::nullopt;
  auto doc = toml::parse_document(*text);
  if (!doc) return std::nullopt;
  // The workspace table decides when it exists, even when it does not fit.
  if (const auto* ws = find_path(*doc, {"workspace", "metadata", "lorvex"})) return layer_from_table(*ws);
  // Reached when there is no workspace table; the two tables are never merged.
  if (const auto* pkg = find_path(*doc, {"package", "metadata", "lorvex"})) return layer_from_table(*pkg);
  return std::nullopt;
}

// Walks the top-level object and decodes just the `lorvex` value, skipping the others without
// building them. The walk goes on to the end of the text, so a syntax error after that key still
// discards the layer already found.
std::optional<PartialConfig> from_package_json(const fs::path& root) {
  auto text = read_text(root / "package.json");
  if (!text) return std::nullopt;
  core::JsonReader r(*text);
  auto c = r.peek_non_ws();
  if (c != '{') {
    // Not an object: it holds no `lorvex` key, but must still be valid JSON.
    return std::nullopt;
  }
  if (!r.enter()) return std::nullopt;
  r.eat();
  std::optional<PartialConfig> found;
  bool first = true;
  for (;;) {
    auto key = r.next_key(first);
    if (!key) return std::nullopt;
    // Two levels of result: an empty outer one is a syntax error, an empty inner one is the end of
    // the object.
    if (!*key) break;
    if (!r.read_colon()) return std::nullopt;
    if (**key == "lorvex") {
      auto layer = core::json_read_value<PartialConfig>(r);
      if (!layer) return std::nullopt;
      found = std::move(*layer);  // of two `lorvex` keys the last counts
    } else if (!r.skip_value()) {
      return std::nullopt;
    }
  }
  r.leave();
  if (!r.end_object() || !r.finish()) return std::nullopt;
  return found;
}

std::optional<PartialConfig> from_pyproject(const fs::path& root) {
  auto text = read_text(root / "pyproject.toml");
  if (!text) return std::nullopt;
  auto doc = toml::parse_document(*text);
  if (!doc) return std::nullopt;
  if (const auto* t = find_path(*doc, {"tool", "lorvex"})) return layer_from_table(*t);
  return std::nullopt;
}

// A field that is set replaces the earlier value entirely. Lists are not joined, so a layer that
// sets exclude_dirs to one folder also drops the default folders.
void apply_layer(Config& config, const std::optional<PartialConfig>& layer) {
  if (!layer) return;
  if (layer->include_exts) config.include_exts = *layer->include_exts;
  if (layer->exclude_dirs) config.exclude_dirs = *layer->exclude_dirs;
  if (layer->project_name) config.project_name = *layer->project_name;
  if (layer->purpose) config.purpose = *layer->purpose;
}

}  // namespace

core::Result<PartialConfig> deserialize_partial_config(std::string_view toml_text) {
  return toml::parse_record<PartialConfig>(toml_text);
}

core::JsonResult<PartialConfig> partial_config_from_json(std::string_view json_text) {
  return core::json_from_text<PartialConfig>(json_text);
}

// Gives up the parse error that deserialize_partial_config reports; callers that need the reason
// have to call that one directly.
std::optional<PartialConfig> read_partial_config_file(const fs::path& path) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  auto r = deserialize_partial_config(*text);
  if (!r) return std::nullopt;
  return std::move(*r);
}

fs::path user_config_path() {
  auto folder = platform::roaming_data_dir();
  // Without this check the join would produce the relative path "lorvex/config.toml", looked up in
  // the current directory.
  if (folder.empty()) return {};
  return folder / "lorvex" / "config.toml";
}

std::optional<PartialConfig> load_user_config() {
  const fs::path path = user_config_path();
  if (path.empty()) return std::nullopt;
  return read_partial_config_file(path);
}

std::optional<PartialConfig> load_dotfile_config(const fs::path& root) {
  // The second place is tried whenever the first yields no layer, which includes a .lorvex.toml
  // that exists but does not parse.
  if (auto layer = read_partial_config_file(root / ".lorvex.toml")) return layer;
  return read_partial_config_file(root / ".config" / "lorvex.toml");
}

// The first manifest that yields a layer wins and the rest are not consulted. A Cargo.toml without
// a usable table lets package.json have its turn.
std::optional<PartialConfig> load_manifest_config(const fs::path& root) {
  if (auto layer = from_cargo(root)) return layer;
  if (auto layer = from_package_json(root)) return layer;
  return from_pyproject(root);
}

// The order matters twice: detect_project_exts returns its result in this order, and load_config
// compares whole vectors. Entries carry no leading dot.
const std::vector<std::string>& default_include_exts() {
  static const std::vector<std::string> exts = {
      "rs", "py", "go", "c", "h", "cc", "hh", "cpp", "cxx", "hpp", "hxx", "js", "jsx", "mjs", "cjs", "ts", "tsx",
      "swift", "html", "htm", "md", "toml", "json", "yaml", "yml"};
  return exts;
}

const std::vector<std::string>& default_exclude_dirs() {
  static const std::vector<std::string> names = {".git",   "node_modules", "target", "build",       "dist",
                                                 "vendor", "third_party",  "Pods",   "__pycache__", "venv",
                                                 ".venv"};
  return names;
}

// Looks at the direct entries of dir without descending. The manifest itself is left out, since it
// proves nothing about sources. A folder that cannot be opened counts as having none.
bool has_swift_sources(const fs::path& dir) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = core::ascii_lower(it->path().filename().string());
    if (name.ends_with(".swift") && name != "package.swift") return true;
  }
  return false;
}

std::vector<std::string> detect_project_exts(const fs::path& root) {
  struct Marker {
    const char* file;
    std::vector<std::string> exts;
  };
  static const std::vector<Marker> markers = {
      {"Cargo.toml", {"rs"}},
      {"go.mod", {"go"}},
      {"package.json", {"js", "jsx", "mjs", "cjs", "ts", "tsx", "html", "htm"}},
      {"tsconfig.json", {"ts", "tsx"}},
      {"pyproject.toml", {"py"}},
      {"setup.py", {"py"}},
      {"requirements.txt", {"py"}},
      {"Package.swift", {"swift"}},
      {"CMakeLists.txt", {"c", "h", "cc", "hh", "cpp", "cxx", "hpp", "hxx"}},
      {"Makefile", {"c", "h", "cc", "hh", "cpp", "cxx", "hpp", "hxx"}},
      {"meson.build", {"c", "h", "cc", "hh", "cpp", "cxx", "hpp", "hxx"}},
  };
  std::vector<std::string> wanted;
  for (const auto& m : markers)
    if (is_regular(root / m.file)) {
      std::error_code ec;
      // A Package.swift alone does not make a Swift project: there must be a Sources entry or a
      // .swift file next to it. symlink_status does not follow links, so a Sources link counts
      // even when its target is gone.
      if (std::string_view(m.file) == "Package.swift" && !fs::exists(fs::symlink_status(root / "Sources", ec)) &&
          !has_swift_sources(root))
        continue;
      // Several markers can add the same extension, as CMakeLists.txt and Makefile do. The repeats
      // do no harm because the list is just searched below.
      wanted.insert(wanted.end(), m.exts.begin(), m.exts.end());
    }
  // An empty result means nothing was recognised. It has to be returned before the documentation
  // extensions are added, or load_config would index those alone.
  if (wanted.empty()) return {};
  // Documentation and configuration stay indexed whatever the language.
  for (const char* doc : {"md", "toml", "json", "yaml", "yml"}) wanted.emplace_back(doc);
  std::vector<std::string> out;
  // Filtering the default list removes repeats and fixes the order. Cargo.toml with pyproject.toml
  // gives rs, py, md, toml, json, yaml, yml.
  for (const auto& ext : default_include_exts())
    if (std::find(wanted.begin(), wanted.end(), ext) != wanted.end()) out.push_back(ext);
  return out;
}

Config load_config(const fs::path& root) {
  Config config;
  config.include_exts = default_include_exts();
  config.exclude_dirs = default_exclude_dirs();
  apply_layer(config, load_user_config());
  apply_layer(config, load_dotfile_config(root));
  apply_layer(config, load_manifest_config(root));
  // Compares by value, so a layer that spells out exactly the default list is treated like no
  // choice and is narrowed too. Detection must come after the layers, otherwise it would work
  // against a list they had yet to set.
  if (config.include_exts == default_include_exts()) {
    auto detected = detect_project_exts(root);
    if (!detected.empty()) config.include_exts = std::move(detected);
  }
  return config;
}

}  // namespace lorvex
