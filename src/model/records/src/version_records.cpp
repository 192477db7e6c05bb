/*
 * Names and parses the kinds of version source, and resolves a source file name to a path inside
 * the workspace. Failures come back as messages that quote the text as given.
 */
#include "model/records/version_records.hpp"

#include <cctype>

namespace model::records {

std::string_view version_source_kind_display_name(VersionSourceKind kind) {
  switch (kind) {
    case VersionSourceKind::Cargo: return "Cargo";
    case VersionSourceKind::Npm: return "Npm";
    case VersionSourceKind::PlainText: return "PlainText";
  }
  // Reached only by a value outside the cases above.
  return "Cargo";
}

core::Result<VersionSourceKind> parse_version_source_kind(std::string_view text) {
  // The trimming loops cast to unsigned char because std::isspace is undefined for negative
  // values, which bytes above 0x7F can be as plain char.
  std::string_view trimmed = text;
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) trimmed.remove_prefix(1);
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.remove_suffix(1);
  std::string lower(trimmed);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "cargo") return VersionSourceKind::Cargo;
  if (lower == "npm") return VersionSourceKind::Npm;
  if (lower == "plaintext" || lower == "plain_text" || lower == "plain-text") return VersionSourceKind::PlainText;
  return core::fail("Unknown version source kind '" + std::string(text) + "'; expected: cargo, npm, plaintext");
}

core::Result<std::filesystem::path> version_source_path(const std::filesystem::path& workspace_root,
                                                        std::string_view source_file) {
  auto refuse = [&] {
    return core::fail("Version source file '" + std::string(source_file) +
                      "' must be a file inside the workspace.");
  };
  // An embedded NUL would end the name early wherever the path is used as a C string.
  if (source_file.empty() || source_file.find('\0') != std::string_view::npos) return refuse();
  const std::filesystem::path given{std::string(source_file)};
  // The root as an absolute path: "." (the default --path) and an absolute
  // source file must compare in one form.
  std::error_code ec;
  const std::filesystem::path absolute_root = std::filesystem::absolute(workspace_root, ec);
  if (ec) return refuse();
  const std::filesystem::path root = absolute_root.lexically_normal();
  // Normalising folds "." and ".." before the comparison, so "a/../b" under /w becomes /w/b.
  const std::filesystem::path joined = (given.is_absolute() ? given : absolute_root / given).lexically_normal();
  const std::filesystem::path relative = joined.lexically_relative(root);
  // In a normalised relative path any ".." comes first, so testing the first component is enough:
  // "../x" is refused, "..x" is not. The root itself gives "." and is refused, too. The test uses
  // path text alone, so the file need not exist.
  if (relative.empty() || relative == "." || *relative.begin() == "..") return refuse();
  return joined;
}

}  // namespace model::records
