// Reading the rendered map (LORVEX.md) back into its structured document, for
// the commands that check a map against the code. The reader accepts this
// layout and ignores every other line:
//
//   # <project name> - Lorvex          the title (required)
//   <purpose paragraph>                 the first paragraph after the title
//   ## Legend
//   - `TAG`: definition                 legend entries
//   ## Layer <n>: <name>                a layer section (also "## L<n> <name>")
//   ### `path`                          a file card; the next plain line is its
//   <description>                       description
//   - `path` - description              a one-line card (also ": " or " — ")
//   ## <anything else>                  ends the current section
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lorvex_index/map_document.hpp"

namespace lorvex {

enum class IssueLevel : std::uint8_t { Error, Warning };

struct MapIssue {
  std::optional<std::uint64_t> line;
  std::string message;
  std::optional<std::string> file;
  std::optional<std::uint8_t> layer;
  IssueLevel level = IssueLevel::Error;
  friend bool operator==(const MapIssue&, const MapIssue&) = default;
};

struct MapParseError {
  enum class Kind : std::uint8_t { Io, Parse, Validation } kind = Kind::Parse;
  std::string message;              // Io: the system error; Parse: the message
  std::uint64_t line = 0;           // Parse: 1-based line
  std::vector<MapIssue> issues;     // Validation
  // "IO error: {error}", "Parse error at line {line}: {message}", or
  // "Validation failed with {n} issues:" and one "  {level}: {message}" line
  // per issue, each line ending with a line break.
  [[nodiscard]] std::string display() const;
  friend bool operator==(const MapParseError&, const MapParseError&) = default;
};

[[nodiscard]] std::expected<MapDocument, MapParseError> parse_map_markdown(std::string_view text);

}  // namespace lorvex
