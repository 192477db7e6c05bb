/*
 * Converts architecture data to and from JSON text, checks the schema name of a parsed document,
 * and cuts the first paragraph out of a text.
 */
#include "lorvex_index/architecture_model.hpp"

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "lorvex_index/bundle_check.hpp"

namespace lorvex {

std::string architecture_data_to_pretty_json(const ArchitectureData& data) { return core::to_pretty_json_text(data); }

core::JsonResult<ArchitectureData> parse_architecture_data(std::string_view text) {
  return core::json_from_text<ArchitectureData>(text);
}

core::Result<ArchitectureData> validate_architecture_schema(std::string_view text) {
  auto data = parse_architecture_data(text);
  // Parsing comes first, so a document of another schema that also fails to parse is reported as
  // invalid, not as unsupported.
  if (!data)
    return core::fail("invalid " + std::string(kArchitectureSchema) + " document: " + data.error().text());
  if (data->schema != kArchitectureSchema)
    return core::fail("unsupported architecture schema '" + data->schema + "' (expected " +
                      std::string(kArchitectureSchema) + ")");
  return std::move(*data);
}

// Skips leading blank lines and joins trimmed lines with one space: "\n a \nb\n\nc" gives "a b".
// Blank text gives an empty string.
std::string first_paragraph(std::string_view text) {
  std::string out;
  bool started = false;
  for (std::string_view line : core::split_lines(text)) {
    line = core::trim_unicode_whitespace(line);
    if (line.empty()) {
      if (started) break;
      continue;
    }
    if (started) out += ' ';
    out.append(line);
    started = true;
  }
  return out;
}

}  // namespace lorvex
