/*
 * Builds the dialog that shows one issue with its chips, links, decisions and description, and
 * adds fields for labels, resolution and status while edit mode is on. issue_modal uses two kept
 * states: the edit mode, shared by the issues the dialog moves through, and the typed texts with
 * the delete confirmation, keyed by issue id. Typing updates a signal and restarts a quiet timer
 * through schedule; flush then hands the latest text to its save callback, and the cleanup of the
 * scope arranges a flush of whatever is left. Status changes and confirmed deletions go to their
 * callbacks without a timer.
 */
#include "ui/issues/issue_modal.hpp"

#include <memory>

#include "core/join.hpp"
#include "core/text.hpp"
#include "model/records/short_date.hpp"
#include "status_words.hpp"
#include "local_state.hpp"
#include "model/records/service_text.hpp"
#include "model/services/people/people_service.hpp"
#include "ui/issues/markdown.hpp"

namespace ui::issues {

using model::records::IssueStatus;
using detail::status_word;
using view::el;
using view::Element;
using view::Event;
using view::Node;
using view::Signal;

std::string_view execution_chip_text(ExecutionState state) { return model::services::plans::execution_state_word(state); }

// Serves both as the ending of a chip's CSS class and as the word in its help sentence, so
// changing a word here also changes the class name. Landed reads as "done".
std::string_view execution_word(ExecutionState state) {
  switch (state) {
    case ExecutionState::Open: return "open";
    case ExecutionState::Ready: return "ready";
    case ExecutionState::Blocked: return "blocked";
    case ExecutionState::Landed: return "done";
    case ExecutionState::Missing: return "missing";
  }
  // Reached only by a value that no case lists. The switch has no default, so a new enumerator
  // without a case would read as "open".
  return "open";
}

std::string execution_explanation(ExecutionState state) {
  return "Execution state: " + std::string(execution_word(state)) +
         ". This reflects the plan workflow rather than the issue's saved status.";
}

std::string plan_position_explanation(std::uint64_t position) {
  return "Plan position #" + std::to_string(position) + ". This is the issue's current spot in the actionable plan.";
}

// Joins the ids with commas and fits the noun to the count: "ui-1" and "ui-2" give "Blocked by 2
// unresolved dependencies: ui-1, ui-2.", while a single id gives "1 unresolved dependency". The
// dialog calls it only for a list that is not empty.
std::string blockers_explanation(const std::vector<std::string>& blockers) {
  std::string ids;
  for (const auto& b : blockers) ids += (ids.empty() ? "" : ", ") + b;
  return "Blocked by " + std::to_string(blockers.size()) + " unresolved dependenc" +
         (blockers.size() == 1 ? "y" : "ies") + ": " + ids + ".";
}

std::string blockers_chip_text(std::size_t count) {
  return std::to_string(count) + " blocker" + (count == 1 ? "" : "s");
}

// True when something stands before the first colon: "core:ui-12" qualifies, "ui-12" and ":ui-12"
// do not.
bool is_cross_project_reference(std::string_view reference) {
  const auto colon = reference.find(':');
  return colon != std::string_view::npos && colon != 0;
}

namespace {

std::string_view status_suffix(IssueStatus status) { return model::records::issue_status_name(status); }

Element label_list(const std::vector<std::string>& labels) {
  auto row = el("span").cls("label-list");
  for (const auto& l : labels) row.child(el("span").cls("label label-chip").text(l));
  return row;
}

// Hovering a chip explains it in the window's help line.
void explain_on_hover(Element& chip, const Signal<std::string>& help, std::string explanation) {
  // The handler keeps its own copy of the explanation. Leaving the chip sets the fixed
  // kChipLeaveHelp, not the text that was there before the hover.
  view::on(chip, "mouseenter", [help, explanation](const Event&) { help.set(explanation); });
  view::on(chip, "mouseleave", [help](const Event&) { help.set(kChipLeaveHelp); });
}

// The texts being typed for one issue, saved once the keys pause. Owned by
// the dialog's state for that issue: leaving the issue (another issue, or
// the dialog closing) writes what is pending at once.
struct PendingEdit {
  // Set while a text waits to be saved. An empty string is also a pending text, as when a field
  // has been cleared, so test the optional and not the string.
  std::optional<std::string> text;
  // Goes up with each schedule call. A timer remembers the number it was started with and acts
  // only if that is still the latest.
  std::uint64_t generation = 0;
  // Replaced on each schedule call, and may be empty; flush then leaves the text pending.
  OnIdText save;
};

// Handlers hold copies of this struct. The pending edits sit behind shared pointers so that those
// copies, the timers and the cleanup all work on the same two objects.
struct EditState {
  view::Scope scope;
  // The two text signals hold what the fields show. They are separate from the pending texts,
  // which are emptied on saving while the fields keep their content.
  Signal<std::string> labels_text;
  Signal<std::string> resolution_text;
  Signal<bool> confirm_delete{false};
  std::shared_ptr<PendingEdit> labels = std::make_shared<PendingEdit>();
  std::shared_ptr<PendingEdit> resolution = std::make_shared<PendingEdit>();
};

// Writes a pending text at most once. The text is taken out and the optional reset before save
// runs, so a timer firing after another flush finds nothing to write, and a new text scheduled
// from within save is not wiped. Moving the string alone would leave the optional set.
void flush(const std::shared_ptr<PendingEdit>& pending, const std::string& id) {
  if (!pending->text || !pending->save) return;
  std::string text = std::move(*pending->text);
  pending->text.reset();
  pending->save(id, text);
}

// Records the text and (re)starts the quiet timer; the latest callback is
// the one that saves.
void schedule(const EditState& state, const std::shared_ptr<PendingEdit>& pending, const std::string& id,
              std::string text, OnIdText save) {
  pending->text = std::move(text);
  pending->save = std::move(save);
  // Earlier timers are not cancelled; they become stale. Typing "u" and then "ux" starts timers 1
  // and 2: the first finds generation 2 and does nothing, the second saves "ux".
  const std::uint64_t generation = ++pending->generation;
  // The shared pointer in the capture keeps the pending edit alive until the callback is gone. The
  // id is copied too, so the text is saved to the issue it was typed for.
  state.scope.set_timeout(kEditSaveQuiet, [pending, id, generation] {
    if (pending->generation == generation) flush(pending, id);
  });
}

// Seeds the two fields from the issue, with the labels joined into one text such as "core, ux".
// Nothing is pending at the start, so an issue that is only looked at is not saved.
EditState make_edit_state(view::Scope scope, const model::records::WorkspaceIssue& issue) {
  EditState state{scope, Signal<std::string>(core::join(issue.labels | core::skip_leading_empty, ", ")),
                  Signal<std::string>(issue.resolution)};
  // The scope goes when another issue is shown or the dialog closes: what
  // is still pending is written then, after the render that removed it.
  auto gate = scope.executor().gate();
  // Captures the two pending edits and the id instead of the whole state, which would put a copy
  // of the scope into the scope's own cleanup.
  scope.on_cleanup([gate, labels = state.labels, resolution = state.resolution, id = issue.id] {
    // With nothing waiting, no task is posted. If just one of the two is pending, the flush of the
    // other does nothing.
    if (!labels->text && !resolution->text) return;
    gate->post([labels, resolution, id] {
      flush(labels, id);
      flush(resolution, id);
    });
  });
  return state;
}

// The arrow keys move the caret of a field being typed in, not the dialog
// to another issue: the field keeps its key presses, and closes the dialog
// on Escape as the dialog would.
void keep_keys(Element& field, const std::function<void()>& on_close) {
  field.attr("data-stop-keydown", "1");
  view::on(field, "keydown", [on_close](const Event& e) {
    if (e.key == "Escape" && on_close) on_close();
  });
}

// Builds the dialog's content below the action buttons. Most of it comes from the props; the
// editable labels and resolution come from the state signals, so a rebuild keeps text that has
// been typed but not yet saved.
Element sections(const IssueModalProps& p, bool editing, const EditState& state) {
  const auto& issue = p.issue;
  const std::string& id = issue.id;
  auto body = el("div").cls("m-sections");
  const auto [category, number] = model::records::split_issue_ref(id);
  body.child(el("div").cls("m-head").child(el("div")
                                               .child(el("div").cls("m-id").text(category + "-"))
                                               .child(el("div").cls("m-id-num").text(number))));
  body.child(el("div").cls("m-title").text(issue.title));

  // May hold no value; both the owner chip and the Owner cell are then left out.
  auto owner = model::services::people::person_display_label(p.people, issue.owner_id);
  auto labels = el("div").cls("m-labels");
  labels.child(el("span").cls("label b-" + std::string(status_suffix(issue.status))).text(std::string(status_word(issue.status))));
  auto exec = el("span").cls("exec-chip exec-chip-" + std::string(execution_word(p.execution_state)))
                  .text(std::string(execution_chip_text(p.execution_state)));
  explain_on_hover(exec, p.help_text, execution_explanation(p.execution_state));
  labels.child(std::move(exec));
  if (p.plan_position) {
    auto chip = el("span").cls("exec-chip exec-chip-queue").text("Plan #" + std::to_string(*p.plan_position));
    explain_on_hover(chip, p.help_text, plan_position_explanation(*p.plan_position));
    labels.child(std::move(chip));
  }
  if (!p.blockers.empty()) {
    auto chip = el("span").cls("exec-chip exec-chip-blocked").text(blockers_chip_text(p.blockers.size()));
    explain_on_hover(chip, p.help_text, blockers_explanation(p.blockers));
    labels.child(std::move(chip));
  }
  if (owner) labels.child(el("span").cls("exec-chip exec-chip-owner").text(*owner));
  labels.child(label_list(issue.labels));
  body.child(el("div")
                 .cls("m-status-row")
                 .child(el("div").cls("m-dot").attr("style", "background:" + p.color))
                 .child(el("span").cls("m-status-text").text(std::string(status_word(issue.status))))
                 .child(std::move(labels)));

  if (!p.blockers.empty()) {
    auto list = el("div").cls("m-blocker-list");
    for (const auto& b : p.blockers) list.child(el("span").cls("m-blocker-ref").text(b));
    body.child(el("div").cls("m-blocker-row").child(el("span").cls("m-cell-l").text("Blocked by")).child(std::move(list)));
  }
  body.child(el("hr").cls("m-divider"));

  auto cell = [](std::string name, std::string value) {
    return el("div").cls("m-cell").child(el("div").cls("m-cell-l").text(std::move(name))).child(
        el("div").cls("m-cell-v").text(std::move(value)));
  };
  auto grid = el("div").cls("m-grid");
  grid.child(cell("Recorded", model::records::format_short_date(issue.recorded_at)));
  grid.child(cell("Files", std::to_string(issue.files.size())));
  if (owner) grid.child(cell("Owner", *owner));
  grid.child(cell("Notes", "0"));
  body.child(std::move(grid));
  auto files = el("div").cls("m-cell-v files");
  for (const auto& f : issue.files) files.child(el("code").text(f)).child(el("br"));
  body.child(el("div")
                 .attr("style", "padding:0 28px;")
                 .child(el("div").cls("m-cell-l").attr("style", "margin:8px 0 4px;").text("Files"))
                 .child(std::move(files)));

  // The divider belongs to this block, so it appears only if at least one of the three lists has
  // entries. link_jump_list returns nothing for an empty list, which keeps headings without links
  // out.
  if (!issue.depends_on.empty() || !issue.links.empty() || !p.mentioned_by.empty()) {
    auto links = el("div").cls("m-links").child(el("hr").cls("m-divider").attr("style", "margin:12px 0;"));
    for (auto& n : link_jump_list("Depends On", issue.depends_on, "\xe2\x86\xb3", p.on_open_issue)) links.child(std::move(n));
    for (auto& n : link_jump_list("Mentions", issue.links, "\xe2\x86\x97", p.on_open_issue)) links.child(std::move(n));
    for (auto& n : link_jump_list("Mentioned By", p.mentioned_by, "\xe2\x86\x99", p.on_open_issue)) links.child(std::move(n));
    body.child(std::move(links));
  }
  if (!p.decisions.empty()) {
    auto box = el("div").cls("m-decisions").child(el("hr").cls("m-divider").attr("style", "margin:12px 0;"));
    box.child(el("div").cls("m-link-label").text("Decision Context"));
    for (const auto& d : p.decisions) box.child(decision_summary_item(d));
    body.child(std::move(box));
  }
  body.child(el("hr").cls("m-divider"));

  auto main = el("div").cls("m-body");
  main.child(el("div").cls("m-body-label").text("Description"));
  auto description = el("div").cls("md-rendered");
  for (auto& n : render_markdown_nodes(issue.description)) description.child(std::move(n));
  main.child(std::move(description));

  auto labels_block = el("div").attr("style", "margin-top: 16px;").child(el("div").cls("m-body-label").text("Labels"));
  auto resolution_block =
      el("div").attr("style", "margin-top: 16px;").child(el("div").cls("m-body-label").text("Resolution"));
  if (editing) {
    auto input = el("input").cls("modal-input").attr("placeholder", "core, frontend, ux").attr("value", state.labels_text.get());
    // The signal is set for the next build of the field, and schedule keeps the same text for
    // saving. The state is captured by value because the handler runs after this function has
    // returned.
    view::on(input, "input", [state, id, save = p.on_labels_change](const Event& e) {
      state.labels_text.set(e.value);
      schedule(state, state.labels, id, e.value, save);
    });
    keep_keys(input, p.on_close);
    labels_block.child(std::move(input));
    auto area = el("textarea").cls("res-input").attr("rows", "4").attr("placeholder", "Log your solution...")
                    .text(state.resolution_text.get());
    view::on(area, "input", [state, id, save = p.on_resolution_change](const Event& e) {
      state.resolution_text.set(e.value);
      schedule(state, state.resolution, id, e.value, save);
    });
    keep_keys(area, p.on_close);
    resolution_block.child(std::move(area));
  } else {
    // Read mode shows the labels and resolution of the issue in the props, not the state signals.
    // A text still waiting for its timer is therefore not shown here until the props carry it.
    auto read = el("div").cls("m-read-labels");
    if (issue.labels.empty())
      read.child(el("span").cls("m-read-empty").text("No labels"));
    else
      read.child(label_list(issue.labels));
    labels_block.child(std::move(read));
    if (!issue.resolution.empty()) {
      auto shown = el("div").cls("m-read-resolution md-rendered");
      for (auto& n : render_markdown_nodes(issue.resolution)) shown.child(std::move(n));
      resolution_block.child(std::move(shown));
    } else {
      resolution_block.child(el("div").cls("m-read-empty").text("No resolution recorded"));
    }
  }
  main.child(std::move(labels_block));
  main.child(std::move(resolution_block));
  if (editing) {
    auto select = el("select").cls("sel").attr("value", std::string(status_word(issue.status)));
    // The first text is the option's value, which on_status_change receives; the second is shown,
    // and the enumerator decides which option is selected.
    for (auto [value, text, status] : {std::tuple{"ACTIVE", "Active", IssueStatus::Active},
                                       std::tuple{"BACKLOG", "Backlog", IssueStatus::Backlog},
                                       std::tuple{"DONE", "Done", IssueStatus::Done}}) {
      auto option = el("option").attr("value", value).text(text);
      if (issue.status == status) option.attr("selected", "selected");
      select.child(std::move(option));
    }
    // A choice in the list is complete in itself, so it is passed on at once, without the quiet
    // timer used for typing.
    view::on(select, "change", [id, save = p.on_status_change](const Event& e) {
      if (save) save(id, e.value);
    });
    main.child(el("div")
                   .attr("style", "margin-top: 16px;")
                   .child(el("div").cls("m-body-label").text("Update Status"))
                   .child(std::move(select)));
  }
  body.child(std::move(main));
  return body;
}

}  // namespace

// Gives a heading followed by one button per id, in the order of the ids, or an empty vector when
// there are no ids. Ids with a project prefix get an extra class. Without a callback the buttons
// still appear, but clicking them does nothing.
std::vector<Node> link_jump_list(std::string_view label, const std::vector<std::string>& ids, std::string_view arrow,
                                 const OnId& on_open_issue) {
  std::vector<Node> out;
  if (ids.empty()) return out;
  out.emplace_back(el("div").cls("m-link-label").text(std::string(label)));
  for (const auto& id : ids) {
    auto button = el("button").cls(is_cross_project_reference(id) ? "m-link-item m-link-xp" : "m-link-item")
                      .text(std::string(arrow) + " " + id);
    view::on(button, "click", [on_open_issue, id](const Event&) {
      if (on_open_issue) on_open_issue(id);
    });
    out.emplace_back(std::move(button));
  }
  return out;
}

// Shows the decision's badge, id and title, then the first line of its text that is not blank. A
// status other than accepted or superseded is shown as PROPOSED, and the lowercase word ends the
// badge's class name.
Element decision_summary_item(const model::workspace::Decision& decision) {
  using model::records::DecisionStatus;
  const bool superseded = decision.status == DecisionStatus::Superseded;
  const char* word = decision.status == DecisionStatus::Accepted ? "ACCEPTED" : superseded ? "SUPERSEDED" : "PROPOSED";
  const std::string lower = core::ascii_lower(word);
  auto item = el("div").cls(superseded ? "m-decision-item m-decision-superseded" : "m-decision-item");
  item.child(el("span").cls("m-decision-badge m-decision-badge-" + lower).text(word));
  item.child(el("span").cls("m-decision-id").text(decision.decision_id));
  item.child(el("span").cls("m-decision-title").text(decision.title));
  std::string_view rest = decision.decision;
  // Goes line by line until one has more than spaces and tabs. For "\r\n  \nUse X\nMore" the first
  // line is empty once its "\r" is removed, the second is blank, and "Use X" is shown. A text with
  // only blank lines adds no paragraph.
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    // On the last line end is npos, and substr then takes all that remains.
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find_first_not_of(" \t") != std::string_view::npos) {
      item.child(el("p").cls("m-decision-summary").text(std::string(line)));
      break;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return item;
}

Element issue_modal(const IssueModalProps& p) {
  const std::string& id = p.issue.id;
  // Edit mode stays while the dialog moves between issues; what is typed
  // and the delete confirmation belong to the issue shown.
  struct ModeState {
    Signal<bool> editing{false};
  };
  // The key is fixed, unlike the one below, which contains the issue id. Adding the id here would
  // end edit mode on each move to another issue.
  auto& mode = detail::local_state<ModeState>("issue-modal", [](view::Scope) { return ModeState{}; });
  const auto& issue = p.issue;
  auto& state = detail::local_state<EditState>("issue-modal-edit:" + id,
                                               [&issue](view::Scope scope) { return make_edit_state(scope, issue); });
  const bool editing = mode.editing.get();

  auto actions = el("div").cls("m-actions");
  // While confirmation is asked for, its two buttons replace Edit and Delete; the close button
  // stays in both cases. Only "Yes, delete" calls on_delete.
  if (state.confirm_delete.get()) {
    actions.child(el("span").cls("m-delete-confirm-label").text("Delete?"));
    auto yes = el("button").cls("m-edit-btn m-delete-confirm-yes").text("Yes, delete");
    view::on(yes, "click", [id, on_delete = p.on_delete](const Event&) {
      if (on_delete) on_delete(id);
    });
    auto cancel = el("button").cls("m-edit-btn").text("Cancel");
    view::on(cancel, "click", [c = state.confirm_delete](const Event&) { c.set(false); });
    actions.child(std::move(yes)).child(std::move(cancel));
  } else {
    auto edit = el("button").cls(editing ? "m-edit-btn active" : "m-edit-btn")
                    .child(el("span").cls("m-edit-icon").text("\xe2\x9c\x8f\xef\xb8\x8f"))
                    .text(editing ? "Done" : "Edit");
    // Reads the mode at the click instead of using the value this build was made with. Switching
    // edit mode off does not flush: a pending text is still written by its timer.
    view::on(edit, "click", [e = mode.editing](const Event&) { e.set(!e.peek()); });
    auto remove = el("button").cls("m-edit-btn m-delete-btn").text("\xf0\x9f\x97\x91");
    view::on(remove, "click", [c = state.confirm_delete](const Event&) { c.set(true); });
    actions.child(std::move(edit)).child(std::move(remove));
  }
  auto close = el("button").cls("close m-close").attr("id", "mc").text("\xc3\x97");
  view::on(close, "click", [on_close = p.on_close](const Event&) {
    if (on_close) on_close();
  });
  actions.child(std::move(close));

  // The tabindex makes the div focusable, which it needs to receive key presses itself. The
  // surrounding root closes on a click, hence the mark that stops clicks made inside the dialog.
  auto dialog = el("div").cls("modal").attr("id", "issue-modal-" + id).attr("tabindex", "0")
                    .attr("data-stop-click", "1").attr("data-autofocus", "1");
  // Moving needs both a neighbouring id and a callback, so at either end of the list the arrow key
  // does nothing. The text fields in edit mode keep their keys through keep_keys.
  view::on(dialog, "keydown", [p](const Event& e) {
    if (e.key == "ArrowDown" || e.key == "ArrowRight") {
      if (p.next_id && p.on_next) p.on_next();
    } else if (e.key == "ArrowUp" || e.key == "ArrowLeft") {
      if (p.previous_id && p.on_previous) p.on_previous();
    } else if (e.key == "Escape") {
      if (p.on_close) p.on_close();
    }
  });
  dialog.child(el("div").cls("modal-orange m-accent"));
  dialog.child(el("div").cls("m-head").child(std::move(actions)));
  dialog.child(sections(p, editing, state));
  auto hint = el("div").cls("m-nav-keys");
  // The arrow hint appears if there is a neighbour on at least one side; otherwise its container
  // stays empty beside the esc hint.
  if (p.previous_id || p.next_id)
    hint.child(el("kbd").text("\xe2\x86\x91")).child(el("kbd").text("\xe2\x86\x93")).child(el("span").text("prev / next"));
  dialog.child(el("div").cls("m-nav").child(std::move(hint)).child(
      el("div").cls("m-nav-keys").child(el("kbd").text("esc")).child(el("span").text("close"))));

  // Closing changes only the class; the content and handlers are built the same way as for an open
  // dialog.
  auto root = el("div").cls(p.closing ? "modal-back modal-overlay closing" : "modal-back modal-overlay open");
  view::on(root, "click", [on_close = p.on_close](const Event&) {
    if (on_close) on_close();
  });
  root.child(std::move(dialog));
  return root;
}

}  // namespace ui::issues
