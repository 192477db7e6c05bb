#include "core/path.hpp"

namespace core {

namespace fs = std::filesystem;

std::optional<std::string_view> relative_path_problem(std::string_view text) {
  if (text.empty()) return "is empty";
  if (text.find('\0') != std::string_view::npos) return "holds a NUL byte";
  const bool drive = text.size() >= 2 && text[1] == ':' &&
                     ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
  if (text.front() == '/' || text.front() == '\\' || drive) return "is absolute";
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find_first_of("/\\", start);
    if (text.substr(start, end == std::string_view::npos ? end : end - start) == "..")
      return "climbs out of its folder";
    if (end == std::string_view::npos) return std::nullopt;
    start = end + 1;
  }
}

std::expected<fs::path, std::string> relative_inside(const fs::path& base, const fs::path& path) {
  const fs::path root = base.lexically_normal();
  const fs::path full = (path.is_absolute() ? path : base / path).lexically_normal();
  fs::path relative = full.lexically_relative(root);
  // lexically_relative is empty when the two cannot be related (one
  // absolute, the other not) and starts with a ".." component when `full`
  // lies elsewhere; a first component such as "..x" is a name inside.
  if (relative.empty() || *relative.begin() == "..")
    return std::unexpected("is outside " + base.string());
  return relative;
}

std::string display_path(const std::filesystem::path& path) {
  std::string text = path.string();
  if (text.size() >= 8 && text.starts_with("\\\\?\\UNC\\")) return "\\\\" + text.substr(8);
  if (text.size() >= 4 && text.starts_with("\\\\?\\")) return text.substr(4);
  return text;
}

}  // namespace core
