// The hub service and `kavel setup --user`: install both hubs, prove them
// over their own transport, restart a stale one, register both servers.
#include "mcp_serve/setup.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "git/remote_probe.hpp"
#include "mcp_dravel/http.hpp"
#include "model/enable/adapters.hpp"
#include "model/store/local_files.hpp"
#include "platform/command.hpp"
#include "platform/dirs.hpp"
#include "platform/find_program.hpp"
#include "platform/user_services.hpp"

namespace mcp_serve {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDescription = "Kavel MCP hub (loopback HTTP)";
// Pause between two probe rounds in wait_for_hubs, and so also the amount by which a wait can
// overrun its deadline.
constexpr std::chrono::milliseconds kProbeInterval{500};
// A code-map installer that never ends must not hold setup for ever.
constexpr std::chrono::seconds kLorvexInstallLimit{300};

void write_out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Standard output is flushed first so that, on a shared terminal, an error appears after the
// output that preceded it.
void write_err(const std::string& text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

mcp_dravel::HubServiceSpec spec_named(std::string_view app) {
  mcp_dravel::HubServiceSpec spec;
  spec.app = std::string(app);
  return spec;
}

// Unset gives nullopt, while set but empty gives an empty string, so a caller for whom empty is
// useless has to test for that as well.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The folders of the known projects, this workspace first.
std::vector<fs::path> projects_to_check(const fs::path& root) {
  // The workspace goes in whether or not a project library exists, so the list is never empty. It
  // may appear twice if the library names it too, which does not matter to a question about any
  // project.
  std::vector<fs::path> roots{root};
  if (auto library = model::store::project_library_path()) {
    auto loaded = model::store::load_project_library(*library);
    for (const auto& project : loaded.value.projects) roots.push_back(project.path);
  }
  return roots;
}

// The socket's path below the runtime folder, when it lies there and names
// plain folders only.
std::optional<std::string> below_runtime_dir(const fs::path& socket, const fs::path& runtime) {
  auto s = socket.begin();
  for (auto r = runtime.begin(); r != runtime.end(); ++r, ++s) {
    if (r->empty()) continue;
    // Whole components are compared, not characters, so a runtime folder /run/user/1000 does not
    // match a socket under /run/user/10001. The end test comes first because the end iterator must
    // not be read.
    if (s == socket.end() || *s != *r) return std::nullopt;
  }
  fs::path rest;
  for (; s != socket.end(); ++s) {
    if (*s == ".") continue;
    // A ".." could lead back out of the runtime folder, so such a path is refused here and the
    // caller keeps the full socket path instead.
    if (s->empty() || *s == ".." || *s == "/") return std::nullopt;
    rest /= *s;
  }
  if (rest.empty()) return std::nullopt;
  return rest.string();
}

// Bytes that are not valid UTF-8 are replaced before splitting, since the line ends up in the
// setup report.
std::string last_line_of(std::string_view bytes) {
  std::string text = core::replace_invalid_utf8(bytes);
  auto lines = core::split_lines(text);
  if (lines.empty()) return "no detail";
  return std::string(core::trim_unicode_whitespace(lines.back()));
}

// A copy beside the running executable wins over PATH, so programs installed together are used
// together. The error_code overload turns a file system error into "not there" instead of an
// exception.
std::optional<fs::path> lorvex_program(const fs::path& executable) {
  std::error_code ec;
  fs::path beside = executable.parent_path() / "lorvex";
  if (fs::is_regular_file(beside, ec)) return beside;
  return platform::find_program("lorvex");
}

// Failed means the installer could not be found, started or finished in time; NotSupervised means
// it ran and exited with a nonzero code, with the last line of its error output as the detail. The
// exit code is read only after a failed start and a timeout are ruled out.
HubInstallOutcome install_lorvex_hub() {
  auto executable = platform::current_executable();
  if (!executable) return {HubInstallOutcome::Failed{"cannot locate the running executable: " + executable.error().message}};
  auto lorvex = lorvex_program(*executable);
  if (!lorvex)
    return {HubInstallOutcome::Failed{"no `lorvex` beside " + executable->string() + " or on PATH"}};
  platform::CommandSpec spec;
  spec.program = lorvex->string();
  spec.args = {"serve", "--install-service"};
  spec.timeout = kLorvexInstallLimit;
  platform::CommandRun run = platform::run_command(spec);
  if (run.kind == platform::CommandRun::Kind::SpawnFailed)
    return {HubInstallOutcome::Failed{lorvex->string() + ": " + run.spawn_error}};
  if (run.kind == platform::CommandRun::Kind::TimedOut)
    return {HubInstallOutcome::Failed{lorvex->string() + ": no answer within " +
                                      std::to_string(kLorvexInstallLimit.count()) + " s"}};
  if (run.exit_code == 0) return {HubInstallOutcome::Supervised{}};
  return {HubInstallOutcome::NotSupervised{last_line_of(run.err)}};
}

// A hub that replies with another build, or with none, does not count as answering, so a stale hub
// keeps setup from being reported as complete.
bool answering(const HubProbe& probe) { return std::holds_alternative<ProbeOutcome::Answering>(probe.outcome.value); }

// True for an empty list, so a caller that needs proof of a reachable hub must check for emptiness
// itself, as render_setup_report does.
bool all_answering(const std::vector<HubProbe>& probes) {
  for (const auto& probe : probes)
    if (!answering(probe)) return false;
  return true;
}

bool supervised(const HubInstallResult& hub) {
  return std::holds_alternative<HubInstallOutcome::Supervised>(hub.outcome.value);
}

std::string supervision_text(const HubInstallOutcome& outcome) {
  if (std::holds_alternative<HubInstallOutcome::Supervised>(outcome.value)) return "supervised";
  if (const auto* not_supervised = std::get_if<HubInstallOutcome::NotSupervised>(&outcome.value))
    return "NOT supervised (" + not_supervised->detail + ")";
  // std::get throws on any other alternative, so a new outcome kind needs its own branch above
  // this line.
  return "supervisor failed (" + std::get<HubInstallOutcome::Failed>(outcome.value).error + ")";
}

// Pads to seven columns so the status lines align: "kavel" gains two spaces, "lorvex" one, and a
// longer name is left as it is.
std::string padded(std::string name) {
  if (name.size() < 7) name.append(7 - name.size(), ' ');
  return name;
}

}  // namespace

// ---- kavel's hub service ----

core::Result<mcp_dravel::HubServiceSpec> kavel_hub_service_spec(const fs::path& root) {
  mcp_dravel::HubServiceSpec spec = spec_named("kavel");
  spec.description = std::string(kDescription);
  std::optional<std::string> runtime = env_text("XDG_RUNTIME_DIR");
  // An unreadable runtime folder is merely dropped, because it only serves to shorten the socket
  // path. The socket itself has no substitute, so the same defect there is an error.
  if (runtime && !core::is_valid_utf8(*runtime)) runtime.reset();
  std::optional<std::string> socket = env_text("SSH_AUTH_SOCK");
  if (socket && !core::is_valid_utf8(*socket))
    return core::fail("SSH_AUTH_SOCK is not valid Unicode; cannot preserve it in the service");
  // The library's other projects count as well as this workspace, so one SSH remote among them is
  // enough to require the agent socket.
  const bool ssh = git::any_known_project_uses_ssh_remote(projects_to_check(root));
  if (!socket && ssh)
    return core::fail(
        "a known project's push remote uses SSH but SSH_AUTH_SOCK is not set; start your SSH agent and reinstall "
        "the service");
  // Without an SSH remote the socket is left out of the service even when it is set. A missing
  // socket with an SSH remote has already returned an error above.
  if (!socket || !ssh) return spec;
  if (runtime && !runtime->empty()) {
    // With runtime folder /run/user/1000 and socket /run/user/1000/ssh/agent, only "ssh/agent" is
    // recorded, as a runtime entry. A socket elsewhere, such as /tmp/agent.1, falls through and is
    // stored as a full path in the ordinary environment.
    if (auto relative = below_runtime_dir(*socket, *runtime)) {
      spec.runtime_environment.emplace_back("SSH_AUTH_SOCK", *relative);
      return spec;
    }
  }
  spec.environment.emplace_back("SSH_AUTH_SOCK", *socket);
  return spec;
}

// Installs the service as well as building its spec. A spec that is refused returns its error
// before the installer is called.
core::Result<mcp_dravel::SupervisorInstallReport> hub_service_spec(const fs::path& root, std::uint16_t port) {
  CORE_TRY_ASSIGN(spec, kavel_hub_service_spec(root));
  return mcp_dravel::install_stavik_task(spec, port);
}

int install_hub_service(const fs::path& root, std::uint16_t port, bool install) {
  if (!install) {
    // Removal builds a bare spec rather than calling kavel_hub_service_spec, so a missing SSH
    // agent cannot stop someone from uninstalling. Finding nothing to remove still returns 0.
    mcp_dravel::HubServiceSpec spec = spec_named("kavel");
    spec.description = std::string(kDescription);
    auto removed = mcp_dravel::uninstall_stavik_task(spec);
    if (!removed) {
      write_err("kavel serve: " + removed.error().message + "\n");
      return 1;
    }
    const std::string task = mcp_dravel::hub_task_name(spec);
    write_out((removed->removed ? "Removed " + task + " (" + removed->unit + ")\n"
                                : "No " + task + " was installed (" + removed->unit + ")\n") +
              "`kavel serve` no longer starts automatically.\n");
    return 0;
  }
  auto report = hub_service_spec(root, port);
  if (!report) {
    write_err("kavel serve: " + report.error().message + "\n");
    return 1;
  }
  write_out("Installed " + mcp_dravel::hub_task_name(spec_named("kavel")) + "\n  unit:    " + report->unit +
            "\n  enabled: " + report->enabled + "\n  active:  " + report->active +
            "\n  serving: " + mcp_dravel::http_endpoint_url_for_port(port) + "\n");
  if (report->warning) write_err("\nwarning: " + *report->warning + "\n");
  if (report->running) {
    write_out("\nThe hub now survives reboots and restarts if it ever crashes.\n");
    return 0;
  }
  // A unit that was written but is not running returns 1, even though the installation details
  // have already been printed.
  write_err("\nThe supervisor was written but reports enabled=" + report->enabled + ", active=" + report->active +
            ", so the hub is not being supervised.\n");
  return 1;
}

// ---- setup --user ----

std::vector<HubProbe> wait_for_hubs(const SetupTargets& targets) {
  // The steady clock keeps a change of the system time from stretching or cutting the wait.
  const auto deadline = std::chrono::steady_clock::now() + targets.wait;
  for (;;) {
    auto probes = probe_hub_servers(targets.kavel_port, targets.lorvex_port);
    // The probe comes before the deadline test, so a wait of zero still gives one round, and the
    // last round is returned even if hubs are silent. With a wait of 1200 ms and instant probes,
    // rounds run at 0, 500, 1000 and 1500 ms.
    if (all_answering(probes) || std::chrono::steady_clock::now() >= deadline) return probes;
    std::this_thread::sleep_for(kProbeInterval);
  }
}

// Installs, probes, restarts stale hubs and registers, in that order. A failed step is recorded in
// the report instead of ending the run, so registration is attempted even when no hub could be
// installed or reached; render_setup_report draws the verdict afterwards.
SetupReport setup_user(const fs::path& root, const SetupTargets& targets) {
  SetupReport report;
  HubInstallResult kavel{{}, mcp_dravel::hub_task_name(spec_named("kavel")), "kavel"};
  // Where no service manager answers there is nothing to install kavel's
  // hub into; that is said once, and the rest still runs.
  if (auto manager = platform::user_service_manager_answers(); !manager) {
    report.service_manager = manager.error().message;
    kavel.outcome = {HubInstallOutcome::NotSupervised{"no user service manager answers"}};
  } else if (auto installed = hub_service_spec(root, targets.kavel_port); !installed) {
    kavel.outcome = {HubInstallOutcome::Failed{installed.error().message}};
  } else if (installed->running) {
    kavel.outcome = {HubInstallOutcome::Supervised{}};
  } else {
    kavel.outcome = {HubInstallOutcome::NotSupervised{"enabled=" + installed->enabled + ", active=" + installed->active}};
  }
  report.hubs.push_back(std::move(kavel));
  report.hubs.push_back({install_lorvex_hub(), mcp_dravel::hub_task_name(spec_named("lorvex")), "lorvex"});

  // Waiting is for services that were just started; with none started a
  // hub can only be up already, and one probe tells.
  bool any_started = false;
  for (const auto& hub : report.hubs) any_started = any_started || supervised(hub);
  // The wait is shortened on a copy because the round after a restart needs the full time from
  // targets.
  SetupTargets wait = targets;
  if (!any_started) wait.wait = std::chrono::milliseconds(0);
  report.probes = wait_for_hubs(wait);

  bool stale = false;
  for (const auto& probe : report.probes) {
    // Stale means something replied but with a different build or no build at all. A hub that does
    // not reply is not restarted here.
    const bool other_build = std::holds_alternative<ProbeOutcome::BuildMismatch>(probe.outcome.value) ||
                             std::holds_alternative<ProbeOutcome::AnsweringNoBuild>(probe.outcome.value);
    if (!other_build) continue;
    stale = true;
    for (const auto& hub : report.hubs) {
      // Probes and hubs are matched by name, so the app strings set above must equal the names the
      // probes carry; a mismatch would silently skip the restart.
      if (hub.app != probe.name) continue;
      if (platform::restart_user_service(hub.task)) report.restarted.push_back(hub.task);
    }
  }
  // The earlier probes describe the hubs before the restart, so they are replaced. This happens
  // even if a restart failed, and the report then shows what is really answering.
  if (stale) report.probes = wait_for_hubs(targets);

  auto hub = model::enable::hub_server_specs();
  if (!hub) {
    // The registration field holds a string on failure and a list of labels on success; the
    // renderer tells the two apart by type alone.
    report.registration = hub.error().message;
    return report;
  }
  auto registered = model::enable::register_user_hub(*hub);
  if (!registered) {
    report.registration = registered.error().message;
    return report;
  }
  std::vector<std::string> lines;
  for (const auto& change : registered->files) lines.push_back(change.label);
  report.registration = std::move(lines);
  // Only entries that were really copied are listed, so each path in the report names a backup
  // that was made.
  for (const auto& entry : registered->backup.entries)
    if (entry.outcome == model::store::ConfigBackupOutcome::Copied) report.backups.push_back(entry.copy.string());
  return report;
}

SetupText render_setup_report(const SetupReport& report) {
  SetupText out;
  std::string& text = out.text;
  for (const auto& hub : report.hubs) {
    // Stays as it is when no probe carries the hub's name.
    std::string probe_text = "not probed";
    for (const auto& probe : report.probes) {
      if (probe.name != hub.app) continue;
      probe_text = describe_probe_outcome(probe.outcome);
      break;
    }
    text += padded(hub.app) + " " + supervision_text(hub.outcome) + "; " + probe_text + "\n";
  }
  if (report.service_manager)
    text += "\nNo user service manager answers here (" + *report.service_manager +
            "), so the hubs cannot be kept running as services; run `kavel serve` and `lorvex serve` yourself, or "
            "run setup again in a session that has one.\n";
  for (const auto& task : report.restarted)
    text += "\nRestarted " + task + ": it was serving a different build than the one installed.\n";

  const auto* lines = std::get_if<std::vector<std::string>>(&report.registration);
  // An empty list is a success without any file written, and it counts as not registered, because
  // no agent would know of the servers.
  const bool registered = lines != nullptr && !lines->empty();
  if (lines == nullptr) {
    text += "\nAgent host registration FAILED: " + std::get<std::string>(report.registration) + "\n";
  } else if (lines->empty()) {
    text += "\nNo agent host configuration was written, so no agent has been told these servers exist.\n";
  } else {
    text += "\nRegistered Kavel and LORVEX with:\n";
    for (const auto& line : *lines) text += "  " + line + "\n";
  }
  if (!report.backups.empty()) {
    text += "\nYour configuration was copied first (INST-03):\n";
    for (const auto& path : report.backups) text += "  " + path + "\n";
  }
  text += "\n";

  bool every_hub_supervised = true;
  for (const auto& hub : report.hubs) every_hub_supervised = every_hub_supervised && supervised(hub);
  // The emptiness test is needed because all_answering is true for no probes at all.
  const bool reachable = !report.probes.empty() && all_answering(report.probes);
  // Missing registration is judged first: with no agent told about the servers, whether they
  // answer makes no difference to the user yet.
  if (!registered) {
    text +=
        "Setup did NOT finish: the servers were set up, but your agent tools were not told about them, so nothing "
        "can reach them. Fix the problem above, then run: kavel setup --user\n";
  } else if (reachable && every_hub_supervised) {
    text += "Setup complete. Both servers answer, and they come back after a reboot.\n";
  } else if (!reachable) {
    text += "Setup did NOT finish: an agent cannot reach every server.";
    for (const auto& probe : report.probes)
      if (!answering(probe)) text += "\n  " + probe.name + " \u2014 run: " + probe.hint;
    text += "\n";
  } else {
    // Reached only when registration succeeded, the hubs answer and at least one is unsupervised,
    // so the list of names cannot end up empty.
    std::string names;
    for (const auto& hub : report.hubs) {
      if (supervised(hub)) continue;
      if (!names.empty()) names += " and ";
      names += hub.app;
    }
    text += "Both servers answer, so your agent can reach them now. But " + names +
            " is not supervised, so it may not come back after a reboot.\n";
  }
  // Zero goes with the "Setup complete" text and nothing else. Hubs that answer now but are not
  // supervised still give 1, so a script can notice it.
  out.code = registered && reachable && every_hub_supervised ? 0 : 1;
  return out;
}

int run_setup_command(const fs::path& root) {
  SetupText out = render_setup_report(setup_user(root));
  write_out(out.text);
  return out.code;
}

// Makes one probe round without waiting, on the default kavel port, so a hub on another port reads
// as not set up. The hosts are looked at only if the hubs answer, and having no hosts counts as
// not done, since the loop alone would accept an empty list.
bool setup_status_task(const fs::path& root) {
  if (!all_answering(probe_hub_servers(SetupTargets{}.kavel_port))) return false;
  auto hosts = model::enable::agent_setup_status(root);
  if (hosts.empty()) return false;
  for (const auto& host : hosts)
    if (host.user_registration.state != "current") return false;
  return true;
}

}  // namespace mcp_serve
