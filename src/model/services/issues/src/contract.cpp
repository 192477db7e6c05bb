/*
 * Checks issue texts against contracts made of labelled fields. It reports which fields lack a
 * value, explains why a field that is present does not count, and measures the whole text and each
 * field against length limits. Labels are matched line by line, ignoring ASCII case and
 * surrounding asterisks. Size checks yield violations, which the check functions turn into one
 * message; an empty optional means the text passed. The scope and resolution variants differ in
 * the field list they pass on.
 */
#include "model/services/issues/contract.hpp"

#include "model/records/service_text.hpp"

namespace model::services::issues {

using namespace records;

namespace {

std::string_view strip_leading(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  return s;
}

std::string_view strip_trailing(std::string_view s, char c) {
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

// The folded line begins with the folded label and the character after the
// label, if any, is not alphanumeric.
bool begins_with_label(std::string_view folded_line, std::string_view folded_label) {
  if (!folded_line.starts_with(folded_label)) return false;
  if (folded_line.size() == folded_label.size()) return true;
  // A label must end where a word ends: "Why" matches "Why:" and "Why (short):" but not
  // "Whyever:".
  std::size_t pos = folded_label.size();
  return !is_unicode_alphanumeric(utf8_next(folded_line, pos));
}

// The first line after `index` that is not blank, or none.
std::optional<std::string_view> next_content_line(const std::vector<std::string_view>& lines, std::size_t index) {
  for (std::size_t j = index + 1; j < lines.size(); ++j)
    if (!is_blank(lines[j])) return lines[j];
  return std::nullopt;
}

// A value may start below its label. The next line that is not blank counts as the value unless it
// looks like a label itself.
bool value_follows(const std::vector<std::string_view>& lines, std::size_t index) {
  const auto next = next_content_line(lines, index);
  return next && !is_contract_label_line(*next);
}

std::string contract_template(std::span<const std::string_view> fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += '\n';
    out += fill("**{}:** <...>", {fields[i]});
  }
  return out;
}

// Needs actual to be greater than limit, as the unsigned subtraction would wrap around otherwise;
// callers compare first.
ValidationViolation over_limit(std::string field, std::string message, std::size_t actual, std::size_t limit) {
  return ValidationViolation{std::move(field), std::move(message), actual, limit, actual - limit};
}

}  // namespace

// Numbers that are not set are left out of the object rather than written as null.
core::Json validation_violation_json(const ValidationViolation& v) {
  core::Json j = core::Json::object();
  j["field"] = v.field;
  j["message"] = v.message;
  if (v.actual) j["actual"] = *v.actual;
  if (v.limit) j["limit"] = *v.limit;
  if (v.overage) j["overage"] = *v.overage;
  return j;
}

// Turns a label into a key: "What changed" becomes "what_changed".
std::string contract_field_key(std::string_view label) {
  std::string key = ascii_lower(label);
  for (char& c : key)
    if (c == ' ') c = '_';
  return key;
}

// Judges by shape alone, not by a list of known labels: a letter first, then a colon after 1 to 30
// bytes, with no "!", "." or "?" before it. "Next step: x" is a label line, while "See v1.2: x"
// and the list item "- Note: x" are not. Since label lines end a value, changing this rule changes
// which text belongs to which field.
bool is_contract_label_line(std::string_view line) {
  const std::string_view t = trim_text(line);
  if (t.starts_with("- ") || t.starts_with("* ") || t.starts_with('-')) return false;
  const std::string_view rest = strip_leading(t, '*');
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos || colon < 1 || colon > 30) return false;
  std::size_t pos = 0;
  if (!is_unicode_alphabetic(utf8_next(rest, pos))) return false;
  return rest.substr(0, colon).find_first_of("!.?") == std::string_view::npos;
}

bool contract_field_has_value(std::string_view text, std::string_view label) {
  const std::string folded_label = ascii_lower(label);
  const auto lines = text_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Stripping both ends turns "**Why:**" into "Why:", so the field is seen as empty. Without the
    // trailing strip the closing asterisks would pass for a value.
    const std::string_view stripped = strip_trailing(strip_leading(trim_text(lines[i]), '*'), '*');
    const std::string folded = ascii_lower(stripped);
    if (!begins_with_label(folded, folded_label)) continue;
    // Lower-casing ASCII keeps the length, so the size of the folded label is a valid offset into
    // the unfolded line.
    const std::size_t colon = stripped.find(':', folded_label.size());
    // A line without a colon does not settle the matter; a later line may still hold the field.
    if (colon == std::string_view::npos) continue;
    if (!is_blank(stripped.substr(colon + 1))) return true;
    if (value_follows(lines, i)) return true;
  }
  return false;
}

std::vector<std::string> unfilled_contract_fields(std::string_view text, std::span<const std::string_view> fields) {
  std::vector<std::string> missing;
  for (const std::string_view label : fields)
    if (!contract_field_has_value(text, label)) missing.emplace_back(label);
  return missing;
}

std::vector<std::string> missing_scope_fields(std::string_view text) {
  return unfilled_contract_fields(text, SCOPE_FIELDS);
}

std::vector<std::string> missing_resolution_fields(std::string_view text) {
  return unfilled_contract_fields(text, RESOLUTION_FIELDS);
}

// Returns the first problem found on a line that begins with the label: written as a heading, no
// colon, or no value. No result means that the label does not occur or that its lines are well
// formed, so callers use this to explain a field already known to be missing.
std::optional<std::string> contract_field_form_error(std::string_view text, std::string_view label) {
  const std::string folded_label = ascii_lower(label);
  const auto lines = text_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view t = trim_text(lines[i]);
    const bool heading = t.starts_with('#');
    // Removes heading marks first and asterisks second, so that "## **Why**" is recognized too.
    std::string_view s = trim_start(strip_leading(t, '#'));
    s = strip_trailing(trim_start(strip_leading(s, '*')), '*');
    if (!begins_with_label(ascii_lower(s), folded_label)) continue;
    if (heading) return fill("`{}` appears as a Markdown heading; write it as a `**{}:** value` field", {label, label});
    const std::size_t colon = s.find(':', folded_label.size());
    if (colon == std::string_view::npos) return fill("`{}` is present but missing the `:` after the label", {label});
    if (is_blank(s.substr(colon + 1)) && !value_follows(lines, i))
      return fill("`{}` is present but its value is empty", {label});
  }
  return std::nullopt;
}

// Writes one indented bullet for each missing field and adds the diagnosis when there is one; a
// field that is simply absent is listed by name.
std::string missing_field_lines(std::string_view text, const std::vector<std::string>& missing) {
  std::string out;
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i) out += '\n';
    if (const auto diag = contract_field_form_error(text, missing[i]))
      out += fill("  - {} \u2014 {}", {missing[i], *diag});
    else
      out += "  - " + missing[i];
  }
  return out;
}

std::string scope_contract_template() { return contract_template(SCOPE_FIELDS); }
std::string resolution_contract_template() { return contract_template(RESOLUTION_FIELDS); }

// Surrounding blanks do not count, and a title exactly at the limit passes.
std::optional<ValidationViolation> check_title_length(std::string_view title) {
  const std::size_t n = char_count(trim_text(title));
  if (n <= kTitleCharLimit) return std::nullopt;
  return over_limit("title",
                    fill("title is {} chars; limit is {} (over by {}). Trim it and retry.",
                         {num(n), num(kTitleCharLimit), num(n - kTitleCharLimit)}),
                    n, kTitleCharLimit);
}

// The whole text and its fields are judged separately, so one text can give several violations:
// the whole first, then the fields in the order given. A field that is not found gives none here.
std::vector<ValidationViolation> check_contract_sizes(std::string_view text, std::span<const std::string_view> fields) {
  std::vector<ValidationViolation> out;
  const std::size_t whole = char_count(trim_text(text));
  if (whole > kContractCharLimit)
    out.push_back(over_limit("contract",
                             fill("contract is {} chars; limit is {} (over by {}). Trim it and retry.",
                                  {num(whole), num(kContractCharLimit), num(whole - kContractCharLimit)}),
                             whole, kContractCharLimit));
  const auto lines = text_lines(text);
  for (const std::string_view label : fields) {
    const std::string folded_label = ascii_lower(label);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string_view stripped = strip_trailing(strip_leading(trim_text(lines[i]), '*'), '*');
      if (!begins_with_label(ascii_lower(stripped), folded_label)) continue;
      const std::size_t colon = stripped.find(':', folded_label.size());
      if (colon == std::string_view::npos) continue;
      // In the usual "**Label:** value" form the closing "**" is markup,
      // not part of the value.
      std::string_view first = stripped.substr(colon + 1);
      if (first.starts_with("**")) first.remove_prefix(2);
      std::string value(first);
      // The value runs on to the next line shaped like a label, so continuation lines and list
      // items count towards its length.
      for (std::size_t j = i + 1; j < lines.size() && !is_contract_label_line(trim_text(lines[j])); ++j) {
        value += '\n';
        value += lines[j];
      }
      const std::size_t n = char_count(trim_text(value));
      if (n > kContractFieldCharLimit)
        out.push_back(over_limit(contract_field_key(label),
                                 fill("contract field '{}' is {} chars; limit is {} (over by {}). Trim it and retry.",
                                      {label, num(n), num(kContractFieldCharLimit), num(n - kContractFieldCharLimit)}),
                                 n, kContractFieldCharLimit));
      // The first line with this label and a colon decides; later repeats are not measured.
      break;
    }
  }
  return out;
}

std::string validation_failure(const std::vector<ValidationViolation>& violations) {
  std::string out = fill("validation failed with {} violation(s):", {num(violations.size())});
  for (const auto& v : violations) out += "\n- " + v.message;
  return out;
}

std::optional<std::string> check_title(std::string_view title) {
  if (auto v = check_title_length(title)) return validation_failure({*v});
  return std::nullopt;
}

// Looks at sizes only. Missing fields are reported by missing_scope_fields, so a text can pass
// here and still be incomplete.
std::optional<std::string> check_scope_contract(std::string_view text) {
  auto v = check_contract_sizes(text, SCOPE_FIELDS);
  if (v.empty()) return std::nullopt;
  return validation_failure(v);
}

std::optional<std::string> check_resolution_text(std::string_view text) {
  auto v = check_contract_sizes(text, RESOLUTION_FIELDS);
  if (v.empty()) return std::nullopt;
  return validation_failure(v);
}

}  // namespace model::services::issues
