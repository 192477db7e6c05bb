/*
 * Renders the decision register page and the Home decisions list as element trees, and wires their
 * clicks and inputs to signals and saves. On the register page a render sorts the given decisions,
 * finds the selected one and draws the strip plus one of three lower panes; handlers then write
 * signals or call a save, whose result passes through settle to the window. The draft and the
 * record it was taken from must change together, because an edit is checked against that record.
 * The Home list is separate: it has its own filter state and reports a click by id, without
 * changing a decision.
 */
#include "ui/decisions/decision_page.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/text.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "model/services/decisions/decision_service.hpp"
#include "ui/decisions/decision_saves.hpp"
#include "ui/decisions/section_markdown.hpp"
#include "ui/view/host.hpp"

namespace ui::decisions {

using view::el;
using view::Element;
using view::Event;
using view::Node;
using view::Scope;
using view::Signal;
using view::ViewHost;

namespace {

// Handlers and the selection effect capture this struct by value. The shared_ptr members let each
// copy reach the same base record and list, which is also why the const methods below can change
// them.
struct PageState {
  // Empty while a new decision is being written and when the register has no decisions.
  Signal<std::optional<std::string>> selected_id;
  Signal<bool> creating{false};
  Signal<bool> editing{false};
  Signal<DecisionDraft> draft{new_decision_draft()};
  // The record the draft was taken from (none for a new decision); an edit
  // saves against it, so a change made since is never written over.
  std::shared_ptr<std::optional<Decision>> draft_base = std::make_shared<std::optional<Decision>>();
  // Zero-based and possibly past the end after the list shrinks or the window widens; the render
  // clamps what it reads and leaves the stored value alone.
  Signal<std::size_t> history_page{0};
  // The decisions of the latest render, in history order, which the
  // selection keeping reads without watching them.
  std::shared_ptr<std::vector<Decision>> listed = std::make_shared<std::vector<Decision>>();
  // The scope handed over by the host when the instance is made. The selection effect is started
  // in it, so it belongs to the page instance and not to a single render.
  Scope scope;
  // Set once the selection effect has been started, so that later renders do not start another.
  bool keeping = false;

  // Base and draft are replaced as a pair. A draft left beside another record's base would be
  // checked against the wrong decision when it is saved.
  void open_draft(const Decision& record) const {
    *draft_base = record;
    draft.set(decision_draft_from_record(record));
  }
  // With no base, follow_stored leaves a new decision's draft alone.
  void open_new_draft() const {
    draft_base->reset();
    draft.set(new_decision_draft());
  }
  // After an action that changed `id` under the open draft: the draft
  // follows the stored record wherever the person has not typed.
  void follow_stored(const std::optional<std::vector<Decision>>& stored, const std::string& id) const {
    // Nothing to follow when the store could not be read, when the draft is for a new decision, or
    // when the draft belongs to another decision than the one acted on.
    if (!stored || !*draft_base || (*draft_base)->decision_id != id) return;
    auto now = std::ranges::find(*stored, id, &Decision::decision_id);
    if (now == stored->end()) return;
    DecisionDraft moved = draft.peek();
    // The base moves forward only if the merge had no conflict. Say the status was "proposed", the
    // person picked "superseded" and the store now says "accepted": the pick stays in the draft
    // and the old base stays too, so a later save is refused instead of undoing the acceptance.
    // Fields without a conflict take the stored text in both cases.
    if (rebase_draft(moved, **draft_base, *now)) *draft_base = *now;
    draft.set(std::move(moved));
  }
};

// Keeps a listed decision selected: unless a new one is being written, a
// selection the list does not hold gives way to the newest decision, shown
// for reading. It runs again when `creating` changes, and when the
// selection does once it has read it; a changed list alone does not move
// the selection.
void keep_selection(const PageState& st) {
  if (st.creating.get()) return;
  const auto& listed = *st.listed;
  // With no decisions there is nothing to open, so only the selection is cleared; draft and mode
  // stay as they are.
  if (listed.empty()) {
    st.selected_id.set(std::nullopt);
    return;
  }
  const auto& id = st.selected_id.get();
  if (id && std::ranges::any_of(listed, [&](const Decision& d) { return d.decision_id == *id; })) return;
  // A copy, because `listed` refers to the shared vector, which each render overwrites. The last
  // entry counts as the newest since the list is in id order.
  const Decision newest = listed.back();
  // One batch, so that watchers do not see the new selection paired with the previous draft or
  // still in edit mode.
  view::batch([&] {
    st.open_draft(newest);
    st.selected_id.set(newest.decision_id);
    st.editing.set(false);
  });
}

using DraftField = std::string DecisionDraft::*;
// Ties a section's draft field to its record field. The edit form goes through `field` and the
// reading form through `record`, so one table drives both.
struct SectionField {
  const char* label;
  DraftField field;
  std::string Decision::*record;
  const char* placeholder;
};
// The order here is the order on screen in both forms. The reading form picks out the supporting
// note by its member pointer and not by position, so entries can be reordered freely.
constexpr std::array<SectionField, 8> kSections = {{
    {"Decision", &DecisionDraft::decision, &Decision::decision, "One sentence stating the policy or choice."},
    {"Problem", &DecisionDraft::problem, &Decision::problem, "What tension or failure mode forced this decision?"},
    {"Scope", &DecisionDraft::scope, &Decision::scope, "Where this applies and where it does not."},
    {"Rule", &DecisionDraft::rule, &Decision::rule, "Concrete constraints, invariants, or mandatory behaviors."},
    {"Consequences", &DecisionDraft::consequences, &Decision::consequences, "Short positive and negative effects."},
    {"Alternatives Rejected", &DecisionDraft::alternatives_rejected, &Decision::alternatives_rejected,
     "Plausible options not taken and why not."},
    {"Operational Impact", &DecisionDraft::operational_impact, &Decision::operational_impact,
     "CLI, UI, docs, agents, export, migration, or testing impact."},
    {"Supporting Note", &DecisionDraft::supporting_note, &Decision::supporting_note,
     "Optional appendix or preserved legacy detail."},
}};

// Cuts at the first 'T'. Without one, find returns npos and the whole stamp is kept, unlike
// recorded_date, which stops after ten characters.
std::string date_of(const std::string& stamp) { return stamp.substr(0, stamp.find('T')); }

// Reports a save and hands the stored list back to the window.
bool settle(const DecisionPageProps& props, const DecisionSaveResult& result, const std::string& success) {
  // The stored list goes to the window even after a refusal, so the page catches up with the
  // change that caused it. The `written` flag tells the two cases apart.
  if (result.stored && props.on_stored) props.on_stored(*result.stored, result.saved());
  // A failed commit is shown as an error, yet the function still returns true: the record is
  // written, so callers must carry on as after a save and leave the form or move the draft's base.
  if (props.report) props.report(decision_save_message(result, success), !result.saved() || result.commit_error);
  return result.saved();
}

Element metric(const std::string& label, std::size_t value, const std::string& tone) {
  return el("div")
      .cls("decision-metric decision-metric-" + tone)
      .child(el("div").cls("decision-metric-value").text(std::to_string(value)))
      .child(el("div").cls("decision-metric-label").text(label));
}

// "Supersedes A; superseded by B", either half alone, or none.
std::optional<std::string> supersession_text(const Decision& d) {
  if (d.supersedes && d.superseded_by) return "Supersedes " + *d.supersedes + "; superseded by " + *d.superseded_by;
  if (d.supersedes) return "Supersedes " + *d.supersedes;
  if (d.superseded_by) return "Superseded by " + *d.superseded_by;
  return std::nullopt;
}

Element meta_pill(const std::string& label, const std::string& value) {
  return el("div")
      .cls("decision-meta-pill")
      .child(el("span").cls("decision-meta-label").text(label))
      .child(el("span").cls("decision-meta-value").text(value));
}

// Builds a strip card as a button. The callback is copied into the click handler, because the
// reference parameter need not outlive this call while the handler runs later.
Element history_card(const Decision& d, bool active, const std::function<void()>& on_click) {
  const auto look = decision_status_look(d.status);
  auto card = el("button").cls(active ? "plan-card decision-history-card active" : "plan-card decision-history-card");
  // Keyed by id, so a card is identified by its decision and not by its place in the strip.
  card.key(d.decision_id);
  card.child(el("div")
                 .cls("plan-card-head")
                 .child(el("span").cls("plan-card-tag").text("ADR"))
                 .child(el("span").cls("decision-history-recorded").text(recorded_date(d.recorded_at))));
  card.child(el("div")
                 .cls("plan-card-id")
                 .child(el("div").cls("dot").attr("style", "background:" + std::string(look.accent)))
                 .text(d.decision_id));
  card.child(el("div").cls("plan-card-title decision-history-title").text(d.title));
  card.child(el("div").cls("decision-history-note").text(history_card_note(d)));
  card.child(el("div")
                 .cls("plan-card-status decision-status-chip decision-status-" + std::string(look.suffix))
                 .text(std::string(look.word)));
  view::on(card, "click", [on_click](const Event&) { on_click(); });
  return card;
}

// A links panel's subhead and its list ("None." when empty).
void meta_list(Element& panel, const std::string& head, const std::vector<std::string>& items) {
  panel.child(el("div").cls("decision-meta-subhead").text(head));
  if (items.empty()) {
    panel.child(el("p").cls("focus-briefing-meta-value").text("None."));
    return;
  }
  auto list = el("div").cls("decision-meta-list");
  for (const auto& item : items) list.child(el("div").cls("decision-meta-list-item").text(item));
  panel.child(std::move(list));
}

Element focus_head(const std::string& kicker, const std::string& note, Element toggle) {
  return el("div")
      .cls("focus-briefing-head")
      .child(el("div")
                 .child(el("div").cls("focus-briefing-kicker").text(kicker))
                 .child(el("div").cls("focus-briefing-note").text(note)))
      .child(std::move(toggle));
}

// The edit form passes the preview's status here, so the bar's colour follows the status chosen in
// the form before anything is saved.
Element accent(DecisionStatus status) {
  return el("div").cls("focus-briefing-accent").attr(
      "style", "background-color:" + std::string(decision_status_look(status).accent));
}

}  // namespace

Node reading_section(const std::string& label, const std::string& text) {
  auto section = el("div").cls("decision-reading-section");
  section.child(el("div").cls("focus-briefing-section-label").text(label));
  if (core::trim_unicode_whitespace(text).empty() || model::services::decisions::is_none_text(text))
    section.child(el("p").cls("decision-empty-copy").text("None."));
  else
    section.child(section_markdown(text).cls("decision-rendered-markdown"));
  return section;
}

Node decision_page(const DecisionPageProps& props, const std::string& key) {
  ViewHost* host = ViewHost::current();
  // The reference matters: `keeping` is a plain bool and has to be set on the stored instance, not
  // on a copy. Without a current host the state comes from local_state, and no scope is assigned
  // to it.
  auto& st = host ? host->instance<PageState>(key,
                                              [](Scope scope) {
                                                PageState made;
                                                made.scope = scope;
                                                return made;
                                              })
                  : view::local_state<PageState>(key);
  // A sorted copy that lives for this render only. `selected` below points into it, so handlers
  // take copies of the id or record and must not capture that pointer.
  const auto sorted = decisions_in_history_order(props.decisions);
  *st.listed = sorted;
  // The list has to be stored before this point, since the effect reads *st.listed; against an
  // empty list it would clear the selection instead of choosing the newest decision.
  if (!st.keeping && st.scope.alive()) {
    st.keeping = true;
    st.scope.run([&] { view::effect([keeper = st] { keep_selection(keeper); }); });
  }
  const std::size_t page_size = history_page_size(props.width);
  const std::size_t page_count = history_page_count(sorted.size(), page_size);
  // page_count is at least 1, so the subtraction cannot wrap. With 11 decisions at 5 a page there
  // are 3 pages; if the window widens to 7 a page, a stored page 2 is shown as page 1, the last of
  // two.
  const std::size_t page = std::min(st.history_page.get(), page_count - 1);
  const bool creating = st.creating.get();
  const bool editing = st.editing.get();
  const auto& selected_id = st.selected_id.get();
  // Stays null while creating, with no selection, or when the selected id has left the list; the
  // last two end in the short briefing.
  const Decision* selected = nullptr;
  if (!creating && selected_id)
    for (const auto& d : sorted)
      if (d.decision_id == *selected_id) selected = &d;
  const DecisionCounts counts = count_decisions(sorted);

  auto root = el("div").cls("decision-view");
  root.child(el("div")
                 .cls("viz-hdr decision-header")
                 .child(el("div")
                            .child(el("h2").cls("viz-title").text("ADR Registry"))
                            .child(el("p").cls("viz-sub").text(
                                "Canonical decisions live here with full CLI parity. The top strip tracks decision "
                                "history, and the lower pane keeps the selected ADR readable by default with editing "
                                "available on demand.")))
                 .child(el("div")
                            .cls("decision-header-metrics")
                            .child(metric("Accepted", counts.accepted, "accepted"))
                            .child(metric("Proposed", counts.proposed, "proposed"))
                            .child(metric("Superseded", counts.superseded, "superseded"))));

  // ---- the history strip ----
  auto strip = el("section").cls("plan-shell decision-history-strip");
  auto head = el("div").cls("plan-head decision-history-head");
  head.child(el("span").cls("plan-tab-label").text("ADR"));
  head.child(el("span").cls("plan-desc decision-history-desc").text("History"));
  head.child(el("span").cls("plan-desc decision-history-desc").text("Chronological decision sequence"));
  head.child(el("div").cls("plan-rule"));
  auto export_button = el("button").cls("plan-pg-btn decision-history-action").text("Export ADR Files");
  // Exports the decisions as this render received them, since props is captured by value. Files
  // left alone because their content differs turn the toast into an error, even when the others
  // were written.
  view::on(export_button, "click", [props](const Event&) {
    const auto result = export_decisions(props.root, props.decisions);
    if (props.report)
      props.report(export_message(result, props.root / "docs" / "decisions"), result.error || !result.kept.empty());
  });
  head.child(std::move(export_button));
  auto new_button =
      el("button").cls(creating ? "plan-pg-btn decision-history-action active" : "plan-pg-btn decision-history-action")
          .text("New Decision");
  // `creating` and the cleared selection have to change together. If keep_selection saw the empty
  // selection while `creating` was still false, it would pick the newest decision and replace the
  // blank draft with that record.
  view::on(new_button, "click", [st](const Event&) {
    view::batch([&] {
      st.creating.set(true);
      st.selected_id.set(std::nullopt);
      st.editing.set(true);
      st.open_new_draft();
    });
  });
  head.child(std::move(new_button));
  if (page_count > 1) {
    auto pager = el("div").cls("plan-pager decision-history-pager");
    auto prev = el("button").cls("plan-pg-btn").text("\xe2\x80\xb9 Prev");
    if (page == 0) prev.attr("disabled", "disabled");
    auto history = st.history_page;
    // The handler steps from the clamped page this render showed, not from the stored signal,
    // which may lie past the end. It repeats the bounds check, so the step down cannot wrap below
    // zero whatever the disabled attribute does.
    view::on(prev, "click", [history, page](const Event&) {
      if (page > 0) history.set(page - 1);
    });
    auto next = el("button").cls("plan-pg-btn").text("Next \xe2\x80\xba");
    if (page + 1 >= page_count) next.attr("disabled", "disabled");
    view::on(next, "click", [history, page, page_count](const Event&) {
      if (page + 1 < page_count) history.set(page + 1);
    });
    pager.child(std::move(prev));
    pager.child(el("span").cls("plan-pg-num").text(std::to_string(page + 1) + " / " + std::to_string(page_count)));
    pager.child(std::move(next));
    head.child(std::move(pager));
  }
  strip.child(std::move(head));
  // The column count is the page size and not the number of cards present, so a last page with a
  // single card gets the same value as a full one.
  auto list = el("div").cls("plan-strip decision-history-list").attr("style", "--plan-cols:" + std::to_string(page_size) + ";");
  if (sorted.empty()) list.child(el("div").cls("decision-empty-history").text("No decision records yet."));
  // Page 2 at 5 a page with 11 decisions runs from 10 up to min(11, 15), which is one card.
  for (std::size_t n = page * page_size; n < std::min(sorted.size(), (page + 1) * page_size); ++n) {
    const Decision& d = sorted[n];
    const std::string id = d.decision_id;
    // The card captures the whole record, so the draft opens on exactly what the card showed. A
    // click replaces the current draft and leaves edit mode, also on the card that is already
    // selected; text not yet saved is not kept.
    list.child(history_card(d, selected && selected->decision_id == id, [st, d] {
      view::batch([&] {
        st.creating.set(false);
        st.selected_id.set(d.decision_id);
        st.open_draft(d);
        st.editing.set(false);
      });
    }));
  }
  strip.child(std::move(list));
  root.child(std::move(strip));

  // ---- the focus area ----
  if (creating || (editing && selected)) {
    // Reading the signal here makes the page depend on the draft, so the preview's title and
    // status follow the typing. The reading form returns without this read and does not watch the
    // draft.
    const DecisionDraft draft = st.draft.get();
    // Without a selected record the preview gets the id "DEC-NEW" and the current time; otherwise
    // it keeps the record's own id, date and links.
    const Decision preview = preview_record(draft, selected, core::now_rfc3339());
    // A copy for the save handler, which runs after `sorted` and the pointer into it are gone.
    const std::optional<Decision> base = selected ? std::optional<Decision>(*selected) : std::nullopt;
    // Leaves the draft untouched. The reading form's Edit button then opens a fresh draft from the
    // record, so text typed before switching does not come back that way.
    auto reading = [st] { st.editing.set(false); };
    auto toggle = el("div").cls("decision-mode-toggle");
    // A decision being created has no record to read yet, so it gets no way into reading mode.
    if (!creating) {
      auto b = el("button").cls("decision-action").text("Reading");
      view::on(b, "click", [reading](const Event&) { reading(); });
      toggle.child(std::move(b));
    }
    toggle.child(el("button").cls("decision-action active").text("Edit"));
    if (selected && selected->status != DecisionStatus::Accepted) {
      auto accept = el("button").cls("decision-action").text("Accept Now");
      const std::string id = selected->decision_id;
      // Accepting changes the record underneath the open form. Without follow_stored the draft's
      // base would still be the unaccepted record, and the next Save would be refused as a change
      // made elsewhere.
      view::on(accept, "click", [props, st, id](const Event&) {
        auto result = accept_decision_from_ui(props.root, id);
        if (settle(props, result, "Accepted [" + id + "]")) st.follow_stored(result.stored, id);
      });
      toggle.child(std::move(accept));
    }
    auto focus = el("section").cls("focus-briefing decision-focus decision-focus-edit");
    focus.child(focus_head(creating ? "Create Decision" : "Edit Decision",
                           "Edit mode exposes the live canonical fields while keeping the layout and reading surface "
                           "aligned with the main feed.",
                           std::move(toggle)));
    auto body = el("div").cls("focus-briefing-body decision-edit-body");
    body.child(el("div")
                   .cls("decision-edit-title-row")
                   .child(el("div").cls("focus-briefing-id").text(preview.decision_id))
                   .child(el("h2").cls("focus-briefing-title decision-focus-title").text(
                       creating ? std::string("New Canonical Decision") : preview.title)));
    auto draft_signal = st.draft;
    // Wires a control to one draft field. The signal and the member pointer are captured by value
    // because the handler outlives this lambda and the render around it.
    auto bind = [draft_signal](Element control, DraftField field) {
      view::on(control, "input", [draft_signal, field](const Event& e) {
        draft_signal.update([&](DecisionDraft& d) { d.*field = e.value; });
      });
      return control;
    };
    auto field_box = [](const char* label, Element control) {
      return el("div").cls("decision-field").child(el("div").cls("decision-field-label").text(label)).child(
          std::move(control));
    };
    auto form_field = [&](const char* label, const char* placeholder, DraftField field) {
      return field_box(label, bind(el("input")
                                       .cls("modal-input decision-input")
                                       .attr("value", draft.*field)
                                       .attr("placeholder", placeholder),
                                   field));
    };
    auto grid = el("div").cls("decision-form-grid");
    grid.child(form_field("Title", "What policy or architectural choice is being recorded?", &DecisionDraft::title));
    auto select = el("select").cls("sel decision-select").attr("value", draft.status);
    for (auto [word, text] : {std::pair{"proposed", "Proposed"}, std::pair{"accepted", "Accepted"},
                              std::pair{"superseded", "Superseded"}}) {
      auto option = el("option").attr("value", word).text(text);
      // In HTML a select shows the option marked as selected; a value attribute on the select
      // element has no such effect. The words compared are the lower-case ones a draft carries.
      if (draft.status == word) option.attr("selected", "selected");
      select.child(std::move(option));
    }
    view::on(select, "change", [draft_signal](const Event& e) {
      draft_signal.update([&](DecisionDraft& d) { d.status = e.value; });
    });
    grid.child(field_box("Status", std::move(select)));
    grid.child(form_field("Tags", "architecture, ui, execution", &DecisionDraft::tags));
    grid.child(form_field("Related Issues", "DEC-01, UI-13", &DecisionDraft::related_issues));
    grid.child(form_field("Related Files", "docs/ADR/v0.2/focus-pivot.md, src/ui/app/sidebar",
                          &DecisionDraft::related_files));
    body.child(std::move(grid));
    for (const auto& section : kSections) {
      // The text is given both as an attribute and as content, since an HTML textarea takes its
      // initial text from its content.
      body.child(el("div")
                     .cls("decision-textarea-wrap")
                     .child(el("div").cls("decision-field-label").text(section.label))
                     .child(bind(el("textarea")
                                     .cls("decision-textarea")
                                     .attr("value", draft.*section.field)
                                     .attr("placeholder", section.placeholder)
                                     .text(draft.*section.field),
                                 section.field)));
    }
    auto primary = el("button").cls("decision-primary").text(creating ? "Create Decision" : "Save Decision");
    const bool creating_now = creating;
    view::on(primary, "click", [props, st, base, creating_now](const Event&) {
      // Reads the draft at the moment of the click, so it includes input that came after this
      // render's copy was taken, and peek does so without watching the signal.
      const DecisionDraft current = st.draft.peek();
      if (creating_now) {
        auto result = create_decision_from_form(props.root, current);
        // On a refusal the handler stops with `creating` still set, so the form and its text stay
        // open for another try.
        if (!settle(props, result, "Created [" + result.id + "]")) return;
        // Points into result.stored, which lives until the handler ends; open_draft copies the
        // record. If the new id is not found there, the draft and its empty base stay as they are.
        const Decision* made = nullptr;
        if (result.stored)
          for (const auto& d : *result.stored)
            if (d.decision_id == result.id) made = &d;
        // Runs after settle has handed the stored list to the window. The order matters because
        // keep_selection replaces a selection that *st.listed does not hold with the newest listed
        // decision.
        view::batch([&] {
          st.creating.set(false);
          st.editing.set(false);
          st.selected_id.set(result.id);
          if (made) st.open_draft(*made);
        });
        return;
      }
      if (!base) {
        if (props.report) props.report("Select a decision before saving.", true);
        return;
      }
      // The draft's own base comes before this render's record. Suppose editing began with rule
      // "A" and an agent then stored "B": once the list is refreshed, `base` already says "B" and
      // would match the store, so the save would overwrite the agent's text. The older "A" in
      // draft_base makes the mismatch visible and the save is refused.
      auto result = save_decision_edit(props.root, *st.draft_base ? **st.draft_base : *base, current);
      // Edit mode ends only after a successful save; a refusal leaves the form open with the typed
      // text.
      if (settle(props, result, "Updated [" + base->decision_id + "]")) st.editing.set(false);
    });
    body.child(el("div").cls("decision-action-row").child(std::move(primary)));
    if (selected) {
      // An empty span stands in for a missing link, because both arms of each conditional have to
      // be an Element.
      body.child(el("div")
                     .cls("decision-meta-row")
                     .child(meta_pill("Recorded", recorded_date(selected->recorded_at)))
                     .child(selected->supersedes ? meta_pill("Supersedes", *selected->supersedes) : Element("span"))
                     .child(selected->superseded_by ? meta_pill("Superseded By", *selected->superseded_by)
                                                    : Element("span")));
      // These two inputs live in the draft but are not part of the record: they are sent by the
      // Link Supersession button and describe the older decision, while the form above describes
      // the newer one.
      auto row = el("div").cls("decision-supersede-row");
      row.child(el("div").cls("decision-inline-label").text("Supersede Older Decision"));
      row.child(bind(el("input")
                         .cls("modal-input decision-inline-input")
                         .attr("value", draft.supersede_id)
                         .attr("placeholder", "DEC-01"),
                     &DecisionDraft::supersede_id));
      row.child(bind(el("input")
                         .cls("modal-input decision-inline-input")
                         .attr("value", draft.supersede_reason)
                         .attr("placeholder", "Why (required)"),
                     &DecisionDraft::supersede_reason));
      auto link = el("button").cls("decision-action").text("Link Supersession");
      const std::string newer = selected->decision_id;
      view::on(link, "click", [props, st, newer](const Event&) {
        const DecisionDraft current = st.draft.peek();
        // Trimmed here for the toast only; the save receives the draft as it was typed.
        const std::string older(core::trim_unicode_whitespace(current.supersede_id));
        auto result = supersede_decision_from_ui(props.root, newer, current);
        if (!settle(props, result, "Superseded [" + older + "] with [" + newer + "]")) return;
        // The draft follows the newer decision, because a link recorded on it would otherwise
        // leave the base out of date and block the next Save. The two inputs are cleared only
        // after success, so a refused link can be corrected without retyping.
        view::batch([&] {
          st.follow_stored(result.stored, newer);
          st.draft.update([](DecisionDraft& d) {
            d.supersede_id.clear();
            d.supersede_reason.clear();
          });
        });
      });
      row.child(std::move(link));
      body.child(std::move(row));
    }
    focus.child(el("div").cls("focus-briefing-shell").child(accent(preview.status)).child(std::move(body)));
    root.child(std::move(focus));
    return root;
  }

  // Reached with an empty register, or when the selected decision has disappeared from the list,
  // since a changed list alone does not move the selection.
  if (!selected) {
    root.child(el("section")
                   .cls("focus-briefing decision-focus")
                   .child(el("div").cls("focus-briefing-head").child(
                       el("div")
                           .child(el("div").cls("focus-briefing-kicker").text("Decision Record"))
                           .child(el("div").cls("focus-briefing-note").text(
                               "Select a decision from the history strip or start a new one."))))
                   .child(el("div")
                              .cls("focus-briefing-shell decision-empty-shell")
                              .child(el("div").cls("focus-briefing-accent").attr("style", "background-color:var(--ink4)"))
                              .child(el("div").cls("focus-briefing-body"))));
    return root;
  }

  // ---- reading form ----
  const Decision& d = *selected;
  const auto look = decision_status_look(d.status);
  auto toggle = el("div").cls("decision-mode-toggle");
  toggle.child(el("button").cls("decision-action active").text("Reading"));
  auto edit = el("button").cls("decision-action").text("Edit");
  // A copy, because `d` refers into this render's sorted list, which is gone by the time the click
  // arrives.
  const Decision shown = d;
  // Takes a fresh draft from the record on screen, so the base is what the person was reading when
  // they chose to edit.
  view::on(edit, "click", [st, shown](const Event&) {
    view::batch([&] {
      st.open_draft(shown);
      st.editing.set(true);
    });
  });
  toggle.child(std::move(edit));
  // Offered for proposed and superseded decisions alike; only an accepted one goes without it.
  if (d.status != DecisionStatus::Accepted) {
    auto accept = el("button").cls("decision-action").text("Accept Now");
    const std::string id = d.decision_id;
    view::on(accept, "click", [props, st, id](const Event&) {
      auto result = accept_decision_from_ui(props.root, id);
      if (settle(props, result, "Accepted [" + id + "]")) st.follow_stored(result.stored, id);
    });
    toggle.child(std::move(accept));
  }
  auto focus = el("section").cls("focus-briefing decision-focus");
  focus.child(focus_head("Decision Record",
                         "Readable mode renders the ADR as a full historical brief. Switch to edit mode when you need to change "
                         "canonical fields.",
                         std::move(toggle)));
  auto body = el("div").cls("focus-briefing-body decision-focus-body");
  auto chips = el("div").cls("focus-briefing-chips decision-focus-chips");
  chips.child(el("span").cls("decision-status-chip decision-status-" + std::string(look.suffix)).text(std::string(look.word)));
  chips.child(meta_pill("Recorded", recorded_date(d.recorded_at)));
  if (auto text = supersession_text(d)) chips.child(meta_pill("Supersession", *text));
  for (const auto& tag : d.tags) chips.child(el("span").cls("decision-tag-pill").text(tag));
  body.child(el("div")
                 .cls("focus-briefing-title-row")
                 .child(el("div").cls("focus-briefing-id").text(d.decision_id))
                 .child(el("h2").cls("focus-briefing-title decision-focus-title").text(d.title)));
  body.child(std::move(chips));
  auto panels = el("div").cls("focus-briefing-panel focus-briefing-panel-primary decision-reading-panels");
  for (const auto& section : kSections) {
    // The supporting note is left out when blank; "None." there is a note.
    if (section.record == &Decision::supporting_note) {
      if (!core::trim_unicode_whitespace(d.supporting_note).empty())
        panels.child(el("div")
                         .cls("decision-reading-section")
                         .child(el("div").cls("focus-briefing-section-label").text(section.label))
                         .child(section_markdown(d.supporting_note).cls("decision-rendered-markdown")));
      continue;
    }
    panels.child(reading_section(section.label, d.*section.record));
  }
  auto links = el("div").cls("focus-briefing-panel");
  links.child(el("div").cls("focus-briefing-section-label").text("Links"));
  meta_list(links, "Related Issues", d.related_issues);
  meta_list(links, "Related Files", d.related_files);
  meta_list(links, "Tags", d.tags);
  links.child(el("div").cls("decision-meta-subhead").text("Supersession"));
  links.child(el("p").cls("focus-briefing-meta-value").text(supersession_text(d).value_or("None.")));
  body.child(el("div")
                 .cls("focus-briefing-content decision-focus-content")
                 .child(std::move(panels))
                 .child(el("div").cls("focus-briefing-meta decision-focus-meta").child(std::move(links))));
  focus.child(el("div").cls("focus-briefing-shell").child(accent(d.status)).child(std::move(body)));
  root.child(std::move(focus));
  return root;
}

// ---- the Home decisions list ----

namespace {

// The three filters and the page of the Home list. Each filter handler also sets the page back to
// 0, since a page number has meaning only for the filter it was reached under.
struct HomeListState {
  Signal<std::string> status{std::string("accepted")};
  // Empty means that all labels pass.
  Signal<std::optional<std::string>> label;
  // Holds the text exactly as typed; trimming and lowering happen on a copy at render, so the box
  // does not lose a blank while someone is typing.
  Signal<std::string> search;
  Signal<std::size_t> page{0};
};

// Used both for the number of pages and for the range of rows, which have to agree.
constexpr std::size_t kHomeDecisionPage = 40;

// The texts a search of the Home list reads, joined by blanks.
std::string home_search_text(const Decision& d) {
  const auto look = decision_status_look(d.status);
  // Kept in a named variable because the loop below works on views, which would dangle over a
  // temporary string.
  const std::string date = date_of(d.recorded_at);
  std::string out;
  for (std::string_view part : {std::string_view(d.decision_id), std::string_view(d.title), look.word,
                                std::string_view(date), std::string_view(d.decision),
                                std::string_view(d.problem), std::string_view(d.scope), std::string_view(d.rule),
                                std::string_view(d.consequences), std::string_view(d.alternatives_rejected),
                                std::string_view(d.operational_impact)}) {
    // The blank keeps neighbouring parts from running together into a word neither contains. A
    // needle with a blank can still span two parts: title "Use X" followed by the status word is
    // found by "x accepted".
    if (!out.empty()) out += ' ';
    out += part;
  }
  // Lowered as a whole, so the needle has to arrive in lower case or it will not match letters.
  return core::ascii_lower(out);
}

}  // namespace

std::vector<std::string> home_decision_labels(const std::vector<Decision>& decisions) {
  std::vector<std::string> out;
  for (const auto& d : decisions)
    for (const auto& tag : d.tags)
      if (auto trimmed = core::trim_unicode_whitespace(tag); !trimmed.empty()) out.emplace_back(trimmed);
  // unique removes only neighbouring repeats, so the sort must come first. Tags "ui", " ui" and
  // "UI" give the labels "UI" and "ui": the order is by bytes and spellings that differ in case
  // stay apart.
  std::ranges::sort(out);
  out.erase(std::ranges::unique(out).begin(), out.end());
  return out;
}

bool home_decision_matches(const Decision& d, std::string_view status, const std::optional<std::string>& label,
                           std::string_view needle) {
  // Compares with the lower-case suffix and not the displayed word. The checks on status and label
  // come before the search text is built, so decisions they rule out do not pay for it.
  if (status != "all" && status != decision_status_look(d.status).suffix) return false;
  if (label && std::ranges::none_of(d.tags, [&](const std::string& tag) { return core::ascii_iequals(tag, *label); }))
    return false;
  // With no search text, status and label alone decide.
  if (needle.empty()) return true;
  if (home_search_text(d).find(needle) != std::string::npos) return true;
  // Tags are searched one at a time, so unlike the joined text a needle cannot run from one tag
  // into the next.
  return std::ranges::any_of(d.tags,
                             [&](const std::string& tag) { return core::ascii_lower(tag).find(needle) != std::string::npos; });
}

Node home_decisions_list(const HomeDecisionsProps& props, const std::string& key) {
  auto& st = view::local_state<HomeListState>(key);
  const std::string status = st.status.get();
  const auto label = st.label.get();
  // "  Focus " becomes "focus"; a search of blanks only becomes empty and so filters nothing.
  const std::string needle = core::ascii_lower(core::trim_unicode_whitespace(st.search.get()));
  auto page_signal = st.page;

  auto root = el("div").cls("decision-list");
  auto bar = el("div").cls("bsearchbar");
  bar.child(el("h2").text("Decisions"));
  auto search = el("input")
                    .cls("search adr-search")
                    .attr("type", "search")
                    .attr("placeholder", "Search ADRs")
                    .attr("value", st.search.get());
  auto search_signal = st.search;
  // Page and text change in one batch, so the list is not drawn for the new search at the old page
  // number.
  view::on(search, "input", [search_signal, page_signal](const Event& e) {
    view::batch([&] {
      page_signal.set(0);
      search_signal.set(e.value);
    });
  });
  bar.child(std::move(search)).child(el("span").cls("grow")).child(el("span").cls("adr-tagline").text(
      "your project's constitution"));
  root.child(std::move(bar));

  auto status_group = el("div").cls("fgroup").child(el("span").cls("gl").text("Status"));
  auto status_signal = st.status;
  // Proposed decisions have no chip of their own and are listed under "All".
  for (auto [value, text] : {std::pair{"accepted", "Accepted"}, std::pair{"superseded", "Superseded"},
                             std::pair{"all", "All"}}) {
    auto chip = el("span").cls(status == value ? "fchip on" : "fchip").text(text);
    std::string chosen = value;
    view::on(chip, "click", [status_signal, page_signal, chosen](const Event&) {
      view::batch([&] {
        page_signal.set(0);
        status_signal.set(chosen);
      });
    });
    status_group.child(std::move(chip));
  }
  auto label_signal = st.label;
  // An empty value stands for the "All" chip. Comparing the optionals covers both cases: two empty
  // ones are equal, which lights "All" while no label is chosen. The "All" chip gets no key, while
  // the others carry a prefixed one.
  auto label_chip = [&](const std::string& text, std::optional<std::string> value) {
    auto chip = el("span").cls(label == value ? "fchip on" : "fchip").text(text);
    if (value) chip.key("label:" + *value);
    view::on(chip, "click", [label_signal, page_signal, value](const Event&) {
      view::batch([&] {
        page_signal.set(0);
        label_signal.set(value);
      });
    });
    return chip;
  };
  auto label_chips = el("div").cls("idchips adr-labelchips").child(label_chip("All", std::nullopt));
  for (const auto& text : home_decision_labels(props.decisions)) label_chips.child(label_chip(text, text));
  auto label_group =
      el("div").cls("fgroup idgroup").child(el("span").cls("gl").text("Label")).child(std::move(label_chips));
  root.child(el("div").cls("filters").child(std::move(status_group)).child(std::move(label_group)));

  // Pointers into props.decisions, valid during this call; the row handlers below copy the id
  // instead of holding one.
  std::vector<const Decision*> matching;
  std::size_t accepted = 0;
  for (const auto& d : props.decisions) {
    // Counted ahead of the filters, so the footer gives the accepted total of the whole list
    // whatever is being shown.
    if (d.status == DecisionStatus::Accepted) ++accepted;
    if (home_decision_matches(d, status, label, needle)) matching.push_back(&d);
  }
  const std::size_t n = matching.size();
  // Rounds up: 85 matches give (85 + 39) / 40 = 3 pages. Page 2 then covers indices 80 to 84 and
  // the footer reads "showing 81-85 of 85".
  const std::size_t pages = (n + kHomeDecisionPage - 1) / kHomeDecisionPage;
  // No matches means no pages, and pages - 1 would wrap around, so that case is settled first. The
  // clamp covers a list that shrank while a later page was open.
  const std::size_t page = pages == 0 ? 0 : std::min(st.page.get(), pages - 1);
  const std::size_t first = page * kHomeDecisionPage, last = std::min(n, first + kHomeDecisionPage);

  auto list = el("div").cls("ilist");
  if (n == 0) list.child(el("div").cls("ilist-empty").text("No decisions match."));
  for (std::size_t i = first; i < last; ++i) {
    const Decision& d = *matching[i];
    const auto look = decision_status_look(d.status);
    auto row = el("div").cls("arow").key(d.decision_id);
    row.child(el("div")
                  .cls("aid")
                  .child(el("div").cls("ad").text(d.decision_id))
                  .child(el("div").cls("aa").text(date_of(d.recorded_at))));
    row.child(el("div").cls("am").text(d.title));
    row.child(el("span").cls("astatus " + std::string(look.suffix)).text(std::string(look.word)));
    const std::string id = d.decision_id;
    auto on_open = props.on_open;
    // Id and callback are copied for the later click, and a list without an on_open callback
    // ignores it.
    view::on(row, "click", [on_open, id](const Event&) {
      if (on_open) on_open(id);
    });
    list.child(std::move(row));
  }
  root.child(std::move(list));

  // Indices are zero-based with an exclusive end, while the text counts from 1 and includes the
  // last row; so only the start gets + 1.
  const std::string range = n == 0 ? std::string("showing 0")
                                   : "showing " + std::to_string(first + 1) + "-" + std::to_string(last) + " of " +
                                         std::to_string(n);
  auto foot = el("div").cls("bfoot issuepager");
  foot.child(el("span").text(range + " \xc2\xb7 " + std::to_string(accepted) + " accepted"));
  // Inside this block there are at least two pages, so pages - 1 in the Next handler cannot wrap.
  if (pages >= 2) {
    auto prev = el("button").text("Prev");
    if (page == 0) prev.attr("disabled", "disabled");
    view::on(prev, "click", [page_signal, page](const Event&) { page_signal.set(page == 0 ? 0 : page - 1); });
    auto next = el("button").text("Next");
    if (page + 1 >= pages) next.attr("disabled", "disabled");
    view::on(next, "click", [page_signal, page, pages](const Event&) { page_signal.set(std::min(page + 1, pages - 1)); });
    foot.child(el("div")
                   .cls("pagerbuttons")
                   .child(std::move(prev))
                   .child(el("span").text("page " + std::to_string(page + 1) + "/" + std::to_string(pages)))
                   .child(std::move(next)));
  }
  root.child(std::move(foot));
  return root;
}

}  // namespace ui::decisions
