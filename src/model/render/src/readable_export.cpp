/*
 * Renders a project as readable Markdown and writes it out as one file, a folder or a ZIP archive.
 * run_export picks the job; each job first checks that the destination lies outside the project,
 * then loads the workspace, renders in memory and only after that creates the destination. The
 * folder and ZIP jobs share the documents from render_project_export, while the two single-file
 * jobs render one document each. A destination that already exists is refused, not replaced.
 */
#include "model/services/issues/service_status_words.hpp"
#include "core/join.hpp"
#include "model/render/readable_export.hpp"

#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/fs.hpp"
#include "git/repo.hpp"
#include "model/services/decisions/adr.hpp"
#include "model/records/documents.hpp"
#include "model/records/issue_parts.hpp"
#include "model/services/releases/milestone_service.hpp"
#include "model/records/service_text.hpp"
#include "model/workspace/workspace_ops.hpp"

namespace model::render {

using namespace records;
using namespace workspace;
using namespace services::decisions;
using namespace services::releases;

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kZipLabel = "ZIP export";
constexpr std::string_view kFolderLabel = "export folder";
constexpr std::string_view kIssuesLabel = "issues export";
constexpr std::string_view kAdrLabel = "ADR export";

std::string str(std::string_view s) { return std::string(s); }


// "Start", "Stop", "Handoff", "Takeover", "Done".
std::string transition_word(OwnershipTransitionKind kind) {
  std::string word(ownership_transition_name(kind));
  // Raises only an ASCII lowercase first letter: for "start", 's' - 'a' is 18 and 'A' + 18 is 'S'.
  // An empty name or any other first character is left as it is.
  if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
  return word;
}

// An absent value prints nothing, and a present but blank one is dropped as well, by
// export_field_line.
void optional_line(std::string& out, std::string_view label, const std::optional<std::string>& value) {
  if (value) export_field_line(out, label, *value);
}

void list_line(std::string& out, std::string_view label, const std::vector<std::string>& items) {
  if (!items.empty()) export_field_line(out, label, core::join(items, ", "));
}

// True when `path` is `folder` or lies inside it, compared by whole
// components of the two (already canonical) paths.
bool within(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  // Both iterators step together, so `/a/bc` is not within `/a/b`: `bc` differs from `b`, where a
  // plain string prefix would match. For `/a` against `/a/b` the path runs out first, which is
  // also false. Equal paths give true.
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    // `/a/b/` iterates as `/`, `a`, `b` and an empty component. Comparing that last one with the
    // name of a child would reject a path that does lie inside.
    if (f->empty() && std::next(f) == folder.end()) break;  // trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

// A temporary sibling of `destination` that does not exist yet.
fs::path scratch_sibling(const fs::path& destination) {
  // For `out.zip` and process 4242 the first candidate is `.out.zip.kavel-export-4242-0.tmp`. It
  // sits in the destination's own folder because create_new_file joins the two names with a hard
  // link, which cannot cross filesystems.
  const std::string base = "." + destination.filename().string() + ".kavel-export-" + std::to_string(::getpid());
  for (int n = 0;; ++n) {
    fs::path candidate = destination.parent_path() / (base + "-" + std::to_string(n) + ".tmp");
    std::error_code ec;
    // symlink_status does not follow links, so a dangling symlink counts as taken and the counter
    // moves on.
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
}

// Looks at the name itself without following it, so a symlink counts even when its target is gone.
// The answer serves as an early check; the later link or create_directory call is what finally
// decides whether the name was free.
bool exists_at(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Writes the bytes to a scratch file atomically, then links it in as
// `destination`: the link refuses anything already there, so nothing is
// ever replaced, and a reader sees the whole file or none. `write_error`
// turns a failed write into the job's text.
core::Status create_new_file(const fs::path& destination, std::string_view label, std::string_view content,
                             const std::function<std::string(const std::string&)>& write_error) {
  // Gives the clear message before any bytes are written. A name that appears after this point is
  // still caught by link() below.
  if (exists_at(destination)) return core::fail(export_create_error(label, destination, std::make_error_code(std::errc::file_exists)));
  std::error_code ec;
  // A bare name such as `out.zip` has an empty parent path, which is_directory would report as no
  // directory, so the current folder is tested instead. A missing parent is an error here; it is
  // not created.
  if (!fs::is_directory(destination.parent_path().empty() ? fs::path(".") : destination.parent_path(), ec))
    return core::fail(export_create_error(label, destination, std::make_error_code(std::errc::no_such_file_or_directory)));
  const fs::path scratch = scratch_sibling(destination);
  if (auto written = core::write_file_atomic(scratch, content, {.mode = 0644}); !written) {
    // Clears away whatever the failed write may have left. `ec` is not looked at, so the caller
    // hears about the write and not about the cleanup.
    fs::remove(scratch, ec);
    return core::fail(write_error(written.error().message));
  }
  const int linked = ::link(scratch.c_str(), destination.c_str());
  // Saved at once, because the remove on the next line makes system calls that can change errno.
  const int link_errno = errno;
  // The scratch name goes whether or not the link worked. After a successful link the destination
  // is a second name for the same file, so the content stays.
  fs::remove(scratch, ec);
  // EEXIST from link() compares equal to std::errc::file_exists, so a lost race ends in the same
  // "already exists" text as the check at the top.
  if (linked != 0) return core::fail(export_create_error(label, destination, std::error_code(link_errno, std::generic_category())));
  return {};
}

// Drops an archive that was not closed: zip_discard frees it without writing its changes. This
// covers the early returns in zip_bytes between opening the archive and closing it.
struct ZipCloser {
  void operator()(zip_t* archive) const {
    if (archive) zip_discard(archive);
  }
};

// The archive of the files in memory, each entry deflated at level 6 with
// the fixed 1980-01-01 00:00:00 time and a regular-file mode of 0644.
core::Result<std::string> zip_bytes(const std::vector<ExportFile>& files) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!buffer) return core::fail("Could not write the ZIP export: " + str(zip_error_strerror(&error)));
  // Once opened, the archive owns one reference to the source and gives it up when closed. This
  // second reference, released by `keep`, lets the finished bytes be read back after zip_close.
  // `keep` is declared before `archive`, so on an early return the archive is destroyed first.
  zip_source_keep(buffer);
  std::unique_ptr<zip_source_t, decltype(&zip_source_free)> keep(buffer, &zip_source_free);
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(buffer, ZIP_TRUNCATE, &error));
  if (!archive) return core::fail("Could not write the ZIP export: " + str(zip_error_strerror(&error)));
  for (const auto& file : files) {
    // The last argument, 0, leaves ownership of the bytes with `files`. libzip reads them when the
    // archive is closed, not here, so `files` must stay alive and unchanged until zip_close
    // returns.
    zip_source_t* data = zip_source_buffer(archive.get(), file.content.data(), file.content.size(), 0);
    if (!data) return core::fail("Could not write the ZIP export: " + str(zip_strerror(archive.get())));
    const zip_int64_t index = zip_file_add(archive.get(), file.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // zip_file_add takes over the source only when it succeeds, so a failed add has to free it
      // here. After a success this call would free it twice.
      zip_source_free(data);
      return core::fail("Could not add a file to the ZIP: " + str(zip_strerror(archive.get())));
    }
    const auto at = static_cast<zip_uint64_t>(index);
    // A DOS date keeps the years since 1980 from bit 9 up, the month from bit 5 and the day in the
    // low bits, so 0, 1 and 1 pack to 33. With a fixed date the entries do not change with the
    // time of the export.
    constexpr zip_uint16_t kDosDate1980 = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
    // For entries marked as Unix, the upper 16 bits of the external attributes hold the file mode,
    // hence the shift. 0100644 is a regular file that its owner can write and others can read.
    constexpr zip_uint32_t kRegular0644 = 0100644u << 16;
    if (zip_set_file_compression(archive.get(), at, ZIP_CM_DEFLATE, 6) != 0 ||
        zip_file_set_dostime(archive.get(), at, 0, kDosDate1980, 0) != 0 ||
        zip_file_set_external_attributes(archive.get(), at, 0, ZIP_OPSYS_UNIX, kRegular0644) != 0)
      return core::fail("Could not add a file to the ZIP: " + str(zip_strerror(archive.get())));
  }
  // Compression and writing into `buffer` happen in this call, so errors in the entry data can
  // surface here. When it fails the archive is still allocated, and ZipCloser discards it.
  if (zip_close(archive.get()) != 0)
    return core::fail("Could not finish the ZIP export: " + str(zip_strerror(archive.get())));
  archive.release();  // zip_close freed it
  // The source now holds the finished archive and has to be opened again before it can be read
  // from the start.
  if (zip_source_open(buffer) != 0)
    return core::fail("Could not finish the ZIP export: " + str(zip_error_strerror(zip_source_error(buffer))));
  std::string bytes;
  // The archive is gathered in pieces of up to 64 KiB until a read returns 0. One of 150000 bytes
  // could arrive as 65536, 65536 and 18928.
  char chunk[65536];
  while (true) {
    const zip_int64_t n = zip_source_read(buffer, chunk, sizeof chunk);
    if (n < 0) {
      zip_source_close(buffer);
      return core::fail("Could not finish the ZIP export: " + str(zip_error_strerror(zip_source_error(buffer))));
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  zip_source_close(buffer);
  return bytes;
}

// Returns the workspace together with the project store, which open_workspace receives by pointer
// through the options. The store is therefore declared before the call, and both come from a
// single load.
core::Result<std::pair<Workspace, ProjectStore>> snapshot(const fs::path& project) {
  ProjectStore store;
  CORE_TRY_ASSIGN(workspace, open_workspace(project, OpenOptions::for_export(&store)));
  return std::pair{std::move(workspace), std::move(store)};
}

}  // namespace

// ---- line operations ----------------------------------------------------------------

void export_field_line(std::string& out, std::string_view label, std::string_view value) {
  // Trimming comes first, so a value of blanks alone writes no line. Callers rely on this to pass
  // fields such as the section or retirement reason without testing them.
  const std::string_view trimmed = trim_text(value);
  if (trimmed.empty()) return;
  out += "- **";
  out += label;
  out += ":** ";
  out += trimmed;
  out += '\n';
}

void export_section(std::string& out, std::string_view title, std::string_view text) {
  // Blank text drops the heading too, so an issue without a description has no empty Description
  // section.
  const std::string_view trimmed = trim_text(text);
  if (trimmed.empty()) return;
  out += "\n### ";
  out += title;
  out += "\n\n";
  out += trimmed;
  out += "\n\n";
}

void plan_entry_lines(std::string& out, const std::vector<PlanEntryStore>& entries) {
  if (entries.empty()) {
    out += "No entries.\n\n";
    return;
  }
  // Entries of the local project print the bare issue id and the others get their project key in
  // front: key "local" with id "A-1" gives `- A-1`, key "web" gives `- web:A-1`.
  for (const auto& e : entries)
    out += "- " + (e.project_key == "local" ? e.issue_id : e.project_key + ":" + e.issue_id) + "\n";
  out += '\n';
}

// ---- rendering ---------------------------------------------------------------------

std::string render_readme_export() {
  return str(kReadableExportHeader) +
         "\n# Kavel project export\n\nThis folder is a readable, portable copy of your project work.\n\nEditing these "
         "files does not change Kavel. Kavel's restorable backup is a separate feature.\n\n- `issues.md` \u2014 every "
         "issue, including its recorded discussion and history\n- `adrs.md` \u2014 every decision / ADR\n- "
         "`project.md` \u2014 charter, plans, milestones, roadmap, versions, people, and epics\n";
}

// Fields go through the line helpers, which skip absent or blank values, so the set of lines
// differs from issue to issue. Discussion, ownership history and version impact test for content
// themselves, because their headings would otherwise stand alone.
std::string render_issues_export(const Workspace& snapshot) {
  std::string out = str(kReadableExportHeader) + "\n# Issues\n\n";
  if (snapshot.issues.empty()) return out + "No issues were recorded.\n";
  for (const auto& i : snapshot.issues) {
    out += "## [" + i.id + "] " + i.title + "\n\n";
    export_field_line(out, "Status", services::issues::status_word_upper(i.status));
    export_field_line(out, "Document", i.source_file);
    export_field_line(out, "Section", i.section);
    optional_line(out, "Recorded", i.recorded_at);
    optional_line(out, "Started", i.started_at);
    optional_line(out, "Closed", i.closed_at);
    optional_line(out, "Milestone", i.milestone);
    optional_line(out, "Owner", i.owner_id);
    // This line appears for epoch 0 as well, since the text "0" is not blank.
    export_field_line(out, "Ownership epoch", std::to_string(i.ownership_epoch));
    optional_line(out, "Completed by", i.completed_by);
    optional_line(out, "Base commit", i.base_commit);
    optional_line(out, "Decomposed from", i.decomposed_from);
    optional_line(out, "Superseded by", i.superseded_by);
    export_field_line(out, "Retirement reason", i.retire_reason);
    list_line(out, "Files", i.files);
    list_line(out, "Labels", i.labels);
    list_line(out, "Links", i.links);
    list_line(out, "Depends on", i.depends_on);
    list_line(out, "Decisions", i.decision_refs);
    list_line(out, "Decomposed into", i.decomposed_into);
    for (const auto& [name, value] : i.extra_fields) export_field_line(out, name, value);
    export_section(out, "Description", i.description);
    export_section(out, "Resolution", i.resolution);
    if (!i.comments.empty()) {
      out += "### Discussion\n\n";
      for (const auto& c : i.comments) {
        // A blank author is shown as "Unknown". Only the author is trimmed; the comment text goes
        // out as stored, so Markdown inside it takes effect in the exported document.
        const std::string_view author = trim_text(c.author);
        out += "#### " + (author.empty() ? std::string("Unknown") : std::string(author)) + " \u2014 " + c.at + "\n\n" +
               c.text + "\n\n";
      }
    }
    if (!i.ownership_history.empty()) {
      out += "### Ownership history\n\n";
      for (const auto& a : i.ownership_history) {
        out += "- **" + a.recorded_at + " \u2014 " + transition_word(a.kind) + ":** actor `" + a.actor_id +
               "`, owner `" + a.owner_id.value_or("none") + "`, previous `" + a.previous_owner_id.value_or("none") +
               "`, epoch " + std::to_string(a.ownership_epoch);
        // The reason is appended to the same bullet, which is why the line break is added only
        // afterwards.
        if (a.reason) out += " \u2014 " + *a.reason;
        out += '\n';
      }
      out += '\n';
    }
    if (i.version_impact) {
      out += "### Version impact\n\n";
      export_field_line(out, "Impact", version_impact_name(i.version_impact->impact));
      list_line(out, "Facts", i.version_impact->facts);
    }
    out += "\n---\n\n";
  }
  return out;
}

std::string render_adrs_export(const Workspace& snapshot) {
  std::string out = str(kReadableExportHeader) + "\n# Decisions and ADRs\n\n";
  if (snapshot.decisions.empty()) return out + "No decisions or ADRs were recorded.\n";
  for (const auto& d : snapshot.decisions) {
    out += decision_adr_markdown(d);
    // The body comes from decision_adr_markdown; the recorded and closed times are added here
    // under a heading of their own.
    out += "\n### Complete timestamps\n\n";
    export_field_line(out, "Recorded", d.recorded_at);
    optional_line(out, "Closed", d.closed_at);
    out += "\n\n---\n\n";
  }
  return out;
}

// Charter and plans come from the store, all other sections from the workspace. Every top-level
// heading is written even when there is nothing under it, with a sentence saying so, so that a
// reader can tell an empty section from a lost one.
std::string render_project_details_export(const Workspace& snapshot, const ProjectStore& store) {
  std::string out = str(kReadableExportHeader) + "\n# Project details\n\n";

  out += "## Charter\n\n";
  if (!store.charter) {
    out += "No charter was recorded.\n\n";
  } else {
    const Charter& c = *store.charter;
    export_field_line(out, "Purpose", c.purpose);
    export_field_line(out, "Audience", c.audience);
    export_field_line(out, "Success", c.success);
    export_field_line(out, "Non-goals", c.non_goals);
    export_field_line(out, "Created", c.created_at);
    export_field_line(out, "Updated", c.updated_at);
  }

  out += "## Plans\n\n";
  const auto& named = store.named_plans;
  // No active plan id means that the backlog is the active plan.
  if (!named.active_plan_id) {
    export_field_line(out, "Active plan", "Backlog");
  } else {
    // This text stays in place when no plan carries the active id, so a reference to a plan that
    // is gone prints as "Unknown named plan" with its id instead of failing the export.
    std::string name = "Unknown named plan";
    for (const auto& p : named.plans)
      if (p.plan_id == *named.active_plan_id) {
        name = p.name;
        break;
      }
    export_field_line(out, "Active plan", name + " (`" + *named.active_plan_id + "`)");
  }
  out += "\n### Backlog\n\n";
  // The backlog is store.plan, kept apart from the named plans, and is printed whether or not it
  // is the active one.
  plan_entry_lines(out, store.plan.entries);
  for (const auto& p : named.plans) {
    out += "### " + p.name + "\n\n";
    export_field_line(out, "Plan ID", p.plan_id);
    export_field_line(out, "Archived", p.archived ? "yes" : "no");
    optional_line(out, "Milestone", p.milestone_id);
    plan_entry_lines(out, p.entries);
  }

  out += "## Milestones\n\n";
  if (snapshot.milestones.empty()) out += "No milestones were recorded.\n\n";
  for (const auto& m : snapshot.milestones) {
    out += "### " + m.milestone_id + " \u2014 " + m.title + "\n\n";
    export_field_line(out, "Status", milestone_status_name(m.status));
    optional_line(out, "Target version", m.target_version);
    export_field_line(out, "Recorded", m.recorded_at);
    optional_line(out, "Closed", m.closed_at);
  }

  out += "## Roadmap\n\n";
  if (snapshot.roadmap.empty()) {
    out += "No roadmap entries were recorded.\n\n";
  } else {
    for (const auto& prefix : snapshot.roadmap) out += "- " + prefix + "\n";
    out += '\n';
  }

  out += "## Version\n\n";
  if (!snapshot.version_config) {
    out += "No managed version source was recorded.\n\n";
  } else {
    export_field_line(out, "Source file", snapshot.version_config->source_file);
    export_field_line(out, "Source kind", version_source_kind_display_name(snapshot.version_config->source_kind));
  }
  out += "### Version history\n\n";
  // The history does not depend on the version source above: a project with no managed source
  // still prints the versions it has recorded.
  if (snapshot.version_history.empty()) out += "No version history was recorded.\n\n";
  for (const auto& v : snapshot.version_history)
    out += "- **" + v.version + "** \u2014 " + v.subject_kind + " " + v.subject_id + " (" + v.subject_name +
           ") \u2014 " + v.recorded_at + "\n";
  out += '\n';

  out += "## People\n\n";
  if (snapshot.people.empty()) out += "No people were recorded.\n\n";
  for (const auto& p : snapshot.people) {
    out += "### " + p.name + "\n\n";
    export_field_line(out, "User ID", p.user_id);
    optional_line(out, "Title", p.title);
    optional_line(out, "Bio", p.bio);
    optional_line(out, "Avatar", p.avatar);
  }

  out += "## Epics\n\n";
  if (snapshot.epics.empty()) out += "No epics were recorded.\n";
  for (const auto& e : snapshot.epics) {
    out += "### " + e.prefix + " \u2014 " + e.name + "\n\n";
    optional_line(out, "Description", e.description);
    optional_line(out, "Milestone", e.milestone_id);
  }
  return out;
}

core::Result<std::vector<ExportFile>> render_project_export(const fs::path& project) {
  // One load serves all the documents, so they describe the same state of the project. The names
  // given below become the file names in the folder and the entry names in the ZIP.
  CORE_TRY_ASSIGN(loaded, snapshot(project));
  const auto& [workspace, store] = loaded;
  return std::vector<ExportFile>{
      {"README.md", render_readme_export()},
      {"issues.md", render_issues_export(workspace)},
      {"adrs.md", render_adrs_export(workspace)},
      {"project.md", render_project_details_export(workspace, store)},
  };
}

// ---- destinations -------------------------------------------------------------------

core::Status check_export_outside_project(const fs::path& project, const fs::path& destination) {
  std::error_code ec;
  const fs::path project_dir = fs::canonical(project, ec);
  if (ec) return core::fail("Could not locate the project folder: " + ec.message());
  // The store root is resolved separately and need not be the folder passed in, so the destination
  // is compared with both.
  const fs::path store_dir = fs::canonical(git::resolve_store_root(project_dir), ec);
  if (ec) return core::fail("Could not locate the canonical project folder: " + ec.message());
  // Made absolute so that a relative name can climb through the working directory. If that fails,
  // the path is used as given.
  fs::path probe = fs::absolute(destination, ec);
  if (ec) probe = destination;
  // The destination normally does not exist yet, but fs::canonical needs a path that does, so this
  // climbs to the nearest existing ancestor. For `/tmp/x/out.zip` with only `/tmp` present, `/tmp`
  // is what gets resolved and compared. Resolving also follows symlinks, so a link that leads into
  // the project is refused.
  while (!fs::exists(probe, ec)) {
    // Stops at the root or at the end of a relative path, where parent_path would make no more
    // progress and the loop would not end.
    if (!probe.has_relative_path() || probe.parent_path() == probe)
      return core::fail("Could not locate the destination for " + destination.string());
    probe = probe.parent_path();
  }
  const fs::path resolved = fs::canonical(probe, ec);
  if (ec) return core::fail("Could not locate the export destination: " + ec.message());
  if (within(resolved, project_dir) || within(resolved, store_dir))
    return core::fail("Choose a destination outside this project so the export cannot change project files.");
  return {};
}

std::string export_create_error(std::string_view label, const fs::path& destination, std::error_code error) {
  // The comparison with std::errc goes by error condition, so it matches an EEXIST from the system
  // as well as codes made with make_error_code.
  if (error == std::errc::file_exists)
    return destination.string() + " already exists. Choose a new name so nothing is overwritten.";
  return "Could not create " + str(label) + ": " + error.message();
}

core::Status write_export_file(const fs::path& destination, std::string_view label, std::string_view content) {
  return create_new_file(destination, label, content,
                         [&](const std::string& why) { return "Could not write the " + str(label) + ": " + why; });
}

// ---- jobs ----------------------------------------------------------------------------

core::Status export_issues_file(const fs::path& project, const fs::path& destination) {
  // Runs before the workspace is loaded, so a refused destination costs no read of the store.
  CORE_TRY(check_export_outside_project(project, destination));
  CORE_TRY_ASSIGN(loaded, snapshot(project));
  return write_export_file(destination, kIssuesLabel, render_issues_export(loaded.first));
}

core::Status export_adr_file(const fs::path& project, const fs::path& destination) {
  CORE_TRY(check_export_outside_project(project, destination));
  CORE_TRY_ASSIGN(loaded, snapshot(project));
  return write_export_file(destination, kAdrLabel, render_adrs_export(loaded.first));
}

core::Status export_folder(const fs::path& project, const fs::path& destination) {
  CORE_TRY(check_export_outside_project(project, destination));
  // Everything is rendered before the folder is made, so a project that fails to load leaves no
  // folder behind.
  CORE_TRY_ASSIGN(files, render_project_export(project));
  std::error_code ec;
  if (exists_at(destination))
    return core::fail(export_create_error(kFolderLabel, destination, std::make_error_code(std::errc::file_exists)));
  if (!fs::create_directory(destination, ec)) {
    // create_directory returns false without an error when the directory already exists, so a
    // folder that appeared since the check is reported as existing. Past this point the folder is
    // known to be one this call made.
    if (!ec) ec = std::make_error_code(std::errc::file_exists);
    return core::fail(export_create_error(kFolderLabel, destination, ec));
  }
  // Deletes the whole folder, which is right only because create_directory has just made it.
  // Failures before that point must return directly, or a folder that was there earlier would be
  // lost.
  const auto fail_and_remove = [&](std::string text) -> core::Status {
    std::error_code ignored;
    fs::remove_all(destination, ignored);
    return core::fail(std::move(text));
  };
  for (const auto& file : files) {
    auto path = resolve_export_path(destination, file.name);
    if (!path) return fail_and_remove("Could not write " + file.name + ": " + path.error().message);
    // The current names are flat, so this finds the folder already there. A name with a subfolder
    // would have it created here.
    fs::create_directories(path->parent_path(), ec);
    if (ec) return fail_and_remove("Could not create export folder: " + ec.message());
    if (auto written = core::write_file_atomic(*path, file.content, {.mode = 0644}); !written)
      return fail_and_remove("Could not write " + path->string() + ": " + written.error().message);
  }
  return {};
}

core::Status export_zip(const fs::path& project, const fs::path& destination) {
  CORE_TRY(check_export_outside_project(project, destination));
  CORE_TRY_ASSIGN(files, render_project_export(project));
  // Checked before the compression work starts; create_new_file tests the name again when it
  // writes.
  if (exists_at(destination))
    return core::fail(export_create_error(kZipLabel, destination, std::make_error_code(std::errc::file_exists)));
  // The archive is complete in memory before the disk is touched, so an error from libzip leaves
  // no partial file.
  CORE_TRY_ASSIGN(bytes, zip_bytes(files));
  return create_new_file(destination, kZipLabel, bytes,
                         [](const std::string& why) { return "Could not write the ZIP export: " + why; });
}

core::Status run_export(ExportKind kind, const fs::path& project, const fs::path& destination) {
  // There is no default case, so a compiler can warn when a new kind is not handled. A value
  // outside the enumerators falls through to the error below.
  switch (kind) {
    case ExportKind::Zip: return export_zip(project, destination);
    case ExportKind::Folder: return export_folder(project, destination);
    case ExportKind::IssuesFile: return export_issues_file(project, destination);
    case ExportKind::AdrFile: return export_adr_file(project, destination);
  }
  return core::fail("Unknown export kind.");
}

}  // namespace model::render
