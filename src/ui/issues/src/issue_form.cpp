/*
 * Builds the form for creating or editing an issue and turns what was typed into a submit value.
 * The inputs, status chips, owner list and decision rows write their changes into one
 * IssueFormState signal, which serves as the draft. The primary button copies that draft, sets the
 * id from the props and runs it through check_issue_form. A failed check puts its message into the
 * error signal, shown above the buttons; a passed one goes to the save callback. The four scope
 * texts are joined into a single description only after they pass the check.
 */
#include "ui/issues/issue_form.hpp"

#include <algorithm>

#include "core/utf8.hpp"
#include "local_state.hpp"

namespace ui::issues {

using view::el;
using view::Element;
using view::Event;
using view::Signal;

namespace {

// Copies the trimmed view into an owned string, so the result does not depend on the argument's
// storage.
std::string trimmed(std::string_view s) { return std::string(core::trim_unicode_whitespace(s)); }

}  // namespace

// The texts are inserted as given, without trimming or escaping; check_issue_form trims them
// beforehand. The result is four lines with no newline at the end, the first being "**Concrete
// change:** x" for a change of "x".
std::string scope_contract_text(std::string_view concrete_change, std::string_view main_surface,
                                std::string_view proof_of_done, std::string_view out_of_scope) {
  return "**Concrete change:** " + std::string(concrete_change) + "\n**Main surface:** " + std::string(main_surface) +
         "\n**Proof of done:** " + std::string(proof_of_done) + "\n**Out of scope:** " + std::string(out_of_scope);
}

// Splits at commas, trims each piece and drops the empty ones. Order and duplicates are kept: "ux,
// , fix," gives "ux" and "fix".
std::vector<std::string> form_labels(std::string_view labels_text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // After a trailing comma start equals the size, where substr still gives an empty piece that is
  // then dropped. An empty text goes round once and yields no labels.
  while (start <= labels_text.size()) {
    const auto comma = labels_text.find(',', start);
    const auto piece = labels_text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (auto t = trimmed(piece); !t.empty()) out.push_back(std::move(t));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// Returns either a submit value with an empty message, or nullopt with the message of the first
// rule that fails, so one problem is reported at a time. An id in the state marks an edit.
std::pair<std::optional<IssueFormSubmit>, std::string> check_issue_form(const IssueFormState& v) {
  const bool edit = v.id.has_value();
  IssueFormSubmit out;
  out.id = v.id;
  out.title = trimmed(v.title);
  out.category = trimmed(v.category);
  const std::string change = trimmed(v.concrete_change), surface = trimmed(v.main_surface),
                    proof = trimmed(v.proof_of_done), scope = trimmed(v.out_of_scope);
  if (out.title.empty()) return {std::nullopt, "Title is required."};
  // An edit passes without a category, because the form has no category field in that case.
  if (!edit && out.category.empty()) return {std::nullopt, "Category (id prefix) is required."};
  // These are the trimmed copies, so a field holding only spaces counts as missing.
  if (change.empty() || surface.empty() || proof.empty() || scope.empty())
    return {std::nullopt, "All four scope-contract fields are required."};
  if (v.decisions.empty()) return {std::nullopt, "Link at least one governing decision."};
  out.status = v.status;
  if (!trimmed(v.owner).empty()) out.owner = v.owner;
  out.labels = form_labels(v.labels_text);
  out.decisions = v.decisions;
  out.description = scope_contract_text(change, surface, proof, scope);
  return {std::move(out), std::string()};
}

// Appends an id that is absent and erases one that is present, so a second click undoes the first.
// Only the first match is erased, which is enough for a list without duplicates.
void toggle_decision(std::vector<std::string>& selected, const std::string& id) {
  if (auto at = std::find(selected.begin(), selected.end(), id); at != selected.end())
    selected.erase(at);
  else
    selected.push_back(id);
}

namespace {

// The draft being edited, and the message of the last failed check, which starts empty.
struct FormState {
  Signal<IssueFormState> values;
  Signal<std::string> error;
};

// An input bound to one text of the values.
template <class Field>
Element bound(Element control, const Signal<IssueFormState>& values, Field field) {
  // The handler outlives this call, so it holds its own copies. The pointer to member lets the
  // same handler body serve each text of the draft.
  view::on(control, "input", [values, field](const Event& e) {
    values.update([&](IssueFormState& v) { v.*field = e.value; });
  });
  return control;
}

Element text_field(const Signal<IssueFormState>& values, std::string IssueFormState::*field, const char* placeholder) {
  return bound(el("input").cls("ffield").attr("placeholder", placeholder).attr("value", values.get().*field), values,
               field);
}

}  // namespace

Element issue_form(const IssueFormProps& props, const std::string& instance_key) {
  // The draft is kept under instance_key and seeded from props.state; the controls then read and
  // write the signals, not the props.
  auto& form = detail::local_state<FormState>(instance_key, [&props](view::Scope) {
    return FormState{Signal<IssueFormState>(props.state), Signal<std::string>()};
  });
  const IssueFormState& v = form.values.get();
  const auto& edit_id = props.state.id;
  const bool edit = edit_id.has_value();
  auto values = form.values;

  // Shared by the back button, the close icon and the Cancel button at the bottom. A click without
  // a callback does nothing.
  auto cancel_button = [&](const char* cls, const char* text) {
    auto b = el("button").cls(cls).text(text);
    view::on(b, "click", [on_cancel = props.on_cancel](const Event&) {
      if (on_cancel) on_cancel();
    });
    return b;
  };
  auto head = el("div").cls("ihead");
  head.child(cancel_button("iback", "\xe2\x80\xb9 Cancel"));
  head.child(el("div").cls("idt").child(el("div").cls("iid").text(edit ? "EDIT" : "NEW")).child(
      el("h3").text(edit ? "Edit issue" : "New issue")));
  head.child(cancel_button("iclose", "\xe2\x9c\x95"));

  auto f = el("div").cls("iform");
  f.child(el("label").cls("fl").text("Title"));
  f.child(text_field(values, &IssueFormState::title, "What needs to happen"));
  if (!edit) {
    f.child(el("label").cls("fl").text("Category (id prefix, e.g. ui)"));
    f.child(text_field(values, &IssueFormState::category, "ui"));
  }
  f.child(el("label").cls("fl").text("Status"));
  auto chips = el("div").cls("fchips");
  // The first text is stored in the draft and compared with its status, the second is shown. Both
  // are string literals, so the pointer captured by the handler stays valid.
  for (auto [value, label] : {std::pair{"active", "Active"}, std::pair{"backlog", "Backlog"}, std::pair{"done", "Done"}}) {
    auto chip = el("span").cls(v.status == value ? "fchip on" : "fchip").text(label);
    view::on(chip, "click", [values, value](const Event&) { values.update([&](IssueFormState& s) { s.status = value; }); });
    chips.child(std::move(chip));
  }
  f.child(std::move(chips));
  f.child(el("label").cls("fl").text("Owner"));
  auto owner = el("select").cls("ffield").attr("value", v.owner);
  auto unassigned = el("option").attr("value", "").text("\xe2\x80\x94 unassigned \xe2\x80\x94");
  if (v.owner.empty()) unassigned.attr("selected", "selected");
  owner.child(std::move(unassigned));
  // Starts true without an owner, since the unassigned option is already selected then. Otherwise
  // the first match sets it, so a value repeated in the options is selected once.
  bool owner_listed = v.owner.empty();
  for (const auto& [value, label] : props.owner_options) {
    auto option = el("option").attr("value", value).text(label);
    if (value == v.owner && !owner_listed) {
      option.attr("selected", "selected");
      owner_listed = true;
    }
    owner.child(std::move(option));
  }
  // An owner outside the options is kept as it is unless another is picked.
  if (!owner_listed) owner.child(el("option").attr("value", v.owner).attr("selected", "selected").text(v.owner));
  view::on(owner, "change", [values](const Event& e) { values.update([&](IssueFormState& s) { s.owner = e.value; }); });
  f.child(std::move(owner));
  f.child(el("label").cls("fl").text("Labels / urgency tier"));
  f.child(text_field(values, &IssueFormState::labels_text, "ux, fix, important"));
  f.child(el("label").cls("fl").text("Governing decisions (required)"));
  auto decisions = el("div").cls("fdeclist");
  for (const auto& [id, title] : props.decision_options) {
    const bool on = std::find(v.decisions.begin(), v.decisions.end(), id) != v.decisions.end();
    auto row = el("div").cls(on ? "fdec on" : "fdec");
    row.child(el("span").cls("fdec-box").text(on ? "\xe2\x9c\x93" : ""));
    row.child(el("span").cls("fdec-id").text(id));
    row.child(el("span").cls("fdec-title").text(title));
    view::on(row, "click", [values, id](const Event&) {
      values.update([&](IssueFormState& s) { toggle_decision(s.decisions, id); });
    });
    decisions.child(std::move(row));
  }
  f.child(std::move(decisions));
  for (auto [label, field] : {std::pair{"Concrete change", &IssueFormState::concrete_change},
                              std::pair{"Main surface", &IssueFormState::main_surface},
                              std::pair{"Proof of done", &IssueFormState::proof_of_done},
                              std::pair{"Out of scope", &IssueFormState::out_of_scope}}) {
    f.child(el("label").cls("fl").text(label));
    f.child(bound(el("textarea").cls("ffield ftext").text(v.*field), values, field));
  }
  if (const auto& error = form.error.get(); !error.empty()) f.child(el("div").cls("ferror").text(error));
  auto actions = el("div").cls("factions");
  auto primary = el("button").cls("fbtn primary contrast-cta").text(edit ? "Save changes" : "Create issue");
  view::on(primary, "click", [values, error = form.error, edit_id, on_save = props.on_save](const Event&) {
    // The check works on a copy of the draft as it is at the click. The id comes from the props,
    // so create or edit was settled when the button was built.
    IssueFormState current = values.peek();
    current.id = edit_id;
    auto [submit, message] = check_issue_form(current);
    if (!submit) {
      error.set(std::move(message));
      return;
    }
    if (on_save) on_save(*submit);
  });
  actions.child(std::move(primary));
  actions.child(cancel_button("fbtn", "Cancel"));
  // Only an edit has an id, so the dereference in the capture below relies on this condition.
  if (edit) {
    auto remove = el("button").cls("fbtn danger").text("Delete");
    view::on(remove, "click", [id = *edit_id, on_delete = props.on_delete](const Event&) {
      if (on_delete) on_delete(id);
    });
    actions.child(el("span").cls("grow")).child(std::move(remove));
  }
  f.child(std::move(actions));
  return el("div").cls("inspector open").child(std::move(head)).child(el("div").cls("ibody").child(std::move(f)));
}

}  // namespace ui::issues
