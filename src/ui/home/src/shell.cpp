/*
 * Draws the home page from props and signals, and runs the background reads and user actions that
 * change those signals. mount_home_shell fills a HomeShellState and starts reads on the blocking
 * pool, whose callbacks write their results into signals. home_shell turns the current signal
 * values into an element tree, and its event handlers set signals or call functions such as
 * on_update_project. Handlers and jobs keep copies of the state or of single signals, so what they
 * share lives behind signals and shared pointers. Services are optional functions, and each is
 * tested before it is used.
 */
#include "ui/home/shell.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "core/path.hpp"
#include "core/time.hpp"
#include "git/repo.hpp"
#include "git/restore.hpp"
#include "model/enable/adapters.hpp"
#include "model/services/people/current_person.hpp"
#include "model/workspace/board_sync.hpp"
#include "model/workspace/project_library.hpp"
#include "ui/home/activity.hpp"
#include "ui/view/host.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace ui::home {

using view::el;
using view::Element;
using view::Event;
using view::Node;
using view::Scope;

namespace {

// Indexed by the numeric activity state, so the order here must follow the state numbers. The
// chosen word ends up in the page's data-state attribute.
constexpr std::string_view kActivityWords[] = {"calm", "active", "checking", "syncing", "waiting", "ready", "attention"};

// Seven words give valid indexes 0 to 6. A larger state, such as 9, becomes "calm" instead of
// reading past the array.
std::string_view activity_word(std::uint8_t state) { return state < 7 ? kActivityWords[state] : kActivityWords[0]; }

// Reads with `read` on the blocking pool and writes `target` only when the
// value changed; then again after `every` (never when `every` is zero).
template <class T>
void refresh_loop(Scope scope, std::function<T()> read, view::Signal<T> target, std::chrono::milliseconds every) {
  // The job and its callback hold their own copies of read and target, because both can run after
  // this call has returned.
  scope.run_blocking<T>(read, [scope, read, target, every](std::optional<T> value) {
    // An empty value means the job gave no result: the signal then keeps its last value, and the
    // loop still goes on. T needs an operator==, and a difference that operator ignores never
    // reaches the signal.
    if (value && !(*value == target.peek())) target.set(std::move(*value));
    // The wait starts once this read has come back, so the reads of one loop do not overlap. With
    // a 2 s interval, a read that takes 3 s repeats about every 5 s.
    if (every.count() > 0)
      scope.set_timeout(every, [scope, read, target, every] { refresh_loop<T>(scope, read, target, every); });
  });
}

// Rearms itself whichever panel is shown and skips just the clock update, so the ages pick up
// again within about 2 s of a return to panel 1. Starting it twice on one scope would leave two
// timers running.
void activity_tick(Scope scope, view::Signal<std::string> now, view::Signal<std::uint8_t> panel) {
  if (panel.peek() == 1) now.set(core::now_rfc3339());
  scope.set_timeout(2s, [scope, now, panel] { activity_tick(scope, now, panel); });
}

// Marks an element whose mouse presses should stay out of the top bar's mousedown handler, which
// starts a window move. A new control placed in the bar needs this mark as well.
void stop_drag(Element& e) { e.attr("data-stop-mousedown", "1"); }

}  // namespace

// Assigns the services that work from git and the workspace model. Others, such as setup_ready,
// run_setup, pick_folder, back_up and the window controls, are not assigned here and have to come
// from the caller; what depends on them stays inactive until then.
HomeServices default_home_services() {
  HomeServices s;
  s.durability = [](const fs::path& root) {
    auto status = model::workspace::board_sync_status(root);
    HomeDurability d;
    d.state = status.state;
    // Names differ between the two types: conflict_choices carries the branch facts that the chip
    // and the status overlay read, and durability is the backup kind that durability_chip compares
    // with 4.
    d.code_branch = status.conflict_choices;
    d.publish_problem = status.publish_health;
    d.backup_kind = status.durability;
    // The whole library: the switcher skips the open project before it
    // counts its five (the status's own list is already cut to five).
    d.projects = model::workspace::recent_projects();
    d.publication_count = status.unpublished_store_count;
    d.publication_state = status.publish_state;
    return d;
  };
  // The page asks every two seconds; the log is parsed again only when its
  // file changed (an append moves its size and change time).
  struct LogCache {
    // Held across both the stamp check and the parse, so two callers at once cannot mix one call's
    // events with another's stamp; the second waits and can then use the fresh cache.
    std::mutex mutex;
    fs::path root;
    // Device, inode, size, modification time and change time, both times in nanoseconds. The inode
    // reveals a log that was replaced by another of equal size. Empty means nothing has been read
    // yet or the last stat failed.
    std::optional<std::array<std::int64_t, 5>> stamp;
    std::vector<git::DurabilityEvent> events;
  };
  // std::function needs a copyable callable and a mutex cannot be copied, so the cache sits behind
  // a shared pointer. Copies of this service therefore share one cache.
  s.durability_events = [cache = std::make_shared<LogCache>()](const fs::path& root) {
    std::optional<std::array<std::int64_t, 5>> stamp;
    // A failed stat, for example when there is no log yet, leaves the stamp empty. Times are
    // folded into one number: 2 s and 5 ns become 2000000005.
    if (struct stat st {}; ::stat(git::durability_log_path(root).c_str(), &st) == 0)
      stamp = {static_cast<std::int64_t>(st.st_dev), static_cast<std::int64_t>(st.st_ino),
               static_cast<std::int64_t>(st.st_size), st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec,
               st.st_ctim.tv_sec * 1'000'000'000 + st.st_ctim.tv_nsec};
    std::lock_guard lock(cache->mutex);
    // The stamp must hold a value, because two empty optionals compare equal and a log that cannot
    // be examined would then be answered from old events. The root is compared too, since the
    // cache holds one project at a time.
    if (stamp && cache->stamp == stamp && cache->root == root) return cache->events;
    // The stamp was taken before this read. If a line is appended in between, the events are newer
    // than their stamp, so the next call sees another size and reads again. A stamp taken
    // afterwards could hide a line that the read had missed.
    cache->events = git::read_durability_events(root, git::kDurabilityLogLimit);
    cache->root = root;
    cache->stamp = stamp;
    return cache->events;
  };
  s.agent_setup = [](const fs::path& root) {
    std::vector<AgentSetupEntry> out;
    // An entry is healthy when its host is configured and its source is something other than
    // "none". One unhealthy entry is enough for agent_setup_word to ask for attention in the
    // footer.
    for (const auto& host : model::enable::agent_setup_status(root))
      out.push_back({host.effective_source, host.configured && host.effective_source != "none"});
    return out;
  };
  s.current_person = [](const fs::path& root) { return model::services::people::load_current_person(root); };
  // Outside a git repository the given folder itself is resolved. Once the answer arrives, the top
  // bar shows it in place of st.root, and the project switcher uses it to leave out the open
  // project.
  s.project_root = [](const fs::path& root) -> std::optional<fs::path> {
    auto repo = git::find_git_root(root);
    return git::resolve_store_root(repo ? *repo : root);
  };
  // This one performs a sync and does not merely read, so it is not polled; on_update_project
  // starts it and holds back a second run while one is going.
  s.update_project = [](const fs::path& root) { return board_status_task(root.string()); };
  s.restorable = [](const fs::path& root, const std::string& commit, const std::string& tree) {
    return git::restore_preview_for_status(root.string(), commit, tree);
  };
  return s;
}

// Call it once for each mounted page, as each call starts its own loops and timers on the scope. A
// service that is not set simply has no loop, and its signal keeps its initial value.
HomeShellState mount_home_shell(Scope scope, const fs::path& root, HomeServices services) {
  HomeShellState st;
  // refresh_current_person takes root, scope and services out of st, so all three have to be
  // filled before the reads below begin.
  st.root = root;
  st.scope = scope;
  st.services = std::make_shared<HomeServices>(std::move(services));
  // The rail and timeline states are held by pointer so that a handler with its own copy of st can
  // reset them in place and the next render sees the reset.
  st.plan_rail = std::make_shared<PlanRailState>();
  st.timeline = std::make_shared<TimelineState>();
  // Gives the activity ages a time to count from before the first tick, which comes 2 s later.
  st.activity_now.set(core::now_rfc3339());
  // A reference is enough within this function, while the lambdas below copy the function they
  // need because they run later on the pool.
  const auto& sv = *st.services;
  if (sv.durability)
    refresh_loop<HomeDurability>(scope, [f = sv.durability, root] { return f(root); }, st.durability, 15s);
  if (sv.durability_events) {
    auto f = sv.durability_events;
    auto now = st.activity_now;
    auto panel = st.rail_panel;
    refresh_loop<std::vector<git::DurabilityEvent>>(scope, [f, root] { return f(root); }, st.durability_events, 2s);
    // The rail's ages advance every 2 s while it is shown.
    scope.set_timeout(2s, [scope, now, panel] { activity_tick(scope, now, panel); });
  }
  // An interval of zero means one read per mount. The same holds for the current person and the
  // project root below.
  if (sv.agent_setup)
    refresh_loop<std::vector<AgentSetupEntry>>(scope, [f = sv.agent_setup, root] { return f(root); }, st.agent_setup,
                                               0ms);
  if (sv.current_person) refresh_current_person(st);
  if (sv.project_root)
    refresh_loop<std::optional<fs::path>>(scope, [f = sv.project_root, root] { return f(root); }, st.project_root, 0ms);
  if (sv.setup_ready) {
    auto offered = st.setup_offered;
    auto message = st.setup_message;
    // Only a definite true keeps the set-up bar away. A job that gave no answer is treated like
    // false, so the user is still offered the set-up.
    scope.run_blocking<bool>([f = sv.setup_ready, root] { return f(root); },
                             [offered, message](std::optional<bool> ready) {
                               if (ready && *ready) return;
                               // Setting up installs and starts services on this machine: ask first.
                               view::batch([&] {
                                 // Message and offer change in one batch, because the bar appears
                                 // with the message and its two buttons depend on the offer.
                                 message.set("Kavel is not set up on this computer yet, so your agent may not "
                                             "reach it.");
                                 offered.set(true);
                               });
                             });
  }
  return st;
}

// The mount uses this for the first read, and it can be called again later: each call reads once
// and leaves no loop behind. It reads the person for the root given at mount.
void refresh_current_person(const HomeShellState& st) {
  if (!st.services->current_person) return;
  refresh_loop<std::optional<std::string>>(st.scope, [f = st.services->current_person, root = st.root] { return f(root); },
                                           st.current_person, 0ms);
}

void on_accept_setup(const HomeShellState& st) {
  const Scope& scope = st.scope;
  // The running flag is raised below before the job is queued, so a second click stops here
  // instead of starting another set-up.
  if (st.setup_running.peek() || !st.services->run_setup) return;
  view::batch([&] {
    // Withdrawing the offer removes both buttons, while the message that is still set keeps the
    // bar on screen to show progress and then the result.
    st.setup_offered.set(false);
    st.setup_running.set(true);
    st.setup_message.set("Finishing setup\xe2\x80\xa6");
  });
  auto message = st.setup_message;
  auto running = st.setup_running;
  scope.run_blocking<std::string>([f = st.services->run_setup, root = st.root] { return f(root); },
                                  [message, running](std::optional<std::string> text) {
                                    view::batch([&] {
                                      // With no result from the job, the message tells the user
                                      // which command to run by hand. The running flag is cleared
                                      // on both paths; left raised, it would block every later
                                      // attempt.
                                      message.set(text ? *text
                                                       : "Setup did not finish. Open a terminal and run: kavel setup "
                                                         "--user");
                                      running.set(false);
                                    });
                                  });
}

// Started either from the status overlay or from the activity rail. From the overlay it closes
// that overlay and, once there is an outcome, opens the details; from the rail it leaves both
// alone and reports in the footer line.
void on_update_project(const HomeShellState& st, bool from_rail) {
  const Scope& scope = st.scope;
  if (st.update_running.peek() || !st.services->update_project) return;
  view::batch([&] {
    if (!from_rail) st.status_modal_open.set(false);
    st.update_running.set(true);
    st.update_status_line.set("Updating project\xe2\x80\xa6");
    // Dropping the previous outcome stops the footer line from being clickable and takes the old
    // details off the screen while the new run is under way.
    st.update_outcome.set(std::nullopt);
  });
  auto line = st.update_status_line;
  auto outcome = st.update_outcome;
  auto running = st.update_running;
  auto details = st.update_details_open;
  // Three endings are possible: no result at all, a result with text only, as when the folder is
  // not in a git repository, and a result with an outcome. Details open just for the last one,
  // since they are written from the outcome.
  scope.run_blocking<BoardStatus>(
      [f = st.services->update_project, root = st.root] { return f(root); },
      [line, outcome, running, details, from_rail](std::optional<BoardStatus> result) {
        view::batch([&] {
          if (!result) {
            line.set("Update task failed to run.");
            outcome.set(std::nullopt);
          } else {
            line.set(result->text);
            outcome.set(result->outcome);
          }
          running.set(false);
          if (!from_rail && result && result->outcome) details.set(true);
        });
      });
}

// Passes on the two callbacks that matter, for callers that have the whole props at hand.
void open_home_item(const HomeShellState& st, const HomeShellProps& p, const std::string& id) {
  open_home_item(st, p.open_item, p.landing, id);
}

// Takes the callbacks one by one so that a stored handler can keep these two instead of the props,
// which home_shell receives by reference and which may be gone by the time of a click.
void open_home_item(const HomeShellState& st, const std::function<bool(const std::string&)>& can_open,
                    const std::function<std::optional<LandingIdentity>(const std::string&)>& landing_of,
                    const std::string& id) {
  if (!can_open || !can_open(id)) return;
  // Cleared before the new id is set, so the inspector is not shown the new item together with the
  // previous item's commit.
  st.restorable_commit.set(std::nullopt);
  if (auto landing = landing_of ? landing_of(id) : std::nullopt; landing && st.services->restorable) {
    auto inspected = st.inspected_id;
    auto restorable = st.restorable_commit;
    // The answer is an optional inside an optional: the outer one is empty when the job gave no
    // result, the inner one when there is nothing to undo. Both end as no restorable commit, so
    // the inspector shows the same thing for either.
    st.scope.run_blocking<std::optional<std::string>>(
        [f = st.services->restorable, root = st.root, landing = *landing]() -> std::optional<std::string> {
          // Only a finished issue has a landing to undo.
          if (landing.status != "done" || !f(root, landing.commit, landing.tree)) return std::nullopt;
          return landing.commit;
        },
        [inspected, restorable, id](std::optional<std::optional<std::string>> commit) {
          // The answer is for the item it was asked about, not a later one.
          if (inspected.peek() == id) restorable.set(commit ? *commit : std::nullopt);
        });
  }
  // The inspector opens at once and does not wait for the restore check; the commit is added later
  // if the check finds one.
  st.inspected_id.set(id);
}

// Runs in two stages: the folder picker answers first, and then the copy runs on the blocking
// pool. The running flag is raised between them, so a cancelled picker leaves nothing to undo.
void on_backup_project(const HomeShellState& st) {
  if (st.backup_running.peek() || !st.services->pick_folder || !st.services->back_up) return;
  // The picker may answer after the page has gone. A weak pointer lets the callback find that out
  // without keeping the page's scope node alive itself.
  std::weak_ptr<view::detail::ScopeNode> weak = st.scope.node();
  st.services->pick_folder([weak, st](std::optional<fs::path> folder) {
    auto node = weak.lock();
    // Everything is checked again, because time has passed: the user may have cancelled, the page
    // may have closed, or a second picker may already have started a backup.
    if (!folder || !node || !Scope(node).alive() || st.backup_running.peek()) return;
    view::batch([&] {
      st.backup_running.set(true);
      st.backup_result.set("Backing up\xe2\x80\xa6");
    });
    auto running = st.backup_running;
    auto result = st.backup_result;
    st.scope.run_blocking<std::string>([f = st.services->back_up, root = st.root, to = *folder] { return f(root, to); },
                                       [running, result](std::optional<std::string> text) {
                                         view::batch([&] {
                                           result.set(text ? *text : "The backup did not run.");
                                           running.set(false);
                                         });
                                       });
  });
}

// The facts are those captured when the button was drawn, so the copied text matches the quoted
// one even if a later poll has changed the durability signal since.
void on_copy_agent_message(const HomeShellState& st, const CodeBranchFacts& facts) {
  st.agent_message_copied.set(true);
  if (st.services->run_script) st.services->run_script(clipboard_copy_script(sync_state_message(facts)));
}

std::optional<std::string> plan_tile_label(const std::vector<FeedItem>& feed) {
  // The search covers just the rows that Home lists. A landing further down the feed is ignored,
  // so the tile does not name something the user cannot see there.
  for (std::size_t i = 0; i < feed.size() && i < kHomeFeedItems; ++i)
    if (feed[i].kind == FeedKind::Land) return feed[i].ref;
  return std::nullopt;
}

namespace {

Element close_x(view::Signal<bool> flag) {
  auto x = el("button").cls("syncm-x").attr("title", "Close").text("\xc3\x97");
  view::on(x, "click", [flag](const Event&) { flag.set(false); });
  return x;
}

// Shared frame of the project status and update details overlays. The flag is the signal that
// keeps the overlay open, and the close button sets it to false.
Element overlay_frame(const char* cls, const std::string& title, view::Signal<bool> flag, const std::string& summary,
                      const std::string& explain) {
  auto box = el("div").cls(cls).attr("data-stop-click", "1");
  box.child(el("div").cls("syncm-head").child(el("div").cls("syncm-title").text(title)).child(close_x(flag)));
  box.child(el("div").cls("syncm-summary").text(summary));
  box.child(el("div").cls("syncm-explain").text(explain));
  return box;
}

// Placed before its box in the tree, and clicking it closes the overlay just as the close button
// does.
Element scrim(view::Signal<bool> flag) {
  auto s = el("div").cls("syncm-scrim");
  view::on(s, "click", [flag](const Event&) { flag.set(false); });
  return s;
}

// Takes the chip that the top bar already computed, so the overlay's summary and explanation agree
// with the label the user clicked.
void project_status_overlay(Element& root, const HomeShellState& st, const DurabilityChip& chip) {
  const auto& d = st.durability.get();
  const auto& code = d.code_branch;
  root.child(scrim(st.status_modal_open));
  auto box = overlay_frame("syncm duram", "Project status", st.status_modal_open, chip.label, chip.summary);
  auto backup = el("button").cls("syncm-action duram-backup").text("Back up project\xe2\x80\xa6");
  // Without a picker or a backup function the button stays visible but disabled, and its title
  // says why. The click handler is attached in either case, and on_backup_project makes the same
  // checks itself.
  if (!st.services->pick_folder || !st.services->back_up)
    backup.attr("disabled", "").attr(
        "title", "This window cannot open a folder picker, so it cannot choose where the backup goes.");
  else if (st.backup_running.get())
    backup.attr("disabled", "");
  view::on(backup, "click", [st](const Event&) { on_backup_project(st); });
  box.child(std::move(backup));
  if (const auto& result = st.backup_result.get()) box.child(el("div").cls("duram-backup-status").text(*result));
  // Three cases: a possible fast-forward gives a working button; a diverged or dirty branch gives
  // a blocked button, a reason and a message for the agent; anything else shows no sync controls.
  // The first case wins, so a dirty branch that can still fast-forward keeps the working button.
  if (code.fast_forward_possible) {
    auto catch_up = el("button").cls("syncm-action").text("Catch up");
    if (st.update_running.get()) catch_up.attr("disabled", "");
    view::on(catch_up, "click", [st](const Event&) { on_update_project(st, false); });
    box.child(std::move(catch_up));
  } else if (code.diverged || code.dirty) {
    box.child(el("button").cls("syncm-action is-blocked").attr("disabled", "").text("Catch up"));
    box.child(el("div").cls("duram-blocked-reason").text(std::string(blocked_reason(code))));
    auto agent = el("div").cls("duram-agent");
    agent.child(el("div").cls("duram-agent-kicker").text("What you need to do"));
    agent.child(el("div").cls("duram-agent-title").text("Ask your agent to sync project files"));
    agent.child(el("div").cls("duram-agent-copy").text(std::string(agent_copy_text(code))));
    const bool copied = st.agent_message_copied.get();
    auto copy = el("button")
                    .cls(copied ? "duram-copy is-copied" : "duram-copy")
                    .attr("type", "button")
                    .attr("title", "Copy this message to paste into your agent");
    copy.child(el("span").cls("duram-copy-quote").text("\"" + sync_state_message(code) + "\""));
    auto cta = el("span").cls("duram-copy-cta");
    cta.child(el("span").cls("duram-copy-icon").text(copied ? "\xe2\x9c\x93" : "\xe2\xa7\x89"));
    cta.child(el("span").cls("duram-copy-cta-label")
                  .text(copied ? "Copied \xe2\x80\x94 paste it into your agent" : "Copy message for your agent"));
    copy.child(std::move(cta));
    // The handler captures the branch facts by value, since the reference above points into the
    // signal and this click comes later.
    view::on(copy, "click", [st, code](const Event&) { on_copy_agent_message(st, code); });
    agent.child(std::move(copy));
    box.child(std::move(agent));
  }
  root.child(std::move(box));
}

}  // namespace

Element home_shell(const HomeShellProps& p, const HomeShellState& st) {
  const bool updating = st.update_running.get();
  // A running update overrides the state from the props, so both the page attribute and the hero
  // show syncing from the moment the update starts.
  const std::uint8_t state = updating ? std::uint8_t(ActivityState::Syncing) : p.activity_state;
  const auto& durability = st.durability.get();
  const auto chip = durability_chip(durability);
  // Stands in for a null feed, so the code below can treat the feed as present and merely find it
  // empty.
  static const std::vector<FeedItem> kNoFeed;
  const auto& feed = p.feed ? *p.feed : kNoFeed;
  // The same limited list feeds the Home rows, the clamped selection and the key handler, so a row
  // index means the same in all three. The timeline gets the full feed instead.
  const std::vector<FeedItem> nine(feed.begin(), feed.begin() + std::ptrdiff_t(std::min(feed.size(), kHomeFeedItems)));

  auto shell = el("div").cls(p.dark ? "v3shell dark" : "v3shell").attr("data-state", std::string(activity_word(state)));
  // Focusable, so its keys reach it from the start and after a click
  // anywhere on the page.
  shell.attr("tabindex", "-1").attr("data-autofocus", "1");
  auto device = el("div").cls("device");

  // ---- top bar ----
  auto top = el("div").cls("top");
  if (st.services->begin_move)
    view::on(top, "mousedown", [f = st.services->begin_move](const Event&) { f(); });
  top.child(el("div").cls("brand").child(el("span").cls("brand-logo")).child(el("span").text("Kavel")));
  const auto& resolved = st.project_root.get();
  // Until the project root has been resolved, the folder given at mount is shown.
  const fs::path shown_root = resolved ? *resolved : st.root;
  std::string name = shown_root.filename().string();
  // A path such as "/" or one with a trailing slash has an empty file name; the full path is shown
  // then.
  if (name.empty()) name = shown_root.string();
  auto projsw = el("div").cls("projsw").attr("title", core::display_path(shown_root));
  stop_drag(projsw);
  auto switcher = st.switcher_open;
  view::on(projsw, "click", [switcher](const Event&) { switcher.set(!switcher.peek()); });
  projsw.child(el("span").cls("projsw-name").text(name)).child(el("span").cls("projsw-caret").text("\xe2\x96\xbe"));
  top.child(std::move(projsw));
  if (!p.version.empty())
    top.child(el("span").cls("appver").attr("title", "Version " + p.version + " \xe2\x80\x94 read from " + p.version_source)
                  .text("v" + p.version));
  top.child(el("span").cls("grow"));
  auto tabs = el("div").cls("ftabs");
  stop_drag(tabs);
  const std::uint8_t tab = st.home_tab.get();
  // The numbers are identifiers and not positions: "Your plan" is drawn second but has value 2.
  // The pane selection below and the hero's button rely on the same values.
  for (auto [label, value] : {std::pair{"Home", 0}, std::pair{"Your plan", 2}, std::pair{"Project decisions", 1}}) {
    auto b = el("button").cls(tab == value ? "ftab on" : "ftab").text(label);
    view::on(b, "click", [st, value](const Event&) {
      view::batch([&] {
        // Choosing a tab also leaves the timeline, so a click on Home brings back the short feed
        // even when Home was already selected.
        st.timeline_open.set(false);
        st.home_tab.set(std::uint8_t(value));
      });
    });
    tabs.child(std::move(b));
  }
  top.child(std::move(tabs));
  top.child(el("span").cls("grow"));
  auto chip_wrap = el("div").cls("durachip-wrap");
  stop_drag(chip_wrap);
  auto chip_button = el("button")
                         .cls("durachip durachip-" + std::string(chip_tone_word(chip.tone)))
                         .attr("title", chip.summary)
                         .child(el("span").cls("durachip-dot"))
                         .child(el("span").cls("durachip-label").text(chip.label));
  view::on(chip_button, "click", [f = st.status_modal_open](const Event&) { f.set(true); });
  chip_wrap.child(std::move(chip_button));
  top.child(std::move(chip_wrap));
  auto settings = el("button").cls("settings-trigger").attr("title", "Settings").attr("aria-label", "Open settings")
                      .text("\xe2\x9a\x99");
  stop_drag(settings);
  view::on(settings, "click", [f = st.settings_open](const Event&) { f.set(true); });
  top.child(std::move(settings));
  auto winctrls = el("div").cls("winctrls");
  stop_drag(winctrls);
  auto minimize = el("button").cls("winbtn").attr("title", "Minimize").text("\xe2\x88\x92");
  if (st.services->minimize) view::on(minimize, "click", [f = st.services->minimize](const Event&) { f(); });
  auto close = el("button").cls("winbtn close").attr("title", "Close").text("\xc3\x97");
  if (st.services->close) view::on(close, "click", [f = st.services->close](const Event&) { f(); });
  winctrls.child(std::move(minimize)).child(std::move(close));
  top.child(std::move(winctrls));
  device.child(std::move(top));

  // ---- set-up bar and project switcher ----
  if (const auto& message = st.setup_message.get()) {
    auto bar = el("div").cls("setupbar").child(el("span").text(*message));
    if (st.setup_offered.get()) {
      auto yes = el("button").cls("setupbar-accept").text("Set up now");
      view::on(yes, "click", [st](const Event&) { on_accept_setup(st); });
      auto no = el("button").cls("setupbar-dismiss").text("Not now");
      view::on(no, "click", [st](const Event&) {
        view::batch([&] {
          st.setup_offered.set(false);
          st.setup_message.set(std::nullopt);
        });
      });
      bar.child(std::move(yes)).child(std::move(no));
    }
    device.child(std::move(bar));
  }
  if (st.switcher_open.get()) {
    auto s = el("div").cls("projsw-scrim");
    stop_drag(s);
    view::on(s, "click", [switcher](const Event&) { switcher.set(false); });
    device.child(std::move(s));
    auto menu = el("div").cls("projsw-menu");
    stop_drag(menu);
    std::size_t listed = 0;
    for (const auto& entry : durability.projects) {
      if (listed == 5) break;
      // Both paths are normalized as text, so "/a/./b" counts as "/a/b"; symbolic links are not
      // followed. The open project is skipped before counting, so six known projects including the
      // open one still fill five rows.
      if (entry.path.lexically_normal() == shown_root.lexically_normal()) continue;
      ++listed;
      auto item = el("div").cls("projsw-item");
      item.child(el("span").cls("projsw-item-name").text(entry.name));
      item.child(el("span").cls("projsw-item-path").text(core::display_path(entry.path)));
      view::on(item, "click", [switcher, f = p.switch_project, path = entry.path](const Event&) {
        switcher.set(false);
        if (f) f(path);
      });
      menu.child(std::move(item));
    }
    if (listed == 0) menu.child(el("div").cls("projsw-empty").text("No other projects yet"));
    auto all = el("button").cls("projsw-all").text("All projects\xe2\x80\xa6");
    view::on(all, "click", [switcher, f = p.show_library](const Event&) {
      switcher.set(false);
      if (f) f();
    });
    menu.child(std::move(all));
    device.child(std::move(menu));
  }

  // ---- rail ----
  const OpenItem open_item = [st, can_open = p.open_item, landing = p.landing](const std::string& id) {
    open_home_item(st, can_open, landing, id);
  };
  auto rail = el("div").cls("frail");
  HeroProps hero_props{p.hero, p.plan.next_task_id, p.plan.next_task_title, p.focus_task_id, p.focus_task_title, state};
  rail.child(el("div").cls("railcard railcard-hero").child(hero(hero_props, open_item, [st] {
    view::batch([&] {
      st.timeline_open.set(false);
      st.home_tab.set(2);
    });
  })));
  auto panel_card = el("div").cls("railcard railcard-panel");
  const std::uint8_t panel = st.rail_panel.get();
  panel_card.child(rail_switcher(panel, plan_tile_label(feed), durability.state, p.people_count,
                                 [f = st.rail_panel, rail = st.plan_rail](std::uint8_t v) {
                                   // Leaving the plan panel unmounts the rail: it comes back afresh.
                                   if (v != 0 && f.peek() == 0) *rail = PlanRailState{};
                                   f.set(v);
                                 }));
  if (panel == 0) {
    // The props are const, so the handlers are copied before the open action is replaced with the
    // shell's own.
    auto handlers = p.plan_handlers;
    handlers.on_open_issue = open_item;
    panel_card.child(plan_rail(p.plan, *st.plan_rail, handlers));
  } else if (panel == 1) {
    (void)st.activity_now.get();
    panel_card.child(activity_rail(activity_cycles(st.durability_events.get(), st.activity_now.get()), updating,
                                   [st] { on_update_project(st, true); }));
  } else if (p.people_panel) {
    panel_card.child(p.people_panel());
  }
  rail.child(std::move(panel_card));

  // ---- main pane ----
  auto main = el("div").cls("fmain");
  auto pane = el("div").cls("fpane on");
  const bool browsing = tab == 0 && !st.timeline_open.get();
  std::optional<std::size_t> browsed;
  if (browsing && !nine.empty())
    if (const auto at = st.browsed.get()) browsed = std::min(*at, nine.size() - 1);
  if (tab == 0) {
    if (st.timeline_open.get())
      pane.child(timeline_view(feed, *st.timeline, open_item, [f = st.timeline_open] { f.set(false); }));
    else
      pane.child(activity_feed(nine, open_item, [f = st.timeline_open, timeline = st.timeline] {
        // Every opening starts with all kinds, no search and one page.
        if (!f.peek()) *timeline = TimelineState{};
        f.set(true);
      }, browsed));
  } else if (tab == 2 && p.roadmap) {
    pane.child(p.roadmap(open_item));
  } else if (tab == 1 && p.decisions) {
    pane.child(p.decisions(open_item));
  }
  main.child(std::move(pane));
  auto inspector = el("div").cls("inspector-slot");
  // The slot is added even when nothing is inspected or no inspector was supplied, so the main
  // area keeps the same two children.
  if (const auto& id = st.inspected_id.get(); id && p.inspector)
    inspector.child(p.inspector(*id, st.restorable_commit.get(), open_item));
  main.child(std::move(inspector));
  device.child(el("div").cls("fbody").child(std::move(rail)).child(std::move(main)));

  // ---- footer ----
  auto foot = el("div").cls("foot");
  for (auto [key, word] : {std::pair{"\xe2\x86\x91\xe2\x86\x93", "browse"}, std::pair{"\xe2\x86\xb5", "open"},
                           std::pair{"esc", "back"}})
    foot.child(el("span").cls("kbd").text(key)).child(el("span").text(word));
  foot.child(el("span").cls("host-status").text(std::string(agent_setup_word(st.agent_setup.get()))));
  foot.child(el("span").cls("grow"));
  if (const auto& line = st.update_status_line.get()) {
    auto status = el("span").cls("sync-status").text(*line);
    // The line becomes clickable only when an outcome exists, because the details overlay has
    // nothing to show without one.
    if (st.update_outcome.get()) {
      status.cls("sync-clickable").attr("title", "Click for sync details");
      view::on(status, "click", [f = st.update_details_open](const Event&) { f.set(true); });
    }
    foot.child(std::move(status));
  } else {
    foot.child(el("span").cls("foot-tagline").text("a calm machine that watches the AI for you"));
  }
  device.child(std::move(foot));

  // ---- overlays ----
  if (st.update_details_open.get())
    if (const auto& outcome = st.update_outcome.get()) {
      const auto text = update_details_text(*outcome);
      device.child(scrim(st.update_details_open));
      device.child(overlay_frame("syncm", text.title, st.update_details_open, text.summary, text.explain));
    }
  if (st.status_modal_open.get()) project_status_overlay(device, st, chip);
  // Added after the shell's own overlays, so it follows them in the tree.
  if (p.overlays) device.child(p.overlays());
  shell.child(std::move(device));

  // Escape closes the inspector; on the Home feed the arrows move through the
  // rows and Enter opens the one they stand on. Keys typed into a field stay
  // the field's.
  std::vector<std::string> refs;
  if (browsing)
    for (const auto& item : nine) refs.push_back(item.ref);
  view::on(shell, "keydown", [st, refs = std::move(refs), open_item](const Event& e) {
    if (e.key == "Escape") {
      // Handled before the field test below, so Escape closes the inspector even while the user is
      // typing in a field.
      if (st.inspected_id.peek()) st.inspected_id.set(std::nullopt);
      return;
    }
    if (e.in_field || refs.empty()) return;
    auto at = st.browsed.peek();
    if (at) at = std::min(*at, refs.size() - 1);
    // The selection stops at both ends. With 3 rows, Down on row 2 stays on row 2 and Up on row 0
    // stays on row 0. With nothing selected, either arrow picks row 0 and Enter does nothing.
    if (e.key == "ArrowDown")
      st.browsed.set(at ? std::min(*at + 1, refs.size() - 1) : 0);
    else if (e.key == "ArrowUp")
      st.browsed.set(at && *at > 0 ? *at - 1 : 0);
    else if (e.key == "Enter" && at)
      open_item(refs[*at]);
  });
  return shell;
}

}  // namespace ui::home
