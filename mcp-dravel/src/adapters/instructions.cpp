// The managed instruction block in CLAUDE.md / AGENTS.md: only the text
// between the markers is the program's; everything around it is the user's
// and stays byte for byte.
#include <system_error>

#include "adapters/internal.hpp"
#include "mcp_dravel/adapters.hpp"

namespace mcp_dravel::adapters {

namespace fs = std::filesystem;

core::Status write_instruction_block(const AdapterPlan& plan, const fs::path& path) {
  std::string begin(kDefaultBlockBegin);
  std::string end(kDefaultBlockEnd);
  if (plan.block_markers) {
    begin = plan.block_markers->begin;
    end = plan.block_markers->end;
  }
  const std::string block = begin + "\n" + plan.instructions.value_or("") + "\n" + end + "\n";

  TextRead old = read_text(path);
  // A file that is there but cannot be read must not be replaced by the
  // block alone: the user's text in it would be lost.
  if (old.state == ReadState::Unreadable)
    return core::fail(path.string() + " could not be read: " + old.error);

  std::string updated;
  if (old.state == ReadState::Missing) {
    updated = block;
  } else {
    const std::string& text = old.text;
    std::size_t b = begin.empty() ? std::string::npos : text.find(begin);
    std::size_t e = end.empty() ? std::string::npos : text.find(end);
    if (b != std::string::npos && e != std::string::npos && e >= b) {
      std::string_view trimmed_block = block;
      while (!trimmed_block.empty() && trimmed_block.back() == '\n') trimmed_block.remove_suffix(1);
      updated = text.substr(0, b);
      updated += trimmed_block;
      updated += text.substr(e + end.size());
    } else {
      updated = block + "\n" + text;
    }
    if (updated == text) return {};
    if (plan.backup_instruction_files) {
      fs::path backup = path;
      backup += ".bak";
      std::error_code ec;
      if (!fs::exists(fs::symlink_status(backup, ec))) CORE_TRY(write_whole_file(backup, text));
    }
  }
  // The instruction files live at the repository root, which exists; a
  // missing folder is a caller's mistake, not something to create here.
  std::error_code ec;
  if (!path.parent_path().empty() && !fs::is_directory(path.parent_path(), ec))
    return core::fail("failed to write " + path.string() + ": " +
                      std::make_error_code(std::errc::no_such_file_or_directory).message());
  return write_whole_file(path, updated);
}

}  // namespace mcp_dravel::adapters
