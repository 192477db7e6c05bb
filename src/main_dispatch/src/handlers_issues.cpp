// Handlers that change or read one existing issue, the people registry and
// the store lint.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/fs.hpp"
#include "core/time.hpp"
#include "git/repo.hpp"
#include "git/store_snapshot.hpp"
#include "handlers.hpp"
#include "handlers_issues.hpp"
#include "main_dispatch/clock.hpp"
#include "main_dispatch/dispatch.hpp"
#include "model/services/issues/gates.hpp"
#include "model/commands/cli_edit.hpp"
#include "model/commands/file_issue.hpp"
#include "model/services/issues/service_labels.hpp"
#include "model/services/issues/issue_edit.hpp"
#include "model/records/service_text.hpp"
#include "model/render/lint.hpp"
#include "model/services/people/people_service.hpp"
#include "model/services/issues/service_comments.hpp"
#include "model/services/issues/service_issue_ops.hpp"
#include "model/services/issues/service_status_words.hpp"
#include "model/store/sharded_store.hpp"
#include "model/store/store_lock.hpp"
#include "model/workspace/workspace_ops.hpp"
#include "main_dispatch/output.hpp"
#include "workspace_open.hpp"

#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace main_dispatch {

namespace {

// The workspace `options` open; on failure "Error: <message>" and the
// process ends.
model::workspace::Workspace opened_or_exit(const fs::path& root, const model::workspace::OpenOptions& options) {
  auto workspace = model::workspace::open_workspace(root, options);
  if (!workspace) {
    error_line(workspace.error().text());
    exit_now(kExitFailure);
  }
  return std::move(*workspace);
}

}  // namespace

model::workspace::Workspace open_workspace_or_exit(const fs::path& root) { return opened_or_exit(root, {}); }

namespace {

std::string_view record_noun(std::string_view kind) {
  if (kind == "decisions") return "decision";
  if (kind == "milestones") return "milestone";
  if (kind == "epics") return "epic";
  if (kind == "people") return "person";
  return "issue";
}

// A reader shows what the store holds: records left out because they
// cannot be read are named, one line each, with the reader's reason.
void warn_unreadable_records(const std::vector<model::records::UnreadableRecord>& unreadable) {
  for (const auto& record : unreadable) {
    std::string id = fs::path(record.path).stem().string();
    err_line("Warning: " + std::string(record_noun(record.kind)) + " record " + id + " (" + record.path +
             ") cannot be read and is left out: " + record.reason);
  }
}

void warn_unreadable_records(const fs::path& root) {
  std::optional<model::workspace::LookFacts> looked;
  if (model::workspace::open_workspace(root, model::workspace::OpenOptions::facts(&looked)) && looked)
    warn_unreadable_records(looked->unreadable);
}

}  // namespace

namespace {

// Never destroyed: the process ends right after the command, and the
// operating system takes the memory back at once.
model::workspace::Workspace& keep_until_exit(model::workspace::Workspace workspace) {
  static auto* const kept = new std::vector<std::unique_ptr<model::workspace::Workspace>>();
  kept->push_back(std::make_unique<model::workspace::Workspace>(std::move(workspace)));
  return *kept->back();
}

}  // namespace

model::workspace::Workspace& open_workspace_until_exit(const fs::path& root) {
  return keep_until_exit(open_workspace_or_exit(root));
}

model::workspace::Workspace& open_workspace_for_write_until_exit(const fs::path& root,
                                                                 const model::store::IssueSelection& selection) {
  // The store commit after the write asks libgit2, whose set-up (it reads
  // the system's CA certificates) goes on beside the load.
  git::set_up_in_process_git_beside();
  return keep_until_exit(opened_or_exit(root, model::workspace::OpenOptions::for_write(selection)));
}

namespace {

// A look, kept until the process exits, with the records it left out named.
const model::workspace::Workspace& keep_look(const fs::path& root, model::workspace::OpenOptions options) {
  std::optional<model::workspace::LookFacts> looked;
  options.looked = &looked;
  const auto& kept = keep_until_exit(opened_or_exit(root, options));
  if (looked)
    warn_unreadable_records(looked->unreadable);
  else
    warn_unreadable_records(kept.root);
  return kept;
}

}  // namespace

// The timestamp repair of an open is saved when the store takes it, but a
// store that refuses writes (a quarantined one) is still shown, repaired in
// memory only.
const model::workspace::Workspace& open_workspace_for_reading(const fs::path& root) {
  model::workspace::OpenOptions options;
  options.repair = model::workspace::StampRepair::SaveWhenTaken;
  return keep_look(root, options);
}

const model::workspace::Workspace& open_issue_for_reading(const fs::path& root, std::string_view id) {
  return keep_look(root, model::workspace::OpenOptions::around_issue(std::string(id)));
}

const model::workspace::Workspace& open_workspace_for_look(const fs::path& root) {
  return keep_look(root, model::workspace::OpenOptions::look());
}

namespace {

// Prints "Error: <message>" for a failed step; true when it failed.
template <class R>
bool failed(const R& result) {
  if (result) return false;
  error_line(result.error().text());
  return true;
}

}  // namespace

// ---- retire, delete, rename -----------------------------------------------------------------

int handle_shelve(const fs::path& root, const std::string& id, const std::string& reason) {
  model::workspace::Workspace workspace = open_workspace_or_exit(root);
  if (failed(model::services::issues::cli_shelve(workspace, id, reason))) return kExitFailure;
  out_line("Shelved [" + id + "]");
  return kExitOk;
}

int handle_decline(const fs::path& root, const std::string& id, const std::string& reason) {
  model::workspace::Workspace workspace = open_workspace_or_exit(root);
  auto released = model::services::issues::cli_decline(workspace, root, id, reason);
  if (failed(released)) return kExitFailure;
  out_line("Declined [" + id + "]");
  if (*released) out_line("  released ownership and removed the execution worktree");
  return kExitOk;
}

int handle_supersede(const fs::path& root, const std::string& id, const std::string& replacement,
                     const std::string& reason) {
  model::workspace::Workspace workspace = open_workspace_or_exit(root);
  auto released = model::services::issues::cli_supersede(workspace, root, id, replacement, reason);
  if (failed(released)) return kExitFailure;
  out_line("Superseded [" + id + "] by [" + replacement + "]");
  if (*released) out_line("  released ownership and removed the execution worktree");
  return kExitOk;
}

int handle_delete(const fs::path& root, const std::string& id, bool force) {
  model::workspace::Workspace workspace = open_workspace_or_exit(root);
  std::fflush(stdout);
  auto deleted = model::services::issues::cli_delete(workspace, id, force, std::cin, out_stream());
  out_stream().flush();
  if (failed(deleted)) return kExitFailure;
  // The id left every other issue and every plan of this workspace in the
  // deletion's own write.
  return kExitOk;
}

int handle_rename_id(const fs::path& root, const std::string& old_id, const std::string& new_id) {
  model::workspace::Workspace workspace = open_workspace_or_exit(root);
  // The checks (well-formed ids, the old one filed, the new one free) on the
  // issues as loaded.
  if (failed(model::services::issues::rename_issue_id(workspace.issues, old_id, new_id))) return kExitFailure;
  // The rename itself goes over the whole store: besides the issues' own
  // references, plan and named-plan entries, the focus issue and decisions'
  // related issues name it too.
  if (failed(model::workspace::rename_issue_in_workspace(root, old_id, new_id))) return kExitFailure;
  out_line("Renamed " + old_id + " \xe2\x86\x92 " + new_id);
  return kExitOk;
}

// ---- comment --------------------------------------------------------------------------------

int handle_comment(const fs::path& root, const cli::CommentArgs& args) {
  namespace c = cli::comment;
  // The text is settled before anything is opened.
  std::string text;
  auto settle = [&](const std::optional<std::string>& positional, const std::optional<std::string>& file) {
    if (file) {
      auto read = core::read_input_text_file(*file, "--text-file", "failed to read --text-file " + *file);
      if (!read) {
        error_line(read.error().text());
        return false;
      }
      text = std::move(*read);
      return true;
    }
    if (!positional) {
      error_line("provide comment text or --text-file");
      return false;
    }
    text = *positional;
    return true;
  };
  if (const auto* add = std::get_if<c::Add>(&args.command); add && !settle(add->text, add->text_file))
    return kExitFailure;
  if (const auto* edit = std::get_if<c::Edit>(&args.command); edit && !settle(edit->text, edit->text_file))
    return kExitFailure;

  // One load and one save, then the process ends: the loaded records are
  // the workspace's alone, not also this process's.
  model::store::keep_decoded_records(false);
  // A change to one issue's comments reads and writes that issue alone.
  model::store::IssueSelection selection;
  std::visit([&](const auto& sub) { selection.ids = {sub.id}; }, args.command);
  model::workspace::Workspace& workspace = std::holds_alternative<c::List>(args.command)
                                               ? open_workspace_until_exit(root)
                                               : open_workspace_for_write_until_exit(root, selection);
  // A comment that was not recorded, changed or removed fails the command
  // (exit 1), so a script or an agent never reads a refusal as success; the
  // read-only listing of an unknown issue stays a plain report.
  if (const auto* add = std::get_if<c::Add>(&args.command)) {
    std::string author;
    if (add->author) {
      author = *add->author;
    } else if (const auto* issue = find_issue(workspace.issues, add->id); issue && issue->owner_id) {
      author = *issue->owner_id;
    }
    auto added = model::services::issues::add_comment_by_id(workspace.issues, add->id, author, text);
    if (failed(added) || failed(model::workspace::save_workspace(workspace))) return kExitFailure;
    out_line("Added comment to " + add->id + " (" + (added->author.empty() ? "\xe2\x80\x94" : added->author) + ")");
  } else if (const auto* edit = std::get_if<c::Edit>(&args.command)) {
    if (failed(model::services::issues::edit_comment_by_id(workspace.issues, edit->id, edit->index, text)) ||
        failed(model::workspace::save_workspace(workspace)))
      return kExitFailure;
    out_line("Edited comment " + std::to_string(edit->index) + " on " + edit->id);
  } else if (const auto* remove = std::get_if<c::Remove>(&args.command)) {
    if (failed(model::services::issues::remove_comment_by_id(workspace.issues, remove->id, remove->index)) ||
        failed(model::workspace::save_workspace(workspace)))
      return kExitFailure;
    out_line("Removed comment " + std::to_string(remove->index) + " from " + remove->id);
  } else if (const auto* list = std::get_if<c::List>(&args.command)) {
    const auto* issue = find_issue(workspace.issues, list->id);
    if (issue == nullptr) {
      error_line("Issue " + list->id + " not found");
      return kExitOk;
    }
    if (issue->comments.empty()) {
      out_line("No comments on " + list->id + ".");
      return kExitOk;
    }
    out_line("Comments on " + list->id + " (" + std::to_string(issue->comments.size()) + "):");
    for (std::size_t i = 0; i < issue->comments.size(); ++i) {
      const auto& comment = issue->comments[i];
      out_line("  [" + std::to_string(i) + "] [" + format_short_date(comment.at) + "] " +
               (comment.author.empty() ? "\xe2\x80\x94" : comment.author));
      std::string_view rest = comment.text;
      while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos) line.remove_suffix(1);
        out_line("      " + std::string(line));
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
      }
    }
  }
  return kExitOk;
}

// ---- people ---------------------------------------------------------------------------------

int handle_people(const fs::path& root, const cli::PeopleArgs& args) {
  namespace p = cli::people;
  model::workspace::Workspace workspace = open_workspace_or_exit(root);
  if (const auto* add = std::get_if<p::Add>(&args.command)) {
    model::records::PersonRecord candidate{add->user_id, add->name, add->avatar, add->title, add->bio};
    // A refused or unsaved person fails the command rather than reporting
    // success after an error line.
    auto record = model::services::people::add_person(workspace, candidate);
    if (failed(record)) return kExitFailure;
    workspace.people.push_back(*record);
    if (failed(model::workspace::save_workspace(workspace))) return kExitFailure;
    out_line("Added person '" + model::services::people::normalize_person_id(add->user_id) + "'");
  } else if (std::holds_alternative<p::List>(args.command)) {
    if (workspace.people.empty()) {
      out_line("No people registered. Use `kavel people add <user_id> \"<name>\"`");
      return kExitOk;
    }
    std::string text;
    for (const auto& person : workspace.people) {
      text += "  " + person.user_id + " \xe2\x80\x94 " + person.name;
      if (person.avatar && !person.avatar->empty()) text += " (" + *person.avatar + ")";
      text += "\n";
      if (person.title && !person.title->empty()) text += "      " + *person.title + "\n";
      if (person.bio && !person.bio->empty()) text += "      " + *person.bio + "\n";
    }
    out(text);
  } else if (const auto* use = std::get_if<p::Use>(&args.command)) {
    auto id = model::services::people::set_current_person(workspace, use->user_id);
    if (failed(id)) return kExitFailure;
    out_line("Current person set to '" + *id + "' (machine-local)");
  } else if (std::holds_alternative<p::Whoami>(args.command)) {
    auto current = model::services::people::load_current_person(root);
    if (!current) {
      out_line("No current person set. Use `kavel people use <user_id>`.");
      return kExitOk;
    }
    auto label = model::services::people::person_display_label(workspace.people, current);
    out_line("Current person: " + label.value_or(*current));
  } else if (const auto* merge = std::get_if<p::Merge>(&args.command)) {
    bool prefer_source = merge->prefer == cli::MergePreference::Source;
    auto report = model::services::people::merge_people(workspace, merge->source_id, merge->survivor_id, prefer_source);
    if (failed(report)) return kExitFailure;
    if (failed(model::workspace::save_workspace(workspace))) return kExitFailure;
    if (report->current_person_was_source &&
        failed(model::services::people::set_current_person(workspace, merge->survivor_id)))
      return kExitFailure;
    auto committed = model::store::commit_after_mutation(root, "chore(kavel): commit person merge",
                                                         model::store::PublishMode::Foreground);
    if (failed(committed)) return kExitFailure;
    out_line("Merged '" + merge->source_id + "' into '" + merge->survivor_id +
             "' (owner refs: " + std::to_string(report->owner_refs) +
             ", completed-by refs: " + std::to_string(report->completed_by_refs) + ")");
    report_store_publish(*committed);
    if (!report->conflicts.empty()) {
      std::string fields;
      for (const auto& f : report->conflicts) fields += (fields.empty() ? "" : ", ") + f;
      out_line("Resolved profile conflicts by --prefer: " + fields);
    }
  }
  return kExitOk;
}

// ---- lint -----------------------------------------------------------------------------------

int handle_lint(const fs::path& root, bool strict) {
  std::fflush(stdout);
  auto linted = model::render::cli_lint(root, strict, out_stream());
  out_stream().flush();
  if (failed(linted)) return kExitFailure;
  return kExitOk;
}

}  // namespace main_dispatch

// ---- edit -------------------------------------------------------------------------------------

namespace main_dispatch {

int handle_edit(const std::filesystem::path& root, const cli::cmd::Edit& args) {
  // One load and one save, then the process ends: the loaded records are
  // the workspace's alone, not also this process's.
  model::store::keep_decoded_records(false);
  // The edited issue, the issues its new references name and, with a new
  // status, the active ones a move to active sends back to the backlog; a
  // change of owner goes through the whole store.
  model::store::IssueSelection selection;
  selection.ids = {args.id};
  for (const auto* refs : {&args.links, &args.depends_on})
    if (*refs)
      for (auto& ref : model::records::split_comma_list(**refs)) selection.ids.push_back(std::move(ref));
  if (args.status) selection.statuses = {model::records::IssueStatus::Active};
  model::workspace::Workspace& workspace =
      args.owner ? open_workspace_until_exit(root) : open_workspace_for_write_until_exit(root, selection);
  model::commands::EditOptions options;
  options.title = args.title;
  options.title_file = args.title_file;
  options.status = args.status;
  options.labels = args.labels;
  options.files = args.files;
  options.links = args.links;
  options.depends_on = args.depends_on;
  options.decisions = args.decisions;
  options.description = args.description;
  options.description_file = args.description_file;
  options.resolution = args.resolution;
  options.resolution_file = args.resolution_file;
  options.file = args.file;
  options.owner = args.owner;
  std::fflush(stdout);
  auto outcome = model::commands::cli_edit(workspace, args.id, options, model::commands::EditSurface::CommandLine, err_stream());
  err_stream().flush();
  if (!outcome) {
    error_line(outcome.error().text());
    return kExitFailure;
  }
  if (!outcome->stripped_labels.empty())
    err_line("Note: " + model::services::issues::stripped_labels_note(model::commands::filing_label_catalog(root),
                                                                      outcome->stripped_labels));
  out_line("Edited [" + outcome->id + "]");
  for (const auto& warning : outcome->warnings) err_line("Warning: " + warning);
  return kExitOk;
}

}  // namespace main_dispatch
