/*
 * Reads the JSON arguments of a tool call and turns unusable ones into kInvalidParams errors that
 * the calling agent can act on. The typed readers look keys up through member, and the required
 * ones report an absent key through missing_field_error, which lists the received keys and asks
 * suggest_received_key for a likely misspelling. For tools with several operations,
 * dispatch_tool_op picks the handler by `op` and gives it its own copy of the call. Nothing is
 * kept between calls.
 */
#include "mcp/frame.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "core/join.hpp"
#include "core/utf8.hpp"
#include "mcp/tool_table.hpp"

namespace mcp {

namespace {

// The pointer aims into `arguments` and lasts only as long as that value is unchanged. Null means
// no object or no such key; a key holding JSON null gives a non-null pointer, so callers must test
// for that themselves.
const Json* member(const Json& arguments, std::string_view key) {
  if (!arguments.is_object()) return nullptr;
  auto it = arguments.find(key);
  return it == arguments.end() ? nullptr : &*it;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Folding only ASCII letters keeps the byte length, which lets suggest_received_key compare sizes
// before it folds.
std::string ascii_folded(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Distances are counted in code points, so replacing one accented letter costs one edit and not
// one for each of its bytes.
std::vector<std::uint32_t> scalar_values(std::string_view s) {
  std::vector<std::uint32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    auto cp = core::decode_utf8(s, i, len);
    // JSON keys are valid UTF-8; a stray byte still counts as one value.
    out.push_back(cp ? *cp : 0xFFFD);
    i += len;
  }
  return out;
}

// Keeps a single row of the edit table: after round i, row[j] is the distance between the first i
// values of a and the first j of b. Swapped neighbours cost two edits, so "title" against "titel"
// gives 2.
std::size_t levenshtein(std::string_view a, std::string_view b) {
  auto x = scalar_values(a);
  auto y = scalar_values(b);
  std::vector<std::size_t> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      // row[j] still holds the previous round's value here. It must be saved before the overwrite,
      // because the next column needs it as its diagonal.
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

// A received key that decorates the wanted one: "kavel_title", "issue.title",
// "spec:title", "a/title", "new_title" (one plain word before the "_").
bool is_decorated(std::string_view received, std::string_view wanted) {
  if (received.size() == 6 + wanted.size() && received.starts_with("kavel_") && received.substr(6) == wanted)
    return true;
  for (char separator : {'.', ':', '/'}) {
    // The size test comes first because the index below would wrap around if `received` were no
    // longer than `wanted`.
    if (received.size() > wanted.size() && received.ends_with(wanted) &&
        received[received.size() - wanted.size() - 1] == separator)
      return true;
  }
  if (received.size() > wanted.size() + 1 && received.ends_with(wanted) &&
      received[received.size() - wanted.size() - 1] == '_') {
    // With "title" wanted, "new_title" leaves the prefix "new" and matches, while "my_new_title"
    // leaves "my_new" and does not: a longer compound name is more likely a different field.
    std::string_view prefix = received.substr(0, received.size() - wanted.size() - 1);
    return prefix.find('_') == std::string_view::npos;
  }
  return false;
}

std::vector<std::string> received_keys(const Json& arguments) {
  std::vector<std::string> keys;
  if (arguments.is_object())
    for (auto it = arguments.begin(); it != arguments.end(); ++it) keys.push_back(it.key());
  return keys;  // the JSON map keeps them in byte order
}

bool is_blank(std::string_view text) { return core::trim_unicode_whitespace(text).empty(); }

}  // namespace

std::unexpected<ToolError> invalid_params(std::string message) {
  return std::unexpected(ToolError{kInvalidParams, std::move(message), std::nullopt, false});
}

// Tries the strongest evidence first: a difference in case alone, then a decorated key, then a
// small edit distance. In the first two passes the earliest matching key wins.
std::optional<std::string> suggest_received_key(const Json& arguments, std::string_view key) {
  const std::vector<std::string> received = received_keys(arguments);
  if (received.empty()) return std::nullopt;
  const std::string wanted = ascii_folded(key);
  for (const auto& k : received)
    if (k.size() == key.size() && ascii_folded(k) == wanted) return k;
  for (const auto& k : received)
    if (is_decorated(ascii_folded(k), wanted)) return k;
  // Short keys get one edit, since two would turn "id" into any other two-letter key. For "title"
  // (5 bytes) "titel" at distance 2 is not offered; for "reason" (6 bytes) "raeson" is.
  const std::size_t limit = key.size() < 6 ? 1 : 2;
  std::optional<std::string> best;
  // Starting one above the limit lets the single strict comparison below enforce the limit and
  // keep the earlier key on a tie.
  std::size_t best_distance = limit + 1;
  for (const auto& k : received) {
    std::size_t distance = levenshtein(wanted, ascii_folded(k));
    if (distance >= 1 && distance < best_distance) {
      best = k;
      best_distance = distance;
    }
  }
  return best;
}

// `context` follows the field name directly, so it must bring its own leading space. For "title"
// with only "titles" received, the text ends "(received keys: titles); did you mean 'titles'?".
ToolError missing_field_error(const Json& arguments, std::string_view key, std::string_view context) {
  std::vector<std::string> received = received_keys(arguments);
  std::string message = "missing required field '" + std::string(key) + "'" + std::string(context) +
                        " (received keys: " + (received.empty() ? std::string("none") : core::join(received, ", ")) +
                        ")";
  if (auto suggestion = suggest_received_key(arguments, key)) message += "; did you mean '" + *suggestion + "'?";
  return ToolError{kInvalidParams, std::move(message), std::nullopt, false};
}

// A value of another type is answered like a missing field. The accepted text keeps its
// surrounding whitespace, unlike that of the optional readers, which trim.
ToolExpected<std::string> required_string_arg(const Json& arguments, std::string_view key) {
  const Json* value = member(arguments, key);
  if (value == nullptr || !value->is_string()) return std::unexpected(missing_field_error(arguments, key));
  const auto& text = value->get_ref<const std::string&>();
  if (is_blank(text)) return invalid_params("field '" + std::string(key) + "' must not be empty");
  return text;
}

// Another type or a blank string reads as absent, without an error; optional_text_arg is the
// variant that refuses a wrong type.
std::optional<std::string> optional_string_arg(const Json& arguments, std::string_view key) {
  const Json* value = member(arguments, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string_view trimmed = core::trim_unicode_whitespace(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

ToolExpected<std::optional<std::string>> optional_text_arg(const Json& arguments, std::string_view key) {
  const Json* value = member(arguments, key);
  if (value == nullptr || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string())
    return invalid_params("field '" + std::string(key) + "' must be a string; got " + core::to_compact_json(*value));
  std::string_view trimmed = core::trim_unicode_whitespace(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::optional<std::string>{};
  return std::optional<std::string>(std::string(trimmed));
}

// None means the key is absent or not an array, while [] gives an empty list. Items that are not
// strings are skipped, so the result can be shorter than the array.
std::optional<std::vector<std::string>> string_list_arg(const Json& arguments, std::string_view key) {
  const Json* value = member(arguments, key);
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : *value)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

// An absent key is an error even though [] is accepted, so the caller has to state that there is
// nothing to list. One item that is not a string refuses the whole list.
ToolExpected<std::vector<std::string>> required_list_arg(const Json& arguments, std::string_view key) {
  const Json* value = member(arguments, key);
  if (value == nullptr) return std::unexpected(missing_field_error(arguments, key, " (use [] to assert none)"));
  if (!value->is_array()) return invalid_params("'" + std::string(key) + "' must be an array");
  std::vector<std::string> out;
  out.reserve(value->size());
  for (const auto& item : *value) {
    if (!item.is_string()) return invalid_params("'" + std::string(key) + "' must be strings");
    out.push_back(item.get<std::string>());
  }
  return out;
}

ToolExpected<std::optional<std::uint64_t>> ttl_secs_arg(const Json& arguments) {
  const Json* value = member(arguments, "ttl_secs");
  if (value == nullptr) return std::optional<std::uint64_t>{};
  if (value->is_number_unsigned()) return std::optional<std::uint64_t>(value->get<std::uint64_t>());
  // A non-negative number can also be stored as a signed integer. The sign is tested before the
  // cast, which would turn -1 into a huge unsigned value.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(value->get<std::int64_t>()));
  return invalid_params("'ttl_secs' must be a positive integer");
}

// `commit` is checked first, so when both are missing the error names only that one.
ToolExpected<CandidateArg> candidate_arg(const Json& arguments) {
  auto commit = required_string_arg(arguments, "commit");
  if (!commit) return std::unexpected(commit.error());
  auto tree = required_string_arg(arguments, "tree");
  if (!tree) return std::unexpected(tree.error());
  return CandidateArg{std::move(*commit), std::move(*tree)};
}

// Gathers every unknown key before refusing, so one answer names them all. Keys must match
// exactly, case included.
ToolExpected<void> argument_object_check(const Json& arguments, std::span<const std::string_view> accepted) {
  if (!arguments.is_object()) return invalid_params("arguments must be an object");
  std::vector<std::string> unsupported;
  for (auto it = arguments.begin(); it != arguments.end(); ++it)
    if (std::find(accepted.begin(), accepted.end(), it.key()) == accepted.end()) unsupported.push_back(it.key());
  if (unsupported.empty()) return {};
  return invalid_params("unsupported field(s): " + core::join(unsupported, ", "));
}

std::string op_names(std::span<const ToolOpEntry> table) {
  std::string out;
  for (const auto& entry : table) {
    if (!out.empty()) out += '/';
    out += entry.op;
  }
  return out;
}

ToolResult dispatch_tool_op(std::string_view label, std::span<const ToolOpEntry> table, const ToolCall& call) {
  const Json* op = member(call.arguments, "op");
  if (op == nullptr || !op->is_string()) return invalid_params(std::string(label) + " requires an `op` field");
  const auto& op_text = op->get_ref<const std::string&>();
  for (const auto& entry : table) {
    if (entry.op != op_text) continue;
    // `call` is const, so the handler gets a copy. `op` is removed from its arguments and kept in
    // inner.op, which is set before the null check so that not_delivered_error receives it.
    ToolCall inner = call;
    inner.arguments.erase("op");
    inner.op = entry.op;
    if (entry.handler == nullptr) return std::unexpected(not_delivered_error(inner));
    return entry.handler(inner);
  }
  return invalid_params(std::string(label) + ": unknown op '" + op_text + "'; expected one of " + op_names(table));
}

// Guidance already present as a string stays first, with the new text after a blank line; a value
// of another type is replaced.
void attach_guidance(Json& result, std::string_view text) {
  if (!result.is_object()) return;
  auto it = result.find("guidance");
  if (it != result.end() && it->is_string()) {
    *it = it->get<std::string>() + "\n\n" + std::string(text);
  } else {
    result["guidance"] = std::string(text);
  }
}

// Only a lone "none", in any ASCII case, means an empty list. ["none", "x"] and [" none"] come
// back unchanged.
std::vector<std::string> parse_none_list(std::vector<std::string> items) {
  if (items.size() == 1 && ascii_folded(items.front()) == "none") return {};
  return items;
}

bool has_routine_label(std::span<const std::string> labels) {
  return std::find(labels.begin(), labels.end(), "routine") != labels.end();
}

}  // namespace mcp
