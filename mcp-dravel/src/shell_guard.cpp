/*
 * Puts a small wrapper script in front of the real ripgrep, so that a guard program sees the
 * arguments before a search runs. The render functions turn an application name and a path into
 * script text, or fail on characters they cannot quote. The write functions look for a ripgrep
 * outside the shim folder before they store a script, and take the old script away when there is
 * none. A marked block in the shell profile puts the shim folder first on PATH; an edit replaces
 * just that block and saves the former text beside the profile beforehand.
 */
#include "mcp_dravel/shell_guard.hpp"

#include <cstdlib>
#include <sys/stat.h>

#include "core/fs.hpp"
#include "mcp_dravel/registry.hpp"
#include "platform/find_program.hpp"

namespace mcp_dravel {

namespace {

// The name goes unescaped into script comments, messages, markers and file names, so an allow-list
// decides: "my-app.2" passes, while an empty name, a space or a quote fails before any text is
// built from it.
core::Status check_app(std::string_view app) {
  bool ok = !app.empty();
  for (char c : app)
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.');
  if (!ok) return core::fail("invalid application name for the shell guard: " + std::string(app));
  return {};
}

// Text for the inside of a POSIX double-quoted word. For ordinary paths it
// is the path unchanged.
core::Result<std::string> sh_double_quoted(std::string_view text, std::string_view what) {
  std::string out;
  for (char c : text) {
    if (c == '\n' || c == '\r')
      return core::fail(std::string(what) + " holds a line break and cannot be written into a shell script: " + std::string(text));
    // These four keep a meaning inside double quotes, so each gets a backslash: `/a/$b` becomes
    // `/a/\$b`, which the shell reads back as the original path.
    if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out;
}

// Text for the inside of `set "NAME=..."` in a batch file.
core::Result<std::string> cmd_quoted(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '"')
      return core::fail("guard program path cannot be written into rg.cmd: " + std::string(text));
    // Batch files read `%%` as one literal percent sign: `C:\50%\g.exe` is written as
    // `C:\50%%\g.exe`.
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

std::string begin_marker(std::string_view app) { return "# >>> " + std::string(app) + " shell-guard >>>"; }
std::string end_marker(std::string_view app) { return "# <<< " + std::string(app) + " shell-guard <<<"; }

std::string error_text(const std::error_code& ec) { return ec.message(); }

// The environment variable that lists the shims one rg call passed through:
// the application name in upper case, other characters as "_".
std::string shim_marker(std::string_view app) {
  // For example, "my-app.2" gives "MY_APP_2_RG_SHIMS".
  std::string out;
  for (char c : app) {
    if (c >= 'a' && c <= 'z') out += static_cast<char>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
    else out += '_';
  }
  return out + "_RG_SHIMS";
}

std::string backup_path(const std::filesystem::path& target, std::string_view app) {
  return target.string() + "." + std::string(app) + "-shell-guard.bak";
}

// Resolves a linked profile to the file behind the link, because a rename onto the link's own path
// would replace the link with a plain file. A missing profile is a normal case, so the status
// error for it is cleared.
std::filesystem::path profile_target(const std::filesystem::path& profile, std::error_code& ec) {
  if (std::filesystem::symlink_status(profile, ec).type() == std::filesystem::file_type::symlink)
    return std::filesystem::weakly_canonical(profile, ec);
  ec.clear();
  return profile;
}

// Writes a whole file through a temporary sibling and a rename.
core::Status replace_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  auto written = core::write_file_atomic(path, bytes, {mode, true});
  if (!written) return core::fail("failed to write " + path.string() + ": " + written.error().message);
  return {};
}

// The old text is saved first, and a failed backup returns before the profile is touched. Both
// files get the profile's present permission bits, so one with mode 0600 stays 0600; a new profile
// gets 0644.
core::Status rewrite_profile(const std::filesystem::path& profile, std::string_view app, const std::string& old_text,
                             bool existed, const std::string& new_text) {
  std::error_code ec;
  const std::filesystem::path target = profile_target(profile, ec);
  if (ec) return core::fail("failed to write " + profile.string() + ": " + error_text(ec));
  unsigned mode = 0644;
  if (existed) {
    struct stat st{};
    if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
    CORE_TRY(replace_file(backup_path(target, app), old_text, mode));
  }
  return replace_file(target, new_text, mode);
}

// The search for the real program comes first: with nothing behind the shim, an installed one
// could not run a search, so it is removed and ShimNotFound is returned. A rendering error is
// therefore reported only when a ripgrep was found. A plain string as the outcome is an error
// message.
ShimOutcome write_shim(const std::filesystem::path& shim_dir, std::string_view search_name, std::string_view file_name,
                       const core::Result<std::string>& rendered, unsigned mode) {
  const char* path_env = std::getenv("PATH");
  auto real = find_real_ripgrep(path_env ? std::optional<std::string_view>(path_env) : std::nullopt, shim_dir, search_name);
  auto shim = shim_dir / std::string(file_name);
  if (!real) {
    auto removed = file_name == "rg" ? remove_sh_shim(shim_dir) : remove_cmd_shim(shim_dir);
    if (!removed) return removed.error().message;
    return ShimNotFound{std::string(search_name)};
  }
  if (!rendered) return rendered.error().message;
  if (auto existing = core::read_file(shim); existing && *existing == *rendered) {
    ::chmod(shim.c_str(), mode);
    return ShimInstalled{shim, *real};
  }
  std::error_code ec;
  std::filesystem::create_directories(shim_dir, ec);
  if (ec) return "failed to create " + shim_dir.string() + ": " + error_text(ec);
  if (auto s = replace_file(shim, *rendered, mode); !s) return s.error().message;
  return ShimInstalled{shim, *real};
}

core::Status remove_shim(const std::filesystem::path& shim_dir, std::string_view file_name) {
  auto shim = shim_dir / std::string(file_name);
  std::error_code ec;
  // The status of the link itself is asked for, so a dangling link is still found and removed. A
  // shim that is already gone counts as success.
  if (std::filesystem::exists(std::filesystem::symlink_status(shim, ec))) {
    if (!std::filesystem::remove(shim, ec) || ec)
      return core::fail("failed to remove " + shim.string() + ": " + error_text(ec));
  }
  // The sh and cmd shims may share this folder, hence it goes only once it is empty.
  if (std::filesystem::is_directory(shim_dir, ec) && std::filesystem::is_empty(shim_dir, ec) && !ec)
    std::filesystem::remove(shim_dir, ec);
  return {};
}

}  // namespace

core::Result<std::string> render_sh_shim(std::string_view app, std::string_view guard) {
  CORE_TRY(check_app(app));
  CORE_TRY_ASSIGN(g, sh_double_quoted(guard, "guard program path"));
  std::string a(app);
  const std::string marker = shim_marker(app);
  std::string out;
  out += "#!/bin/sh\n";
  out += "# " + a + " shell-guard shim for ripgrep.\n";
  out += "# Blocks known output-corrupting flag misuse (rg short -r = --replace, the\n";
  out += "# grep-muscle-memory footgun), then hands through to the real rg.\n";
  out += "# Fails OPEN: if the guard binary is missing or errors, the real rg runs\n";
  out += "# untouched. Remove with `" + a + " enable --shell-guard --remove`.\n";
  out += "GUARD=\"" + g + "\"\n";
  out += "if [ -x \"$GUARD\" ]; then\n";
  out += "  \"$GUARD\" agent-guard --check-rg -- \"$@\"\n";
  out += "  # 86 is the guard's dedicated block code. Anything else, including a usage\n";
  out += "  # error (exit 2) from a guard program of another version, falls through open.\n";
  out += "  if [ $? -eq 86 ]; then\n";
  out += "    exit 2\n";
  out += "  fi\n";
  out += "fi\n";
  // Every shim this call has passed through is listed in the marker, so no
  // folder spelling (a trailing slash, "//", a link) can lead back into one.
  out += "SELF=\"$(CDPATH= cd -- \"$(dirname -- \"$0\")\" && pwd -P)/rg\"\n";
  // Colons around both the list and the entry make whole entries match: `/a/rg` is not found
  // inside `:/b/a/rg:`.
  out += "case \":${" + marker + ":-}:\" in\n";
  out += "  *\":$SELF:\"*)\n";
  out += "    echo \"" + a + " shell-guard: the ripgrep shim was entered again through PATH; no real rg lies behind it\" >&2\n";
  out += "    exit 127 ;;\n";
  out += "esac\n";
  // `:+` adds the old list and a colon only when the list is not empty: the first shim writes
  // `/a/rg`, a second one `/a/rg:/b/rg`. The export below hands the list on to the program started
  // at the end.
  out += marker + "=\"${" + marker + ":+$" + marker + ":}$SELF\"\n";
  out += "export " + marker + "\n";
  // PATH is split unquoted in the loop below, so globbing is turned off and the colon made the
  // sole separator; a folder with a space or `*` in its name stays one word.
  out += "set -f\n";
  out += "IFS=:\n";
  out += "for dir in $PATH; do\n";
  out += "  [ -n \"$dir\" ] && [ -x \"$dir/rg\" ] || continue\n";
  out += "  passed=\n";
  out += "  for shim in $" + marker + "; do\n";
  // `-ef` compares the files themselves, so two spellings of one path or a link to a shim are
  // recognised.
  out += "    if [ \"$dir/rg\" -ef \"$shim\" ]; then passed=1; fi\n";
  out += "  done\n";
  out += "  [ -z \"$passed\" ] || continue\n";
  out += "  exec \"$dir/rg\" \"$@\"\n";
  out += "done\n";
  out += "echo \"" + a +
         " shell-guard: ripgrep is not installed or is no longer on PATH behind the shim; install it, then re-enable "
         "the shell guard\" >&2\n";
  out += "exit 127\n";
  return out;
}

core::Result<std::string> render_cmd_shim(std::string_view app, std::string_view guard) {
  CORE_TRY(check_app(app));
  CORE_TRY_ASSIGN(g, cmd_quoted(guard));
  std::string a(app);
  std::string out;
  out += "@echo off\n";
  out += "rem " + a + " shell-guard shim for ripgrep.\n";
  out += "rem Blocks known output-corrupting flag misuse, then hands through to real rg.exe.\n";
  out += "rem Fails OPEN: only the guard's dedicated exit code blocks execution.\n";
  // With delayed expansion on, a `!` in a path or argument would be consumed; setlocal also keeps
  // GUARD out of the calling shell.
  out += "setlocal DisableDelayedExpansion\n";
  out += "set \"GUARD=" + g + "\"\n";
  out += "if not exist \"%GUARD%\" goto find_real\n";
  out += "\"%GUARD%\" agent-guard --check-rg -- %*\n";
  out += "rem `if errorlevel` is >=, so test the range around 86 to require an exact match.\n";
  // Exit code 90 meets the first test and 86 the second, while 2 meets neither and runs on into
  // find_real.
  out += "if errorlevel 87 goto find_real\n";
  out += "if errorlevel 86 exit /b 2\n";
  out += "\n";
  out += ":find_real\n";
  // Asking for `rg.exe` by its full name passes over `rg.cmd`, the shim itself. The loop leaves
  // after the first match, and `exit /b` without a number keeps rg's own exit code.
  out += "for /f \"delims=\" %%R in ('where rg.exe 2^>nul') do (\n";
  out += "  \"%%~fR\" %*\n";
  out += "  exit /b\n";
  out += ")\n";
  out += "echo " + a +
         " shell-guard: ripgrep is not installed or is no longer on PATH behind the shim; install it, then re-enable "
         "the shell guard 1>&2\n";
  out += "exit /b 127\n";
  return out;
}

core::Result<std::string> render_profile_path_block(std::string_view app, std::string_view shim_dir) {
  CORE_TRY(check_app(app));
  CORE_TRY_ASSIGN(dir, sh_double_quoted(shim_dir, "shim folder"));
  std::string a(app);
  std::string out;
  out += begin_marker(app) + "\n";
  out += "# Managed by `" + a + " enable --shell-guard` \xE2\x80\x94 remove with `--shell-guard --remove`.\n";
  // The test keeps PATH from growing when the profile is read more than once. The folder goes in
  // front, since the shim must be found before the real rg.
  out += "case \":$PATH:\" in\n";
  out += "  *:\"" + dir + "\":*) ;;\n";
  out += "  *) export PATH=\"" + dir + ":$PATH\" ;;\n";
  out += "esac\n";
  out += end_marker(app) + "\n";
  return out;
}

// Gives a half-open byte range from the begin marker to just past the end marker and its line
// break. Without both markers, in that order, there is no block.
std::optional<std::pair<std::size_t, std::size_t>> find_managed_block(std::string_view text, std::string_view app) {
  auto begin = text.find(begin_marker(app));
  if (begin == std::string_view::npos) return std::nullopt;
  std::string end_text = end_marker(app);
  auto end = text.find(end_text, begin);
  if (end == std::string_view::npos) return std::nullopt;
  end += end_text.size();
  // The rendered block ends in a line break, so taking this one along makes replacing a block by
  // itself give the same text.
  if (end < text.size() && text[end] == '\n') ++end;
  return std::make_pair(begin, end);
}

core::Status install_profile_path_block(const std::filesystem::path& profile, std::string_view app,
                                        std::string_view shim_dir) {
  CORE_TRY_ASSIGN(block, render_profile_path_block(app, shim_dir));
  std::error_code ec;
  bool existed = std::filesystem::exists(profile, ec);
  std::string text;
  if (existed) {
    // Edited as bytes: a profile that is not UTF-8 keeps every byte outside
    // the block.
    auto read = core::read_file(profile);
    if (!read) return core::fail("failed to read " + profile.string() + ": " + read.error().message);
    text = std::move(*read);
  }
  std::string updated;
  if (auto range = find_managed_block(text, app)) {
    updated = text.substr(0, range->first) + block + text.substr(range->second);
  } else {
    updated = text;
    if (!updated.empty()) {
      // Sets a blank line before the new block: both `x` and `x\n` become `x\n\n` plus the block.
      if (updated.back() != '\n') updated += '\n';
      updated += '\n';
    }
    updated += block;
  }
  // Returning here also protects the backup, which a second identical install would otherwise
  // overwrite with text that already holds the block.
  if (existed && updated == text) return {};
  if (auto parent = profile.parent_path(); !parent.empty()) {
    std::filesystem::create_directories(parent, ec);
    if (ec) return core::fail("failed to create " + parent.string() + ": " + error_text(ec));
  }
  return rewrite_profile(profile, app, text, existed, updated);
}

core::Status remove_profile_path_block(const std::filesystem::path& profile, std::string_view app) {
  auto read = core::read_file(profile);
  // A missing or unreadable profile is taken as having no block, which counts as success.
  if (!read) return {};
  const std::string& text = *read;
  if (auto range = find_managed_block(text, app)) {
    std::size_t begin = range->first;
    // Takes back the blank line added on install: in `x\n\n` plus the block, begin is 3 and drops
    // to 2, leaving `x\n`.
    if (begin >= 2 && text[begin - 1] == '\n' && text[begin - 2] == '\n') --begin;
    std::string updated = text.substr(0, begin) + text.substr(range->second);
    CORE_TRY(rewrite_profile(profile, app, text, true, updated));
  }
  // With the block gone the copy kept from before the guard's edits has
  // nothing left to restore.
  std::error_code ec;
  const std::filesystem::path target = profile_target(profile, ec);
  if (!ec) std::filesystem::remove(backup_path(target, app), ec);
  return {};
}

std::optional<std::filesystem::path> find_real_ripgrep(std::optional<std::string_view> path_value,
                                                       const std::filesystem::path& shim_dir, std::string_view program) {
  // Any regular file behind the shim folder: the shim runs it.
  platform::ProgramSearch rules;
  rules.skipped_folder = shim_dir;
  rules.any_regular_file = true;
  return platform::find_program_in(path_value, program, rules);
}

ShimOutcome write_sh_shim(const std::filesystem::path& shim_dir, std::string_view app,
                          const std::filesystem::path& guard) {
  return write_shim(shim_dir, "rg", "rg", render_sh_shim(app, guard.string()), 0755);
}

ShimOutcome write_cmd_shim(const std::filesystem::path& shim_dir, std::string_view app,
                           const std::filesystem::path& guard) {
  return write_shim(shim_dir, "rg.exe", "rg.cmd", render_cmd_shim(app, guard.string()), 0644);
}

core::Status remove_sh_shim(const std::filesystem::path& shim_dir) { return remove_shim(shim_dir, "rg"); }
core::Status remove_cmd_shim(const std::filesystem::path& shim_dir) { return remove_shim(shim_dir, "rg.cmd"); }

}  // namespace mcp_dravel
