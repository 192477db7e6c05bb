/*
 * Reads lorvex.toml under a root and hands out typed pieces of its architecture and subsystem
 * tables. Text goes through a parsed document and a value tree to a declaration, and each reader
 * starts again from the file, so two calls can see different contents. A file that cannot be read,
 * is not valid UTF-8 or does not parse gives an empty result with no reason attached, as does an
 * architecture table that does not deserialize.
 */
#include "lorvex_index/architecture_decl.hpp"

#include <algorithm>
#include <set>

#include "core/utf8.hpp"
#include "lorvex_index/regular_file.hpp"

namespace lorvex {

toml::ReadResult<ArchitectureDecl> deserialize_architecture_decl(const toml::Value& value) {
  return toml::from_value<ArchitectureDecl>(value, toml::Path::ValueTree);
}

toml::ReadResult<SubsystemDecl> deserialize_subsystem_decl(const toml::Value& value) {
  return toml::from_value<SubsystemDecl>(value, toml::Path::ValueTree);
}

std::optional<toml::Value> read_lorvex_toml(const std::filesystem::path& root) {
  auto read = read_regular_file(root / "lorvex.toml");
  if (!read.text || !core::is_valid_utf8(*read.text)) return std::nullopt;
  auto doc = toml::parse_document(*read.text);
  if (!doc) return std::nullopt;
  return toml::to_value_tree(std::move(*doc));
}

namespace {

std::optional<ArchitectureDecl> architecture_of(const toml::Value& doc) {
  const toml::Value* table = doc.find("architecture");
  if (!table) return std::nullopt;
  auto decl = deserialize_architecture_decl(*table);
  if (!decl) return std::nullopt;
  return std::move(*decl);
}

}  // namespace

std::optional<ArchitectureDecl> read_architecture_table(const std::filesystem::path& root) {
  auto doc = read_lorvex_toml(root);
  if (!doc) return std::nullopt;
  return architecture_of(*doc);
}

std::vector<ArchitectureFlowDecl> declared_flows_sorted(const std::filesystem::path& root) {
  auto decl = read_architecture_table(root);
  if (!decl) return {};
  std::vector<ArchitectureFlowDecl> flows = std::move(decl->flow);
  // Stable, so flows that share an id stay in the order the declaration gave them.
  std::stable_sort(flows.begin(), flows.end(),
                   [](const ArchitectureFlowDecl& a, const ArchitectureFlowDecl& b) { return a.id < b.id; });
  return flows;
}

// Splits at the first arrow: " a -> b" becomes "a->b", and "a->b->c" has "b->c" as its right side.
// Entries with no arrow or a blank side are dropped without notice. The set removes duplicates
// left after trimming and puts the rules in byte order.
std::vector<std::string> normalize_arrow_pairs(const std::vector<std::string>& entries) {
  std::set<std::string> rules;
  for (const std::string& entry : entries) {
    const auto arrow = entry.find("->");
    if (arrow == std::string::npos) continue;
    const auto from = core::trim_unicode_whitespace(std::string_view(entry).substr(0, arrow));
    const auto to = core::trim_unicode_whitespace(std::string_view(entry).substr(arrow + 2));
    if (from.empty() || to.empty()) continue;
    rules.insert(std::string(from) + "->" + std::string(to));
  }
  return {rules.begin(), rules.end()};
}

std::vector<std::string> declared_dependency_rules(const std::filesystem::path& root) {
  auto decl = read_architecture_table(root);
  if (!decl) return {};
  return normalize_arrow_pairs(decl->allowed_dependency);
}

DeclaredArchitecture load_declared_subsystems(const std::filesystem::path& root) {
  DeclaredArchitecture out;
  auto doc = read_lorvex_toml(root);
  if (!doc) return out;
  auto decl = architecture_of(*doc);
  // Without an accepted architecture table the subsystems are not looked at.
  if (!decl) return out;
  out.system = std::move(decl->system);
  const toml::Value* table = doc->find("subsystem");
  // The system is already set here, so a document without subsystems still returns it.
  if (!table || !table->is_table()) return out;
  for (const toml::Entry& entry : table->entries) {  // a value tree: keys ascending
    // A subsystem that does not deserialize is skipped alone; the others are kept.
    auto sub = deserialize_subsystem_decl(entry.value);
    if (sub && !sub->non_responsibility.empty())
      out.subsystem_non_responsibilities.emplace(entry.key, std::move(sub->non_responsibility));
  }
  return out;
}

}  // namespace lorvex
