// Reading a file of the analysed repository: only a regular file is read, and
// it is opened without blocking, so a FIFO or device planted in a repository
// cannot stall the caller.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lorvex {

enum class ReadFailure { Missing, Other };

struct RegularRead {
  std::optional<std::string> text;
  ReadFailure failure = ReadFailure::Other;  // when text is none
  int error = 0;  // and its errno, or core::kNotRegularFile
};

[[nodiscard]] RegularRead read_regular_file(const std::filesystem::path& path);

}  // namespace lorvex
