#include "model/records/documents.hpp"

#include <array>
#include <cctype>
#include <utility>

#include "core/path.hpp"
#include "model/records/service_text.hpp"

namespace model::records {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kBuiltinDocuments{{
    {"issues-active.md", "Active"},
    {"issues-backlog.md", "Backlog"},
    {"issues-done.md", "Done"},
}};

std::string_view without_docs_folder(std::string_view path) {
  if (path.starts_with(kIssueDocsFolder)) path.remove_prefix(kIssueDocsFolder.size());
  return path;
}

}  // namespace

DocumentRegistry builtin_document_registry() {
  DocumentRegistry registry;
  for (std::size_t n = 0; n < kBuiltinDocuments.size(); ++n) {
    const auto& [file, title] = kBuiltinDocuments[n];
    DocumentEntry entry;
    entry.document_id = "doc-" + std::to_string(n);
    entry.key = std::string(file.substr(0, file.size() - 3));
    entry.export_path = std::string(kIssueDocsFolder) + std::string(file);
    entry.title = std::string(title);
    entry.sort_order = static_cast<std::uint32_t>(n);
    entry.status_hint = ascii_lower(title);
    registry.entries.push_back(std::move(entry));
  }
  return registry;
}

std::string document_target_title(std::string_view target) {
  target = trim_text(target);
  if (target.ends_with(".md")) target.remove_suffix(3);
  if (target.starts_with("issues-")) target.remove_prefix(7);
  std::string out(target);
  for (char& c : out) {
    if (c == '_' || c == '-') c = ' ';
    else c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

std::string document_id_for_target(DocumentRegistry& registry, std::string_view target) {
  for (const auto& entry : registry.entries)
    if (without_docs_folder(entry.export_path) == target) return entry.document_id;
  std::string_view stem = target;
  while (stem.ends_with(".md")) stem.remove_suffix(3);
  std::string key(stem);
  for (char& c : key)
    if (c == '/') c = '-';
  DocumentEntry entry;
  entry.document_id = std::string(target);
  entry.key = std::move(key);
  entry.export_path = std::string(kIssueDocsFolder) + std::string(target);
  entry.title = document_target_title(target);
  entry.sort_order = static_cast<std::uint32_t>(registry.entries.size());
  registry.entries.push_back(entry);
  return entry.document_id;
}

std::string document_target_for_id(const DocumentRegistry& registry, std::string_view document_id) {
  for (const auto& entry : registry.entries)
    if (entry.document_id == document_id) return std::string(without_docs_folder(entry.export_path));
  return std::string(document_id);
}

core::Result<std::filesystem::path> resolve_export_path(const std::filesystem::path& workspace_root,
                                                        std::string_view export_path) {
  auto refuse = [&](std::string_view why) {
    return core::fail("Document export path \"" + std::string(export_path) + "\" " + std::string(why) + ".");
  };
  if (const auto problem = core::relative_path_problem(export_path)) {
    if (*problem == "is absolute") return refuse("must be relative to the workspace");
    if (*problem == "climbs out of its folder") return refuse("must stay inside the workspace");
    return refuse(*problem);
  }
  return workspace_root / std::filesystem::path(std::string(export_path));
}

}  // namespace model::records
