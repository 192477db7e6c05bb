// The `lorvex architecture` subcommands and `lorvex chapters`: what each
// prints on which stream. Failures go back to the start-up, which prints
// "Error: ..." and exits 1; check's stale and policy outcomes come back as
// exit codes 3 and 4.
#include <cstdio>

#include "architecture/architecture.hpp"
#include "architecture/dispatch.hpp"
#include "core/json_read.hpp"

namespace lorvex::architecture {
namespace {

// Writes by length, since a string_view need not end in a null byte.
void write_err(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

core::Result<ExitCode> run_architecture_data(Output& out, const fs::path& root, const std::optional<std::string>& subsystem,
                                             bool json) {
  // Refused before any data is built.
  if (!json) return core::fail("lorvex architecture data currently requires --json");
  CORE_TRY_ASSIGN(text, build_architecture_data(root, subsystem, OutputMode::Data));
  // Run for its error alone: the parsed result is dropped, and what gets printed is the builder's
  // own text.
  CORE_TRY(validate_architecture_schema(text));
  out.raw(text + "\n");
  return 0;
}

core::Result<ExitCode> run_architecture_generate(Output& out, const fs::path& root, const fs::path& out_dir, std::string_view profile,
                                                 std::string_view format, bool clean) {
  CORE_TRY_ASSIGN(outcome, write_architecture_bundle(root, out_dir, profile, format, clean));
  // An empty commit is replaced for this message only; the outcome keeps the empty string.
  const std::string commit = outcome.source_commit.empty() ? std::string(kNoCommit) : outcome.source_commit;
  // The count includes manifest.json, which write_architecture_bundle adds to the list last.
  out.raw("Wrote " + std::to_string(outcome.written.size()) + " architecture document(s) to " +
            outcome.bundle_dir.string() + " (source commit: " + commit + ")\n");
  return 0;
}

core::Result<ExitCode> run_architecture_check(Output& out, const fs::path& root, const fs::path& out_dir,
                                              const BundleCheckOptions& options) {
  CORE_TRY_ASSIGN(outcome, check_architecture_bundle(root, out_dir, options));
  // The stale report goes wholly to stderr, so `out` receives nothing on exit 3.
  if (auto* stale = std::get_if<CheckStale>(&outcome)) {
    write_err("architecture check: projection is STALE (exit 3) \xE2\x80\x94 regenerate with `lorvex architecture "
              "generate`\n" +
              stale->report + "\n");
    return 3;
  }
  // The health block goes to `out`, as it does on success, while the failed policies go to stderr;
  // a reader of the normal output finds the same block for exits 0 and 4.
  if (auto* failed = std::get_if<CheckPolicyFailed>(&outcome)) {
    out.raw(documentation_health_block(failed->health) + "\n");
    std::string lines = "architecture check: documentation-health policy FAILED (exit 4)\n";
    for (const std::string& f : failed->failures) lines += "- " + f + "\n";
    write_err(lines);
    return 4;
  }
  // The two other outcomes have returned by now. A further alternative in the variant would need
  // its own branch above, or this get would throw.
  const auto& fresh = std::get<CheckFresh>(outcome);
  out.raw(format_documentation_health(fresh.freshness, fresh.health) + "\n");
  return 0;
}

core::Result<ExitCode> run_architecture_print(Output& out, const fs::path& root, std::string_view profile,
                                              const std::optional<std::string>& subsystem) {
  CORE_TRY_ASSIGN(text, render_architecture_print(root, profile, subsystem));
  // No line break is added, because render_architecture_print already ends each document with one.
  out.raw(text);
  return 0;
}

core::Result<ExitCode> run_architecture_manifest(Output& out, const fs::path& root, const fs::path& out_dir, std::string_view profile) {
  // Checked before the manifest is read, so a bad profile is reported even when there is no bundle
  // yet.
  CORE_TRY(parse_architecture_profile(profile));
  CORE_TRY_ASSIGN(manifest, read_manifest(resolve_bundle_dir(root, out_dir) / "manifest.json"));
  const std::vector<std::string> problems =
      validate_manifest(manifest, profile, generator_versions());
  // The problems are gathered into one error, so a single run shows them all.
  if (!problems.empty()) {
    std::string text = "invalid architecture manifest:";
    for (const std::string& p : problems) text += "\n- " + p;
    return core::fail(text);
  }
  out.raw(core::to_pretty_json_text(manifest) + "\n");
  return 0;
}

core::Result<ExitCode> run_chapters(Output& out, const fs::path& root, const std::optional<std::string>& subsystem) {
  CORE_TRY_ASSIGN(text, build_architecture_data(root, subsystem, OutputMode::Chapters));
  out(text);
  return 0;
}

// An empty optional means that no command here matched, which includes an unknown subcommand of
// `architecture`. A command that ran and failed comes back as a filled optional holding the error.
std::optional<core::Result<ExitCode>> dispatch_architecture(const cli::ParsedCommand& c, Output& out) {
  const fs::path root = c.value_or("root", ".");
  // A top-level word of its own, handled before the bundle defaults, which it has no use for.
  if (c.word == "chapters") return run_chapters(out, root, c.value("subsystem"));
  if (c.word != "architecture") return std::nullopt;
  // Still relative at this point; resolve_bundle_dir later places it under the root.
  const fs::path out_dir = c.value_or("out", "docs/architecture");
  const std::string profile = c.value_or("profile", "ai");
  if (c.sub == "data") return run_architecture_data(out, root, c.value("subsystem"), c.flag("json"));
  if (c.sub == "generate")
    return run_architecture_generate(out, root, out_dir, profile, c.value_or("format", "markdown"), c.flag("clean"));
  // The options are filled by position: profile, stale docs, unassigned. The last two are both
  // flags, so swapping them would still compile.
  if (c.sub == "check")
    return run_architecture_check(out, root, out_dir, {profile, c.flag("fail_on_stale_docs"), c.flag("fail_on_unassigned")});
  if (c.sub == "print") return run_architecture_print(out, root, profile, c.value("subsystem"));
  if (c.sub == "manifest") return run_architecture_manifest(out, root, out_dir, profile);
  return std::nullopt;
}

}  // namespace lorvex::architecture
