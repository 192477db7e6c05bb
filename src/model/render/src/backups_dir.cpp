// Apart from the exports: the agent set-up reaches this folder, and a
// program that exports nothing then links no ZIP library.
#include "model/render/readable_export.hpp"

#include "platform/dirs.hpp"

namespace model::render {

core::Result<std::filesystem::path> backups_dir() {
  const std::filesystem::path home = platform::home_dir();
  if (home.empty()) return core::fail("cannot resolve a home directory");
  return home / ".kavel" / "backups";
}

}  // namespace model::render
