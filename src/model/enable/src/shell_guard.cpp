// `kavel enable --shell-guard [--remove]`: the ripgrep shim in the user's
// shim folder and the login-profile block that puts that folder first on
// PATH.
#include <algorithm>
#include <cstdlib>

#include "mcp_dravel/shell_guard.hpp"
#include "model/enable/adapters.hpp"
#include "platform/dirs.hpp"

namespace model::enable {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kApp = "kavel";
constexpr std::string_view kShimName = "rg";

adapters::FileChange message(std::string label, std::string text) {
  adapters::FileChange change;
  change.label = std::move(label);
  change.change = adapters::ChangeKind::Message;
  change.message = std::move(text);
  return change;
}

// Before and after of one file, where a file deleted by the step counts as
// updated (the outcome rule of the adapter writers reads that as "no file").
adapters::FileChange shim_change(std::string label, const std::optional<std::string>& before, const fs::path& path) {
  auto after = adapters::read_bytes_before(path);
  if (before && !after) {
    adapters::FileChange change;
    change.label = std::move(label);
    change.change = adapters::ChangeKind::Updated;
    return change;
  }
  return adapters::file_change_after(std::move(label), before, path);
}

// The profile is a PATH setting rather than a file of ours: a profile that
// is absent before and after was simply left alone.
adapters::FileChange profile_change(std::string label, const std::optional<std::string>& before,
                                    const fs::path& path) {
  if (!before && !adapters::read_bytes_before(path)) {
    adapters::FileChange change;
    change.label = std::move(label);
    change.change = adapters::ChangeKind::Unchanged;
    return change;
  }
  return shim_change(std::move(label), before, path);
}

}  // namespace

core::Result<ShellGuardTarget> shim_dir_for_user() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return core::fail("HOME is not set");
  auto guard = find_program_on_path(kApp);
  if (!guard) return core::fail("cannot find `kavel` on PATH for the shell-guard shim");
  const fs::path dir(home);
  std::vector<fs::path> profiles{dir / ".profile"};
  std::error_code ec;
  // bash reads the first of these it finds and then never ~/.profile.
  for (const char* own : {".bash_profile", ".bash_login"}) {
    if (fs::exists(dir / own, ec)) {
      profiles.push_back(dir / own);
      break;
    }
  }
  const char* shell = std::getenv("SHELL");
  const bool zsh_login = shell != nullptr && fs::path(shell).filename() == "zsh";
  if (zsh_login || fs::exists(dir / ".zprofile", ec)) profiles.push_back(dir / ".zprofile");
  return ShellGuardTarget{platform::local_data_dir() / "kavel" / "shims", *guard, std::move(profiles)};
}

std::string profile_readers(const fs::path& profile) {
  const std::string name = profile.filename().string();
  if (name == ".bash_profile" || name == ".bash_login") return "bash login shells";
  if (name == ".zprofile") return "zsh login shells";
  return "sh, dash and ksh login shells, and bash ones without ~/.bash_profile or ~/.bash_login";
}

core::Result<adapters::AdapterReport> install_shell_guard() {
  CORE_TRY_ASSIGN(target, shim_dir_for_user());
  adapters::AdapterReport report;
  const fs::path shim = target.shim_dir / std::string(kShimName);
  auto before = adapters::read_bytes_before(shim);
  auto written = mcp_dravel::write_sh_shim(target.shim_dir, kApp, target.guard);
  if (const auto* error = std::get_if<std::string>(&written)) return core::fail(*error);
  if (const auto* missing = std::get_if<mcp_dravel::ShimNotFound>(&written))
    report.files.push_back(message(shim.string(), missing->program +
                                                      " is not installed or not on PATH \u2014 nothing to guard, so "
                                                      "no shim was written"));
  else
    report.files.push_back(shim_change(shim.string(), before, shim));

  // The PATH step runs also without ripgrep, so a later install of rg is
  // guarded from the next login on.
  for (const auto& profile : target.profiles) {
    auto profile_before = adapters::read_bytes_before(profile);
    CORE_TRY(mcp_dravel::install_profile_path_block(profile, kApp, target.shim_dir.string()));
    report.files.push_back(profile_change(profile.string(), profile_before, profile));
  }
  return report;
}

core::Result<adapters::AdapterReport> remove_shell_guard() {
  CORE_TRY_ASSIGN(target, shim_dir_for_user());
  adapters::AdapterReport report;
  const fs::path shim = target.shim_dir / std::string(kShimName);
  auto before = adapters::read_bytes_before(shim);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(shim, ec))) {
    report.files.push_back(message(shim.string(), "no shim installed"));
  } else {
    CORE_TRY(mcp_dravel::remove_sh_shim(target.shim_dir));
    report.files.push_back(shim_change(shim.string(), before, shim));
  }
  // Every profile an install may have written, whichever shell is used now.
  std::vector<fs::path> profiles = target.profiles;
  const fs::path home = target.profiles.front().parent_path();
  for (const char* name : {".bash_profile", ".bash_login", ".zprofile"}) {
    fs::path candidate = home / name;
    if (std::find(profiles.begin(), profiles.end(), candidate) == profiles.end() && fs::exists(candidate, ec))
      profiles.push_back(candidate);
  }
  for (const auto& profile : profiles) {
    auto profile_before = adapters::read_bytes_before(profile);
    CORE_TRY(mcp_dravel::remove_profile_path_block(profile, kApp));
    report.files.push_back(profile_change(profile.string(), profile_before, profile));
  }
  return report;
}

}  // namespace model::enable
