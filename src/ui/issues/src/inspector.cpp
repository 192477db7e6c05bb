/*
 * Copies an issue or a decision into a flat InspectorItem, then draws that item as a panel of
 * elements. A filled `issue` member selects the issue body and the comments column, an empty one
 * the decision body. Descriptions and resolutions are cut into labelled rows by
 * split_labelled_sections while drawing. Typed text and the open comment editor live in the
 * signals of a PanelState kept under inspector_key, so they outlast a redraw. Click handlers read
 * those signals at the moment of the click and pass the values to the callbacks in the props.
 */
#include "ui/issues/inspector.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "local_state.hpp"
#include "status_words.hpp"
#include "model/records/service_text.hpp"
#include "model/services/people/people_service.hpp"

namespace ui::issues {

using model::records::IssueStatus;
using model::records::WorkspaceIssue;
using view::el;
using view::Element;
using view::Event;
using view::Signal;

namespace {

// The first character of each of the first two words of the owner's name.
std::optional<std::string> owner_initials(const std::vector<model::records::PersonRecord>& people,
                                          const std::optional<std::string>& owner) {
  // An owner that is missing or only white space gives no initials, so the header draws no owner
  // chip.
  if (!owner || core::trim_unicode_whitespace(*owner).empty()) return std::nullopt;
  std::string name(core::trim_unicode_whitespace(*owner));
  // The lookup compares the owner id as stored, not the trimmed copy. An owner who is not
  // registered keeps the trimmed id as the name, so the initials then come from the id itself.
  for (const auto& p : people)
    if (p.user_id == *owner) name = p.name;
  std::string out;
  int words = 0;
  bool in_word = false;
  // Walks whole UTF-8 characters, so an accented first letter is copied with all its bytes. The
  // loop ends once a third word begins: "Ada Mary Lovelace" gives "AM", and "ada" gives "a", since
  // case is left as it is.
  for (std::size_t i = 0; i < name.size() && words <= 2;) {
    std::size_t len = 1;
    auto cp = core::decode_utf8(name, i, len);
    const bool space = cp && core::is_unicode_whitespace(*cp);
    // `words` goes up only at the first character of a word, because `in_word` stops the test
    // before the increment. The order of the three conditions matters for that reason. Bytes that
    // do not decode count as part of a word.
    if (!space && !in_word && ++words <= 2) out += name.substr(i, len);
    in_word = !space;
    i += len;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

InspectorItem inspector_item_for_issue(const WorkspaceIssue& issue, const std::vector<WorkspaceIssue>& issues,
                                       const std::vector<model::records::PersonRecord>& people,
                                       const std::optional<std::string>& current_person,
                                       const model::workspace::WorkspacePlan& plans,
                                       const std::optional<std::string>& linked_project) {
  InspectorItem item;
  item.id = issue.id;
  item.title = issue.title;
  item.status_key = std::string(model::records::issue_status_name(issue.status));
  // "SUPERSEDED" is a matter of the label alone: the key stays "declined" for such an issue, and
  // the badge class and the tests in issue_body go by the key.
  item.status_label = issue.status == IssueStatus::Declined && issue.superseded_by
                          ? "SUPERSEDED"
                          : std::string(detail::status_word(issue.status));
  // Without a 'T', find gives npos and substr keeps the whole text; "2024-05-01T09:30" becomes
  // "2024-05-01".
  if (issue.recorded_at) item.recorded_at = issue.recorded_at->substr(0, issue.recorded_at->find('T'));
  item.linked_project = linked_project;
  // An issue of a linked project gets neither initials nor ownership. The panel then has no
  // ownership block for it, and inspector_key uses epoch 0.
  if (!linked_project) {
    item.owner_initials = owner_initials(people, issue.owner_id);
    item.ownership = model::render::ownership_line(issue, people, current_person);
  }
  InspectorIssuePart part;
  part.description_md = issue.description;
  part.resolution_md = issue.resolution;
  part.file_paths = issue.files;
  part.depends_on = issue.depends_on;
  part.links = issue.links;
  part.label_keys = issue.labels;
  part.decision_refs = issue.decision_refs;
  if (!linked_project)
    for (const auto& plan : plans.named_plans.plans)
      for (const auto& entry : plan.entries)
        if (core::ascii_iequals(entry.project_key, "local") && entry.issue_id == issue.id) {
          // The break after this line leaves the entries loop, so a plan that lists the issue
          // twice still gives one pill. The outer loop goes on, since several plans may hold the
          // same issue.
          part.plans.push_back({plan.plan_id, plan.name, plan.archived});
          break;
        }
  part.comments = issue.comments;
  for (const auto& child : issue.decomposed_into) {
    // A child that is not in `issues` is shown as "backlog". It therefore counts as unfinished and
    // holds back the "Ready to resolve" block of its parent.
    const WorkspaceIssue* found = find_issue(issues, child);
    part.children.push_back(
        {child, found ? std::string(model::records::issue_status_name(found->status)) : std::string("backlog")});
  }
  part.retire_reason = issue.retire_reason;
  part.decomposed_from = issue.decomposed_from;
  part.superseded_by = issue.superseded_by;
  // Setting this member is what marks the item as an issue; inspector() tests it to choose the
  // body and to add the comments column.
  item.issue = std::move(part);
  return item;
}

InspectorItem inspector_item_for_decision(const model::workspace::Decision& d) {
  using model::records::DecisionStatus;
  InspectorItem item;
  item.id = d.decision_id;
  item.title = d.title;
  item.status_label = d.status == DecisionStatus::Accepted     ? "ACCEPTED"
                      : d.status == DecisionStatus::Superseded ? "SUPERSEDED"
                                                                : "PROPOSED";
  // The key is the label in lower case: "accepted", "superseded" or "proposed". None of these is
  // among the keys that inspector() treats as editable, so a decision gets no Edit button.
  item.status_key = core::ascii_lower(item.status_label);
  item.recorded_at = d.recorded_at.substr(0, d.recorded_at.find('T'));
  item.decision = InspectorDecisionPart{d.decision, d.problem,        d.scope,         d.rule, d.consequences,
                                        d.alternatives_rejected, d.operational_impact, d.related_issues,
                                        d.related_files};
  return item;
}

std::string inspector_key(const InspectorItem& item) {
  // An issue "m-7" at ownership epoch 3 gives "m-7:3", and a handover that raises the epoch to 4
  // gives "m-7:4", which starts with new panel state. Items without ownership use 0, so their key
  // changes with the id alone.
  return item.id + ":" + std::to_string(item.ownership ? item.ownership->ownership_epoch : 0);
}

LabelledSections split_labelled_sections(std::string_view text, const std::vector<std::string>& labels) {
  struct Found {
    std::size_t at;
    std::size_t length;
    // Points into the caller's `labels`, which outlives this local list; the name is copied into
    // the result at the end.
    const std::string* label;
  };
  std::vector<Found> found;
  for (const auto& label : labels) {
    const std::string marker = "**" + label + ":**";
    // Only the first occurrence of each marker is taken, with case and spacing matched exactly. A
    // repeated marker stays as plain text in the body that contains it.
    if (auto at = text.find(marker); at != std::string_view::npos) found.push_back({at, marker.size(), &label});
  }
  // The markers were found in the order of `labels`, but each body ends where the next marker in
  // the text begins, so they have to be sorted by position before cutting.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.at < b.at; });
  LabelledSections out;
  // With no marker at all the whole text becomes the preamble and `sections` stays empty; callers
  // use the empty list to tell free text from a filled-in contract.
  out.preamble = std::string(core::trim_unicode_whitespace(text.substr(0, found.empty() ? text.size() : found[0].at)));
  for (std::size_t k = 0; k < found.size(); ++k) {
    // For "Hi **Why:** a" the marker is at 3 and 8 characters long, so the body starts at 11 and
    // runs to the end at 13; trimmed, it is "a", and the preamble is "Hi".
    const std::size_t start = found[k].at + found[k].length;
    const std::size_t end = k + 1 < found.size() ? found[k + 1].at : text.size();
    // A marker that starts inside the one before it leaves that one empty.
    std::string body = end > start ? std::string(core::trim_unicode_whitespace(text.substr(start, end - start))) : "";
    out.sections.emplace_back(*found[k].label, std::move(body));
  }
  return out;
}

std::vector<std::string> open_dependency_refs(const std::vector<std::string>& refs, std::string_view own_project_key,
                                              const DependencyContext& context) {
  std::vector<std::string> out;
  for (const auto& ref : refs) {
    // A ref may name a project or leave it out; `own_project_key` supplies the project of the
    // issue that holds the refs. The result is split into a project key and an issue id.
    const auto [key, id] = model::records::qualify_issue_ref(own_project_key, ref);
    const std::vector<WorkspaceIssue>* list = nullptr;
    // The shown project is tried first, then "local", then the linked ones. The "local" step is
    // what lets a ref of a linked project's issue reach the issues of this project.
    if (core::ascii_iequals(key, context.shown.key))
      list = context.shown.issues;
    else if (core::ascii_iequals(key, "local"))
      list = context.local_issues;
    else
      for (const auto& project : context.linked)
        if (project.key == key) {
          list = project.issues;
          break;
        }
    const WorkspaceIssue* issue = list ? find_issue(*list, id) : nullptr;
    // Only Done closes a dependency: a declined issue is still reported, as is one whose list is
    // null or lacks the id. The ref is pushed as it was written, not in its qualified form, and
    // repeated refs are repeated in the result.
    if (!issue || issue->status != IssueStatus::Done) out.push_back(ref);
  }
  return out;
}

// ---- the panel -------------------------------------------------------------------------

namespace {

// These names are matched letter for letter inside "**…:**" markers, so changing one here turns
// the matching part of existing descriptions into plain text of the section before it, or of the
// "Context" block.
const std::vector<std::string> kScopeLabels{"Concrete change", "Main surface", "Proof of done", "Out of scope"};
const std::vector<std::string> kResolutionLabels{"What changed", "Why", "Verification", "Review", "Handoff"};

// Click handlers hold copies of this struct, and all copies must act on the same state. That is
// why the comment snapshot sits behind a shared_ptr: a plain vector would be changed in the
// handler's own copy, and inspector() would not see it.
struct PanelState {
  Signal<std::string> new_comment_text;
  // Index of the comment being edited, or none. It is meaningful only together with `edited_from`,
  // since comments carry no id here and are addressed by position.
  Signal<std::optional<std::size_t>> editing_comment;
  Signal<std::string> edited_comment_text;
  Signal<std::string> handoff_person;
  // The comments as they were when the editor opened: once they change
  // (a delete, a reload, another writer) the index may name another
  // comment, so the editor is closed.
  std::shared_ptr<std::vector<model::records::CommentRecord>> edited_from =
      std::make_shared<std::vector<model::records::CommentRecord>>();
};

bool blank(std::string_view s) { return core::trim_unicode_whitespace(s).empty(); }

Element block(const std::string& heading, const std::string& extra_class = "") {
  return el("div").cls(extra_class.empty() ? "iblock" : "iblock " + extra_class).child(
      el("div").cls("k").text(heading).child(el("span").cls("divider")));
}

// The handler owns copies of the callback and the target, because it runs long after the
// references passed in are gone. A missing callback makes the click do nothing.
Element clickable_pill(const std::string& cls, const std::string& text, const std::string& target,
                       const std::function<void(const std::string&)>& open, const char* title = nullptr) {
  auto pill = el("span").cls(cls).text(text);
  if (title) pill.attr("title", title);
  view::on(pill, "click", [open, target](const Event&) {
    if (open) open(target);
  });
  return pill;
}

// Used for the buttons in the header, whose own mousedown handler starts a window drag; the
// attribute marks a press on them as one to keep from it.
Element stop_press(Element button) {
  return std::move(button).attr("data-stop-mousedown", "1");
}

Element contract_row(const std::string& cls, const std::string& label, const std::string& body) {
  auto row = el("div").cls(cls);
  // An empty label leaves the label cell out. Text that has no labelled parts, such as a free-form
  // resolution or the decision itself, is drawn this way.
  if (!label.empty()) row.child(el("div").cls("ck").text(label));
  row.child(el("div").cls("cv prewrap").text(body));
  return row;
}

Element comment_row(const model::records::CommentRecord& comment, std::size_t index, bool editing,
                    const PanelState& state, const InspectorProps& p,
                    const std::vector<model::records::CommentRecord>& comments) {
  const std::string& id = p.item.id;
  auto meta = el("div").cls("cmeta").child(el("b").text(comment.author.empty() ? "\xe2\x80\x94" : comment.author));
  if (!comment.at.empty()) meta.child(el("span").text(comment.at));
  auto edit = el("span").cls("cmt-act").attr("title", "Edit").text("edit");
  // The handler keeps the whole comment list as it was drawn, not just this comment, because
  // inspector() compares full lists to decide whether the index still fits.
  view::on(edit, "click", [state, index, comments, text = comment.text](const Event&) {
    *state.edited_from = comments;
    // The snapshot has to be in place before these signals change: their change leads to a redraw
    // that compares it with the current comments, and an older snapshot would keep the editor
    // shut. The batch makes the text and the index change together, so the editor does not open
    // with the text of an earlier edit.
    view::batch([&] {
      state.edited_comment_text.set(text);
      state.editing_comment.set(index);
    });
  });
  auto remove = el("span").cls("cmt-act danger").attr("title", "Delete").text("\xc3\x97");
  view::on(remove, "click", [id, index, on_delete = p.on_comment_delete](const Event&) {
    // The answer is ignored because there is no typed text to keep. After a successful delete the
    // new list differs from the snapshot, which also closes an editor open on another comment.
    if (on_delete) (void)on_delete(id, index);
  });
  meta.child(el("span").cls("cmt-actions").child(std::move(edit)).child(std::move(remove)));
  auto row = el("div").cls("cmt").child(std::move(meta));
  if (editing) {
    auto area = el("textarea").text(state.edited_comment_text.get());
    view::on(area, "input", [t = state.edited_comment_text](const Event& e) { t.set(e.value); });
    auto save = el("button").cls("cpost").text("Save");
    view::on(save, "click", [state, id, index, on_edit = p.on_comment_edit](const Event&) {
      const std::string text(core::trim_unicode_whitespace(state.edited_comment_text.peek()));
      // A blank text is not sent to the host; the click then just closes the editor and the
      // comment stays as it was. Deleting is left to its own button.
      if (!text.empty() && on_edit && !on_edit(id, index, text)) return;  // refused: the editor keeps the text
      state.editing_comment.set(std::nullopt);
    });
    auto cancel = el("button").cls("cmt-cancel").text("Cancel");
    // The typed text stays in its signal but does no harm there, as the next click on "edit"
    // overwrites it.
    view::on(cancel, "click", [e = state.editing_comment](const Event&) { e.set(std::nullopt); });
    row.child(el("div").cls("cmt-edit").child(std::move(area)).child(
        el("div").cls("cmt-edit-row").child(std::move(save)).child(std::move(cancel))));
  } else {
    row.child(el("div").cls("ctext prewrap").text(comment.text));
  }
  return row;
}

Element ownership_block(const model::render::OwnershipView& own, const PanelState& state, const InspectorProps& p,
                        const std::vector<std::pair<std::string, std::string>>& eligible) {
  const std::string& id = p.item.id;
  auto b = block("Ownership", "ownership-block");
  b.child(el("div").cls("ownership-summary")
              .child(el("span").cls("ownership-state " + own.state).text(own.label))
              .child(el("span").cls("ownership-epoch").text("epoch " + std::to_string(own.ownership_epoch))));
  // With no action allowed the block ends at the summary, without an empty row of buttons.
  if (own.allowed_actions.empty()) return b;
  // Which buttons appear is decided by the names in `allowed_actions`, worked out beforehand by
  // the ownership view; this function applies no ownership rules of its own.
  auto has = [&](std::string_view a) {
    return std::find(own.allowed_actions.begin(), own.allowed_actions.end(), a) != own.allowed_actions.end();
  };
  auto act = [&](const char* cls, const char* text, InspectorAction::Kind kind) {
    auto button = el("button").cls(cls).text(text);
    // `person_id` is left empty for these kinds; the hand-off button below fills it in.
    view::on(button, "click", [id, kind, run = p.on_lifecycle_action](const Event&) {
      if (run) run(InspectorAction{kind, id, {}});
    });
    return button;
  };
  auto actions = el("div").cls("ownership-actions");
  if (has("start")) actions.child(act("ownership-action primary", "Start", InspectorAction::Kind::Start));
  if (has("stop")) actions.child(act("ownership-action", "Stop", InspectorAction::Kind::Stop));
  if (has("handoff")) {
    if (eligible.empty()) {
      actions.child(el("span").cls("ownership-empty").text("No other registered person"));
    } else {
      const std::string& chosen = state.handoff_person.get();
      auto select = el("select").cls("ownership-person").attr("value", chosen);
      for (const auto& [uid, name] : eligible) {
        auto option = el("option").attr("value", uid).text(name);
        // The option is marked as well as the select's value, so the person shown is the one the
        // signal holds after each redraw.
        if (uid == chosen) option.attr("selected", "selected");
        select.child(std::move(option));
      }
      auto choose = [h = state.handoff_person](const Event& e) { h.set(e.value); };
      view::on(select, "input", choose);
      view::on(select, "change", choose);
      actions.child(std::move(select));
      auto hand = el("button").cls("ownership-action").text("Hand off");
      // The choice can be empty although people are listed: it is set when the panel state is
      // created, and if nobody was eligible then, it stays empty until the user picks someone.
      if (chosen.empty()) hand.attr("disabled", "disabled");
      view::on(hand, "click", [id, h = state.handoff_person, run = p.on_lifecycle_action](const Event&) {
        const std::string person = h.peek();
        // Checked again at the click, since the value is read from the signal now and not from the
        // drawing that set the disabled mark.
        if (person.empty() || !run) return;
        run(InspectorAction{InspectorAction::Kind::Handoff, id, person});
      });
      actions.child(std::move(hand));
    }
  }
  if (has("takeover")) actions.child(act("ownership-action takeover", "Take over", InspectorAction::Kind::TakeOver));
  b.child(std::move(actions));
  return b;
}

void issue_body(Element& body, const InspectorItem& item, const InspectorIssuePart& part, const InspectorProps& p) {
  const auto& open = p.on_open_item;
  // A declined issue with neither a reason nor a replacement gets no block, as the badge in the
  // header already says all there is. A replacement changes the heading from "Declined" to
  // "Superseded".
  if (item.status_key == "declined" && (!part.retire_reason.empty() || part.superseded_by)) {
    auto b = block(part.superseded_by ? "Superseded" : "Declined", "retired");
    if (part.superseded_by)
      b.child(el("div").cls("lineage-up").child(el("span").cls("lineage-cap").text("replaced by")).child(
          clickable_pill("pill dec clickable", *part.superseded_by, *part.superseded_by, open, "open replacement")));
    if (!part.retire_reason.empty()) b.child(el("div").cls("crow").child(el("div").cls("cv prewrap").text(part.retire_reason)));
    body.child(std::move(b));
  }
  if (part.decomposed_from || !part.children.empty()) {
    auto b = block("Lineage");
    if (part.decomposed_from)
      b.child(el("div").cls("lineage-up")
                  .child(el("span").cls("fork").text("\xe2\x86\xb0"))
                  .child(el("span").cls("lineage-cap").text("split from"))
                  .child(clickable_pill("pill dep clickable", *part.decomposed_from, *part.decomposed_from, open,
                                        "open parent")));
    if (!part.children.empty()) {
      auto kids = el("div").cls("fork-children");
      for (const auto& c : part.children) {
        auto pill = el("span").cls("pill child clickable").attr("title", "open child")
                        .child(el("span").cls("sdot " + c.status)).text(c.issue_id);
        view::on(pill, "click", [open, cid = c.issue_id](const Event&) {
          if (open) open(cid);
        });
        kids.child(std::move(pill));
      }
      b.child(el("div").cls("fork-diagram")
                  .child(el("div").cls("fork-head")
                             .child(el("span").cls("fork").text("\xe2\x91\x82"))
                             .child(el("span").cls("lineage-cap").text("split into " + std::to_string(part.children.size()))))
                  .child(std::move(kids)));
    }
    body.child(std::move(b));
  }
  // The test for an empty list is needed because all_of is true for no elements, and every issue
  // without children would otherwise be called ready. Children "done" and "done" show the hint;
  // "done" and "declined" do not.
  const bool ready = item.status_key != "done" && !part.children.empty() &&
                     std::all_of(part.children.begin(), part.children.end(),
                                 [](const InspectorChildRef& c) { return c.status == "done"; });
  if (ready)
    body.child(block("Ready to resolve", "resolve-parent")
                   .child(el("div").cls("crow").child(el("div").cls("cv").text(
                       "All decomposed children are done \xe2\x80\x94 this umbrella is ready for its Resolution "
                       "Contract. Fill it in, then run done to close the parent."))));
  // The host decides whether to offer a restore by setting the commit. The panel starts nothing
  // here: it shows the command as text, with the issue's id filled in.
  if (p.restore_commit) {
    auto text = el("div").cls("cv");
    text.text("This landing is verified against current history. To walk the project back to it, ask your agent to run ");
    text.child(el("span").cls("mono").text("kavel_restore op:preview id:" + item.id));
    text.text(", review the preview together, then approve ");
    text.child(el("span").cls("mono").text("op:apply"));
    text.text(" with the preview's expected head. The rewind is one forward snapshot commit \xe2\x80\x94 history is "
              "kept and nothing is force-pushed.");
    body.child(block("Restore", "restore-handoff")
                   .child(el("div").cls("crow").child(std::move(text)))
                   .child(el("div").cls("imeta").text("landing commit " + *p.restore_commit)));
  }
  if (!part.plans.empty()) {
    auto row = el("div").cls("pillrow");
    for (const auto& plan : part.plans) {
      auto pill = el("span").cls("pill dec clickable").attr("title", plan.archived ? "archived plan" : "open plan").text(plan.name);
      view::on(pill, "click", [open_plan = p.on_open_plan, pid = plan.plan_id](const Event&) {
        if (open_plan) open_plan(pid);
      });
      row.child(std::move(pill));
    }
    body.child(block("Plans \xc2\xb7 " + std::to_string(part.plans.size())).child(std::move(row)));
  }
  // A description without any scope marker comes back as preamble only, so it appears whole under
  // "Context" and the "Scope contract" block is left out.
  const auto scope = split_labelled_sections(part.description_md, kScopeLabels);
  if (!scope.preamble.empty())
    body.child(block("Context").child(el("div").cls("crow").child(el("div").cls("cv prewrap").text(scope.preamble))));
  if (!scope.sections.empty()) {
    auto b = block("Scope contract");
    // Rows follow the order of the markers in the text, and a label missing from the text gets no
    // row.
    for (const auto& [label, text] : scope.sections) b.child(contract_row("crow", label, text));
    body.child(std::move(b));
  }
  if (!blank(part.resolution_md)) {
    auto b = block("Resolution");
    const auto resolution = split_labelled_sections(part.resolution_md, kResolutionLabels);
    // A resolution written without the known labels is shown whole in one unlabelled row.
    if (resolution.sections.empty())
      b.child(contract_row("crow res", "", part.resolution_md));
    else
      for (const auto& [label, text] : resolution.sections) b.child(contract_row("crow res", label, text));
    body.child(std::move(b));
  }
  if (!part.file_paths.empty()) {
    auto row = el("div").cls("pillrow");
    for (const auto& f : part.file_paths) row.child(el("span").cls("pill file").text(f));
    body.child(block("Files \xc2\xb7 " + std::to_string(part.file_paths.size())).child(std::move(row)));
  }
  if (!part.depends_on.empty() || !part.links.empty() || !part.label_keys.empty() || !part.decision_refs.empty()) {
    auto row = el("div").cls("pillrow");
    // The word "depends" is for display only; the click passes the bare ref, so the pill "depends
    // m-4" opens "m-4". Decisions and links open through the same callback, while labels are plain
    // pills with nothing to open.
    for (const auto& d : part.depends_on) row.child(clickable_pill("pill dep clickable", "depends " + d, d, open));
    for (const auto& d : part.decision_refs) row.child(clickable_pill("pill dec clickable", d, d, open));
    for (const auto& l : part.links) row.child(clickable_pill("pill dec clickable", l, l, open));
    for (const auto& l : part.label_keys) row.child(el("span").cls("pill").text(l));
    body.child(block("Depends \xc2\xb7 decisions \xc2\xb7 labels").child(std::move(row)));
  }
}

void decision_body(Element& body, const InspectorDecisionPart& d, const InspectorProps& p) {
  if (!blank(d.decision)) body.child(block("Decision").child(contract_row("crow res", "", d.decision)));
  auto rationale = block("Rationale");
  bool any = false;
  // Each pair holds a literal and a pointer, which gives all six the same type, as the list
  // requires, and avoids copying the texts. The order here is the order of the rows.
  for (auto [label, text] : {std::pair{"Problem", &d.problem}, std::pair{"Scope", &d.scope}, std::pair{"Rule", &d.rule},
                             std::pair{"Consequences", &d.consequences},
                             std::pair{"Alternatives rejected", &d.alternatives_rejected},
                             std::pair{"Operational impact", &d.operational_impact}}) {
    if (blank(*text)) continue;
    rationale.child(contract_row("crow", label, *text));
    // The block is built before it is known whether it will have rows; this flag keeps a lone
    // "Rationale" heading off the panel when all six texts are blank.
    any = true;
  }
  if (any) body.child(std::move(rationale));
  if (!d.related_issues.empty() || !d.related_files.empty()) {
    auto row = el("div").cls("pillrow");
    for (const auto& i : d.related_issues) row.child(clickable_pill("pill dec clickable", i, i, p.on_open_item));
    for (const auto& f : d.related_files) row.child(el("span").cls("pill file").text(f));
    body.child(block("Related issues \xc2\xb7 files").child(std::move(row)));
  }
}

}  // namespace

Element inspector(const InspectorProps& p) {
  const InspectorItem& item = p.item;
  std::vector<std::pair<std::string, std::string>> eligible;
  const std::optional<std::string> owner = item.ownership ? item.ownership->person_id : std::nullopt;
  // The current owner is left out, as handing an issue to its owner would change nothing. Without
  // an owner everyone is eligible.
  for (const auto& person : p.people)
    if (!owner || person.first != *owner) eligible.push_back(person);
  auto& state = detail::local_state<PanelState>("inspector:" + inspector_key(item), [&eligible](view::Scope) {
    PanelState s;
    // Preselects the first eligible person, so "Hand off" can be used without touching the list.
    // With nobody eligible it is empty, which the button treats as no choice.
    s.handoff_person.set(eligible.empty() ? std::string() : eligible.front().first);
    return s;
  });
  // Declined issues are left out, and so are decisions, whose keys are never among these three.
  const bool editable = item.status_key == "active" || item.status_key == "backlog" || item.status_key == "done";
  const bool issue_mode = editable && !item.linked_project && item.issue;

  auto root = el("div").cls(issue_mode ? "inspector open issue-mode" : "inspector open");
  auto head = el("div").cls("ihead");
  view::on(head, "mousedown", [drag = p.on_window_drag](const Event&) {
    if (drag) drag();
  });
  auto close_button = [&](const char* cls, const char* text) {
    auto b = stop_press(el("button").cls(cls).text(text));
    view::on(b, "click", [on_close = p.on_close](const Event&) {
      if (on_close) on_close();
    });
    return b;
  };
  head.child(close_button("iback", "\xe2\x80\xb9 Back"));
  head.child(el("div").cls("idt").child(el("div").cls("iid").text(item.id)).child(el("h3").text(item.title)));
  head.child(el("span").cls("badge " + item.status_key).text(item.status_label));
  if (item.owner_initials) head.child(el("span").cls("ochip").attr("title", "owner").text(*item.owner_initials));
  if (editable) {
    auto edit = stop_press(el("button").cls("iedit").text("Edit"));
    view::on(edit, "click", [id = item.id, on_edit = p.on_edit](const Event&) {
      if (on_edit) on_edit(id);
    });
    head.child(std::move(edit));
  }
  head.child(close_button("iclose", "\xe2\x9c\x95"));
  root.child(std::move(head));

  auto body = el("div").cls("ibody");
  if (item.ownership) body.child(ownership_block(*item.ownership, state, p, eligible));
  if (item.linked_project) body.child(el("div").cls("imeta linked").text("linked \xc2\xb7 " + *item.linked_project + " \xc2\xb7 read-only"));
  if (!item.recorded_at.empty()) body.child(el("div").cls("imeta").text("recorded " + item.recorded_at));
  if (item.issue)
    issue_body(body, item, *item.issue, p);
  else
    decision_body(body, item.decision, p);
  auto cols = el("div").cls("icols").child(std::move(body));

  if (item.issue) {
    const auto& comments = item.issue->comments;
    const auto& editing = state.editing_comment.get();
    // Suppose comment 1 is being edited and comment 0 is deleted: index 1 now names another
    // comment, the lists differ, and no row is drawn as an editor. The comparison covers the full
    // records, so a changed text or author closes it too.
    const bool editor_open = editing && *state.edited_from == comments;
    auto aside = el("aside").cls("icomments");
    aside.child(el("div").cls("ch").text("Comments \xc2\xb7 " + std::to_string(comments.size())));
    auto list = el("div").cls("clist");
    for (std::size_t i = 0; i < comments.size(); ++i)
      list.child(comment_row(comments[i], i, editor_open && *editing == i, state, p, comments));
    if (comments.empty()) list.child(el("div").cls("cempty").text("No comments yet."));
    aside.child(std::move(list));
    // The box is refilled from the signal at each drawing, so a redraw for another reason does not
    // lose the note being written.
    auto area = el("textarea").attr("placeholder", "Leave a note\xe2\x80\xa6").text(state.new_comment_text.get());
    view::on(area, "input", [t = state.new_comment_text](const Event& e) { t.set(e.value); });
    auto post = el("button").cls("cpost").text("Comment");
    view::on(post, "click", [id = item.id, t = state.new_comment_text, on_comment = p.on_comment](const Event&) {
      const std::string text(core::trim_unicode_whitespace(t.peek()));
      if (text.empty() || !on_comment) return;
      // The box is cleared only after the host has answered true, so the call has to come first. "
      // ok  " is posted as "ok", while the box keeps the untrimmed text if the host refuses.
      if (on_comment(id, text)) t.set("");
    });
    aside.child(el("div").cls("ceditor").child(std::move(area)).child(std::move(post)));
    cols.child(std::move(aside));
  }
  root.child(std::move(cols));
  // The footer is a reminder only. The two buttons it names call `on_close`, but no key handler is
  // attached here, so acting on Esc is up to the host.
  root.child(el("div").cls("ifoot")
                 .child(el("span").cls("kbd").text("Esc"))
                 .text(" \xc2\xb7 ")
                 .child(el("span").cls("kbd").text("\xe2\x80\xb9 Back"))
                 .text(" \xc2\xb7 ")
                 .child(el("span").cls("kbd").text("\xe2\x9c\x95"))
                 .text(" \xe2\x80\x94 three ways back"));
  return root;
}

}  // namespace ui::issues
