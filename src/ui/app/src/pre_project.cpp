/*
 * Draws the screens that come before a project is open: the first-run check, the store error card,
 * project set-up and the library of recent projects. Each screen with state keeps it in the view
 * host under the caller's key, and a signal in that state picks the card to draw. Slow work runs
 * as a blocking job on the state's scope, and its answer moves the signal on. First run and
 * library both hand over to the set-up screen, which reports back through callbacks; the library
 * ends by setting the selected project's path.
 */
#include "ui/app/pre_project.hpp"

#include <memory>

#include "git/repo.hpp"
#include "model/enable/adapters.hpp"
#include "model/workspace/project_library.hpp"
#include "model/workspace/store_init.hpp"
#include "ui/app/modals.hpp"
#include "ui/app/shell.hpp"
#include "ui/app/window_state.hpp"
#include "ui/view/host.hpp"

namespace fs = std::filesystem;

namespace ui::app {

using view::el;
using view::Element;
using view::Event;
using view::Node;
using view::Scope;

namespace {

Node button(const char* cls, const char* text, std::function<void()> fn) {
  auto b = el("button").cls(cls).text(text);
  on_click(b, std::move(fn));
  return b;
}

Node icon(std::initializer_list<const char*> paths) {
  auto svg = el("svg").attr("xmlns", "http://www.w3.org/2000/svg").attr("width", "56").attr("height", "56");
  // The path data is drawn on a 24 by 24 grid and scaled up to the 56 pixel size. Taking the
  // stroke from currentColor leaves the colour to the style sheet.
  svg.attr("viewBox", "0 0 24 24").attr("fill", "none").attr("stroke", "currentColor").attr("stroke-width", "1.5");
  for (const char* d : paths) svg.child(el("path").attr("d", d));
  return el("div").cls("welcome-icon").child(std::move(svg));
}

Node welcome_icon() { return icon({"M12 2L2 7l10 5 10-5-10-5zM2 17l10 5 10-5M2 12l10 5 10-5"}); }

// The bar the screens before a project open with, the window having no
// frame of its own: a press on it moves the window, and its controls
// (after `lead`, when given) minimize and close it.
Element window_bar(std::optional<Element> lead = std::nullopt) {
  auto* env = view::Scope::current().use_context<ShellEnv>();
  // The handlers below capture this pointer, and each tests it, so without a shell window the bar
  // still draws and its buttons do nothing.
  DesktopWindow* window = env ? env->window : nullptr;
  auto top = el("div").cls("top screen-top");
  view::on(top, "mousedown", [window](const Event&) {
    if (window) window->begin_move();
  });
  top.child(el("span").cls("brand").text("Kavel"));
  top.child(el("span").cls("grow"));
  // The mark and the empty handler keep a press on the controls to themselves; if it reached the
  // bar, it would start moving the window instead of ending in a click.
  auto controls = el("div").cls("winctrls").attr("data-stop-mousedown", "1");
  view::on(controls, "mousedown", [](const Event&) {});
  if (lead) controls.child(std::move(*lead));
  auto minimize = el("button").cls("winbtn").attr("title", "Minimize").text("\xe2\x88\x92");
  on_click(minimize, [window] {
    if (window) window->minimize();
  });
  auto close = el("button").cls("winbtn").attr("title", "Close Kavel").text("\xc3\x97");
  on_click(close, [window] {
    if (window) window->close();
  });
  controls.child(std::move(minimize)).child(std::move(close));
  top.child(std::move(controls));
  return top;
}

// The full-window card the pre-project screens share (their rules are in
// the page's screens.css), under the window's bar.
Element card_frame(const char* screen_class, Element card) {
  return el("div").cls(screen_class).child(window_bar()).child(std::move(card));
}

Node p(const char* cls, std::string text) { return el("p").cls(cls).text(std::move(text)); }

}  // namespace

// Shows the folder with links and relative parts resolved, so the person sees where the files will
// really go. canonical fails for a folder that doesn't exist, and the path is then shown as given.
std::string setup_target_path(const fs::path& folder) {
  std::error_code ec;
  fs::path canonical = fs::canonical(folder, ec);
  return display_path(ec ? folder : canonical);
}

// ---- welcome ------------------------------------------------------------------------

namespace {

// What the first-run screen keeps between renders. The run counter is behind a shared pointer
// because `restart` and the answers of its checks must all count on the same number.
struct FirstRunState {
  Scope scope;
  Signal<ProjectCheck> check{ProjectCheck{CheckingStore{}}};
  std::shared_ptr<std::uint64_t> run = std::make_shared<std::uint64_t>(0);
  std::function<void()> restart;
};

FirstRunState make_first_run(Scope scope, const fs::path& path, std::function<void()> on_ready) {
  FirstRunState st;
  st.scope = scope;
  auto check = st.check;
  auto run = st.run;
  // Captures the handles one by one and not `st`, which is a local that is returned and would be
  // gone by the time Retry is pressed.
  st.restart = [scope, check, run, path, on_ready] {
    // The first check takes 1; a Retry before it ends takes 2 and raises the shared count, so the
    // answer to check 1 no longer matches and changes nothing.
    const std::uint64_t mine = ++*run;
    check.set(ProjectCheck{CheckingStore{}});
    scope.run_blocking<screens::ProjectCheckResult>(
        [path] { return screens::check_project_store(path); },
        [check, run, mine, on_ready](std::optional<screens::ProjectCheckResult> result) {
          if (*run != mine) return;  // a restart replaced this check
          // No result means the check itself was lost. That is shown as unreachable and not as a
          // fresh folder, since nobody has established that there is no store.
          if (!result) {
            check.set(ProjectCheck{StoreUnreachableState{kProjectCheckLost}});
          } else if (std::holds_alternative<screens::StoreFound>(*result)) {
            // A found store sets no new state: the card stays on "Opening your project" until the
            // caller's on_ready replaces the screen.
            if (on_ready) on_ready();
          } else if (const auto* far = std::get_if<screens::StoreUnreachable>(&*result)) {
            check.set(ProjectCheck{StoreUnreachableState{far->message}});
          } else {
            check.set(ProjectCheck{FreshFolder{}});
          }
        });
  };
  // The first check starts with the state itself, which is why CheckingStore is the right value to
  // begin with.
  st.restart();
  return st;
}

}  // namespace

// Picks the card for the check's present state. The check starts when the state under `key` is
// made, not at each render, so a render by itself never looks at the store again.
Node first_run_screen(const std::string& key, const fs::path& path, std::function<void()> on_ready) {
  auto* host = view::ViewHost::current();
  auto& st = host->instance<FirstRunState>(key, [&](Scope scope) { return make_first_run(scope, path, on_ready); });
  const auto& state = st.check.get();
  if (const auto* setting = std::get_if<SettingUp>(&state)) {
    auto restart = st.restart;
    // The suffix gives set-up its own entry in the host, apart from the FirstRunState under the
    // plain key. Cancelling restarts the check, which also leaves SettingUp and so brings back a
    // card that fits what is on disk now.
    return project_setup_screen(key + ":setup", path, setting->create_anyway,
                                [on_ready](const fs::path&) {
                                  if (on_ready) on_ready();
                                },
                                [restart] { restart(); });
  }
  auto card = el("div").cls("welcome-card").child(welcome_icon());
  auto check = st.check;
  if (std::holds_alternative<CheckingStore>(state)) {
    card.child(el("h1").text("Opening your project"));
    card.child(p("welcome-desc", "Looking for this project's Kavel store\xe2\x80\xa6"));
    card.child(p("welcome-spinner", "\xe2\x9f\xb3\xe2\x80\xa6"));
  } else if (std::holds_alternative<FreshFolder>(state)) {
    card.child(el("h1").text("Welcome to Kavel"));
    card.child(p("welcome-desc",
                 "No issue tracker was found here and there's no remote to sync from. Set this folder up as a new "
                 "project to get started."));
    card.child(p("welcome-path", setup_target_path(path)));
    card.child(el("div").cls("welcome-actions").child(
        button("btn-primary", "Set up project", [check] { check.set(ProjectCheck{SettingUp{false}}); })));
    card.child(p("welcome-hint", "Creates the .kavel project store and tells your agent tools about this repo"));
  } else {
    // The branches above have taken the other states, so this get holds. A state added to
    // ProjectCheck needs a branch before this one, or get throws.
    const auto& far = std::get<StoreUnreachableState>(state);
    card.child(el("h1").text("Couldn't reach this project's store"));
    card.child(p("welcome-desc",
                 "This repo has a remote configured, but Kavel couldn't recover the project store from it. If "
                 "you're online, retry. Set it up as a new project only if this is genuinely a new project \xe2\x80\x94 "
                 "doing so when an existing project is merely unreachable creates a second, empty store."));
    card.child(p("welcome-path", setup_target_path(path)));
    card.child(el("div").cls("welcome-error").text(far.message));
    auto restart = st.restart;
    card.child(el("div").cls("welcome-actions")
                   .child(button("btn-primary", "Retry", [restart] { restart(); }))
                   .child(button("btn-secondary", "Set up as a new project anyway",
                                 [check] { check.set(ProjectCheck{SettingUp{true}}); })));
    card.child(p("welcome-hint", "Nothing was written. For recovery details, run `kavel doctor` from this repository."));
  }
  return card_frame("welcome-screen", std::move(card));
}

// Keeps no state and does no loading: the caller passes the error text in, and Retry only calls
// back, so a repeated failure shows when the caller draws this again.
Node store_load_error_screen(const fs::path& path, const std::string& error, std::function<void()> on_retry) {
  auto card = el("div").cls("welcome-card").child(
      icon({"M10.29 3.86 1.82 18a2 2 0 0 0 1.71 3h16.94a2 2 0 0 0 1.71-3L13.71 3.86a2 2 0 0 0-3.42 0z", "M12 9v4",
            "M12 17h.01"}));
  card.child(el("h1").text("Couldn't open this project's store"));
  card.child(p("welcome-desc",
               "Kavel found this project's store but couldn't read it. Your issues are not lost \xe2\x80\x94 they're "
               "still saved on disk. This usually means the app is out of date for the store format (update Kavel "
               "and reopen) or the store needs repair."));
  card.child(p("welcome-path", display_path(path / ".kavel")));
  card.child(el("div").cls("welcome-error").text(error));
  card.child(el("div").cls("welcome-actions").child(button("btn-primary", "Retry", [on_retry] {
    if (on_retry) on_retry();
  })));
  card.child(p("welcome-hint", "Nothing was written. Retrying re-reads the store from disk."));
  return card_frame("welcome-screen", std::move(card));
}

// ---- set-up -------------------------------------------------------------------------

namespace {

// What set-up keeps between renders. The phase goes from SetupConfirm to SetupRunning and then to
// SetupDone, with a stop at SetupNeedsHistory when the folder is in no repository. Handlers take
// copies of this struct; the signals in it are handles, so a copy still moves the phase on screen.
struct SetupState {
  Scope scope;
  Signal<SetupPhase> phase{SetupPhase{SetupConfirm{}}};
  Signal<bool> commit_choice{false};
  fs::path target;
};

// Limits only the names listed on the card; the commit gets the full list.
constexpr std::size_t kShownCommitFiles = 40;

// Runs set-up as a blocking job and turns its outcome into the next phase. It is called first with
// AskHistory and, if the history question comes up, a second time with the person's choice.
void spawn_project_setup(const SetupState& st, bool create_anyway, screens::HistoryChoice choice) {
  auto phase = st.phase;
  // Set before the job starts, so the card with the buttons is replaced and the same set-up isn't
  // started twice.
  phase.set(SetupPhase{SetupRunning{}});
  fs::path target = st.target;
  const bool ask = std::holds_alternative<screens::AskHistory>(choice);
  st.scope.run_blocking<SetupPhase>(
      [target, create_anyway, choice, ask]() -> SetupPhase {
        auto outcome = screens::run_project_setup(target, create_anyway, choice);
        // Only a run that was told to ask leads to the question. Once a choice is made, the same
        // outcome goes into the report, so the person is never sent round to the question again.
        if (ask && std::holds_alternative<model::workspace::NotInRepository>(outcome)) {
          // Nothing is written yet: the files a first commit would take are
          // listed for the person to see before choosing.
          SetupNeedsHistory needs;
          // A failed preview doesn't end set-up. Its text is carried along and later blocks only
          // the choice to commit, leaving the other ways forward open.
          if (auto files = model::workspace::first_commit_preview(target))
            needs.first_commit = std::move(*files);
          else
            needs.preview_error = files.error().text();
          return needs;
        }
        return SetupDone{screens::build_setup_report(outcome)};
      },
      [phase](std::optional<SetupPhase> next) {
        // A lost job still has to leave SetupRunning, or the card would spin for good. This report
        // has no project folder, so the last card says that set-up didn't finish and offers no
        // "Open project".
        if (!next) {
          screens::SetupScreenReport lost;
          lost.error = screens::kSetupLost;
          phase.set(SetupPhase{SetupDone{std::move(lost)}});
          return;
        }
        phase.set(std::move(*next));
      });
}

// Asks how to go on in a folder without a repository. Nothing here writes: the buttons either
// start a second run with an explicit choice or cancel.
Node needs_history_view(const SetupState& st, const SetupNeedsHistory& needs, bool create_anyway,
                        const std::string& shown, const std::function<void()>& on_cancel) {
  auto card = el("div").cls("welcome-card");
  card.child(el("h1").text("This folder has no history yet"));
  card.child(p("welcome-desc",
               "Kavel can set this project up either way. Without history there's no record of what changed or "
               "when, no way to undo a change after the fact, and nothing for Kavel to restore a landed change from "
               "\xe2\x80\x94 and your agent tools can't be pointed at the project, because the files that tell them "
               "about it name it by its repository."));
  card.child(p("welcome-desc",
               "Turning this folder into a repository takes one step and doesn't change any of your files."));
  card.child(p("welcome-path", shown));
  // Read with get, so ticking the box draws the card again with the file list and the right state
  // of the button.
  const bool checked = st.commit_choice.get();
  auto box = el("input").attr("type", "checkbox");
  if (checked) box.attr("checked", "");
  auto choice = st.commit_choice;
  view::on(box, "change", [choice](const Event& e) { choice.set(e.checked); });
  card.child(el("label").cls("setup-choice").child(std::move(box)).child(
      el("span").text("Also save the files already in this folder as a first commit")));
  card.child(p("setup-choice-hint",
               "Off by default. Kavel won't put files you haven't looked at into a commit; you can make the first "
               "commit yourself whenever you like."));
  if (checked) {
    // The first commit takes exactly these, never an ignored file.
    auto files = el("div").cls("setup-commit-files");
    if (!needs.preview_error.empty()) {
      files.child(el("div").cls("welcome-error").text("The files could not be listed: " + needs.preview_error));
    } else {
      files.child(el("div").cls("setup-commit-head")
                      .text("The first commit will hold " + std::to_string(needs.first_commit.size()) +
                            (needs.first_commit.size() == 1 ? " file:" : " files:")));
      auto list = el("ul").cls("setup-lines setup-commit-list");
      // With 43 files the loop lists 40 and the line after it says "and 3 more"; with exactly 40
      // there is no such line.
      for (std::size_t i = 0; i < needs.first_commit.size() && i < kShownCommitFiles; ++i)
        list.child(el("li").key(needs.first_commit[i]).text(needs.first_commit[i]));
      if (needs.first_commit.size() > kShownCommitFiles)
        list.child(el("li").text("and " + std::to_string(needs.first_commit.size() - kShownCommitFiles) + " more"));
      files.child(std::move(list));
    }
    card.child(std::move(files));
  }
  auto actions = el("div").cls("welcome-actions");
  // An unreadable file list matters only if it is to be committed. With the box ticked the button
  // is disabled; unticking it makes the button usable again.
  const bool commit_ready = !checked || needs.preview_error.empty();
  auto create = el("button").cls("btn-primary").text("Create a repository and set up");
  if (!commit_ready) create.attr("disabled", "");
  SetupState copy = st;
  // `needs` lives inside the phase signal, which spawn_project_setup overwrites as soon as it is
  // called, so the handler takes its own copy of the list.
  std::vector<std::string> files = needs.first_commit;
  on_click(create, [copy, create_anyway, files, commit_ready] {
    // The disabled attribute governs the button's look and clicks in the page; this test holds the
    // same rule in the handler.
    if (!commit_ready) return;
    const bool commit = copy.commit_choice.peek();
    spawn_project_setup(copy, create_anyway,
                        screens::CreateRepository{commit, commit ? files : std::vector<std::string>{}});
  });
  actions.child(std::move(create));
  // An explicit WithoutHistory, unlike the AskHistory of the first run, lets set-up go ahead
  // without coming back to this card.
  actions.child(button("btn-secondary", "Set up without history",
                       [copy, create_anyway] { spawn_project_setup(copy, create_anyway, screens::WithoutHistory{}); }));
  actions.child(button("btn-secondary", "Cancel", on_cancel));
  card.child(std::move(actions));
  card.child(p("welcome-hint",
               "Nothing has been written yet. You can make this folder a repository later and Kavel picks history up "
               "with no migration."));
  return card;
}

// What "Set up project" writes, each file named, so that agreeing to it is
// agreeing to what happens: besides the project's own files, set-up
// registers the servers for the whole user account, tokens included.
std::string setup_confirmation_text() {
  // The two account files are named by the paths the configuration code reports for this user, so
  // the text shows real locations. The rest of the wording is fixed here and has to be changed
  // together with what set-up writes.
  const auto user = model::enable::agent_config_paths();
  return "Kavel will create this project's issue store and tell your agent tools about it \xe2\x80\x94 the same setup "
         "the `kavel init` and `kavel enable` commands do. In this project it adds a managed section between markers "
         "to CLAUDE.md and AGENTS.md and the kavel and lorvex servers to .mcp.json. For your whole user account it "
         "registers the kavel and lorvex servers, each with its access token, in " +
         user.claude_json.string() + " and " + user.codex_config.string() +
         ", keeping a backup of each file first. Nothing else is touched.";
}

}  // namespace

// Draws the card for the present phase. `on_open` gets the folder from the finished report, and
// `on_cancel` serves both "Cancel" and "Back to your projects", so the caller must cope with it
// after set-up has already written files.
Node project_setup_screen(const std::string& key, const fs::path& path, bool create_anyway,
                          std::function<void(const fs::path&)> on_open, std::function<void()> on_cancel) {
  auto* host = view::ViewHost::current();
  auto& st = host->instance<SetupState>(key, [&](Scope scope) {
    SetupState s;
    s.scope = scope;
    // The target is stored when the state is made. A caller that wants to set up another folder
    // has to pass another key, as the library does by putting the folder in it.
    s.target = path;
    return s;
  });
  const std::string shown = setup_target_path(path);
  const auto& phase = st.phase.get();
  // Wrapped so that an empty callback can be handed to the buttons without a test at each.
  auto cancel = [on_cancel] {
    if (on_cancel) on_cancel();
  };
  Element card = el("div").cls("welcome-card");
  if (std::holds_alternative<SetupConfirm>(phase)) {
    card.child(el("h1").text("Set up this folder"));
    card.child(p("welcome-desc", setup_confirmation_text()));
    card.child(p("welcome-path", shown));
    SetupState copy = st;
    card.child(el("div").cls("welcome-actions")
                   .child(button("btn-primary", "Set up project",
                                 [copy, create_anyway] { spawn_project_setup(copy, create_anyway, screens::AskHistory{}); }))
                   .child(button("btn-secondary", "Cancel", cancel)));
  } else if (const auto* needs = std::get_if<SetupNeedsHistory>(&phase)) {
    // A Node can hold more than an element, but needs_history_view returns a card on its only
    // path, so the get holds.
    card = std::get<Element>(needs_history_view(st, *needs, create_anyway, shown, cancel));
  } else if (std::holds_alternative<SetupRunning>(phase)) {
    card.child(el("h1").text("Setting up"));
    card.child(p("welcome-desc", "Writing the store and the agent host files\xe2\x80\xa6"));
    card.child(p("welcome-spinner", "\xe2\x9f\xb3\xe2\x80\xa6"));
  } else {
    const auto& report = std::get<SetupDone>(phase).report;
    // The project folder decides the title, not the error. A report with both reads as set up,
    // shows the error beneath, and still offers to open the project.
    card.child(el("h1").text(report.project_folder ? "Project is set up" : "Setup didn't finish"));
    card.child(p("welcome-path", shown));
    if (report.error) card.child(el("div").cls("welcome-error").text(*report.error));
    auto lines = el("ul").cls("setup-lines");
    for (const auto& line : report.lines) lines.child(el("li").text(line));
    card.child(std::move(lines));
    auto actions = el("div").cls("welcome-actions");
    if (report.project_folder) {
      // Copied, because the report belongs to the phase signal and the click comes after this
      // render.
      fs::path folder = *report.project_folder;
      actions.child(button("btn-primary", "Open project", [on_open, folder] {
        if (on_open) on_open(folder);
      }));
    }
    actions.child(button("btn-secondary", "Back to your projects", cancel));
    card.child(std::move(actions));
  }
  return card_frame("welcome-screen setup-screen", std::move(card));
}

// ---- library ------------------------------------------------------------------------

namespace {

// What the library keeps between renders: the list as last read, and the folder being set up. An
// empty `setup_target` shows the list; a folder in it shows the set-up screen instead.
struct LibraryState {
  Scope scope;
  Signal<std::vector<model::store::ProjectEntry>> projects;
  Signal<std::optional<fs::path>> setup_target;
};

// The workspace is switched before the signal is set, so whatever reacts to the new path already
// finds the workspace it belongs to.
void open_project(const SelectedProject& selected, const fs::path& folder) {
  set_dashboard_workspace(folder);
  selected.path.set(folder);
}

}  // namespace

Node library_screen(const std::string& key, FileDialogs* dialogs) {
  auto* host = view::ViewHost::current();
  auto& st = host->instance<LibraryState>(key, [](Scope scope) {
    // The recent projects are read when the state is made. After that the list changes only where
    // this screen reads it again: when set-up ends or is cancelled, and after Forget.
    return LibraryState{scope, Signal(model::workspace::recent_projects()), {}};
  });
  Scope here = Scope::current();
  auto* selected_ctx = here.use_context<SelectedProject>();
  auto* last_ctx = here.use_context<LastProject>();
  auto* env = here.use_context<ShellEnv>();
  // Without a selected project to write to, no choice made here could take effect, so nothing is
  // drawn.
  if (!selected_ctx) return el("div");
  // The handlers below run after this render, so they get a copy of the handle and not the context
  // pointer.
  SelectedProject selected = *selected_ctx;
  auto projects = st.projects;
  auto target = st.setup_target;

  if (const auto& folder = target.get()) {
    return project_setup_screen(
        key + ":setup:" + folder->string(), *folder, false,
        [target, projects, selected](const fs::path& done) {
          // Cleared before the project opens, so that coming back to the library shows the list
          // and not the finished set-up card.
          target.set(std::nullopt);
          projects.set(model::workspace::recent_projects());
          open_project(selected, done);
        },
        [target, projects] {
          // One batch, so the screen returns to the list with its entries already read again.
          view::batch([&] {
            target.set(std::nullopt);
            projects.set(model::workspace::recent_projects());
          });
        });
  }

  std::optional<Element> back_button;
  if (last_ctx) {
    // The button is there only when a project was open before. Opening it goes through
    // open_project like a row of the list does.
    if (const auto& last = last_ctx->path.get()) {
      fs::path back = *last;
      auto b = el("button").cls("winbtn projects-btn").attr("title", "Back to the project you had open").text("\xe2\x86\x90 Back");
      on_click(b, [selected, back] { open_project(selected, back); });
      back_button = std::move(b);
    }
  }
  auto top = window_bar(std::move(back_button));

  auto add = el("button").cls("library-add").text("Add project\xe2\x80\xa6");
  Scope scope = st.scope;
  on_click(add, [dialogs, scope, selected, target] {
    if (!dialogs) return;
    // The dialog can outlast this screen. A weak pointer lets the scope end meanwhile, where a
    // strong one would keep it alive until the dialog closes.
    std::weak_ptr<view::detail::ScopeNode> weak = scope.node();
    dialogs->pick_folder(std::nullopt, [weak, selected, target](std::optional<fs::path> chosen) {
      auto node = weak.lock();
      // Ends here when the screen is gone or the dialog was cancelled; both leave the library as
      // it was.
      if (!node || !Scope(node).alive() || !chosen) return;
      fs::path root = git::resolve_store_root(*chosen);
      std::error_code ec;
      // A folder whose resolved root already holds a store is opened at that root, with no set-up.
      // The error_code form makes an unreadable path count as no directory instead of throwing.
      if (fs::is_directory(root, ec) && model::workspace::store_root_has_store(root)) {
        open_project(selected, root);
        return;
      }
      // No store yet: the folder as it was picked goes to set-up, and setting the signal is what
      // switches the screen.
      target.set(*chosen);
    });
  });
  auto device = el("div").cls("device library");
  device.child(std::move(top));
  device.child(el("header").cls("library-head").child(el("div").cls("library-title").text("Your projects")).child(std::move(add)));
  const auto& list = projects.get();
  if (list.empty()) {
    device.child(el("div").cls("library-empty").text(
        "No projects yet. Add a folder to set it up as a Kavel project \xe2\x80\x94 no terminal needed."));
  } else {
    auto ul = el("ul").cls("library-list");
    for (const auto& entry : list) {
      auto row = el("li").cls("library-item").key(display_path(entry.path));
      fs::path folder = entry.path;
      on_click(row, [selected, folder] { open_project(selected, folder); });
      row.child(el("div").cls("library-item-copy").child(el("div").cls("library-item-name").text(entry.name)).child(
          el("div").cls("library-item-path").text(display_path(entry.path))));
      // The row's own click opens the project. The mark keeps a click on Forget from reaching the
      // row, which would open what the person just removed.
      auto forget = el("button").cls("library-item-forget").attr("data-stop-click", "1");
      forget.attr("title", "Remove from your Library. Project files will not be deleted.").text("Forget");
      // The log function is copied out here so that the handler doesn't hold on to the shell's
      // context pointer.
      WatchLog log = env ? env->log : WatchLog{};
      on_click(forget, [projects, folder, log] {
        // A failed removal is only logged. The list is read again either way, so an entry that is
        // still recorded stays visible.
        if (auto removed = model::workspace::forget_recent_project(folder); !removed) {
          if (log)
            log("kavel: could not remove " + folder.string() + " from the project library: " + removed.error().text());
        }
        projects.set(model::workspace::recent_projects());
      });
      row.child(std::move(forget));
      ul.child(std::move(row));
    }
    device.child(std::move(ul));
  }
  return el("div").cls("v3shell").child(std::move(device));
}

}  // namespace ui::app
