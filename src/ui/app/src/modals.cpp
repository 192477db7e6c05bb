/*
 * Builds three dialogs, for a new issue, for erasing the store and for settings, and carries out
 * the erasing and the readable exports. Each dialog gets a boolean signal from its caller and
 * closes by setting it to false; it does not test that signal itself. Typed text and the last
 * export's outcome are kept by the view host under the caller's key, so they carry over from one
 * build to the next. Failures and successes of erasing come back as toasts, those of exports as a
 * line in the settings box.
 */
#include "ui/app/modals.hpp"

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "model/workspace/store_init.hpp"
#include "ui/app/edit_saves.hpp"
#include "ui/app/window_state.hpp"
#include "ui/issues/people.hpp"
#include "ui/view/host.hpp"

namespace fs = std::filesystem;

namespace ui::app {

using view::el;
using view::Element;
using view::Event;
using view::Node;

// Adapts a handler that needs nothing from the event, and returns the element so that calls can be
// chained.
Element& on_click(Element& e, std::function<void()> fn) {
  return view::on(e, "click", [fn = std::move(fn)](const Event&) { fn(); });
}

namespace {

Node dialog_head(std::string title, const Signal<bool>& show) {
  auto close = el("button").cls("m-close").text("\xc3\x97");
  on_click(close, [show] { show.set(false); });
  return el("div").cls("m-head").child(el("div").cls("m-title").text(std::move(title))).child(std::move(close));
}

// The overlay closes the dialog; a click inside the box stops there.
Element dialog_frame(const char* box_class, const Signal<bool>& show, Node head, Node body, Node footer) {
  auto overlay = el("div").cls("modal-overlay");
  on_click(overlay, [show] { show.set(false); });
  // The box is a child of the overlay, so without this mark a click into a field would bubble up
  // to the overlay's handler and close the dialog.
  auto box = el("div").cls(box_class).attr("data-stop-click", "1");
  view::on(box, "click", [](const Event&) {});
  box.child(std::move(head)).child(el("div").cls("m-divider")).child(std::move(body)).child(std::move(footer));
  overlay.child(std::move(box));
  return overlay;
}

// Hides the dialog and does nothing more: the fields' signals are not reset here.
Node cancel_button(const Signal<bool>& show) {
  auto cancel = el("button").cls("btn-secondary").text("Cancel");
  on_click(cancel, [show] { show.set(false); });
  return cancel;
}

// The form's fields, all kept as text; nothing in this dialog parses them. The initial status has
// to equal one of the option values below, or no option would be marked as selected.
struct NewIssueState {
  Signal<std::string> title;
  Signal<std::string> category{std::string("ISS")};
  Signal<std::string> status{std::string("ACTIVE")};
  Signal<std::string> labels;
  Signal<std::string> source_file{std::string("issues-active.md")};
};

}  // namespace

// The field shows the value it is given, and each input event hands the new text to on_input. The
// caller must store that text where the value comes from, or the next build would bring back the
// old one.
Node modal_input(std::string_view label, std::string_view placeholder, const std::string& value,
                 std::function<void(std::string)> on_input) {
  auto input = el("input").cls("modal-input").attr("placeholder", std::string(placeholder)).attr("value", value);
  view::on(input, "input", [on_input = std::move(on_input)](const Event& e) { on_input(e.value); });
  return el("div").cls("fgroup").child(el("label").cls("flbl").text(std::string(label))).child(std::move(input));
}

Node new_issue_modal(const std::string& key, const Signal<bool>& show, const DashboardSignals& s) {
  auto* host = view::ViewHost::current();
  // The host is used without a test, so this must be called during a build that has a current
  // host.
  NewIssueState& st = host->instance<NewIssueState>(key, [](view::Scope) { return NewIssueState{}; });
  // Makes an input handler for one signal. The signal is captured by value, so the handler shares
  // its text with the form's state and does not depend on this build's locals.
  auto setter = [](Signal<std::string> sig) { return [sig](std::string v) { sig.set(std::move(v)); }; };
  auto body = el("div").cls("m-body");
  body.child(modal_input("Title", "What needs to be done?", st.title.get(), setter(st.title)));
  body.child(modal_input("Category", "BUG", st.category.get(), setter(st.category)));
  auto select = el("select").cls("sel").attr("value", st.status.get());
  // The first of each pair is what the signal stores, the second what the user reads: choosing
  // "Backlog" stores "BACKLOG".
  for (auto [value, text] : {std::pair{"ACTIVE", "Active"}, std::pair{"BACKLOG", "Backlog"}, std::pair{"DONE", "Done"}}) {
    auto option = el("option").attr("value", value).text(text);
    if (st.status.get() == value) option.attr("selected", "");
    select.child(std::move(option));
  }
  auto status = st.status;
  view::on(select, "change", [status](const Event& e) { status.set(e.value); });
  body.child(el("div").cls("fgroup").child(el("label").cls("flbl").text("Status")).child(std::move(select)));
  body.child(modal_input("Labels", "core, frontend, ux", st.labels.get(), setter(st.labels)));
  body.child(modal_input("Source File", "issues-active.md", st.source_file.get(), setter(st.source_file)));

  auto create = el("button").cls("btn-primary").text("Create");
  // A title of spaces alone trims to nothing and counts as empty. Trimming serves this test only;
  // the title is passed on as typed.
  if (core::trim_unicode_whitespace(st.title.get()).empty()) create.attr("disabled", "");
  // The state is captured by value, which copies signal handles, and the fields are read at the
  // click, so the latest text is used. The show signal is handed on and not written here, which
  // leaves closing to the function called.
  on_click(create, [s, show, st] {
    create_issue_from_modal(s, show, st.title.peek(), st.category.peek(), st.status.peek(), st.labels.peek(),
                            st.source_file.peek());
  });
  auto footer = el("div").cls("modal-footer").child(cancel_button(show)).child(std::move(create));
  return dialog_frame("modal", show, dialog_head("New Issue", show), std::move(body), std::move(footer));
}

// ---- re-initialise ------------------------------------------------------------------

bool reinit_confirmed(std::string_view typed) {
  // Case and outer blanks do not matter, so "  Erase My Issues " is accepted. Words and inner
  // spacing must match: "erase issues" is refused, and so is the phrase with a doubled space.
  return core::ascii_iequals(core::trim_unicode_whitespace(typed), "erase my issues");
}

// Erases the store on disk first and changes the signals only after that has worked. On either
// failure it shows a toast and returns, so the dialog stays open and the issue list keeps its
// rows.
void reinit_store_from_ui(const DashboardSignals& s, const Signal<bool>& show, bool confirmed) {
  // Repeats the condition that disables the button, so the erasing does not rest on the button's
  // state alone.
  if (!confirmed) return;
  auto path = workspace_path();
  if (!path) {
    push_toast(s, "Failed: the desktop has no workspace open", true);
    return;
  }
  if (auto made = model::workspace::init_store(*path); !made) {
    push_toast(s, "Failed: " + made.error().text(), true);
    return;
  }
  // One batch, so that followers do not see a half-updated state between the writes. The revision
  // goes up by one, 4 to 5 for instance, which tells its followers that the store has changed; the
  // list is emptied so that erased rows do not stay on screen.
  view::batch([&] {
    s.revision.set(s.revision.peek() + 1);
    s.issues.set({});
    show.set(false);
    push_toast(s, "Reinitialized", false);
  });
}

Node reinit_modal(const std::string& key, const Signal<bool>& show, const DashboardSignals& s) {
  auto* host = view::ViewHost::current();
  // The state is a single signal with the typed text, kept under the key so that each keystroke's
  // rebuild finds it again.
  auto& typed = host->instance<Signal<std::string>>(key, [](view::Scope) { return Signal<std::string>(); });
  // Worked out for each build and then captured by the button's handler. Because get() makes the
  // build follow the text, the captured answer belongs to the text on screen.
  const bool confirmed = reinit_confirmed(typed.get());
  auto body = el("div").cls("m-body");
  body.child(el("p").cls("warning-text").text("This will permanently delete all issues."));
  body.child(el("p").cls("hint-text").text("\xf0\x9f\x92\xa1 Commit to git first so you have history."));
  auto sig = typed;
  body.child(modal_input("Type \"erase my issues\" to confirm", "erase my issues", typed.get(),
                         [sig](std::string v) { sig.set(std::move(v)); }));
  auto erase = el("button").cls("btn-danger").text("Erase Everything");
  if (!confirmed) erase.attr("disabled", "");
  on_click(erase, [s, show, confirmed] { reinit_store_from_ui(s, show, confirmed); });
  auto footer = el("div").cls("modal-footer").child(cancel_button(show)).child(std::move(erase));
  return dialog_frame("modal modal-danger", show, dialog_head("\xe2\x9a\xa0\xef\xb8\x8f Reinitialize Tracker", show),
                      std::move(body), std::move(footer));
}

// ---- settings and the readable export -----------------------------------------------

const std::vector<ExportChoice>& export_choices() {
  using K = model::render::ExportKind;
  // A row's position is its identity: the settings buttons pass the index, and run_export_from_ui
  // looks the row up again. A null proposed name marks the row that asks for a folder instead of a
  // file. The list is built on the first call and lives until the program ends, so references to
  // its rows stay valid.
  static const std::vector<ExportChoice> choices = {
      {K::Zip, "Everything \xe2\x80\x94 ZIP", "One portable .zip file", "Export everything as readable Markdown",
       "kavel-export.zip", "ZIP archive", "zip", "Exported everything to "},
      {K::Folder, "Everything \xe2\x80\x94 folder", "Readable, unzipped files",
       "Choose where to create the Kavel export folder", nullptr, nullptr, nullptr, "Exported everything to "},
      {K::IssuesFile, "Issues only", "All issues in one .md file", "Export all issues as readable Markdown",
       "kavel-issues.md", "Markdown", "md", "Exported all issues to "},
      {K::AdrFile, "ADRs only", "All decisions in one .md file", "Export all ADRs as readable Markdown",
       "kavel-adrs.md", "Markdown", "md", "Exported all ADRs to "},
  };
  return choices;
}

// Works in three stages: a dialog asks for the destination, the export runs as blocking work, and
// the outcome is written to the status signal. Both later stages run after this function has
// returned, so their lambdas hold copies only. An index outside the list makes at() throw.
void run_export_from_ui(view::Scope scope, FileDialogs* dialogs, fs::path root, std::size_t choice,
                        Signal<std::optional<ExportStatus>> status) {
  const auto& c = export_choices().at(choice);
  // Held weakly, so that an open file dialog does not keep the settings box's scope in existence.
  std::weak_ptr<view::detail::ScopeNode> weak = scope.node();
  auto answered = [weak, root, choice, status](std::optional<fs::path> picked) {
    auto node = weak.lock();
    // The scope may be gone, or still be held by someone after it has ended. In both cases the
    // answer is dropped and no export starts.
    if (!node || !view::Scope(node).alive()) return;
    // No path means the user cancelled. The status is cleared so that the line of an earlier
    // export is not taken for the result of this one.
    if (!picked) {
      status.set(std::nullopt);
      return;
    }
    const auto& c = export_choices().at(choice);
    // A file dialog returns the full target, which is used as it is. A folder dialog returns only
    // the parent, so picking "docs" writes to "docs/kavel-export" and does not mix the files with
    // what is already in "docs".
    fs::path destination = c.proposed ? *picked : *picked / "kavel-export";
    std::string success = c.success + display_path(destination);
    // The first lambda does the slow work on copied values and touches no signals; the second one
    // writes the status. The inner optional is reversed from the usual sense: text means an error,
    // and empty means success.
    view::Scope(node).run_blocking<std::optional<std::string>>(
        [root, destination, kind = c.kind]() -> std::optional<std::string> {
          auto written = model::render::run_export(kind, root, destination);
          if (!written) return written.error().text();
          return std::nullopt;
        },
        [status, success](std::optional<std::optional<std::string>> outcome) {
          // Three outcomes are told apart. An empty outer optional means the work delivered no
          // result at all, text inside it is the export's error, and an empty inner one is
          // success.
          if (!outcome)
            status.set(ExportStatus{kExportLost, false});
          else if (*outcome)
            status.set(ExportStatus{**outcome, false});
          else
            status.set(ExportStatus{success, true});
        });
  };
  // Without a dialog provider the request takes the same path as a cancelled dialog: the status is
  // cleared and nothing is written.
  if (!dialogs) {
    answered(std::nullopt);
    return;
  }
  // Chooses the dialog by the same field that decides the destination above; the two tests must
  // agree, or a chosen file would be treated as a folder.
  if (c.proposed)
    dialogs->save_file(c.dialog_title, c.proposed, c.filter_name, c.extension, std::move(answered));
  else
    dialogs->pick_folder(std::string(c.dialog_title), std::move(answered));
}

namespace {

// The scope is stored next to the status so that an export begun by a click can later tell whether
// the settings box still exists.
struct SettingsState {
  view::Scope scope;
  Signal<std::optional<ExportStatus>> export_status;
};


Node section_head(const char* label, const char* hint) {
  return el("div").cls("settingsm-section-head").child(
      el("div").child(el("div").cls("settingsm-label").text(label)).child(el("div").cls("settingsm-hint").text(hint)));
}

// The tone is appended as a second class on the dot, so it has to be a class name the stylesheet
// knows.
Node status_row(const screens::StatusRow& row) {
  return el("div").cls("settingsm-status").child(el("span").cls("settingsm-dot " + row.tone)).child(
      el("div").child(el("div").cls("settingsm-status-label").text(row.label)).child(
          el("div").cls("settingsm-status-detail").text(row.detail)));
}

}  // namespace

// Returns two siblings, the scrim and then the box, and not a box nested in an overlay as the
// other dialogs do. The caller has to mount both, in this order.
std::vector<Node> settings_modal(const std::string& key, const SettingsProps& props, const Signal<bool>& open,
                                 std::function<void()> on_manage_identity, FileDialogs* dialogs) {
  auto* host = view::ViewHost::current();
  SettingsState& st = host->instance<SettingsState>(key, [](view::Scope scope) { return SettingsState{scope, {}}; });
  std::vector<Node> out;
  auto scrim = el("div").cls("syncm-scrim");
  on_click(scrim, [open] { open.set(false); });
  out.push_back(std::move(scrim));

  auto box = el("div").cls("syncm settingsm").attr("data-stop-click", "1");
  view::on(box, "click", [](const Event&) {});
  auto x = el("button").cls("syncm-x").attr("title", "Close settings").text("\xc3\x97");
  on_click(x, [open] { open.set(false); });
  box.child(el("div").cls("syncm-head").child(
      el("div").child(el("div").cls("settingsm-kicker").text("KAVEL")).child(el("div").cls("syncm-title").text("Settings"))).child(
      std::move(x)));

  auto identity = el("div").cls("settingsm-section").child(section_head("Identity", "The durable person this computer acts for."));
  const auto state = props.store_publish_state;
  // Three cases, in order: a known person is shown by name and id; without one, a Local store
  // shows a plain "You", since the person is created when work starts; any other store asks the
  // user to choose. The pointer is null when no person is found, so the order of the tests
  // matters.
  if (const auto* shown = screens::shown_person(props.people, props.current_person_id)) {
    identity.child(el("div").cls("settingsm-person").child(ui::issues::avatar(shown->person.name, shown->person.avatar, false)).child(
        el("div").cls("settingsm-person-copy").child(el("div").cls("settingsm-person-name").text(shown->person.name)).child(
            el("div").cls("settingsm-person-id").text("You on this computer \xc2\xb7 " + shown->person.user_id))));
  } else if (state == screens::StorePublishState::Local) {
    identity.child(el("div").cls("settingsm-person").child(ui::issues::avatar("You", std::nullopt, false)).child(
        el("div").cls("settingsm-person-copy").child(el("div").cls("settingsm-person-name").text("You")).child(
            el("div").cls("settingsm-person-id")
                .text("Created automatically when you first start work \xc2\xb7 no onboarding"))));
  } else {
    identity.child(el("div").cls("settingsm-empty").child(el("strong").text("Choose who you are")).child(
        el("span").text("Select an existing shared person or create one before starting work.")));
  }
  auto manage = el("button").cls("settingsm-manage").text(std::string(screens::manage_identity_text(state)));
  on_click(manage, [on_manage_identity] {
    // The callback may be empty, and calling an empty std::function throws; the button then does
    // nothing.
    if (on_manage_identity) on_manage_identity();
  });
  identity.child(std::move(manage));
  box.child(std::move(identity));

  // Both rows are derived from the same publish state as the identity section, so the box gives
  // one consistent picture of the store.
  box.child(el("div").cls("settingsm-section").child(el("div").cls("settingsm-label").text("Durability")).child(
      status_row(screens::publication_row(props.publish_health, props.unpublished_store_commits, state))).child(
      status_row(screens::ownership_row(state))));

  auto exports = el("div").cls("settingsm-section").child(section_head("Export", "Take a readable Markdown copy of your work."));
  auto grid = el("div").cls("settingsm-export-grid");
  for (std::size_t i = 0; i < export_choices().size(); ++i) {
    const auto& c = export_choices()[i];
    auto button = el("button").cls("settingsm-export").child(el("strong").text(c.title)).child(el("span").text(c.button));
    // The click comes after this build, when the caller's props may be gone, so the handler gets
    // its own copies of scope, status and root. The dialogs pointer is copied as a pointer only,
    // so what it points to must outlive the click.
    view::Scope scope = st.scope;
    auto status = st.export_status;
    fs::path root = props.root;
    on_click(button, [scope, dialogs, root, i, status] { run_export_from_ui(scope, dialogs, root, i, status); });
    grid.child(std::move(button));
  }
  exports.child(std::move(grid));
  // Empty until an export has ended, and again after a cancelled dialog, so no line shows then.
  // The ok flag picks the colour class; the message is an error text or the success phrase with
  // the destination.
  if (const auto& status = st.export_status.get())
    exports.child(el("div").cls(status->ok ? "settingsm-export-status ok" : "settingsm-export-status error").text(status->message));
  box.child(std::move(exports));
  box.child(el("div").cls("settingsm-foot").text(
      "Identity is machine-local. Project records remain durable and shared according to the status above."));
  out.push_back(std::move(box));
  return out;
}

}  // namespace ui::app
