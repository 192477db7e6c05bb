// Handlers of the commands that move an issue into work and move its
// ownership between people: set, start, finish, handoff, takeover.
#pragma once

#include <filesystem>
#include <string>

namespace main_dispatch {

[[nodiscard]] int handle_set(const std::filesystem::path& root, const std::string& id, const std::string& status);
[[nodiscard]] int handle_start(const std::filesystem::path& root, const std::string& id);
[[nodiscard]] int handle_finish(const std::filesystem::path& root, const std::string& id);
[[nodiscard]] int handle_handoff(const std::filesystem::path& root, const std::string& id, const std::string& to);
[[nodiscard]] int handle_takeover(const std::filesystem::path& root, const std::string& id);

}  // namespace main_dispatch
