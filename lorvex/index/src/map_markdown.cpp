/*
 * Turns the Markdown text of a project map into a MapDocument in one pass over its lines, and puts
 * IO, parse and validation errors into words. The first non-blank line must be the title; after
 * it, each "## " heading picks the section that decides how the lines below it are read. Code
 * spans give legend keys and file paths, and the text after them the description. A bad title or
 * layer number ends the parse with its line number.
 */
#include "lorvex_index/map_markdown.hpp"

#include <charconv>

#include "core/text.hpp"

namespace lorvex {

namespace {

// Lines are split at the newline alone, so the carriage return of a CRLF ending is trimmed here.
constexpr std::string_view kTrimmed = " \t\r";

// "`x` rest" -> x and the rest; none when the text does not open with a code span.
std::optional<std::pair<std::string, std::string_view>> code_span(std::string_view s) {
  if (!s.starts_with('`')) return std::nullopt;
  auto close = s.find('`', 1);
  // An unclosed span and an empty one (two backticks in a row) both count as no span.
  if (close == std::string_view::npos || close == 1) return std::nullopt;
  return std::pair{std::string(s.substr(1, close - 1)), s.substr(close + 1)};
}

// Drops at most one separator: ": - x" becomes "- x". Text without one comes back trimmed.
std::string_view after_separator(std::string_view rest) {
  rest = core::trim(rest, kTrimmed);
  for (std::string_view sep : {"\u2014", "-", ":"}) {
    if (rest.starts_with(sep)) return core::trim(rest.substr(sep.size()), kTrimmed);
  }
  return rest;
}

}  // namespace

std::string MapParseError::display() const {
  switch (kind) {
    case Kind::Io: return "IO error: " + message;
    case Kind::Parse: return "Parse error at line " + std::to_string(line) + ": " + message;
    case Kind::Validation: {
      std::string out = "Validation failed with " + std::to_string(issues.size()) + " issues:\n";
      for (const auto& i : issues)
        out += std::string("  ") + (i.level == IssueLevel::Error ? "Error" : "Warning") + ": " + i.message + "\n";
      return out;
    }
  }
  return {};
}

std::expected<MapDocument, MapParseError> parse_map_markdown(std::string_view text) {
  MapDocument doc;
  enum class Section { Preamble, Purpose, Legend, Layer, Other } section = Section::Preamble;
  bool titled = false;
  bool purpose_done = false;
  FileCard* pending = nullptr;  // a ### card still waiting for its description
  std::uint64_t line_no = 0;
  std::size_t pos = 0;
  // The <= lets an empty text count as one line; setting pos to size + 1 ends the loop.
  while (pos <= text.size()) {
    auto nl = text.find('\n', pos);
    std::string_view raw = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    ++line_no;
    std::string_view line = core::trim(raw, kTrimmed);

    if (!titled) {
      if (line.empty()) continue;
      const std::string_view suffix = " - Lorvex";
      // The size test keeps the subtraction below from wrapping: "# - Lorvex" matches both ends by
      // sharing one space, but has 10 characters where more than 11 are needed.
      if (line.starts_with("# ") && line.ends_with(suffix) && line.size() > 2 + suffix.size()) {
        doc.project_name = std::string(core::trim(line.substr(2, line.size() - 2 - suffix.size()), kTrimmed));
        titled = true;
        section = Section::Purpose;
        continue;
      }
      return std::unexpected(MapParseError{MapParseError::Kind::Parse, "Missing project title (# name - Lorvex)",
                                           line_no, {}});
    }

    if (line.starts_with("## ")) {
      pending = nullptr;
      purpose_done = true;
      std::string_view heading = core::trim(line.substr(3), kTrimmed);
      if (heading == "Legend") {
        section = Section::Legend;
        continue;
      }
      std::string_view rest;
      if (heading.starts_with("Layer ")) rest = heading.substr(6);
      else if (heading.starts_with('L') && heading.size() > 1 && heading[1] >= '0' && heading[1] <= '9')
        rest = heading.substr(1);
      if (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
        unsigned number = 0;
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
        // The number is stored in 8 bits, so 256 is refused rather than wrapped to 0.
        if (ec != std::errc{} || number > 255)
          return std::unexpected(MapParseError{MapParseError::Kind::Parse,
                                               "Invalid layer number in `" + std::string(heading) + "`", line_no, {}});
        // In "Layer 2: Core" the digits end before ": Core", which leaves the name "Core".
        std::string_view name = core::trim(std::string_view(end, rest.data() + rest.size() - end), kTrimmed);
        if (name.starts_with(':') || name.starts_with('.')) name = core::trim(name.substr(1), kTrimmed);
        doc.layers.push_back({static_cast<std::uint8_t>(number), std::string(name), {}});
        section = Section::Layer;
        continue;
      }
      section = Section::Other;
      continue;
    }

    switch (section) {
      case Section::Purpose:
        // Blank lines before the purpose are skipped; the first one after its text closes it.
        if (line.empty()) {
          if (!doc.purpose.empty()) purpose_done = true;
          continue;
        }
        if (line.starts_with('#')) {
          purpose_done = true;
          continue;
        }
        if (!purpose_done) {
          if (line.starts_with("> ")) line = core::trim(line.substr(2), kTrimmed);
          if (!doc.purpose.empty()) doc.purpose += ' ';
          doc.purpose += line;
        }
        break;
      case Section::Legend:
        if (line.starts_with("- ")) {
          if (auto span = code_span(core::trim(line.substr(2), kTrimmed)))
            doc.legend.push_back({span->first, std::string(after_separator(span->second))});
        }
        break;
      case Section::Layer: {
        if (line.starts_with("### ")) {
          if (auto span = code_span(core::trim(line.substr(4), kTrimmed))) {
            doc.layers.back().entries.push_back({});
            // The pointer stays valid: entries grow only here, where it is set anew, or below when
            // no card is pending.
            pending = &doc.layers.back().entries.back();
            pending->path = span->first;
            pending->description = std::string(after_separator(span->second));
            if (!pending->description.empty()) pending = nullptr;
          }
          break;
        }
        // A bullet under a heading card that still lacks its description is skipped, not taken as
        // a card of its own.
        if (line.starts_with("- ") && !pending) {
          if (auto span = code_span(core::trim(line.substr(2), kTrimmed))) {
            FileCard card;
            card.path = span->first;
            card.description = std::string(after_separator(span->second));
            doc.layers.back().entries.push_back(std::move(card));
          }
          break;
        }
        // The first plain line is the whole description; later ones find no pending card.
        if (pending && !line.empty() && !line.starts_with('-') && !line.starts_with('#')) {
          pending->description = std::string(line);
          pending = nullptr;
        }
        break;
      }
      default: break;
    }
  }
  // Still untitled here means that every line was blank, since any other first line has already
  // returned.
  if (!titled)
    return std::unexpected(
        MapParseError{MapParseError::Kind::Parse, "Missing project title (# name - Lorvex)", line_no == 0 ? 1 : line_no, {}});
  return doc;
}

}  // namespace lorvex
