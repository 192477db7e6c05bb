// `lorvex tree`: the subsystem hierarchy, with each subsystem's most telling
// files at depth 2 and beyond.
#include <algorithm>
#include <set>

#include "commands/query_cmds.hpp"
#include "query/common.hpp"
#include "query/indexed.hpp"

namespace lorvex {

using namespace query;

// Prints the subsystems from the index, as a plain list of names and purposes at depth 0 or 1, or
// with up to five files each at any greater depth. The deeper form works in two passes: the first
// orders every subsystem's files and gathers those to be listed, the second prints them once their
// descriptions have been fetched together. Both passes must agree on the order and on the limit of
// five.
core::Status run_tree(Output& out, const Root& root, std::uint8_t depth) {
  CORE_TRY_ASSIGN(dir, require_index(root, kNoIndexDash));
  CORE_TRY_ASSIGN(project, load_project_index(dir));
  CORE_TRY_ASSIGN(subsystems, load_list<SubsystemIndex>(dir, "subsystems.json"));
  if (subsystems.empty()) {
    out("(no subsystems " + std::string(kEmDash) + " run lorvex generate first)");
    return {};
  }
  if (depth <= 1) {
    std::size_t width = 0;
    for (const auto& s : subsystems) width = std::max(width, s.name.size());
    for (const auto& s : subsystems) {
      // A name without a purpose is printed bare, so its line does not end in padding.
      if (s.purpose.empty()) out(s.name);
      else out(s.name + std::string(width - s.name.size(), ' ') + "   " + s.purpose);
    }
    return {};
  }
  // The views point into project.entry_points, so project has to stay alive and unchanged to the
  // end.
  std::set<std::string_view> entries(project.entry_points.begin(), project.entry_points.end());
  // Each subsystem's hotspots, then its entry points, then its other files;
  // the first five are listed.
  std::vector<std::vector<std::string_view>> shown_of;
  std::vector<std::string_view> listed;
  for (const auto& s : subsystems) {
    std::set<std::string_view> hot(s.hotspot_files.begin(), s.hotspot_files.end());
    // The reference is good only until the next emplace_back, which may move the outer vector; it
    // is not kept beyond this turn of the loop.
    auto& shown = shown_of.emplace_back(s.hotspot_files.begin(), s.hotspot_files.end());
    // A file that is both a hotspot and an entry point is already in the list, so the test on hot
    // keeps it from appearing twice.
    for (const auto& f : s.files)
      if (!hot.contains(f) && entries.contains(f)) shown.push_back(f);
    for (const auto& f : s.files)
      if (!hot.contains(f) && !entries.contains(f)) shown.push_back(f);
    // With seven files only the first five go into listed. Raising the limit in the printing loop
    // alone would leave the further files without descriptions after a table look-up.
    const std::size_t first = std::min<std::size_t>(shown.size(), 5);
    listed.insert(listed.end(), shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(first));
  }
  // The entries of the listed files alone, through the table when it is
  // there.
  std::vector<FileEntry> files;
  std::optional<std::vector<FileEntry>> looked_up;
  if (auto lookup = open_lookup(dir)) {
    looked_up = files_of_paths(*lookup, listed);
    // The table is asked about damage after the read, and a damaged one has its results dropped,
    // so that the whole list is read instead of showing part of the entries.
    if (lookup->damaged()) looked_up.reset();
  }
  if (looked_up) {
    files = std::move(*looked_up);
  } else {
    CORE_TRY_ASSIGN(read, load_list<FileEntry>(dir, "files.json"));
    files = std::move(read);
  }
  // Built after files has its final content, because the map leads to entries inside that vector.
  auto by_path = index_files_by_path(files);
  bool first = true;
  for (std::size_t k = 0; k < subsystems.size(); ++k) {
    const auto& s = subsystems[k];
    const auto& shown = shown_of[k];
    if (!first) out("");
    first = false;
    out(s.name + "/");
    std::set<std::string_view> hot(s.hotspot_files.begin(), s.hotspot_files.end());
    for (std::size_t i = 0; i < shown.size() && i < 5; ++i) {
      std::string line = "  " + std::string(file_name(shown[i]));
      // The hotspot mark comes first, so a file that is also an entry point shows that mark alone.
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
