#include "platform/find_program.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace fs = std::filesystem;

namespace platform {

namespace {

bool runnable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<fs::path> find_program_in(std::optional<std::string_view> path_value, std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::string program(name);
  if (name.find('/') != std::string_view::npos) {
    if (runnable_file(program)) return fs::path(program);
    return std::nullopt;
  }
  if (!path_value) return std::nullopt;
  std::string_view rest = *path_value;
  for (;;) {
    const auto colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    if (!folder.empty()) {
      std::string candidate = std::string(folder) + "/" + program;
      if (runnable_file(candidate)) return fs::path(std::move(candidate));
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

std::optional<fs::path> find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  return find_program_in(path ? std::optional<std::string_view>(path) : std::nullopt, name);
}

}  // namespace platform
