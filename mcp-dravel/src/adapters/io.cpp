// Whole-file reads and writes of the hosts' configuration files, the two
// document writers and the outcome of one file.
#include <cerrno>
#include <sys/stat.h>
#include <system_error>

#include "adapters/internal.hpp"
#include "core/utf8.hpp"
#include "mcp_dravel/adapters.hpp"
#include "toml/emitter.hpp"
#include "core/fs.hpp"

namespace mcp_dravel::adapters {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

bool is_blank(std::string_view text) { return core::trim_unicode_whitespace(text).empty(); }

TextRead read_text(const fs::path& path) {
  TextRead out;
  auto bytes = core::read_file_errno(path);
  if (!bytes) {
    // ENOTDIR arises when a parent in the path is a plain file, as when .codex itself is one.
    // `out` still has its default state, Missing.
    if (bytes.error() == ENOENT || bytes.error() == ENOTDIR) return out;
    out.state = ReadState::Unreadable;
    out.error = errno_text(bytes.error());
    return out;
  }
  if (!core::is_valid_utf8(*bytes)) {
    out.state = ReadState::Unreadable;
    out.error = "stream did not contain valid UTF-8";
    return out;
  }
  out.state = ReadState::Ok;
  out.text = std::move(*bytes);
  return out;
}

core::Status create_folder(const fs::path& dir) {
  // A bare file name has an empty parent path, which means the current folder and needs no
  // creation.
  if (dir.empty()) return {};
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir)) {
    // When no error code was set but the path is still not a folder, the text for EEXIST stands
    // in.
    std::string why = ec ? ec.message() : errno_text(EEXIST);
    return core::fail("failed to create " + dir.string() + ": " + why);
  }
  return {};
}

core::Status write_whole_file(const fs::path& path, std::string_view bytes, unsigned new_mode) {
  CORE_TRY(create_folder(path.parent_path()));
  auto write_failed = [&](int err) { return core::fail("failed to write " + path.string() + ": " + errno_text(err)); };

  // Follow a symbolic link so that a configuration file kept elsewhere (a
  // dotfiles checkout) is rewritten instead of replaced by a plain file.
  fs::path target = path;
  std::error_code ec;
  // Up to 40 links are followed and a further one fails with ELOOP, so a cycle of links ends. A
  // path that does not exist is not a link and ends the loop too.
  for (int hops = 0; fs::is_symlink(fs::symlink_status(target, ec)); ++hops) {
    if (hops == 40) return write_failed(ELOOP);
    fs::path link = fs::read_symlink(target, ec);
    if (ec) return write_failed(ec.value());
    // A relative link is resolved from the folder that holds it: "/a/b" linking to "../c" gives
    // "/a/../c".
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
  unsigned mode = new_mode;
  struct stat st{};
  if (::stat(target.c_str(), &st) == 0) {
    // Renaming over a device, pipe or folder is refused up front; only a regular file may be
    // replaced.
    if (!S_ISREG(st.st_mode)) return core::fail(core::write_error_text(target, core::kNotRegularFile));
    // The rename puts a new file in place of the old one, so the old permission bits have to be
    // carried over explicitly.
    mode = st.st_mode & 07777;
  }

  // A temporary sibling renamed over the file: a reader (the agent host
  // itself) sees the old document or the new one, never a torn write.
  if (auto written = core::write_file_atomic_errno(target, bytes, {mode, true}); !written) {
    if (written.error() == core::kNotRegularFile) return core::fail(core::write_error_text(target, written.error()));
    return write_failed(written.error());
  }
  return {};
}

core::Status write_json_document(const fs::path& path, const core::Json& value, unsigned new_mode) {
  return write_whole_file(path, core::to_pretty_json(value) + "\n", new_mode);
}

core::Status write_toml_document(const fs::path& path, const toml::Value& table, unsigned new_mode) {
  CORE_TRY(create_folder(path.parent_path()));
  std::string text = toml::emit_document(toml::to_value_tree(table), toml::Layout::Pretty);
  // The JSON writer always adds a line feed; here one is added only when the emitter did not end
  // with it.
  if (text.empty() || text.back() != '\n') text += '\n';
  return write_whole_file(path, text, new_mode);
}

// The mode 0644 applies only to a file that is new; write_whole_file keeps the bits of an existing
// one.
core::Status write_json_file(const fs::path& path, const core::Json& value) {
  return write_json_document(path, value, 0644);
}

core::Status write_toml_file(const fs::path& path, const toml::Value& table) {
  return write_toml_document(path, table, 0644);
}

// Any read failure gives nullopt, not only a missing file, and the bytes are not checked for
// UTF-8.
std::optional<std::string> read_bytes_before(const fs::path& path) {
  auto bytes = core::read_file_errno(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// `before` must be read ahead of the write, as the file is read again here and compared byte for
// byte. Rewriting identical text therefore reports Unchanged, and no earlier bytes reports
// Created.
FileChange file_change_after(std::string label, const std::optional<std::string>& before, const fs::path& path) {
  FileChange change{std::move(label), ChangeKind::Unchanged, {}};
  auto after = read_bytes_before(path);
  if (!after) {
    change.change = ChangeKind::Message;
    change.message = "no file after write";
  } else if (!before) {
    change.change = ChangeKind::Created;
  } else if (*before != *after) {
    change.change = ChangeKind::Updated;
  }
  return change;
}

}  // namespace mcp_dravel::adapters
