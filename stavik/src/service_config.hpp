// The service host's configuration: which program to keep running, with what
// arguments, in which folder and with which environment additions. The hub
// installer writes it as one pretty-printed JSON object:
//   {"executable": "...", "arguments": ["..."], "working_directory": "...",
//    "environment": [["NAME", "value"], ...]}
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json_read.hpp"

namespace stavik {

struct WindowsServiceHostConfig {
  std::string executable;
  std::vector<std::string> arguments;
  std::string working_directory;
  std::vector<std::pair<std::string, std::string>> environment;
  friend bool operator==(const WindowsServiceHostConfig&, const WindowsServiceHostConfig&) = default;
};

// Reads the JSON text strictly with the project's record reader: unknown
// members are skipped, a duplicate or missing member is an error, and the
// record may also be an array of the four values in member order. Errors end
// in " at line L column C" (column = the characters of that line read up to
// and including the offending one).
[[nodiscard]] core::Result<WindowsServiceHostConfig> parse_service_config(std::string_view text);

// The first rule the record breaks, if any: empty executable, empty working
// folder, an environment name that is empty or holds "=" or NUL, and only then
// an environment value holding NUL.
[[nodiscard]] std::optional<std::string> validate_service_config(const WindowsServiceHostConfig& config);

// Reads, parses and validates the file at `path`. The file decides what runs
// as this user, so one that another user owns or may write is refused.
[[nodiscard]] core::Result<WindowsServiceHostConfig> load_service_config(const std::filesystem::path& path);

}  // namespace stavik

template <>
struct core::JsonRecordTraits<stavik::WindowsServiceHostConfig> {
  static constexpr std::string_view name = "WindowsServiceHostConfig";
  static const auto& fields() {
    using stavik::WindowsServiceHostConfig;
    static const auto f = std::make_tuple(core::json_required("executable", &WindowsServiceHostConfig::executable),
                                          core::json_required("arguments", &WindowsServiceHostConfig::arguments),
                                          core::json_required("working_directory",
                                                              &WindowsServiceHostConfig::working_directory),
                                          core::json_required("environment", &WindowsServiceHostConfig::environment));
    return f;
  }
};
