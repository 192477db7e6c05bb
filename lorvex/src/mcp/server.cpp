/*
 * Assembles the MCP server from the tool table and runs it over stdio or as a loopback HTTP hub,
 * and also installs or removes the service that keeps the hub running. A call first passes the
 * pre-call hook, which may answer in the tool's place, then an adapter that hands the handler its
 * root, arguments and reach and turns its error into a protocol error. Both ways of running share
 * build_mcp_server and differ in the `hub` flag. The reach is read from the environment once at
 * the start and copied into the adapters, so a later change of the variable has no effect.
 */
#include "mcp/server.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "lorvex_index/location.hpp"
#include "mcp/protocol.hpp"
#include "mcp/refresh.hpp"
#include "mcp/registry.hpp"
#include "mcp_dravel/http.hpp"
#include "mcp_dravel/hub_service.hpp"
#include "query/common.hpp"

namespace lorvex::mcp {

namespace {

// `file` is a bare name inside the index folder; list_index_resources uses it both to find the
// file and to label it.
struct IndexResource {
  std::string_view file;
  std::string_view description;
};

// The order here is the order in which the resources are listed.
constexpr IndexResource kIndexResources[] = {
    {"project.json", "L0 project index: name, purpose, subsystems, counts."},
    {"files.json", "Per-file index entries (purpose, kind, tags)."},
    {"subsystems.json", "Subsystem index: names, purposes, members."},
    {"symbols.json", "Symbol index: definitions, visibility, doc comments."},
    {"edges.json", "Dependency edges between files."},
    {"quality.json", "Per-file quality and hotspot signals."},
    {"style.json", "Persisted coding-style samples."},
};

// The error_code overload keeps a missing or unreadable path from throwing; it simply counts as no
// file.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

mcp_dravel::McpResource resource(const fs::path& path, std::string name, std::string_view description,
                                 std::string_view mime) {
  return {"file://" + path.string(), std::move(name), std::string(description), std::string(mime),
          mcp_dravel::ResourceContent{mcp_dravel::ResourceContent::File{path}}};
}

// Tools read and write only inside the call's root; the operator who
// starts the server may widen that with LORVEX_MCP_OUTSIDE_ROOT=1.
bool outside_root_enabled(const char* value) { return value != nullptr && std::string_view(value) == "1"; }

// Compares whole names, so a tool that writes must be added here by its exact name when it joins
// the registry; otherwise build_mcp_server publishes it as read-only.
bool mutating_tool(std::string_view name) {
  // override cat appends to the root's session audit, so it is no read-only
  // tool either.
  return name == "lorvex_gaps" || name == "lorvex_architecture_generate" || name == "lorvex_generate" ||
         name == "lorvex_override_cat";
}

void write_stream(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

// Only the exact value 1 widens the reach: unset, empty, "true" and "01" all leave it off.
ToolReach reach_from_environment() { return ToolReach{outside_root_enabled(std::getenv("LORVEX_MCP_OUTSIDE_ROOT"))}; }

// Looks at the disk on each call and leaves out what is absent. A root with the map and only
// files.json in its index gives two entries, LORVEX.md and .lorvex/files.json; a root without
// either gives an empty list, not an error.
std::vector<mcp_dravel::McpResource> list_index_resources(const mcp_dravel::ToolContext& context) {
  std::vector<mcp_dravel::McpResource> out;
  const fs::path& root = context.root;
  if (const fs::path map = root / "LORVEX.md"; is_file(map))
    out.push_back(resource(map, "LORVEX.md", "The rendered semantic map: project purpose, subsystems, and layers.",
                           "text/markdown"));
  const fs::path dir = index_dir(root);
  for (const IndexResource& r : kIndexResources)
    if (const fs::path file = dir / r.file; is_file(file))
      out.push_back(resource(file, ".lorvex/" + std::string(r.file), r.description, "application/json"));
  return out;
}

mcp_dravel::McpServer build_mcp_server(const std::string& default_root, bool hub, ToolReach reach) {
  // Made absolute once: no later step resolves it against a working folder.
  const fs::path root = query::absolute_folder(default_root);
  mcp_dravel::McpServer server = mcp_dravel::new_server("lorvex", server_version(), root);
  server.instructions = std::string(server_instructions());
  server.resource_provider = std::make_shared<const mcp_dravel::ResourceProvider>(list_index_resources);
  // FreshnessWatches cannot be copied, so the hook shares ownership of it. Copies of the closure
  // then use the same watches, which live as long as the last of them.
  auto watches = std::make_shared<FreshnessWatches>();
  server.pre_call_hook = std::make_shared<const mcp_dravel::PreCallHook>(
      [hub, watches](const mcp_dravel::ToolContext& context, std::string_view tool,
                     const Json& arguments) -> std::optional<mcp_dravel::ToolOutcome> {
        // An empty result lets the tool run; otherwise its code and message become the answer and
        // the handler is not reached.
        auto refused = before_tool_call(hub, context.root, tool, arguments, watches.get());
        if (!refused) return std::nullopt;
        return std::unexpected(mcp_dravel::McpError{refused->code, std::move(refused->message), {}, {}});
      });
  // The loop keeps the temporary list alive until it ends, and the non-const reference allows the
  // schema to be moved out of each definition.
  for (ToolDefinition& definition : build_tool_registry()) {
    const ToolHandlerFn handler = definition.handler;
    // Captures by value because the adapter outlives both the definition and this function's
    // parameters.
    auto adapter = [handler, reach](const mcp_dravel::ToolContext& context,
                                    const Json& arguments) -> mcp_dravel::ToolOutcome {
      ToolResult result = handler(ToolCall{context.root, arguments, reach});
      if (!result) return std::unexpected(mcp_dravel::McpError{result.error().code, std::move(result.error().message), {}, {}});
      return Json(std::move(*result));
    };
    mcp_dravel::ToolEntry entry =
        mutating_tool(definition.name)
            ? mcp_dravel::mutating_tool(definition.name, definition.description, std::move(definition.input_schema),
                                        adapter)
            : mcp_dravel::read_only_tool(definition.name, definition.description, std::move(definition.input_schema),
                                         adapter);
    // Set apart from the other mutating tools because it rewrites the map and the index in place.
    // It has to happen before the entry is moved into the server.
    if (definition.name == "lorvex_generate") entry = mcp_dravel::with_annotations(std::move(entry), Json{{"destructiveHint", true}});
    server = mcp_dravel::with_tool(std::move(server), std::move(entry));
  }
  return server;
}

int run_mcp_stdio(const std::string& default_root) {
  auto server = build_mcp_server(default_root, false, reach_from_environment());
  // Every tool runs in this process: there is no resident owner to wait for.
  server.require_owner = false;
  auto shared = mcp_dravel::into_shared_server(std::move(server));
  // The replies get a descriptor of their own and the process's standard
  // output is pointed at standard error: nothing else this process writes,
  // nor any child that inherits the descriptor, can land between two
  // replies on the protocol stream.
  const int transport = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  // The copy must be made before dup2, which would otherwise drop the only descriptor of the real
  // output. If either step fails, descriptor 1 is still the original, so serving falls back to it.
  if (transport < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    if (transport >= 0) ::close(transport);
    return mcp_dravel::serve_stdio(shared);
  }
  mcp_dravel::StdioStreams streams;
  streams.output_fd = transport;
  // The code is kept in a variable so that the descriptor is closed only after serving has ended.
  const int code = mcp_dravel::serve_stdio_streams(shared, streams);
  ::close(transport);
  return code;
}

int run_serve_http(const std::string& default_root, std::uint16_t port) {
  auto server = mcp_dravel::into_shared_server(build_mcp_server(default_root, true, reach_from_environment()));
  mcp_dravel::HubReporter reporter;
  reporter.banner = [](std::string_view text) { write_stream(stdout, text); };
  // Standard output is flushed first so that the banner comes before the problem where both go to
  // one terminal.
  reporter.problem = [](std::string_view text) {
    std::fflush(stdout);
    write_stream(stderr, text);
  };
  return mcp_dravel::serve_loopback_hub(mcp_dravel::kLorvexHub, port, mcp_dravel::HttpServeMode::SingleFlight, server,
                                        reporter);
}

namespace {

mcp_dravel::HubServiceSpec hub_service_spec() {
  mcp_dravel::HubServiceSpec spec;
  spec.app = std::string(mcp_dravel::kLorvexHub.name);
  spec.description = "lorvex MCP hub (loopback HTTP)";
  // The resident hub serves the operator who installed it.
  spec.environment = {{"LORVEX_CLI", "1"}};
  return spec;
}

}  // namespace

// Returns 0 on success and 1 on failure. `port` matters only when installing.
int run_serve_service(std::uint16_t port, bool install) {
  const mcp_dravel::HubServiceSpec spec = hub_service_spec();
  auto fail = [](const std::string& message) {
    std::fflush(stdout);
    write_stream(stderr, "lorvex serve: " + message + "\n");
    return 1;
  };
  if (!install) {
    // Finding no unit is a success too, so removing twice returns 0 both times.
    auto removed = mcp_dravel::uninstall_stavik_task(spec);
    if (!removed) return fail(removed.error().message);
    write_stream(stdout, removed->removed ? "Removed " + removed->unit + "\n"
                                          : "No unit at " + removed->unit + " \u2014 nothing to remove\n");
    return 0;
  }
  auto report = mcp_dravel::install_stavik_task(spec, port);
  if (!report) return fail(report.error().message);
  write_stream(stdout, "\nInstalled " + mcp_dravel::hub_task_name(spec) + "\n  unit:    " + report->unit +
                           "\n  enabled: " + report->enabled + "\n  active:  " + report->active +
                           "\n  serving: " + mcp_dravel::http_endpoint_url_for_port(port) + "\n");
  // A warning is printed but does not change the exit code; only `running` below decides that.
  if (report->warning) {
    std::fflush(stdout);
    write_stream(stderr, "\nwarning: " + *report->warning + "\n");
  }
  if (report->running) {
    write_stream(stdout, "\nThe hub now survives reboots and restarts if it ever crashes.\n");
    return 0;
  }
  // The unit stays in place in this case, yet the code is 1 so that a script does not take a hub
  // that is not running for a working one.
  std::fflush(stdout);
  write_stream(stderr, "\nThe supervisor was written but reports enabled=" + report->enabled +
                           ", active=" + report->active + ", so the hub is not being supervised.\n");
  return 1;
}

}  // namespace lorvex::mcp
