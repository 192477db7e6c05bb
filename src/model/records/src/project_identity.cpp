/*
 * Derives a project's key, title and id from its workspace path and a timestamp, and maintains the
 * focus issue and the highest used issue numbers in the store metadata. Title and key both come
 * from the cleaned last path component, the key in lower case, so they differ in case only. A
 * second way to form a project id starts from a free-form name through slugify.
 */
#include "model/records/project_identity.hpp"

#include <algorithm>
#include <cctype>
#include "core/text.hpp"

#include "model/records/issue_id_grammar.hpp"
#include "model/records/service_text.hpp"

namespace model::records {

namespace {

constexpr std::string_view kFallbackName = "project";

// The parameter is unsigned because std::isalnum is undefined for negative values other than EOF.
// The limit of 0x80 keeps a locale from letting accented letters through.
bool ascii_alnum(unsigned char c) { return std::isalnum(c) != 0 && c < 0x80; }

// Length of the UTF-8 sequence starting at `s[i]`, or 0 when it is invalid.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  std::uint32_t cp = 0;
  if (c < 0x80) return 1;
  if ((c & 0xe0) == 0xc0) { len = 2; cp = c & 0x1f; }
  else if ((c & 0xf0) == 0xe0) { len = 3; cp = c & 0x0f; }
  else if ((c & 0xf8) == 0xf0) { len = 4; cp = c & 0x07; }
  else return 0;
  // A sequence cut off by the end of the text is refused here, before the loop below reads its
  // bytes.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xc0) != 0x80) return 0;
    // Each continuation byte adds 6 bits: for C3 A9 the lead gives 3, and 3 shifted by 6 plus 0x29
    // is 0xE9.
    cp = (cp << 6) | (cc & 0x3f);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return 0;
  if ((cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) return 0;
  return len;
}

// Trailing slashes are dropped first, so "/work/app//" gives "app". The root path, "." and ".."
// name no directory and give an empty view, which cleaned_name turns into the fallback.
std::string_view last_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == ".." || name == "/") return {};
  return name;
}

// Each valid character outside ASCII letters and digits becomes one hyphen, however many bytes it
// has, so "My App" gives "My-App". One invalid byte discards the whole name for the fallback word,
// as does a name with nothing left after trimming.
std::string cleaned_name(std::string_view workspace_path) {
  const std::string_view name = last_name(workspace_path);
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t len = utf8_length(name, i);
    if (len == 0) return std::string(kFallbackName);
    const auto c = static_cast<unsigned char>(name[i]);
    out += (len == 1 && ascii_alnum(c)) ? static_cast<char>(c) : '-';
    i += len;
  }
  const auto first = out.find_first_not_of('-');
  if (first == std::string::npos) return std::string(kFallbackName);
  const auto last = out.find_last_not_of('-');
  return out.substr(first, last - first + 1);
}

}  // namespace

std::string project_title_for_path(std::string_view workspace_path) { return cleaned_name(workspace_path); }

std::string project_key_for_path(std::string_view workspace_path) { return core::ascii_lower(cleaned_name(workspace_path)); }

ProjectIdentity new_project_identity(std::string_view workspace_path, std::string_view now) {
  ProjectIdentity identity;
  // The key must be set before the id, which is built from it.
  identity.key = project_key_for_path(workspace_path);
  identity.title = project_title_for_path(workspace_path);
  std::string stamp;
  // Keeps only letters and digits of the timestamp, in lower case, so "T10:30Z" adds "t1030z" to
  // the id. The two time fields below keep the text as given.
  for (char c : now)
    if (ascii_alnum(static_cast<unsigned char>(c))) stamp += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  identity.project_id = "project-" + identity.key + "-" + stamp;
  identity.created_at = std::string(now);
  identity.updated_at = std::string(now);
  identity.default_issue_category = std::string(kDefaultIssueCategory);
  return identity;
}

// Blank input still sets the field, to an empty string; clear_focus_issue is what unsets it.
void set_focus_issue(StoreMetadata& metadata, std::string_view issue_id) {
  metadata.current_focus_issue_id = std::string(core::trim(issue_id));
}

// Raises the stored mark and never lowers it: with a mark of 7, an id numbered 5 leaves 7 in place
// and one numbered 9 makes it 9. An id that does not parse is ignored without creating an entry.
void note_issue_id_used(StoreMetadata& metadata, std::string_view issue_id) {
  auto parsed = parse_issue_id(issue_id);
  if (!parsed) return;
  auto& mark = metadata.issue_id_high_water[parsed->first];
  mark = std::max(mark, parsed->second);
}

// Clears the focus only when it is on this very issue, so a call for another issue leaves it
// alone. The id is compared as given, without the trimming that set_focus_issue does.
void clear_focus_issue(StoreMetadata& metadata, std::string_view issue_id) {
  if (metadata.current_focus_issue_id && *metadata.current_focus_issue_id == issue_id)
    metadata.current_focus_issue_id.reset();
}

// Works on decoded characters, so one outside ASCII gives a single hyphen. Hyphens inside are not
// merged: "A  b" gives "a--b". Text without ASCII letters or digits gives an empty string, with no
// fallback word.
std::string slugify(std::string_view text) {
  std::string out;
  const std::string_view t = trim_text(text);
  for (std::size_t pos = 0; pos < t.size();) {
    const char32_t c = utf8_next(t, pos);
    if (c >= 'A' && c <= 'Z')
      out.push_back(static_cast<char>(c + 32));
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      out.push_back(static_cast<char>(c));
    else
      out.push_back('-');
  }
  const std::size_t first = out.find_first_not_of('-');
  if (first == std::string::npos) return {};
  const std::size_t last = out.find_last_not_of('-');
  return out.substr(first, last - first + 1);
}

// Takes a name and not a path, so "a/b" contributes "a-b", where project_key_for_path would keep
// only "b". The timestamp is reduced to lower-case letters and digits as in new_project_identity.
std::string project_slug(std::string_view created_at, std::string_view name) {
  std::string stamp;
  for (char c : created_at) {
    if (c >= 'A' && c <= 'Z')
      stamp.push_back(static_cast<char>(c + 32));
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      stamp.push_back(c);
  }
  return "project-" + slugify(name) + "-" + stamp;
}

}  // namespace model::records
