// `lorvex region <file>`: the subsystem an indexed file belongs to, its role
// there (member, interface or hotspot), the subsystem's purpose and
// interface, and the file's siblings.
#include <algorithm>

#include "commands/query_cmds.hpp"
#include "lorvex_index/freshness.hpp"
#include "lorvex_index/location.hpp"
#include "query/common.hpp"
#include "query/indexed.hpp"

namespace lorvex {
namespace {

using namespace query;

// The roles are tried in order of precedence: a hotspot file is reported as such even when it also
// exports an interface symbol.
std::string_view role_of(const FileEntry& entry, const SubsystemIndex& s) {
  if (std::find(s.hotspot_files.begin(), s.hotspot_files.end(), entry.path) != s.hotspot_files.end()) return "HOTSPOT";
  for (const auto& e : entry.exports)
    for (const auto& symbol : s.interface_symbols)
      if (names_export(symbol, e)) return "INTERFACE";
  // When no export matches, position decides: with two interface symbols and five files, the first
  // two files count as interface. Taking the smaller size keeps the end iterator inside `files`
  // when there are more symbols than files.
  const std::size_t k = std::min(s.interface_symbols.size(), s.files.size());
  if (std::find(s.files.begin(), s.files.begin() + static_cast<std::ptrdiff_t>(k), entry.path) !=
      s.files.begin() + static_cast<std::ptrdiff_t>(k))
    return "INTERFACE";
  return "MEMBER";
}

}  // namespace

core::Status run_region(Output& out, const Root& root, const std::string& file) {
  CORE_TRY_ASSIGN(dir, require_index(root, kNoIndexDash));
  CORE_TRY_ASSIGN(found, find_file_entry_in(dir, file));
  CORE_TRY_ASSIGN(subsystems, load_list<SubsystemIndex>(dir, "subsystems.json"));
  // Points into `found`, which must therefore live until the function ends.
  const FileEntry* entry = found ? &*found : nullptr;
  if (!entry) return core::fail("'" + file + "' not found in index " + std::string(kEmDash) + " run lorvex generate first");
  CORE_TRY_ASSIGN(project, load_project_index(dir));
  print_banner(out, file_staleness(root, entry->path, project));

  // The first subsystem that lists the file wins, so the order in the index decides if several do.
  // The pointer refers into `subsystems`.
  const SubsystemIndex* s = nullptr;
  for (const auto& candidate : subsystems)
    if (std::find(candidate.files.begin(), candidate.files.end(), entry->path) != candidate.files.end()) {
      s = &candidate;
      break;
    }
  // A file outside all subsystems is a valid answer, not an error: its kind is printed and the
  // command succeeds.
  if (!s) {
    out("[computed] not in any subsystem (" + std::string(core::json_enum_text(entry->file_kind)) + ")");
    return {};
  }
  out(std::string(file_name(entry->path)) + " [" + std::string(role_of(*entry, *s)) + "] [computed]");
  // The tag tells whether the subsystem's name is among the declared ones for this root or was
  // only proposed.
  const bool declared = declared_subsystem_names(root).contains(s->name);
  out("Subsystem: " + s->name + " " + (declared ? "[authored]" : "[proposed]") + " " + std::string(kEmDash) + " " +
      s->purpose);
  if (!s->interface_symbols.empty()) out("[computed] Interface: " + join(s->interface_symbols, ", "));
  // The file itself is left out by its full path while siblings are shown by file name alone, so a
  // file of the same name in another folder still appears.
  std::vector<std::string> siblings;
  for (const auto& f : s->files)
    if (f != entry->path) siblings.emplace_back(file_name(f));
  if (!siblings.empty()) out("[computed] Siblings: " + join(siblings, ", "));
  return {};
}

}  // namespace lorvex
