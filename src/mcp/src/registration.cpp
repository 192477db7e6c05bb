/*
 * Turns rows of the tool table into server tool entries and carries out the calls made to them. A
 * call first has its repository settled by `resolve_call_root`, then loses its `root` argument,
 * then runs through the row's printed form or its handler. Warnings gathered on the way and the
 * resolved target are merged into the answer, either as text appended to printed JSON or as
 * members set on a parsed value. A failure that had already written can be committed and reported
 * before the error goes back. Registration wraps this path in a closure per row.
 */
#include "mcp/registration.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "core/json_append.hpp"
#include "core/utf8.hpp"
#include "git/repo.hpp"
#include "mcp/schemas.hpp"
#include "model/workspace/store_init.hpp"

namespace mcp {

namespace fs = std::filesystem;

namespace {

// A non-object, an absent `op` and an `op` of another type all count as no match, so malformed
// arguments never gain what a matching `op` grants. The type test has to precede `get_ref`, which
// demands a string.
bool op_is(const Json& arguments, std::string_view op) {
  if (!arguments.is_object()) return false;
  auto it = arguments.find("op");
  return it != arguments.end() && it->is_string() && it->get_ref<const std::string&>() == op;
}

// Such a call may omit `root` on a hub, and with `root` omitted it also skips the store check in
// `resolve_call_root`.
bool is_hub_discovery(std::string_view tool, const Json& arguments) {
  return tool == "kavel_project" && op_is(arguments, "discover");
}

// The repository that owns the store of `canonical`: the primary checkout of
// the git work tree holding it, or the path itself outside git.
fs::path repository_root_of(const fs::path& canonical) {
  auto work_tree = git::find_git_root(canonical);
  if (!work_tree) return canonical;
  return git::resolve_store_root(*work_tree);
}

mcp_dravel::MutationClass mutation_class_of(const MutationRule& rule) {
  switch (rule.kind) {
    case MutationRule::Kind::Never: return mcp_dravel::MutationClass::read_only();
    case MutationRule::Kind::Always: return mcp_dravel::MutationClass::mutating();
    case MutationRule::Kind::ByArguments: break;
  }
  // The lambda copies `rule`, because the returned class outlives the reference passed in.
  // Classification then happens per call, once the arguments are known.
  return mcp_dravel::MutationClass::by_arguments(
      [rule](const Json& arguments) { return classify_call_mutation(rule, arguments); });
}

}  // namespace

// Works on a copy, so the caller's arguments keep their `root`. `{"op":"list","root":"/a"}` gives
// `{"op":"list"}`; a non-object comes back unchanged.
Json strip_root_argument(const Json& arguments) {
  Json copy = arguments;
  if (copy.is_object()) copy.erase("root");
  return copy;
}

// The rule sees the arguments as the handler will, without `root`, so naming a repository cannot
// change whether a call counts as mutating.
bool classify_call_mutation(const MutationRule& rule, const Json& arguments) {
  return rule.mutates(strip_root_argument(arguments));
}

// An object gains the member, replacing one of the same name. Anything else is wrapped: `[1,2]`
// with key `target` and member T becomes `{"target":T,"value":[1,2]}`.
void set_result_member(Json& result, std::string_view key, Json member) {
  if (result.is_object()) {
    result[std::string(key)] = std::move(member);
    return;
  }
  Json wrapped = Json::object();
  wrapped[std::string(key)] = std::move(member);
  wrapped["value"] = std::move(result);
  result = std::move(wrapped);
}

namespace {

Json publish_target_stamp(const fs::path& target) {
  Json stamp = Json::object();
  stamp["root"] = target.string();
  return stamp;
}

// The lines added to a result's `warnings` list, each once.
void add_warning_lines(Json& list, std::vector<std::string> lines) {
  // Covers the null that `operator[]` creates for an absent `warnings` member; any other non-array
  // is replaced too.
  if (!list.is_array()) list = Json::array();
  // Each line is compared with the entries already there and those just added: `["a"]` plus a, b,
  // b gives `["a","b"]`.
  for (auto& line : lines)
    if (std::find(list.begin(), list.end(), Json(line)) == list.end()) list.push_back(std::move(line));
}

// `key: member` written as the last member of a printed object.
void append_printed_member(std::string& compact, std::string_view key, const Json& member) {
  // The text must end exactly in `}`, which is dropped here and put back last. `{"a":1}` gains a
  // comma before the new member; `{}` leaves only `{` and gets none.
  compact.pop_back();
  if (compact.back() != '{') compact += ',';
  core::append_json_quoted(compact, key);
  compact += ':';
  core::append_compact_json(compact, member);
  compact += '}';
}

}  // namespace

void add_publish_target(Json& result, const fs::path& target) {
  set_result_member(result, "target", publish_target_stamp(target));
}

// Yields the root handed to the handler and the target reported to the caller. Each failure comes
// back as invalid parameters, without trying another repository.
ToolExpected<CallRoot> resolve_call_root(const fs::path& launch_root, const Json& arguments, bool hub,
                                         std::string_view tool) {
  std::optional<std::string> explicit_root;
  if (arguments.is_object()) {
    // A `root` that is present but null is not treated as omitted; it fails the string test below.
    if (auto it = arguments.find("root"); it != arguments.end()) {
      if (!it->is_string() || core::trim_unicode_whitespace(it->get_ref<const std::string&>()).empty())
        return invalid_params("root must be a non-empty repository path");
      // Trimming serves only the emptiness test; the path keeps any surrounding spaces as sent.
      explicit_root = it->get<std::string>();
    }
  }
  // Discovery returns before the path and store checks and carries no target, so its answer gets
  // no `target` member.
  if (hub && !explicit_root) {
    if (is_hub_discovery(tool, arguments)) return CallRoot{launch_root, std::nullopt};
    return invalid_params(
        "Universal Kavel hub calls require an explicit repository `root`; only `kavel_project` with "
        "`op: \"discover\"` may omit it.");
  }

  const fs::path requested = explicit_root ? fs::path(*explicit_root) : launch_root;
  std::error_code error;
  // Resolves symlinks and requires the path to exist. A relative `root` is taken from the
  // process's current directory, not from `launch_root`. The overload with an error code reports
  // failure without throwing.
  fs::path canonical = fs::canonical(requested, error);
  if (error)
    return invalid_params("Cannot resolve Kavel target '" + requested.string() + "': " + error.message());
  const fs::path resolved = repository_root_of(canonical);

  // With no explicit `root` the issue root is derived from `launch_root` as given, while the
  // reported target is still the resolved repository.
  const fs::path issue_root = model::workspace::resolve_issue_root(explicit_root ? resolved : launch_root);
  // The exemption depends on `root` being omitted: `kavel_brief` with an explicit path to a
  // repository without a store is refused.
  const bool exempt = !explicit_root && (tool == "kavel_brief" || is_hub_discovery(tool, arguments));
  if (!exempt && !model::workspace::store_root_has_store_for_backup(issue_root))
    return invalid_params("Repository '" + resolved.string() +
                          "' has no Kavel store (.kavel/) yet. Ask the human to run `kavel enable` there — it "
                          "materializes the host adapters and initializes the store — or `kavel init` for the "
                          "store alone, then retry. No fallback write was attempted.");
  return CallRoot{issue_root, resolved};
}

ToolExpected<mcp_dravel::ToolAnswer> invoke_tool_answer(const ToolTableRow& row, const fs::path& launch_root,
                                                        const Json& arguments, const RegistrationOptions& options) {
  // Tested first, so an undelivered tool gives the same error whatever its arguments, even if the
  // row has a printed form.
  if (row.handler == nullptr) return std::unexpected(not_delivered_error(row));
  auto call_root = resolve_call_root(launch_root, arguments, options.hub, row.name);
  if (!call_root) return std::unexpected(call_root.error());
  // A handler's warnings are the agent's as much as the operator's: each
  // also goes into the result's `warnings` list, since the standard error of
  // an owner started by `kavel mcp` reaches nobody.
  std::vector<std::string> warned;
  // The sink refers to locals of this function and the call holds a pointer to it, so a handler
  // must not keep either after returning.
  const WarningSink sink = [&](std::string_view line) {
    warned.emplace_back(line);
    if (options.warnings) options.warnings(line);
  };
  ToolCall call{call_root->root, strip_root_argument(arguments), row.name, {}, &sink};
  // Starts out holding a value, which lets the handler branch below run for a row without a
  // printed form. A failed printed form stores its error here and so keeps the handler from
  // running.
  ToolResult result;
  std::optional<PrintedAnswer> printed;
  if (row.printed != nullptr) {
    auto answer = row.printed(call);
    if (!answer) result = std::unexpected(std::move(answer.error()));
    else printed = std::move(*answer);
  }
  if (printed) {
    // The members added below sort after the printed ones: written after
    // them, the bytes are those of the value with the members set.
    const bool target_after = !call_root->target || std::string_view("target") > printed->last_key;
    // Keys sort by bytes. After a last key `summary` both additions fit at the end; after `title`,
    // `target` would belong earlier. The comparison is strict, so a last key equal to the addition
    // takes the parsed path, where the member is set instead of written twice.
    const bool warnings_after = warned.empty() || std::string_view("warnings") > printed->last_key;
    if (target_after && warnings_after) {
      // `target` goes before `warnings` to keep the sorted order.
      if (call_root->target) append_printed_member(printed->compact, "target", publish_target_stamp(*call_root->target));
      if (!warned.empty()) {
        Json list;
        add_warning_lines(list, std::move(warned));
        append_printed_member(printed->compact, "warnings", list);
      }
      return mcp_dravel::ToolAnswer::printed(std::move(printed->compact));
    }
    // An addition belongs among the printed members, so the text is parsed and the members are set
    // on the value.
    auto parsed = core::parse_json(printed->compact);
    result = parsed ? std::move(*parsed) : Json(nullptr);
  } else if (result) {
    result = row.handler(call);
  }
  // Runs before the target is added, so the object test sees the handler's own value and not a
  // wrapper around it.
  if (result && result->is_object() && !warned.empty()) add_warning_lines((*result)["warnings"], std::move(warned));
  if (result && call_root->target) add_publish_target(*result, *call_root->target);
  // Only an error marked as having written is committed. Its `data` object is kept and extended;
  // data of any other type gives way to a new object.
  if (!result && result.error().wrote && options.commit_partial_write) {
    Json data = result.error().data && result.error().data->is_object() ? *result.error().data : Json::object();
    data["kept"] = true;
    // A discovery call on a hub has no target, so the call's root stands in for it.
    data["publish"] = options.commit_partial_write(call_root->target.value_or(call_root->root), row.name);
    result.error().data = std::move(data);
  }
  if (!result) return std::unexpected(std::move(result.error()));
  return mcp_dravel::ToolAnswer(std::move(*result));
}

ToolResult invoke_tool(const ToolTableRow& row, const fs::path& launch_root, const Json& arguments,
                       const RegistrationOptions& options) {
  auto answer = invoke_tool_answer(row, launch_root, arguments, options);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return std::move(*answer).take_value();
}

mcp_dravel::ToolEntry tool_entry_for_row(const ToolTableRow& row, const RegistrationOptions& options) {
  mcp_dravel::ToolEntry entry;
  entry.mutation = mutation_class_of(row.mutates);
  entry.name = std::string(row.name);
  entry.description = std::string(row.description);
  // A row without a schema function starts from `{}` and still ends up advertising `root`.
  entry.input_schema = with_root_property(row.schema ? row.schema() : Json::object());
  // Row and options are captured by value because the entry outlives both references. The launch
  // root is read from the context at each call.
  entry.handler = [row, options](const mcp_dravel::ToolContext& context,
                                 const Json& arguments) -> mcp_dravel::ToolOutcome {
    auto result = invoke_tool_answer(row, context.root, arguments, options);
    if (result) return std::move(*result);
    const ToolError& error = result.error();
    return std::unexpected(mcp_dravel::McpError{error.code, error.message, std::nullopt, error.data});
  };
  return entry;
}

mcp_dravel::McpServer register_tool_rows(mcp_dravel::McpServer server, std::span<const ToolTableRow> rows,
                                         const RegistrationOptions& options) {
  // The server is moved through each step and reassigned, so no rows means it comes back as it
  // was.
  for (const auto& row : rows) server = mcp_dravel::with_tool(std::move(server), tool_entry_for_row(row, options));
  return server;
}

mcp_dravel::McpServer register_tool_table(mcp_dravel::McpServer server, const RegistrationOptions& options) {
  return register_tool_rows(std::move(server), build_tool_table(), options);
}

}  // namespace mcp
