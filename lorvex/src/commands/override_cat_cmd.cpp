// `lorvex override cat <file>`: one file printed raw. The configuration files
// directly in the root are read silently; every other read leaves a line in
// the root's session audit first, and is not printed when that line cannot
// be written.
#include <cerrno>
#include <cstring>

#include "commands/rendering_cmds.hpp"
#include "core/utf8.hpp"
#include "query/common.hpp"

namespace lorvex {
namespace {

using namespace query;

// The extension as a path's last component has it: the text after its last
// ".", none for a name without one or whose only "." leads.
std::optional<std::string> extension_of(const fs::path& p) {
  std::string name = p.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return std::nullopt;
  return name.substr(dot + 1);
}

bool auto_allowed(const OpenedLiveFile& f) {
  if (!f.inside_root || f.real_path.empty() || f.real_root.empty()) return false;
  if (f.real_path.parent_path() != f.real_root) return false;
  auto ext = extension_of(f.real_path);
  if (!ext || !core::is_valid_utf8(*ext)) return false;
  return *ext == "json" || *ext == "lock" || *ext == "toml" || *ext == "yaml" || *ext == "yml";
}

}  // namespace

core::Status run_override_cat(Output& out, const Root& root, const std::string& file, bool operator_caller) {
  const fs::path resolved = fs::path(file).is_absolute() ? fs::path(file) : root / file;
  auto failed_read = [&](const std::string& error) { return core::fail("Failed to read " + resolved.string() + ": " + error); };
  auto opened = open_live_file(root, resolved);
  if (!opened) return failed_read(opened.error().text());
  if (!opened->inside_root && !operator_caller) return failed_read(opened->outside_error());
  auto bytes = opened->read_all();
  if (!bytes) return failed_read(bytes.error().text());
  const std::size_t head = std::min<std::size_t>(bytes->size(), 512);
  if (std::memchr(bytes->data(), '\0', head) != nullptr) {
    out("[BINARY: cannot display]");
    return {};
  }
  if (!auto_allowed(*opened)) CORE_TRY(append_session_audit(root, "override cat", opened->audit_name()));
  out.raw(*bytes);
  if (out.failed()) return core::fail("Failed to write stdout: " + os_error_text(errno));
  if (!out.flush()) return core::fail("Failed to flush stdout: " + os_error_text(errno));
  return {};
}

}  // namespace lorvex
