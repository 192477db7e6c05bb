/*
 * Turns "name=value" texts into entries, merges overrides into them in a sorted order, and words
 * OS errors.
 */
#include <algorithm>
#include <system_error>
#include <unistd.h>

#include "platform/process.hpp"

#include "core/fs.hpp"

extern char** environ;

namespace platform {

Environment parse_environment(const std::vector<std::string>& block) {
  Environment entries;
  entries.reserve(block.size());
  for (const auto& text : block) {
    // Searching from the second character keeps a leading "=" in the name.
    auto separator = text.find('=', 1);
    // Text without a separator is dropped; "=A=x" gives the name "=A" and the value "x".
    if (text.empty() || separator == std::string::npos) continue;
    entries.push_back({text.substr(0, separator), text.substr(separator + 1)});
  }
  return entries;
}

Environment inherited_environment() {
  std::vector<std::string> block;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) block.emplace_back(*entry);
  return parse_environment(block);
}

void remove_overridden_env(Environment& entries, std::string_view name) {
  // The match is case-sensitive, unlike compare_env_keys: removing "PATH" leaves "Path" in place.
  std::erase_if(entries, [name](const EnvironmentEntry& entry) { return entry.name == name; });
}

int compare_env_keys(std::string_view a, std::string_view b) {
  // Folds ASCII letters only, whatever the locale; the unsigned result puts bytes from 0x80 up
  // after ASCII.
  auto fold = [](char c) -> unsigned char {
    auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
  };
  std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    unsigned char x = fold(a[i]);
    unsigned char y = fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  // With an equal common part the shorter name comes first, so "PATH" precedes "path_x".
  return a.size() < b.size() ? -1 : 1;
}

Environment merge_environment(Environment inherited, const Environment& overrides) {
  for (const auto& entry : overrides) {
    // Removing before appending means that a name given twice in the overrides keeps its last
    // value.
    remove_overridden_env(inherited, entry.name);
    inherited.push_back(entry);
  }
  // Names that differ only in case compare equal, so a stable sort is needed to keep their order.
  std::stable_sort(inherited.begin(), inherited.end(),
                   [](const EnvironmentEntry& a, const EnvironmentEntry& b) {
                     return compare_env_keys(a.name, b.name) < 0;
                   });
  return inherited;
}

std::string os_error_message(int code) {
  // This code belongs to core, so its text comes from there and not from the system's errno
  // messages.
  if (code == core::kNotRegularFile) return core::error_text(code);
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace platform
