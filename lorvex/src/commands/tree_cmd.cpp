// `lorvex tree`: the subsystem hierarchy, with each subsystem's most telling
// files at depth 2 and beyond.
#include <set>

#include "commands/query_cmds.hpp"
#include "query/common.hpp"

namespace lorvex {

using namespace query;

core::Status run_tree(Output& out, const Root& root, std::uint8_t depth) {
  CORE_TRY_ASSIGN(dir, require_index(root, kNoIndexDash));
  CORE_TRY_ASSIGN(project, load_project_index(dir));
  auto subsystems = load_list<SubsystemIndex>(dir, "subsystems.json");
  if (subsystems.empty()) {
    out("(no subsystems " + std::string(kEmDash) + " run lorvex generate first)");
    return {};
  }
  if (depth <= 1) {
    std::size_t width = 0;
    for (const auto& s : subsystems) width = std::max(width, s.name.size());
    for (const auto& s : subsystems) {
      if (s.purpose.empty()) out(s.name);
      else out(s.name + std::string(width - s.name.size(), ' ') + "   " + s.purpose);
    }
    return {};
  }
  auto files = load_list<FileEntry>(dir, "files.json");
  auto by_path = index_files_by_path(files);
  std::set<std::string_view> entries(project.entry_points.begin(), project.entry_points.end());
  bool first = true;
  for (const auto& s : subsystems) {
    if (!first) out("");
    first = false;
    out(s.name + "/");
    std::set<std::string_view> hot(s.hotspot_files.begin(), s.hotspot_files.end());
    std::vector<std::string_view> shown(s.hotspot_files.begin(), s.hotspot_files.end());
    for (const auto& f : s.files)
      if (!hot.contains(f) && entries.contains(f)) shown.push_back(f);
    for (const auto& f : s.files)
      if (!hot.contains(f) && !entries.contains(f)) shown.push_back(f);
    for (std::size_t i = 0; i < shown.size() && i < 5; ++i) {
      std::string line = "  " + std::string(file_name(shown[i]));
      if (hot.contains(shown[i])) line += " [HOTSPOT]";
      else if (entries.contains(shown[i])) line += " [ENTRY]";
      if (auto it = by_path.find(shown[i]); it != by_path.end() && !it->second->description.empty())
        line += "   " + it->second->description;
      out(line);
    }
    if (shown.size() > 5) out("  ...");
  }
  return {};
}

}  // namespace lorvex
