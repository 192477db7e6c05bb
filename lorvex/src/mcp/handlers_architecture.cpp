// The architecture tools: chapters, data, generate, print and manifest run
// their command in the capture; check calls the bundle check itself and
// words its outcome.
#include "architecture/architecture.hpp"
#include "mcp/handlers.hpp"

namespace lorvex::mcp {

namespace {

// Relative on purpose of bundle_folder: for the root /work/app it becomes
// /work/app/docs/architecture. Generate, manifest and check share it, so that with "out" left out
// of each call they all mean the same folder.
constexpr std::string_view kDefaultBundle = "docs/architecture";

// The fallback stands in only when optional_text yields no value. The result owns its characters,
// so it can outlive the call's arguments.
std::string text_or(const ToolCall& call, std::string_view key, std::string_view fallback) {
  return optional_text(call.arguments, key).value_or(std::string(fallback));
}

// A bundle folder that is not absolute lies under the root.
fs::path bundle_folder(const fs::path& root, const std::string& out) {
  // For the root /work/app, "build/docs" gives /work/app/build/docs, while "/tmp/docs" stays as it
  // is. The join resolves no ".." parts and refuses nothing, so a caller must still pass the
  // result to confine_to_root.
  const fs::path given(out);
  return given.is_absolute() ? given : root / given;
}

}  // namespace

ToolResult handle_chapters(const ToolCall& call) {
  const fs::path root = tool_root_argument(call.default_root, call.arguments);
  const auto subsystem = optional_text(call.arguments, "subsystem");
  // The lambda refers to this function's locals, so run_captured has to call it before the handler
  // returns; keeping it for later would leave the references dangling.
  return run_captured(root, [&](Output& out) { return architecture::run_chapters(out, root, subsystem); });
}

ToolResult handle_architecture_data(const ToolCall& call) {
  const fs::path root = tool_root_argument(call.default_root, call.arguments);
  const auto subsystem = optional_text(call.arguments, "subsystem");
  return run_captured(root,
                      [&](Output& out) { return architecture::run_architecture_data(out, root, subsystem, true); });
}

ToolResult handle_architecture_print(const ToolCall& call) {
  const fs::path root = tool_root_argument(call.default_root, call.arguments);
  // The profile goes on as plain text: a name that is not known is not caught here but left to the
  // command.
  const std::string profile = text_or(call, "profile", "ai");
  const auto subsystem = optional_text(call.arguments, "subsystem");
  return run_captured(
      root, [&](Output& out) { return architecture::run_architecture_print(out, root, profile, subsystem); });
}

ToolResult handle_architecture_generate(const ToolCall& call) {
  const fs::path root = tool_root_argument(call.default_root, call.arguments);
  const fs::path out_dir = bundle_folder(root, text_or(call, "out", kDefaultBundle));
  const std::string profile = text_or(call, "profile", "ai");
  const std::string format = text_or(call, "format", "markdown");
  const bool clean = flag_argument(call.arguments, "clean");
  // The bundle is written, and with `clean` pruned, so it must stay inside the root.
  if (auto refused = confine_to_root(root, out_dir, "out", call.reach)) return std::unexpected(*refused);
  // Nothing is captured for a refused folder, since the refusal above returns first. Keep that
  // order, because from here on the command is free to write to out_dir.
  return run_captured(root, [&](Output& out) {
    return architecture::run_architecture_generate(out, root, out_dir, profile, format, clean);
  });
}

ToolResult handle_architecture_manifest(const ToolCall& call) {
  const fs::path root = tool_root_argument(call.default_root, call.arguments);
  const fs::path out_dir = bundle_folder(root, text_or(call, "out", kDefaultBundle));
  const std::string profile = text_or(call, "profile", "ai");
  // The refusal is returned as the handler's error, ahead of the command that is given the folder.
  if (auto refused = confine_to_root(root, out_dir, "out", call.reach)) return std::unexpected(*refused);
  return run_captured(
      root, [&](Output& out) { return architecture::run_architecture_manifest(out, root, out_dir, profile); });
}

ToolResult handle_architecture_check(const ToolCall& call) {
  const fs::path root = tool_root_argument(call.default_root, call.arguments);
  const fs::path out_dir = bundle_folder(root, text_or(call, "out", kDefaultBundle));
  architecture::BundleCheckOptions options;
  options.profile = text_or(call, "profile", "ai");
  options.fail_on_stale_docs = flag_argument(call.arguments, "fail_on_stale_docs");
  options.fail_on_unassigned = flag_argument(call.arguments, "fail_on_unassigned");
  // The folder is confined before the bundle check is handed it, the same rule as for the tools
  // that run in the capture.
  if (auto refused = confine_to_root(root, out_dir, "out", call.reach)) return std::unexpected(*refused);
  // The outcome has two layers: an error when the check could not give a verdict, else a variant
  // that holds one of the verdicts told apart below.
  auto outcome = architecture::check_architecture_bundle(root, out_dir, options);
  if (!outcome) return std::unexpected(ToolError::refusal(outcome.error().text()));
  // get_if gives null when the variant holds another verdict, so control falls through to the next
  // test. This is the one branch that returns plain text rather than an error.
  if (const auto* fresh = std::get_if<architecture::CheckFresh>(&*outcome))
    return architecture::format_documentation_health(fresh->freshness, fresh->health);
  if (const auto* stale = std::get_if<architecture::CheckStale>(&*outcome))
    return std::unexpected(ToolError::refusal(stale->report));
  // With fresh and stale ruled out, the policy failure is taken without a test. A further
  // alternative added to the variant would make std::get throw here, so it needs its own branch
  // above.
  return std::unexpected(
      ToolError::refusal(architecture::format_policy_failure(std::get<architecture::CheckPolicyFailed>(*outcome))));
}

}  // namespace lorvex::mcp
