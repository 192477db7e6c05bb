#include "pipeline/purpose_sources.hpp"

#include <regex>
#include <sstream>

#include "core/json.hpp"
#include "core/text.hpp"
#include "lorvex_index/regular_file.hpp"
#include "toml/parser.hpp"

namespace lorvex::pipeline {
namespace {

namespace fs = std::filesystem;

std::string trim(std::string_view s) { return std::string(core::trim(s, " \t\r\n")); }

}  // namespace

namespace {

// A TOML manifest's own value for `key`, read by the TOML reader so that a
// multi-line string or one with escapes is whole: [package] (Cargo), then
// [project] and [tool.poetry] (pyproject). None when the text is no valid
// TOML or none of those tables holds the key as a string.
std::optional<std::string> toml_manifest_value(std::string_view text, std::string_view key) {
  auto doc = toml::parse_document(text);
  if (!doc) return std::nullopt;
  const toml::Value& root = *doc;
  const toml::Value* tool = root.find("tool");
  const toml::Value* poetry = tool && tool->is_table() ? tool->find("poetry") : nullptr;
  for (const toml::Value* table : {root.find("package"), root.find("project"), poetry}) {
    if (!table || !table->is_table()) continue;
    const toml::Value* value = table->find(key);
    if (value && value->kind == toml::Kind::String && !value->text.empty()) return value->text;
  }
  return std::nullopt;
}

// A JSON manifest's top-level string member `key` (written with its
// quotes, `"description"`), read by the JSON reader so that a manifest on
// one line or a value with escapes is whole. Unset when the text is no
// valid JSON object; set to none when the object has no such string.
std::optional<std::optional<std::string>> json_manifest_value(std::string_view text, std::string_view key) {
  auto doc = core::parse_json(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  if (key.size() >= 2 && key.front() == '"' && key.back() == '"') key = key.substr(1, key.size() - 2);
  auto it = doc->find(key);
  if (it == doc->end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    return std::optional<std::string>{};
  return std::optional<std::string>{it->get<std::string>()};
}

}  // namespace

std::optional<std::string> manifest_value(const fs::path& file, const std::string& key) {
  auto read = read_regular_file(file);
  if (!read.text) return std::nullopt;
  if (file.extension() == ".toml")
    if (auto value = toml_manifest_value(*read.text, key)) return value;
  if (file.extension() == ".json")
    if (auto value = json_manifest_value(*read.text, key)) return *value;
  std::istringstream in(*read.text);
  std::string line;
  while (std::getline(in, line)) {
    std::string t = trim(line);
    if (!t.starts_with(key)) continue;
    auto rest = trim(t.substr(key.size()));
    if (rest.empty() || (rest[0] != '=' && rest[0] != ':')) continue;
    rest = trim(rest.substr(1));
    if (rest.size() >= 2 && (rest[0] == '"' || rest[0] == '\'')) {
      auto close = rest.find(rest[0], 1);
      if (close != std::string::npos) {
        std::string v = rest.substr(1, close - 1);
        if (!v.empty()) return v;
      }
    }
  }
  return std::nullopt;
}

bool package_json_names_project(const fs::path& root) {
  auto read = read_regular_file(root / "package.json");
  if (!read.text) return false;
  static const std::regex private_flag(R"re("private"\s*:\s*true)re");
  if (!std::regex_search(*read.text, private_flag)) return true;
  std::error_code ec;
  for (const char* manifest : {"CMakeLists.txt", "Cargo.toml", "go.mod", "pyproject.toml"})
    if (fs::is_regular_file(root / manifest, ec)) return false;
  return true;
}

std::optional<std::string> readme_purpose(const fs::path& root) {
  for (const char* n : {"README.md", "README", "README.txt", "readme.md"}) {
    auto read = read_regular_file(root / n);
    if (!read.text) continue;
    std::istringstream in(*read.text);
    std::string line, para;
    bool in_fence = false;
    while (std::getline(in, line)) {
      std::string t = trim(line);
      if (t.starts_with("```")) {
        in_fence = !in_fence;
        continue;
      }
      if (in_fence) continue;
      if (t.empty()) {
        if (!para.empty()) break;
        continue;
      }
      if (t.starts_with("#") || t.starts_with("[![") || t.starts_with("<") || t.starts_with("!")) {
        if (!para.empty()) break;
        continue;
      }
      para += (para.empty() ? "" : " ") + t;
    }
    if (!para.empty()) return para;
  }
  return std::nullopt;
}

std::optional<std::string> cmake_description(const fs::path& root) {
  auto read = read_regular_file(root / "CMakeLists.txt");
  if (!read.text) return std::nullopt;
  static const std::regex description(R"re(DESCRIPTION\s+"([^"]+)")re");
  std::smatch m;
  if (std::regex_search(*read.text, m, description)) return m[1].str();
  return std::nullopt;
}

std::vector<std::string> authored_purposes(const fs::path& root) {
  std::vector<std::string> out;
  for (auto v : {manifest_value(root / "Cargo.toml", "description"),
                 manifest_value(root / "pyproject.toml", "description"),
                 manifest_value(root / "package.json", "\"description\""), cmake_description(root),
                 readme_purpose(root)})
    if (v) out.push_back(std::move(*v));
  return out;
}

}  // namespace lorvex::pipeline
