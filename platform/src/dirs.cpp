#include "platform/dirs.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace platform {

namespace {

std::filesystem::path xdg_or(const char* var, const char* fallback) {
  if (const char* v = std::getenv(var); v && *v && v[0] == '/') return v;
  return home_dir() / fallback;
}

}  // namespace

std::filesystem::path home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::filesystem::path local_data_dir() { return xdg_or("XDG_DATA_HOME", ".local/share"); }

std::filesystem::path roaming_data_dir() { return xdg_or("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path cache_dir() { return xdg_or("XDG_CACHE_HOME", ".cache"); }

core::Result<std::filesystem::path> current_executable() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return core::fail(ec.message());
  constexpr std::string_view kDeleted = " (deleted)";
  std::string text = self.string();
  if (text.ends_with(kDeleted)) {
    std::filesystem::path shortened = text.substr(0, text.size() - kDeleted.size());
    if (std::filesystem::exists(shortened, ec)) return shortened;
  }
  return self;
}

}  // namespace platform
