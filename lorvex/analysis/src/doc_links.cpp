/*
 * Turns a source file's exports into the names documentation may link to. The file reader accepts
 * UTF-8 text only and hands it on; each export is then expanded into candidate names, and the C
 * filter drops hidden ones before an ordered set removes repeats and sorts them.
 */
#include "lorvex_analysis/doc_links.hpp"

#include <set>

#include <fcntl.h>

#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "varn_ast/symbols.hpp"

namespace lorvex {
namespace {

constexpr std::uint8_t kNamedExport = 1;

bool c_family_path(std::string_view path) {
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  auto ext = path.substr(dot + 1);
  if (ext.find('/') != std::string_view::npos) return false;
  for (std::string_view e : {"c", "h", "cc", "hh", "cpp", "cxx", "hpp", "hxx"})
    if (ext == e) return true;
  return false;
}

}  // namespace

bool is_hidden_c_name(std::string_view path, std::string_view name) {
  if (name.empty() || !c_family_path(path)) return false;
  if (name.front() == '_') return true;
  bool capital = false;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') capital = true;
    else if (!((c >= '0' && c <= '9') || c == '_')) return false;
  }
  // Digits and underscores alone are not enough: "123" gets here without a capital and stays
  // visible, while "X1" is hidden.
  return capital;
}

std::vector<std::string> export_target_names(const varn_ast::Export& e) {
  std::vector<std::string> names;
  if (e.name != "*") names.push_back(e.name);
  // An export "*" with alias "x" still gives "x".
  if (e.kind == kNamedExport && e.alias && !e.alias->empty() && *e.alias != "*" && *e.alias != e.name)
    names.push_back(*e.alias);
  return names;
}

std::optional<std::vector<std::string>> doc_link_targets(std::string_view path, std::string_view text) {
  std::set<std::string> targets;
  for (const auto& e : varn_ast::extract_exports(path, text))
    for (auto& name : export_target_names(e))
      if (!is_hidden_c_name(path, name)) targets.insert(std::move(name));
  if (targets.empty()) return std::nullopt;
  return std::vector<std::string>(targets.begin(), targets.end());
}

std::optional<std::vector<std::string>> read_doc_links(const std::filesystem::path& path) {
  // O_NONBLOCK is passed so that opening a FIFO that has no writer does not wait for one.
  auto text = core::read_file_errno(path, O_NONBLOCK);
  if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
  return doc_link_targets(path.string(), *text);
}

}  // namespace lorvex
