// Orientation (status, brief), the hero signal, the linked projects and the
// maintenance ops of `kavel_admin`.
#include <map>
#include <mutex>

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "git/repo.hpp"
#include "git/store_resolve.hpp"
#include "git/store_snapshot.hpp"
#include "handlers.hpp"
#include "mcp/orientation.hpp"
#include "mcp/workspace.hpp"
#include "model/services/lifecycle/front.hpp"
#include "model/render/json_views.hpp"
#include "model/render/lint.hpp"
#include "model/render/service_view.hpp"
#include "model/services/people/hero_service.hpp"
#include "model/store/store_io.hpp"
#include "model/store/store_sync.hpp"
#include "model/workspace/linked_projects.hpp"
#include "model/workspace/project_library.hpp"
#include "model/workspace/store_doctor.hpp"
#include "model/workspace/store_sync_publish.hpp"
#include "support.hpp"

namespace mcp {

namespace {

// A function-local static is built on first use, and the language makes that thread-safe, so the
// mutex exists even if services are installed during static initialization elsewhere.
std::mutex& orientation_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Hands out a reference to the one shared set, so a caller must hold orientation_mutex() for as
// long as it uses the reference.
OrientationServices& orientation() {
  static OrientationServices services;
  return services;
}

// Returns a copy made under the lock. Handlers then run the services without holding the mutex, so
// a slow status card does not block an install, and an install does not change a set already in
// use.
OrientationServices installed_orientation() {
  std::lock_guard lock(orientation_mutex());
  return orientation();
}

// ---- linked projects ----

constexpr std::string_view kUnresolvedRecovery =
    "Relink this key to an existing local repository, or provide a portable repo hint.";

// Every key is written for every state, with null where it does not apply. Resolved gives `root`
// and no `repo`; RemoteAvailable gives `repo`, with `resolved` false but `available` true;
// Unresolved gives neither and is the one state with a `recovery` text.
Json project_link_status_json(const model::workspace::ResolvedLinkedProject& project) {
  using State = model::workspace::ResolvedLinkedProject::State;
  Json result = Json::object();
  result["key"] = project.key;
  result["label"] = project.label;
  result["project_id"] = project.project_id ? Json(*project.project_id) : Json(nullptr);
  result["health"] = model::workspace::linked_state_word(project.state);
  // A file system path may hold bytes that are not valid UTF-8, which JSON text cannot carry. They
  // are replaced, so for such a folder `root` is fit for display but may not open the same folder
  // again.
  result["root"] = project.state == State::Resolved ? Json(core::replace_invalid_utf8(project.path.string())) : Json(nullptr);
  result["repo"] = project.state == State::RemoteAvailable ? Json(project.repo) : Json(nullptr);
  result["resolved"] = project.state == State::Resolved;
  result["available"] = project.state != State::Unresolved;
  result["recovery"] = project.state == State::Unresolved ? Json(std::string(kUnresolvedRecovery)) : Json(nullptr);
  return result;
}

// Loads the links from the root on each call rather than taking a list, so link and relink can use
// it after their write to show what was stored. The key must match exactly, and the first match
// wins.
ToolExpected<model::workspace::ResolvedLinkedProject> link_project_arg(const std::filesystem::path& root,
                                                                       std::string_view key) {
  for (auto& project : model::workspace::load_project(root))
    if (project.key == key) return project;
  return invalid_params("No linked project with key '" + std::string(key) + "' found");
}

// A relative path is taken against the working directory of the process, not against the call's
// root. A missing path, a plain file and a folder that cannot be examined all get the same
// refusal, since the error_code overload returns false instead of throwing.
ToolExpected<std::filesystem::path> project_path_arg(const Json& arguments) {
  auto path = required_string_arg(arguments, "path");
  if (!path) return std::unexpected(path.error());
  std::error_code error;
  if (!std::filesystem::is_directory(*path, error))
    return invalid_params("project path '" + *path + "' is not an existing directory");
  // Makes the path absolute and follows symbolic links, so what is stored, and the name link
  // derives from it, belong to the real folder. A link `app` that points to `/src/My_App` gives
  // `/src/My_App`.
  auto canonical = std::filesystem::canonical(*path, error);
  if (error) return invalid_params("cannot resolve project path '" + *path + "': " + error.message());
  return canonical;
}

// Accepts ASCII letters, digits, '-' and '_' by explicit ranges, so the locale has no say. "web-2"
// passes; "my.app" fails on the dot, and an accented letter fails because its UTF-8 bytes lie
// outside the ranges.
bool valid_key(std::string_view key) {
  std::string_view trimmed = core::trim_unicode_whitespace(key);
  if (trimmed.empty()) return false;
  for (char c : trimmed)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

// For the ops that need an existing key. It checks the shape only; whether a project is linked
// under the key is found out later.
ToolExpected<std::string> key_arg(const Json& arguments) {
  auto key = required_string_arg(arguments, "key");
  if (!key) return std::unexpected(key.error());
  if (!valid_key(*key)) return invalid_params("invalid linked-project key '" + *key + "'");
  return key;
}

// `key` is the name of the result field, not a project key: op "list" with key "projects" gives an
// object with `op` set to "list" and the array under `projects`.
Json op_result(std::string_view op, std::string_view key, Json value) {
  Json result = Json::object();
  result["op"] = std::string(op);
  result[std::string(key)] = std::move(value);
  return result;
}

// ---- inventory ----

Json count_list(const std::map<std::string, std::uint64_t>& counts) {
  // The map is walked in key order, so rows come sorted by value and not by count, and the same
  // store gives the same order each time. Counts of 2 for "bug" and 5 for "api" list "api" first.
  Json list = Json::array();
  for (const auto& [value, count] : counts) {
    Json entry = Json::object();
    entry["value"] = value;
    entry["count"] = count;
    list.push_back(std::move(entry));
  }
  return list;
}

// Used for the regressions a report finds and for those a heal refuses, so both lists have the
// same shape and can be matched by `path`.
Json zero_byte_regressions_json(const std::vector<git::ZeroByteRegression>& regressions) {
  Json list = Json::array();
  for (const auto& regression : regressions) {
    Json item = Json::object();
    item["path"] = regression.path;
    item["predecessor_commit"] = regression.commit;
    item["predecessor_blob"] = regression.blob;
    item["predecessor_bytes"] = regression.predecessor_size;
    list.push_back(std::move(item));
  }
  return list;
}

// Serves both the report's dangling references and the ones a heal could not recover, which keeps
// the two lists comparable.
Json dangling_plan_refs_json(const std::vector<model::workspace::DanglingPlanRef>& findings) {
  Json list = Json::array();
  for (const auto& finding : findings) {
    Json item = Json::object();
    item["plan"] = finding.plan;
    item["issue_id"] = finding.issue_id;
    list.push_back(std::move(item));
  }
  return list;
}

// The doctor op prints both its first report and the one after a heal through here, so a field
// added once shows up on both sides. Optional findings become null, and lists stay present when
// empty.
Json doctor_report_json(const model::workspace::DoctorReport& report) {
  Json result = Json::object();
  Json ahead = Json::array();
  for (const auto& ref : report.ahead) {
    Json item = Json::object();
    item["local_ref"] = ref.local_ref;
    item["remote_ref"] = ref.remote_ref;
    item["ahead_by"] = ref.ahead_by;
    ahead.push_back(std::move(item));
  }
  result["ahead"] = std::move(ahead);
  result["dangling_plan_refs"] = dangling_plan_refs_json(report.dangling_plan_refs);
  result["healthy"] = report.healthy();
  result["store_drift"] = git::to_string(report.store_drift);
  result["stale_ref_locks"] = string_array(report.stale_ref_locks);
  result["interrupted_write"] = report.interrupted_write;
  result["several_active"] = string_array(report.several_active);
  result["unfocused_active"] = report.unfocused_active ? Json(*report.unfocused_active) : Json(nullptr);
  Json misnamed = Json::array();
  for (const auto& shard : report.misnamed_shards) {
    Json item = Json::object();
    item["path"] = shard.path;
    item["id"] = shard.id;
    item["expected"] = shard.expected;
    misnamed.push_back(std::move(item));
  }
  result["misnamed_shards"] = std::move(misnamed);
  result["store_unreadable"] = report.store_unreadable ? Json(*report.store_unreadable) : Json(nullptr);
  result["tracked_store_paths"] = string_array(report.tracked_store_paths);
  result["zero_byte_regressions"] = zero_byte_regressions_json(report.zero_byte_regressions);
  return result;
}

}  // namespace

// Replaces the whole set at once. A service left empty in the new set makes its handler refuse,
// even if an earlier install had supplied it.
void install_orientation_services(OrientationServices services) {
  std::lock_guard lock(orientation_mutex());
  orientation() = std::move(services);
}

// Loads the workspace, has the installed service build the card, then adds the publish state and
// rewrites commands on the finished card. The workspace is read first, so a store that cannot be
// opened is reported before a missing service.
ToolResult handle_kavel_status(const ToolCall& call) {
  auto shared = read_call_workspace(call.root);
  if (!shared) return std::unexpected(shared.error());
  const auto services = installed_orientation();
  if (!services.status_card) return invalid_params("the status card is not available in this process");
  // The workspace is handed over here and `shared` must not be used afterwards; the steps below
  // need only the card and the call's root.
  auto card = services.status_card(call.root, std::move(*shared));
  if (!card) return invalid_params("Failed to serialize status: " + card.error().text());
  // The key is added only when there is a publish status to tell, so its absence is normal. The
  // object test matters because a key cannot be set on a card that is, say, an array.
  if (auto sync = model::workspace::background_publish_status(call.root); sync && card->is_object())
    (*card)["mcp_startup_store_sync"] = std::move(*sync);
  // The card names the next steps as commands; an agent is given the tool
  // calls that do the same.
  if (card->is_object()) {
    using model::services::lifecycle::as_tool_call;
    // A reference into the card, so the rewrites below change the answer itself. Each field is
    // tested with contains() before it is indexed, because indexing a missing key would add it to
    // the card as null.
    Json& o = *card;
    if (o.contains("recommended_next") && o["recommended_next"].is_string())
      o["recommended_next"] = as_tool_call(o["recommended_next"].get<std::string>());
    // The loop takes each command by reference in order to replace it in place; entries that are
    // not strings stay as they are.
    if (o.contains("blocked") && o["blocked"].is_object() && o["blocked"].contains("commands"))
      for (Json& command : o["blocked"]["commands"])
        if (command.is_string()) command = as_tool_call(command.get<std::string>());
    if (o.contains("lifecycle_alert") && o["lifecycle_alert"].is_object() &&
        o["lifecycle_alert"].contains("recovery") && o["lifecycle_alert"]["recovery"].is_string())
      o["lifecycle_alert"]["recovery"] = as_tool_call(o["lifecycle_alert"]["recovery"].get<std::string>());
  }
  // `*card` is an lvalue, so without the move the whole JSON tree would be copied into the result.
  return std::move(*card);
}

ToolResult handle_kavel_brief(const ToolCall& call) {
  const auto services = installed_orientation();
  if (!services.agent_brief) return invalid_params("the agent protocol is not available in this process");
  Json result = Json::object();
  result["brief"] = services.agent_brief(call.root);
  return result;
}

ToolResult handle_kavel_hero_signal(const ToolCall& call) {
  static constexpr std::array<std::string_view, 4> kAccepted{"operation_id", "kind", "source", "ttl_secs"};
  if (auto checked = argument_object_check(call.arguments, kAccepted); !checked)
    return std::unexpected(checked.error());
  model::services::people::HeroSignalInput input;
  // The values come back in the order of the names asked for, and the three lines below pick them
  // by position. Changing the order of the names means changing those indexes too.
  auto read = required_string_args(call.arguments, std::array<std::string_view, 3>{"operation_id", "kind", "source"});
  if (!read) return std::unexpected(read.error());
  input.operation_id = (*read)[0];
  input.kind = (*read)[1];
  input.source = (*read)[2];
  auto ttl = ttl_secs_arg(call.arguments);
  if (!ttl) return std::unexpected(ttl.error());
  input.ttl_secs = *ttl;
  // Errors from the model layer go through refuse() to become tool errors, while the argument
  // helpers above already return tool errors that are passed on unchanged.
  auto outcome = model::services::people::record_home_hero_activity_signal(call.root, input);
  if (!outcome) return refuse(outcome.error());
  return model::render::hero_signal_result_json(*outcome);
}

// ---- kavel_project ----

ToolResult handle_kavel_project_discover(const ToolCall& call) {
  if (auto checked = argument_object_check(call.arguments, {}); !checked) return std::unexpected(checked.error());
  Json projects = Json::array();
  // Takes the recently used projects, which do not depend on the call's root, and works out the
  // repair status of each one. The list op, by contrast, shows only what this workspace links.
  for (const auto& entry : model::workspace::recent_projects())
    projects.push_back(model::render::project_entry_json(model::workspace::project_repair_status(entry)));
  return op_result("discover", "projects", std::move(projects));
}

ToolResult handle_kavel_project_list(const ToolCall& call) {
  if (auto checked = argument_object_check(call.arguments, {}); !checked) return std::unexpected(checked.error());
  Json projects = Json::array();
  for (const auto& project : model::workspace::load_project(call.root))
    projects.push_back(project_link_status_json(project));
  return op_result("list", "projects", std::move(projects));
}

// A link or relink records this workspace among the linked folder's origins,
// so it must name a repository that already holds a Kavel store: an agent
// cannot make it write into an arbitrary directory.
namespace {
// Looks for the store at the project root worked out from `path`, not at `path` itself. The
// message quotes the argument as the caller wrote it, so project_path_arg must have accepted it
// first: `arguments["path"]` has to exist and be a string.
ToolExpected<void> require_kavel_repository(const Json& arguments, const std::filesystem::path& path,
                                            std::string_view op) {
  if (model::store::store_exists(model::workspace::project_root_for(path))) return {};
  return invalid_params("project path '" + arguments["path"].get<std::string>() +
                        "' is not a Kavel-managed repository (no .kavel store); " + std::string(op) +
                        " only to a repository that `kavel init` or `kavel enable` has set up");
}
}  // namespace

// Checks the path, then that it belongs to a repository with a store, then the key. All of this
// comes before link_project, so a refused argument changes nothing.
ToolResult handle_kavel_project_link(const ToolCall& call) {
  static constexpr std::array<std::string_view, 4> kAccepted{"path", "key", "label", "repo"};
  if (auto checked = argument_object_check(call.arguments, kAccepted); !checked)
    return std::unexpected(checked.error());
  auto path = project_path_arg(call.arguments);
  if (!path) return std::unexpected(path.error());
  if (auto refused = require_kavel_repository(call.arguments, *path, "link"); !refused)
    return std::unexpected(refused.error());
  // The path is canonical, so this is the real folder's last component. It is empty for the file
  // system root, and a name that is not UTF-8 could not go into the JSON answer; both fall back to
  // "project".
  std::string name = path->filename().string();
  if (name.empty() || !core::is_valid_utf8(name)) name = "project";
  std::string key;
  if (auto given = optional_string_arg(call.arguments, "key")) {
    key = *given;
  } else {
    // Only blanks and underscores are turned into '-': "My_App Two" gives the key "my-app-two".
    // Other characters stay, so "my.app" fails the check below and the caller has to send a key.
    // `name` keeps its spelling for the label.
    key = core::ascii_lower(name);
    for (char& c : key)
      if (c == ' ' || c == '_') c = '-';
  }
  // Covers the given key and the derived one alike.
  if (!valid_key(key)) return invalid_params("invalid linked-project key '" + key + "'");
  model::workspace::LinkRequest request;
  request.key = key;
  request.label = optional_string_arg(call.arguments, "label").value_or(name);
  request.path = *path;
  request.repo = optional_string_arg(call.arguments, "repo");
  if (auto linked = model::workspace::link_project(call.root, request); !linked) return refuse(linked.error());
  // The link is stored by now. Reading it back gives the state as this machine resolves it, not a
  // copy of the request.
  auto status = link_project_arg(call.root, key);
  if (!status) return std::unexpected(status.error());
  return op_result("link", "project", project_link_status_json(*status));
}

// A relink points this workspace at another folder on this machine.
ToolResult handle_kavel_project_relink(const ToolCall& call) {
  static constexpr std::array<std::string_view, 2> kAccepted{"key", "path"};
  if (auto checked = argument_object_check(call.arguments, kAccepted); !checked)
    return std::unexpected(checked.error());
  auto key = key_arg(call.arguments);
  if (!key) return std::unexpected(key.error());
  auto path = project_path_arg(call.arguments);
  if (!path) return std::unexpected(path.error());
  if (auto refused = require_kavel_repository(call.arguments, *path, "relink"); !refused)
    return std::unexpected(refused.error());
  // Warnings are passed to the call only after a successful relink; on a refusal the error alone
  // is returned.
  std::vector<std::string> warnings;
  if (auto relinked = model::workspace::relink_project(call.root, *key, *path, &warnings); !relinked)
    return refuse(relinked.error());
  for (const auto& line : warnings) call.warn(line);
  auto status = link_project_arg(call.root, *key);
  if (!status) return std::unexpected(status.error());
  return op_result("relink", "project", project_link_status_json(*status));
}

ToolResult handle_kavel_project_unlink(const ToolCall& call) {
  static constexpr std::array<std::string_view, 1> kAccepted{"key"};
  if (auto checked = argument_object_check(call.arguments, kAccepted); !checked)
    return std::unexpected(checked.error());
  auto key = key_arg(call.arguments);
  if (!key) return std::unexpected(key.error());
  // This has to come before the removal: afterwards the key could not be found and there would be
  // nothing to show. It also refuses an unknown key before anything is written.
  auto status = link_project_arg(call.root, *key);
  if (!status) return std::unexpected(status.error());
  if (auto unlinked = model::workspace::unlink_project(call.root, *key); !unlinked) return refuse(unlinked.error());
  return op_result("unlink", "project", project_link_status_json(*status));
}

// ---- kavel_admin ----

ToolResult handle_kavel_admin_inventory(const ToolCall& call) {
  auto shared = read_call_workspace(call.root);
  if (!shared) return std::unexpected(shared.error());
  // Borrowed from `shared`, which must stay alive while the loops below use the pointer.
  const model::workspace::Workspace* workspace = shared->get();
  std::map<std::string, std::uint64_t> labels, files, links, depends_on;
  for (const auto& issue : workspace->issues) {
    // Labels are counted without regard to ASCII case, so "UI" and "ui" make one entry of 2, even
    // on a single issue. Files, links and references keep their case, because there a different
    // case can mean a different target.
    for (const auto& label : issue.labels) ++labels[core::ascii_lower(label)];
    for (const auto& file : issue.files) ++files[file];
    for (const auto& link : issue.links) ++links[link];
    // Counted under the issue that is depended on: if A and B both list C, the entry is C with 2,
    // which shows what holds up the most other work.
    for (const auto& ref : issue.depends_on) ++depends_on[ref];
  }
  Json result = Json::object();
  result["labels"] = count_list(labels);
  result["files"] = count_list(files);
  result["links"] = count_list(links);
  result["depends_on"] = count_list(depends_on);
  return result;
}

ToolResult handle_kavel_admin_lint(const ToolCall& call) {
  const bool strict = true_arg(call.arguments, "strict");
  auto findings = model::render::lint(call.root, strict);
  if (!findings) return refuse(findings.error());
  Json list = Json::array();
  for (const auto& finding : *findings) {
    Json item = Json::object();
    item["file"] = finding.file;
    item["line"] = finding.line;
    item["message"] = finding.message;
    list.push_back(std::move(item));
  }
  Json result = Json::object();
  // Any finding at all makes `ok` false; there is no grading by severity here.
  result["ok"] = findings->empty();
  result["strict"] = strict;
  result["count"] = findings->size();
  result["findings"] = std::move(list);
  return result;
}

ToolResult handle_kavel_admin_preflight(const ToolCall& call) {
  auto id = required_string_arg(call.arguments, "id");
  if (!id) return std::unexpected(id.error());
  auto report = model::render::preflight(call.root, *id);
  if (!report) return refuse(report.error());
  return model::render::preflight_report_json(*report);
}

ToolResult handle_kavel_admin_doctor(const ToolCall& call) {
  const bool fix = true_arg(call.arguments, "fix");
  auto report = model::workspace::doctor_report(call.root);
  if (!report) return refuse(report.error());
  Json result = Json::object();
  result["report"] = doctor_report_json(*report);
  // Both paths set `status` and `fixed`, so a caller can read them without knowing whether a fix
  // was asked for.
  if (!fix) {
    result["status"] = report->healthy() ? "HEALTHY" : "FAULTS";
    result["fixed"] = false;
    return result;
  }
  // The heal gets the same report that is returned under `report`, so the answer shows what the
  // repair acted on.
  auto heal = model::workspace::doctor_fix_store(call.root, *report);
  if (!heal) return refuse(heal.error());
  // From here on the store may already have changed. A failure of the second report is therefore
  // wrapped with after_write instead of being returned as a plain refusal, which would read as if
  // nothing had been done.
  auto after = model::workspace::doctor_report(call.root);
  if (!after) return std::unexpected(after_write(model_error(after.error()), "the heal"));
  Json healed = Json::object();
  healed["untracked_paths"] = string_array(heal->untracked_paths);
  healed["resnapshotted"] = heal->resnapshotted;
  healed["reconciled_from_ref"] = heal->reconciled_from_ref;
  healed["publish"] = heal->publish;
  healed["removed_ref_locks"] = string_array(heal->removed_ref_locks);
  healed["replaced_refused_origin"] =
      heal->replaced_refused_origin ? Json(*heal->replaced_refused_origin) : Json(nullptr);
  const bool refused_any = !heal->refused_zero_byte_regressions.empty();
  healed["refused_zero_byte_regressions"] = zero_byte_regressions_json(heal->refused_zero_byte_regressions);
  healed["unrecoverable_danglers"] = dangling_plan_refs_json(heal->unrecoverable_danglers);
  // The order of the tests decides the word. One refused regression gives REFUSED even if the
  // second report is healthy; with none refused, a dangling reference that could not be recovered
  // or an unhealthy second report gives PARTIAL; HEALED needs all three clear.
  result["status"] = refused_any                                                   ? "REFUSED"
                     : (!heal->unrecoverable_danglers.empty() || !after->healthy()) ? "PARTIAL"
                                                                                    : "HEALED";
  // Tells only that nothing was refused. With two unrecoverable references it is true while
  // `status` says PARTIAL, so use `status` to judge whether the store is whole.
  result["fixed"] = !refused_any;
  result["heal"] = std::move(healed);
  result["after"] = doctor_report_json(*after);
  return result;
}

ToolResult handle_kavel_admin_resolve_store(const ToolCall& call) {
  // The store may lie elsewhere than the call's root. Preview and resolution share this one value,
  // so both look at the same store.
  const std::string store_root = git::resolve_store_root(call.root).string();
  auto side_text = optional_string_arg(call.arguments, "side");
  if (!side_text) {
    auto conflicts = model::store::preview_store_conflicts(store_root);
    if (!conflicts) return refuse(conflicts.error());
    std::vector<std::string> paths;
    Json fields = Json::object();
    // Each path goes into the plain list and also serves as the key of its conflicting fields, so
    // a caller can look up the fields for any listed path.
    for (const auto& conflict : *conflicts) {
      paths.push_back(conflict.path);
      fields[conflict.path] = string_array(conflict.fields);
    }
    Json result = Json::object();
    result["count"] = conflicts->size();
    result["conflicts"] = string_array(paths);
    result["fields"] = std::move(fields);
    return result;
  }
  // The word is checked before the store is touched; an unknown side is refused with the three
  // accepted ones.
  auto side = git::parse_store_resolution_side(*side_text);
  if (!side) return invalid_params("unknown side '" + *side_text + "' (use keep-mine, take-remote, or newest)");
  std::vector<std::string> notes;
  auto resolved = model::store::resolve_store(store_root, *side, &notes);
  // Comes before the error check on purpose of order: notes gathered by a resolution that then
  // failed still reach the caller.
  for (const auto& note : notes) call.warn("Note: " + note);
  if (!resolved) return refuse(resolved.error());
  Json conflicts = Json::array();
  for (const auto& conflict : resolved->conflicts) {
    Json item = Json::object();
    item["path"] = conflict.path;
    item["kept"] = conflict.kept;
    conflicts.push_back(std::move(item));
  }
  Json result = Json::object();
  result["backups"] = string_array(resolved->backups);
  result["conflicts"] = std::move(conflicts);
  result["outcome"] = git::to_string(resolved->outcome);
  // A constant, since this point is reached only after a successful resolution; the preview answer
  // has no such key.
  result["resolved"] = true;
  result["side"] = *side_text;
  return result;
}

}  // namespace mcp
