/*
 * Reads, checks and saves the project charter held in the store metadata. charter_set and
 * charter_update share write_charter, which loads the store, refuses the wrong starting state,
 * builds a checked charter and saves it as a change between two copies of the store. Field input
 * passes through read_charter_field first, where an absent value means "not given", a difference
 * that matters when editing. load_charter only reads the metadata, and charter_markdown renders
 * the result.
 */
#include "model/services/decisions/charter_service.hpp"


#include "core/fs.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "model/store/store_io.hpp"
#include "model/workspace/workspace.hpp"

namespace model::services::decisions {

using namespace records;
using namespace store;
using namespace workspace;

namespace fs = std::filesystem;

namespace {

// Counts UTF-8 characters by skipping continuation bytes, so "é" counts as one although it takes
// two bytes.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

core::Status write_charter(const fs::path& root, const CharterFields& fields, bool create) {
  ProjectStore next;
  CORE_TRY_ASSIGN(workspace, open_workspace(root, OpenOptions::unsettled(&next)));
  CORE_TRY(check_store_writable(next));
  // The copy must be taken before next is changed: the save receives both, base as the loaded
  // state and next as the edited one.
  const ProjectStore base = next;
  // Creating needs an absent charter and editing needs a present one. The second check is also
  // what makes dereferencing next.charter below valid.
  if (create && next.charter)
    return core::fail("a charter already exists for this project; use `kavel charter edit` to change it");
  if (!create && !next.charter) return core::fail("no charter to edit; create one with `kavel charter set`");
  auto now = core::now_rfc3339();
  if (create) {
    CORE_TRY_ASSIGN(charter, check_charter(fields.purpose.value_or(""), fields.audience.value_or(""),
                                           fields.success.value_or(""), fields.non_goals.value_or(""), now));
    next.charter = std::move(charter);
  } else {
    const auto& old = *next.charter;
    // Omitted fields fall back to the stored text, and the merged whole is checked again. Passing
    // an empty audience clears it, while an empty purpose is refused.
    CORE_TRY_ASSIGN(charter, check_charter(fields.purpose.value_or(old.purpose), fields.audience.value_or(old.audience),
                                           fields.success.value_or(old.success),
                                           fields.non_goals.value_or(old.non_goals), now));
    // check_charter stamps both times with now, so the original creation time is put back. This
    // has to happen before the next line, because old refers into the charter that the assignment
    // replaces.
    charter.created_at = old.created_at;
    next.charter = std::move(charter);
  }
  return save_workspace(workspace, SaveOptions::with_store_edit({&base, &next}));
}

}  // namespace

// Giving neither source is a success with no value, so the caller can tell an omitted field from
// one given as empty text.
core::Result<std::optional<std::string>> read_charter_field(const std::optional<std::string>& text,
                                                            const std::optional<fs::path>& file, std::string_view name) {
  if (text && file)
    return core::fail("Provide --" + std::string(name) + " or --" + std::string(name) + "-file, not both");
  if (text) return text;
  if (!file) return std::optional<std::string>{};
  // The file's own faults (not text, too large, not UTF-8) are named by it,
  // never found later in the store file the text would go to.
  CORE_TRY_ASSIGN(read, core::read_input_text_file(*file, "--" + std::string(name) + "-file"));
  return std::optional<std::string>(std::move(read));
}

core::Result<std::string> check_charter_field_length(std::string_view name, std::string_view text) {
  // Trimming comes before counting, so surrounding whitespace does not use up the limit. Exactly
  // 1000 characters pass and 1001 fail; the trimmed text is what gets returned.
  auto trimmed = core::trim_unicode_whitespace(text);
  auto count = char_count(trimmed);
  if (count > kCharterFieldLimit)
    return core::fail("charter " + std::string(name) + " is too long: " + std::to_string(count) +
                      " characters, max is " + std::to_string(kCharterFieldLimit) + " (keep the charter to a page)");
  return std::string(trimmed);
}

core::Result<Charter> check_charter(std::string_view purpose, std::string_view audience, std::string_view success,
                                    std::string_view non_goals, const std::string& now) {
  Charter c;
  CORE_TRY_ASSIGN(p, check_charter_field_length("purpose", purpose));
  // Tested after trimming, so a purpose of only spaces counts as missing. The other three fields
  // may be empty.
  if (p.empty()) return core::fail("charter purpose is required (it is the one field a charter cannot omit)");
  CORE_TRY_ASSIGN(a, check_charter_field_length("audience", audience));
  CORE_TRY_ASSIGN(s, check_charter_field_length("success", success));
  CORE_TRY_ASSIGN(n, check_charter_field_length("non-goals", non_goals));
  c.purpose = std::move(p);
  c.audience = std::move(a);
  c.success = std::move(s);
  c.non_goals = std::move(n);
  c.created_at = now;
  c.updated_at = now;
  return c;
}

core::Status charter_set(const fs::path& root, const CharterFields& fields) { return write_charter(root, fields, true); }

core::Status charter_update(const fs::path& root, const CharterFields& fields) {
  return write_charter(root, fields, false);
}

// Opens only the store metadata, not the whole workspace. An empty optional means the project has
// no charter, which is distinct from a failed read.
core::Result<std::optional<Charter>> load_charter(const fs::path& root) {
  auto meta = open_store_meta(root);
  if (!meta) return std::unexpected(meta.error());
  return meta->charter;
}

// Purpose is printed unconditionally because check_charter refuses a charter without one; the
// optional fields are left out when empty.
std::string charter_markdown(const Charter& c) {
  std::string out = "## Project Charter\n\n**Purpose:** " + c.purpose + "\n";
  if (!c.audience.empty()) out += "**For:** " + c.audience + "\n";
  if (!c.success.empty()) out += "**Success:** " + c.success + "\n";
  if (!c.non_goals.empty()) out += "**Non-goals:** " + c.non_goals + "\n";
  return out;
}

}  // namespace model::services::decisions
