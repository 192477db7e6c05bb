// The hub service: the service host's configuration, the systemd user unit
// that runs stavik on it, and the Windows task definition as pure text.
#include "mcp_dravel/hub_service.hpp"

#include <sys/stat.h>

#include "core/debug_text.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "platform/dirs.hpp"
#include "platform/user_services.hpp"

namespace mcp_dravel {

namespace fs = std::filesystem;

namespace {

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// One argument of ExecStart=: double-quoted, with the unit file's escapes for
// quotes and backslashes and its specifier and variable signs doubled.
core::Result<std::string> unit_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return core::fail("cannot name " + core::debug_quoted(text) + " in a unit file");
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%' || c == '$') out += c;
    out += c;
  }
  out += '"';
  return out;
}

// One Environment= assignment whose value lies in the manager's runtime
// folder: "NAME=%t/<relative>", quoted, the name and the relative part
// escaped like ExecStart= arguments.
core::Result<std::string> unit_runtime_assignment(std::string_view name, std::string_view relative) {
  CORE_TRY_ASSIGN(head, unit_quoted(std::string(name) + "="));
  CORE_TRY_ASSIGN(tail, unit_quoted(relative));
  return head.substr(0, head.size() - 1) + "%t/" + tail.substr(1);
}

// A unit file's free text (Description=): specifiers doubled, one line.
core::Result<std::string> unit_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return core::fail("cannot put " + core::debug_quoted(text) + " in a unit file");
    if (c == '%') out += c;
    out += c;
  }
  return out;
}

// Creates <dir> readable by its owner only when it is new: it holds what
// decides which program runs as this user.
core::Status create_private_folder(const fs::path& dir) {
  std::error_code ec;
  bool existed = fs::exists(dir, ec);
  fs::create_directories(dir, ec);
  if (ec) return core::fail("create " + dir.string() + ": " + ec.message());
  if (!existed) ::chmod(dir.c_str(), 0700);
  return {};
}

std::string lossy_trimmed(std::string_view bytes) {
  return std::string(core::trim_unicode_whitespace(core::replace_invalid_utf8(bytes)));
}

// Parent folder of a Windows path text and the separator to join with.
std::string windows_folder_join(std::string_view executable, std::string_view name) {
  auto cut = executable.find_last_of("\\/");
  if (cut == std::string_view::npos) return std::string(name);
  return std::string(executable.substr(0, cut)) + "\\" + std::string(name);
}

}  // namespace

std::optional<std::string> validate_service_config(const WindowsServiceHostConfig& config) {
  if (config.executable.empty()) return "service executable is empty";
  if (config.working_directory.empty()) return "service working directory is empty";
  for (const auto& entry : config.environment)
    if (entry.first.empty() || entry.first.find('=') != std::string::npos || has_nul(entry.first))
      return "invalid service environment key " + core::debug_quoted(entry.first);
  for (const auto& entry : config.environment)
    if (has_nul(entry.second)) return "service environment value contains NUL";
  return std::nullopt;
}

core::Result<std::string> write_service_config(const WindowsServiceHostConfig& config) {
  if (auto problem = validate_service_config(config)) return core::fail(std::move(*problem));
  return core::to_pretty_json_text(config);
}

std::string hub_task_name(const HubServiceSpec& spec) { return spec.app + "-serve.service"; }

std::string hub_task_path(const HubServiceSpec& spec) { return "\\" + spec.app + "-serve"; }

HubServicePaths hub_service_paths(std::string_view app, const fs::path& executable) {
  const std::string stem = std::string(app) + "-serve";
  HubServicePaths paths;
  paths.service_host = executable.parent_path() / "stavik";
  paths.config = platform::roaming_data_dir() / std::string(app) / (stem + ".json");
  paths.error_log = paths.config.parent_path() / (stem + ".error.log");
  paths.unit = platform::user_unit_dir() / (stem + ".service");
  return paths;
}

core::Result<std::string> render_service_unit(const HubServiceSpec& spec, const fs::path& service_host,
                                              const fs::path& config) {
  CORE_TRY_ASSIGN(description, unit_text(spec.description));
  CORE_TRY_ASSIGN(host, unit_quoted(service_host.string()));
  CORE_TRY_ASSIGN(argument, unit_quoted(config.string()));
  std::string environment;
  for (const auto& [name, relative] : spec.runtime_environment) {
    CORE_TRY_ASSIGN(assignment, unit_runtime_assignment(name, relative));
    environment += "Environment=" + assignment + "\n";
  }
  // The Windows task starts the host at logon and again every minute while
  // it is not running, without ever giving up; a user unit says the same.
  return "[Unit]\n"
         "Description=" + description + "\n"
         "StartLimitIntervalSec=0\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" + host + " " + argument + "\n"
         "WorkingDirectory=~\n" +
         environment +
         "Restart=always\n"
         "RestartSec=60\n"
         "\n"
         "[Install]\n"
         "WantedBy=default.target\n";
}

core::Result<SupervisorInstallReport> install_stavik_task(const HubServiceSpec& spec, std::uint16_t port) {
  auto executable = platform::current_executable();
  if (!executable) return core::fail("cannot resolve the running " + spec.app + " binary: " + executable.error().message);
  const fs::path home = platform::home_dir();
  const HubServicePaths paths = hub_service_paths(spec.app, *executable);
  std::error_code ec;
  if (!fs::is_regular_file(paths.service_host, ec))
    return core::fail("hub supervisor is missing at " + paths.service_host.string() + "; install stavik beside the " +
                      spec.app + " binary");
  // Nothing is written for a manager that cannot run it.
  if (auto manager = platform::user_service_manager_answers(); !manager)
    return core::fail("no user service manager answers (" + manager.error().message +
                      "), so the hub cannot be installed as a service");

  WindowsServiceHostConfig config{executable->string(), {"serve", "--port", std::to_string(port)}, home.string(),
                                  spec.environment};
  CORE_TRY_ASSIGN(json, write_service_config(config));
  CORE_TRY_ASSIGN(unit, render_service_unit(spec, paths.service_host, paths.config));
  if (auto folder = create_private_folder(paths.config.parent_path()); !folder)
    return core::fail("write " + paths.config.string() + ": " + folder.error().message);
  // stavik refuses a configuration that others may write.
  if (auto written = core::write_file_atomic(paths.config, json, {0600, true}); !written)
    return core::fail("write " + paths.config.string() + ": " + written.error().message);

  CORE_TRY_ASSIGN(state, platform::install_user_service(hub_task_name(spec), unit));
  SupervisorInstallReport report;
  report.unit = paths.unit.string();
  report.enabled = state.enabled;
  report.active = state.active;
  report.running = state.running();
  report.warning = ephemeral_location_warning(spec.app, executable->string());
  return report;
}

core::Result<SupervisorRemoveReport> uninstall_stavik_task(const HubServiceSpec& spec) {
  SupervisorRemoveReport report;
  report.unit = (platform::user_unit_dir() / hub_task_name(spec)).string();
  CORE_TRY_ASSIGN(removed, platform::remove_user_service(hub_task_name(spec)));
  report.removed = removed;
  if (auto executable = platform::current_executable()) {
    const HubServicePaths paths = hub_service_paths(spec.app, *executable);
    std::error_code ec;
    fs::remove(paths.config, ec);
    fs::remove(paths.error_log, ec);
  }
  return report;
}

std::optional<std::string> ephemeral_location_warning(std::string_view app, std::string_view executable) {
  std::string shown(executable);
  for (char& c : shown)
    if (c == '\\') c = '/';
  const std::string worktrees = "/." + std::string(app) + "/worktrees/";
  for (std::string_view marker : {std::string_view(worktrees), std::string_view("/target/"), std::string_view("/tmp/"),
                                  std::string_view("/var/tmp/")}) {
    if (shown.find(marker) == std::string::npos) continue;
    return "the unit will start " + shown + ", which is a build/temporary location \u2014 reinstall " +
           std::string(app) + " and re-run `" + std::string(app) +
           " serve --install-service` so the service points at the installed binary";
  }
  return std::nullopt;
}

// ---- the Windows scheduled task ----

std::pair<std::string, std::string> windows_service_config_path(std::string_view app, std::string_view executable) {
  return {windows_folder_join(executable, "stavik.exe"), windows_folder_join(executable, std::string(app) + "-serve.json")};
}

std::string xml_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string task_user_id(std::optional<std::string_view> username, std::optional<std::string_view> userdomain) {
  std::string user(username.value_or(""));
  if (userdomain && !userdomain->empty() && !user.empty()) return std::string(*userdomain) + "\\" + user;
  return user;
}

std::string render_task_xml(const HubServiceSpec& spec, std::string_view executable, std::string_view home,
                            std::string_view user_id) {
  auto [host, config] = windows_service_config_path(spec.app, executable);
  const std::string user = xml_escape(user_id);
  std::string xml;
  auto line = [&xml](int depth, std::string_view text) {
    xml.append(static_cast<std::size_t>(depth) * 2, ' ');
    xml += text;
    xml += '\n';
  };
  auto leaf = [&line](int depth, std::string_view name, std::string_view content) {
    line(depth, "<" + std::string(name) + ">" + std::string(content) + "</" + std::string(name) + ">");
  };
  line(0, "<?xml version=\"1.0\" encoding=\"UTF-16\"?>");
  line(0, "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">");
  line(1, "<RegistrationInfo>");
  leaf(2, "Description", xml_escape(spec.description));
  line(1, "</RegistrationInfo>");
  line(1, "<Triggers>");
  line(2, "<LogonTrigger>");
  leaf(3, "Enabled", "true");
  leaf(3, "UserId", user);
  line(2, "</LogonTrigger>");
  line(2, "<TimeTrigger>");
  leaf(3, "StartBoundary", "2000-01-01T00:00:00");
  line(3, "<Repetition>");
  leaf(4, "Interval", "PT1M");
  line(3, "</Repetition>");
  line(2, "</TimeTrigger>");
  line(1, "</Triggers>");
  line(1, "<Principals>");
  line(2, "<Principal id=\"Author\">");
  leaf(3, "UserId", user);
  leaf(3, "LogonType", "InteractiveToken");
  leaf(3, "RunLevel", "LeastPrivilege");
  line(2, "</Principal>");
  line(1, "</Principals>");
  line(1, "<Settings>");
  for (auto [name, value] : {std::pair{"MultipleInstancesPolicy", "IgnoreNew"},
                             {"DisallowStartIfOnBatteries", "false"}, {"StopIfGoingOnBatteries", "false"},
                             {"AllowHardTerminate", "true"}, {"StartWhenAvailable", "true"},
                             {"RunOnlyIfNetworkAvailable", "false"}})
    leaf(2, name, value);
  line(2, "<IdleSettings>");
  leaf(3, "StopOnIdleEnd", "false");
  leaf(3, "RestartOnIdle", "false");
  line(2, "</IdleSettings>");
  for (auto [name, value] : {std::pair{"AllowStartOnDemand", "true"}, {"Enabled", "true"}, {"Hidden", "true"},
                             {"RunOnlyIfIdle", "false"}, {"WakeToRun", "false"}, {"ExecutionTimeLimit", "PT0S"},
                             {"Priority", "7"}})
    leaf(2, name, value);
  line(2, "<RestartOnFailure>");
  leaf(3, "Interval", "PT1M");
  leaf(3, "Count", "5");
  line(2, "</RestartOnFailure>");
  line(1, "</Settings>");
  line(1, "<Actions Context=\"Author\">");
  line(2, "<Exec>");
  leaf(3, "Command", xml_escape(host));
  leaf(3, "Arguments", xml_escape("\"" + config + "\""));
  leaf(3, "WorkingDirectory", xml_escape(home));
  line(2, "</Exec>");
  line(1, "</Actions>");
  line(0, "</Task>");
  return xml;
}

std::string utf16le_with_bom(std::string_view utf8) {
  std::string out = "\xFF\xFE";
  auto unit = [&out](std::uint32_t u) {
    out += static_cast<char>(u & 0xff);
    out += static_cast<char>((u >> 8) & 0xff);
  };
  const std::string text = core::replace_invalid_utf8(utf8);
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    std::uint32_t cp = core::decode_utf8(text, i, len).value_or(0xfffd);
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xd800 + (cp >> 10));
      unit(0xdc00 + (cp & 0x3ff));
    } else {
      unit(cp);
    }
  }
  return out;
}

std::string schtasks_output_detail(std::string_view out, std::string_view err) {
  std::string detail = lossy_trimmed(err);
  return detail.empty() ? lossy_trimmed(out) : detail;
}

std::string task_status_from_query(std::string_view out, std::string_view err) {
  const std::string text = core::replace_invalid_utf8(out);
  for (std::string_view line : core::split_lines(text)) {
    std::string_view rest = core::trim_start(line);
    if (rest.size() >= 7 && rest.starts_with("Status:"))
      return std::string(core::trim_unicode_whitespace(rest.substr(rest.find(':') + 1)));
  }
  return schtasks_output_detail(out, err);
}

bool task_status_is_running(std::string_view status) {
  return core::ascii_iequals(core::trim_unicode_whitespace(status), "running");
}

}  // namespace mcp_dravel
