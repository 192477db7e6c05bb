/*
 * Applies the rules for registering, merging and labelling people, and works out who is acting on
 * this machine. The functions edit the workspace in memory, or return a record or list for the
 * caller to store, while the current person is written to its own file at once. The two can
 * therefore disagree until the caller saves the workspace. Ids are normalised before they are
 * compared with the registry when people are added or merged, whereas owner and label lookups only
 * trim them.
 */
#include "model/services/people/people_service.hpp"

#include <algorithm>

#include "core/join.hpp"
#include "core/time.hpp"
#include "git/runner.hpp"
#include "model/store/local_files.hpp"
#include "model/services/people/ownership.hpp"
#include "model/records/service_text.hpp"
#include "model/workspace/workspace.hpp"

namespace model::services::people {

using namespace records;
using namespace workspace;

namespace {

// Turns blank text into none, so that an optional field never holds an empty string and merging
// can treat it as missing.
std::optional<std::string> trimmed_optional(const std::optional<std::string>& value) {
  if (!value || is_blank(*value)) return std::nullopt;
  return std::string(trim_text(*value));
}

std::optional<std::string> trimmed_text_or_none(std::string_view value) {
  if (is_blank(value)) return std::nullopt;
  return std::string(trim_text(value));
}

const PersonRecord* find_person(const std::vector<PersonRecord>& people, std::string_view id) {
  for (const auto& p : people)
    if (p.user_id == id) return &p;
  return nullptr;
}

}  // namespace

std::string normalize_person_id(std::string_view id) { return ascii_lower(trim_text(id)); }

core::Result<PersonRecord> add_person(const std::vector<PersonRecord>& people, const PersonRecord& candidate) {
  const std::string id = normalize_person_id(candidate.user_id);
  if (id.empty()) return core::fail("Person user_id must not be empty");
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return core::fail("Person user_id may only contain letters, digits, hyphens, or underscores");
  const std::string name(trim_text(candidate.name));
  if (name.empty()) return core::fail("Person name must not be empty");
  // The comparison uses the normalised id, so "Ana" is refused when "ana" is registered.
  if (find_person(people, id)) return core::fail("Person '" + id + "' already exists");
  return PersonRecord{id, name, trimmed_optional(candidate.avatar), trimmed_optional(candidate.title),
                      trimmed_optional(candidate.bio)};
}

core::Result<PersonRecord> add_person(const Workspace& workspace, const PersonRecord& candidate) {
  return add_person(workspace.people, candidate);
}

// Every check comes before the first change, which is what lets a failed merge leave the workspace
// untouched. Only the present owner and completer are rewritten; the audit history keeps the old
// id, and no epoch is raised.
core::Result<PersonMergeReport> merge_people(Workspace& workspace, std::string_view source_in,
                                             std::string_view survivor_in, bool prefer_source) {
  const std::string source = normalize_person_id(source_in);
  const std::string survivor = normalize_person_id(survivor_in);
  if (source.empty() || survivor.empty()) return core::fail("Person merge requires non-empty source and survivor ids");
  if (source == survivor) return core::fail("Person merge source and survivor must be different");
  // Both pointers lead into workspace.people. The merged record must be complete before that
  // vector is edited, since overwriting the survivor changes `surv` and the erase can invalidate
  // both.
  const PersonRecord* src = find_person(workspace.people, source);
  if (!src) return core::fail("Person '" + source + "' not found");
  const PersonRecord* surv = find_person(workspace.people, survivor);
  if (!surv) return core::fail("Person '" + survivor + "' not found");

  PersonMergeReport report;
  PersonRecord merged;
  merged.user_id = survivor;
  if (src->name != surv->name) {
    report.conflicts.emplace_back("name");
    merged.name = prefer_source ? src->name : surv->name;
  } else {
    merged.name = surv->name;
  }
  // A value missing on one side is no conflict: the other side's value is kept whatever the
  // preference. With title "Lead" on the source and none on the survivor, the result is "Lead"
  // even if the survivor is preferred. Only two differing values are reported and decided by
  // `prefer_source`.
  const auto merge_optional = [&](const std::optional<std::string>& s, const std::optional<std::string>& v,
                                  std::string_view field) -> std::optional<std::string> {
    if (!s) return v;
    if (!v) return s;
    if (*s != *v) {
      report.conflicts.emplace_back(field);
      return prefer_source ? s : v;
    }
    return v;
  };
  merged.avatar = merge_optional(src->avatar, surv->avatar, "avatar");
  merged.title = merge_optional(src->title, surv->title, "title");
  merged.bio = merge_optional(src->bio, surv->bio, "bio");

  for (auto& p : workspace.people)
    if (p.user_id == survivor) {
      p = merged;
      break;
    }
  std::erase_if(workspace.people, [&](const PersonRecord& p) { return p.user_id == source; });
  for (auto& issue : workspace.issues) {
    // An issue without an owner holds an empty optional, which never equals the source id.
    if (issue.owner_id == source) {
      issue.owner_id = survivor;
      ++report.owner_refs;
    }
    if (issue.completed_by == source) {
      issue.completed_by = survivor;
      ++report.completed_by_refs;
    }
  }
  // This only reports the fact. The file goes on naming the removed person until someone selects
  // another, and resolve_acting_person passes over it meanwhile.
  report.current_person_was_source = load_current_person(workspace.root) == source;
  std::sort(report.conflicts.begin(), report.conflicts.end());
  return report;
}

// Adds a person or updates the one with the same id, working on a copy so that the caller's list
// stays as it was. An update replaces all the fields, so a blank title, bio or avatar clears the
// stored one.
core::Result<PeopleFormResult> add_person_from_form(const std::vector<PersonRecord>& people, const PersonForm& form) {
  const std::string id = normalize_person_id(form.user_id);
  const std::string name(trim_text(form.name));
  if (id.empty() || name.empty()) return core::fail("Person user_id and name must not be empty");
  PeopleFormResult result{people, id};
  for (auto& p : result.people)
    if (p.user_id == id) {
      p.name = name;
      p.title = trimmed_text_or_none(form.title);
      p.bio = trimmed_text_or_none(form.bio);
      p.avatar = trimmed_text_or_none(form.avatar);
      return result;
    }
  // A new id goes through add_person for the character check, which an existing id does not need
  // because it matched a registered one.
  PersonRecord candidate{form.user_id, form.name, trimmed_text_or_none(form.avatar), trimmed_text_or_none(form.title),
                         trimmed_text_or_none(form.bio)};
  CORE_TRY_ASSIGN(added, add_person(result.people, candidate));
  result.user_id = added.user_id;
  result.people.push_back(std::move(added));
  return result;
}

std::string person_id_from_name(std::string_view name) {
  std::string id;
  const std::string lowered = ascii_lower(name);
  for (std::size_t pos = 0; pos < lowered.size();) {
    // Decoding moves `pos` on by a whole character, so a multi-byte letter gives one hyphen and
    // not one per byte: "José Díaz" becomes "jos--d-az".
    const char32_t c = utf8_next(lowered, pos);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      id.push_back(static_cast<char>(c));
    else
      id.push_back('-');
  }
  const std::size_t first = id.find_first_not_of('-');
  if (first == std::string::npos) return "you";
  // For " Ana! " the id is "-ana--" here; the first kept position is 1 and the last is 3, which
  // leaves "ana".
  return id.substr(first, id.find_last_not_of('-') - first + 1);
}

namespace {

// The git user name as configured for the workspace's repository. Runs with
// -C <root> so the repository's own configuration applies whatever the
// process's working directory, and under the local git time limit so a
// stuck credential helper or network file system cannot hang a lifecycle verb.
std::string git_config_value(const std::filesystem::path& root, const char* key) {
  git::GitCommand command = git::git_command();
  command.args.push_back("-C");
  command.args.push_back(root.string());
  command.args.push_back("config");
  command.args.push_back(key);
  auto run = git::run_git_bounded(std::move(command), "config");
  // An unset key, a failed run and a timeout all read as empty, so callers see them as no
  // identity.
  if (!run || !run->succeeded()) return {};
  return std::string(trim_text(run->out));
}

// The fallback "You" yields the id "you", so a person can be registered even when git has no name
// configured.
std::string git_user_name(const std::filesystem::path& root) {
  const std::string name = git_config_value(root, "user.name");
  return name.empty() ? "You" : name;
}

}  // namespace

std::optional<std::string> person_named_by_git_identity(const Workspace& workspace) {
  std::vector<std::string> keys;
  const std::string email = git_config_value(workspace.root, "user.email");
  if (!email.empty()) {
    keys.push_back(email);
    // The check on `at` keeps an address that starts with "@" from adding an empty key.
    if (auto at = email.find('@'); at != std::string::npos && at > 0) keys.push_back(email.substr(0, at));
  }
  if (std::string name = git_config_value(workspace.root, "user.name"); !name.empty()) keys.push_back(std::move(name));
  std::optional<std::string> found;
  for (const auto& person : workspace.people) {
    // The derived id lets the git name "Ana Lopez" find the person "ana-lopez" even if she is
    // registered under another name.
    const bool named = std::any_of(keys.begin(), keys.end(), [&](const std::string& key) {
      const std::string lowered = ascii_lower(key);
      return lowered == ascii_lower(person.user_id) || lowered == ascii_lower(trim_text(person.name)) ||
             person_id_from_name(key) == person.user_id;
    });
    if (!named) continue;
    // A second, different match makes the identity ambiguous, so nobody is named rather than the
    // first one found.
    if (found && *found != person.user_id) return std::nullopt;
    found = person.user_id;
  }
  return found;
}

// May change both the registry and the current person file. A newly registered person exists only
// in memory until the caller saves the workspace.
core::Result<std::string> resolve_acting_person(Workspace& workspace) {
  // A selected id that is no longer registered is not an error; the search simply goes on to the
  // git identity.
  if (const auto current = load_current_person(workspace.root))
    if (find_person(workspace.people, *current)) return *current;
  // A failure to store the choice is ignored on purpose of letting the verb proceed; the next call
  // then repeats the identity lookup.
  if (auto named = person_named_by_git_identity(workspace)) {
    (void)set_current_person(workspace, *named);
    return *named;
  }
  std::vector<std::string> ids;
  for (const auto& p : workspace.people) ids.push_back(p.user_id);
  if (workspace.people.size() >= 2)
    return core::fail("several people are registered and none is selected on this machine \u2014 choose who you are "
                      "first: `kavel people use <user_id>` (registered: " +
                      core::join(ids, ", ") + ")");
  // A single registered person is not assumed to be the user, since this may be another person's
  // clone.
  if (workspace.people.size() == 1)
    return core::fail("no person is selected on this machine and its git identity names none of the registered "
                      "people \u2014 choose who you are first: `kavel people use <user_id>`, or register yourself with "
                      "`kavel people add <user_id> <name>` (registered: " +
                      core::join(ids, ", ") + ")");
  const std::string name = git_user_name(workspace.root);
  CORE_TRY_ASSIGN(person, add_person(workspace.people, PersonRecord{person_id_from_name(name), name, {}, {}, {}}));
  // The person must be in the registry before being selected, because set_current_person refuses
  // unregistered ids.
  workspace.people.push_back(person);
  (void)set_current_person(workspace, person.user_id);
  return person.user_id;
}

std::optional<std::string> person_display_label(const std::vector<PersonRecord>& people,
                                                const std::optional<std::string>& person_id) {
  if (!person_id || is_blank(*person_id)) return std::nullopt;
  const std::string id(trim_text(*person_id));
  if (const PersonRecord* p = find_person(people, id)) {
    const std::string name(trim_text(p->name));
    // The name is left out when it would only repeat the id; otherwise "Ana" with id "ana" shows
    // as "Ana (ana)".
    if (name.empty() || name == id) return id;
    return name + " (" + id + ")";
  }
  return id + " (unregistered)";
}

core::Status set_issue_owner(Workspace& workspace, std::string_view issue_id,
                             const std::optional<std::string>& new_owner) {
  // Only an absent value clears the owner. A blank string becomes an empty id and is refused as
  // not registered.
  std::optional<std::string> owner = new_owner ? std::optional<std::string>(trim_text(*new_owner)) : std::nullopt;
  if (owner && !find_person(workspace.people, *owner))
    return core::fail("Person '" + *owner + "' not found \u2014 register with `kavel people add` first");
  // The selected person is credited with the change, else the new owner. If both are missing the
  // actor is empty, and assign_owner_directly puts in its unattributed id.
  std::string actor = load_current_person(workspace.root).value_or(owner.value_or(""));
  const auto it = std::find_if(workspace.issues.begin(), workspace.issues.end(),
                               [&](const WorkspaceIssue& i) { return i.id == issue_id; });
  if (it == workspace.issues.end()) return core::fail("Issue '" + std::string(issue_id) + "' not found");
  (void)assign_owner_directly(*it, new_owner, actor, core::now_rfc3339());
  return {};
}

}  // namespace model::services::people
