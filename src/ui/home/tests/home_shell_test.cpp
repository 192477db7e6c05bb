/*
 * Mounts the whole Home shell on virtual time and drives it as a user would, by firing clicks,
 * wheel turns and keys at elements found by class. Each Page gets a HomeServices whose functions
 * stand in for disk, git and setup work; one left unset is work the page cannot do. Several tests
 * hold a service at a shared future, check what the page shows meanwhile, then set the promise and
 * call settle so the answers land. Props may be changed after mounting, but show only at the next
 * render. One test leaves the page out and calls the real log reader directly.
 */
#include "ui/home/shell.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "core/json.hpp"
#include "git/durability.hpp"
#include "home_harness.hpp"
#include "model/workspace/project_library.hpp"
#include "testkit/testkit.hpp"

namespace {

using namespace ui::home;
using namespace std::chrono_literals;

// Lambdas made in the constructor capture this, so a Page has to stay where it was built. Its view
// reads props and state through that pointer at each render, which is how a test's later change to
// p.props gets through.
struct Page {
  home_test::Host h;
  HomeShellState state;
  HomeShellProps props;
  std::vector<std::string> scripts;

  explicit Page(HomeServices services) {
    // Replaces any run_script the test supplied: scripts are recorded in order, never run.
    services.run_script = [this](const std::string& js) { scripts.push_back(js); };
    // The state is made inside the scope, before the host mounts, because the view reads it in its
    // first render.
    h.scope.run([&] { state = mount_home_shell(h.scope, "/tmp/no-such-project-here", std::move(services)); });
    props.feed = std::make_shared<const std::vector<FeedItem>>();
    props.open_item = [](const std::string&) { return true; };
    h.mount([this] { return home_shell(props, state); });
  }
  // Lets the blocking jobs finish and their results land.
  void settle() {
    // Results that land in run_ready may start further blocking work, so the pair is repeated. A
    // failed wait leaves settle only; the calling test carries on.
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(ui::view::wait_for_blocking_work(5s));
      h.executor.run_ready();
    }
  }
};

HomeServices quiet() { return {}; }

// settle is not called, so these are the texts shown before any background answer. The project's
// name is the last part of the path given to mount_home_shell.
TEST(HomeShellPage, AFreshMountShowsTheFeedThePlanRailAndNoOverlay) {
  Page p(quiet());
  EXPECT_EQ(p.h.text("foot-tagline"), "a calm machine that watches the AI for you");
  EXPECT_EQ(p.h.all("panel").size(), 1u);  // the plan rail
  EXPECT_EQ(p.h.all("fhome").size(), 1u);
  EXPECT_TRUE(p.h.all("syncm").empty());
  EXPECT_EQ(p.h.text("host-status"), "agent setup unchecked");
  EXPECT_EQ(p.h.text("durachip-label"), "Checking backup");
  EXPECT_EQ(p.h.cls_of(p.h.one("durachip")), "durachip durachip-pending");
  EXPECT_EQ(p.h.text("projsw-name"), "no-such-project-here");
  auto tabs = p.h.all("ftab");
  ASSERT_EQ(tabs.size(), 3u);
  EXPECT_EQ(p.h.cls_of(*tabs[0]), "ftab on");
  // The timeline opens from the feed and any tab closes it.
  p.h.click("feed-tl-open");
  EXPECT_EQ(p.h.all("ftl").size(), 1u);
  p.h.fire(*p.h.all("ftab")[0], "click");
  EXPECT_TRUE(p.h.all("ftl").empty());
  EXPECT_TRUE(p.h.one("top").find_attr("data-on-mousedown") == nullptr);
  EXPECT_TRUE(p.h.one("ftabs").find_attr("data-stop-mousedown"));
}

TEST(HomeShellPage, ASlowDiskNeverHoldsUpARender) {
  std::promise<void> release;
  // One promise holds three services: a shared future can be copied into each lambda and waited on
  // by several threads.
  auto gate = release.get_future().share();
  std::atomic<int> reads = 0;
  HomeServices s;
  s.durability_events = [gate, &reads](const std::filesystem::path&) {
    ++reads;
    gate.wait();
    git::DurabilityEvent e;
    e.cycle_id = 7;
    e.step = git::DurabilityStep::Fetch;
    e.state = git::DurabilityState::Ok;
    e.at = core::now_rfc3339();
    return std::vector<git::DurabilityEvent>{e};
  };
  s.current_person = [gate](const std::filesystem::path&) -> std::optional<std::string> {
    gate.wait();
    return "ada";
  };
  s.project_root = [gate](const std::filesystem::path&) -> std::optional<std::filesystem::path> {
    gate.wait();
    return std::filesystem::path("/work/elsewhere/realname");
  };
  Page p(std::move(s));
  // The reads are stuck, yet the page renders and switches panels.
  p.h.fire(*p.h.all("hero-tile")[1], "click");
  // If a render waited for any of the three reads, the click above would hang at the gate, since
  // the promise is set only further down.
  EXPECT_EQ(p.h.text("railpanel-empty"), "No project updates recorded on this computer yet.");
  EXPECT_EQ(p.h.text("projsw-name"), "no-such-project-here");
  const auto renders = p.h.host->generation();
  EXPECT_GE(renders, 2u);
  // Must come before settle, which would otherwise wait out its five seconds and fail.
  release.set_value();
  p.settle();
  EXPECT_EQ(p.h.text("actrow-label"), "Checked the remote");
  EXPECT_EQ(p.h.text("projsw-name"), "realname");
  EXPECT_EQ(p.state.current_person.peek(), "ada");
  // Renders that follow read nothing: the log was read once.
  p.h.fire(*p.h.all("hero-tile")[0], "click");
  p.h.fire(*p.h.all("hero-tile")[1], "click");
  EXPECT_EQ(reads.load(), 1);
}

// Three pages: one accepts, one declines, one needs no setup. The counter is shared by the first
// two, so the closing count of 1 for the declined page is the accepted run alone.
TEST(HomeShellPage, HubServicesAreSetUpOnlyAfterTheUserAgrees) {
  std::atomic<int> runs = 0;
  std::promise<void> release;
  auto gate = release.get_future().share();
  HomeServices s;
  s.setup_ready = [](const std::filesystem::path&) { return false; };
  s.run_setup = [&runs, gate](const std::filesystem::path&) {
    ++runs;
    gate.wait();
    return std::string("Setup finished. Kavel and LORVEX are running, and your agent tools can reach them.");
  };
  Page p(std::move(s));
  p.settle();
  // settle has let setup_ready answer false; that answer offers the bar but must not start the
  // setup.
  EXPECT_EQ(runs.load(), 0);
  EXPECT_EQ(p.h.all("setupbar-accept").size(), 1u);
  p.h.click("setupbar-accept");
  // run_setup is held at the gate, which keeps the in-between text on screen long enough to check.
  EXPECT_EQ(ui::view::text_content(p.h.one("setupbar")), "Finishing setup\xe2\x80\xa6");
  release.set_value();
  p.settle();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(ui::view::text_content(p.h.one("setupbar")),
            "Setup finished. Kavel and LORVEX are running, and your agent tools can reach them.");

  // Declining runs nothing and removes the bar.
  HomeServices no;
  no.setup_ready = [](const std::filesystem::path&) { return false; };
  no.run_setup = [&runs](const std::filesystem::path&) {
    ++runs;
    return std::string();
  };
  Page q(std::move(no));
  q.settle();
  q.h.click("setupbar-dismiss");
  q.settle();
  EXPECT_TRUE(q.h.all("setupbar").empty());
  EXPECT_EQ(runs.load(), 1);

  // A machine that needs nothing shows nothing.
  HomeServices ready;
  ready.setup_ready = [](const std::filesystem::path&) { return true; };
  Page r(std::move(ready));
  r.settle();
  EXPECT_TRUE(r.h.all("setupbar").empty());
}

// Traces one update from chip to details: the chip opens the project status, its second action
// starts update_project, and the finished outcome opens the details by itself. The details can be
// closed and reopened from the status line.
TEST(HomeShellPage, CatchUpRunsOnceAndOpensTheDetails) {
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> runs = 0;
  HomeServices s;
  s.durability = [](const std::filesystem::path&) {
    HomeDurability d;
    d.backup_kind = 4;
    d.state = "synced";
    // Behind by 2 with a fast-forward possible gives the chip "Catch up - 2 updates", ahead of the
    // "synced" state set above.
    d.code_branch.behind_by = 2;
    d.code_branch.fast_forward_possible = true;
    return d;
  };
  s.update_project = [gate, &runs](const std::filesystem::path&) {
    ++runs;
    gate.wait();
    model::services::lifecycle::CoordinationOutcome o;
    o.kind = model::services::lifecycle::CoordinationOutcome::Kind::FastForwarded;
    o.store = git::StoreSyncOutcome::of(git::StoreSyncOutcome::Kind::UpToDate);
    return BoardStatus{model::services::lifecycle::board_status_line(o), o};
  };
  Page p(std::move(s));
  p.settle();
  EXPECT_EQ(p.h.text("durachip-label"), "Catch up - 2 updates");
  p.h.click("durachip");
  ASSERT_EQ(p.h.all("duram").size(), 1u);
  EXPECT_EQ(p.h.text("syncm-title"), "Project status");
  auto actions = p.h.all("syncm-action");
  ASSERT_EQ(actions.size(), 2u);
  p.h.fire(*actions[1], "click");
  // Starting the update closes the overlay at once, while the job is still held; the status line,
  // data-state and title all show the work in progress.
  EXPECT_TRUE(p.h.all("duram").empty());
  EXPECT_EQ(p.h.text("sync-status"), "Updating project\xe2\x80\xa6");
  EXPECT_EQ(*p.h.one("v3shell").find_attr("data-state"), "syncing");
  EXPECT_EQ(p.h.text("beginner-title"), "Saving updates");
  // A second start while the first runs does nothing.
  on_update_project(p.state, false);
  on_update_project(p.state, true);
  release.set_value();
  p.settle();
  // The two extra starts, one with each flag value, were ignored because the first was still held.
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(p.h.text("sync-status"), "Project files: updated. Kavel board: current.");
  EXPECT_EQ(p.h.cls_of(p.h.one("sync-status")), "sync-status sync-clickable");
  EXPECT_EQ(p.h.text("syncm-title"), "Project updated");
  p.h.click("syncm-x");
  EXPECT_TRUE(p.h.all("syncm").empty());
  p.h.click("sync-status");
  EXPECT_EQ(p.h.all("syncm").size(), 1u);
}

TEST(HomeShellPage, TheAgentMessageIsCopiedThroughAnEscapedLiteral) {
  HomeServices s;
  s.durability = [](const std::filesystem::path&) {
    HomeDurability d;
    d.backup_kind = 4;
    d.code_branch.dirty = true;
    d.code_branch.behind_by = 1;
    return d;
  };
  Page p(std::move(s));
  p.settle();
  p.h.click("durachip");
  EXPECT_EQ(p.h.text("duram-blocked-reason"),
            "Can't catch up \xe2\x80\x94 you have unsaved changes on this computer.");
  EXPECT_EQ(p.h.cls_of(p.h.one("is-blocked")), "syncm-action is-blocked");
  EXPECT_EQ(p.h.text("duram-copy-cta-label"), "Copy message for your agent");
  p.h.click("duram-copy");
  EXPECT_EQ(p.h.cls_of(p.h.one("duram-copy")), "duram-copy is-copied");
  EXPECT_EQ(p.h.text("duram-copy-cta-label"), "Copied \xe2\x80\x94 paste it into your agent");
  ASSERT_EQ(p.scripts.size(), 1u);
  // The expected script is built from the state the page holds, so the copied text and the quoted
  // text below have to come from the same facts.
  EXPECT_EQ(p.scripts[0], clipboard_copy_script(sync_state_message(p.state.durability.peek().code_branch)));
  EXPECT_EQ(p.h.text("duram-copy-quote"), "\"" + sync_state_message(p.state.durability.peek().code_branch) + "\"");
}

// For each case the service returns the open project first, if include_self is set, then the
// others. With eight others and the open one, nine entries come back, the open one is left out and
// five of the rest are listed.
TEST(HomeShellPage, TheProjectSwitcherListsUpToFiveOtherProjects) {
  struct Case {
    std::size_t others;
    bool include_self;
    std::size_t listed;
  } cases[] = {{0, false, 0}, {0, true, 0}, {8, true, 5}, {3, false, 3}};
  for (const auto& c : cases) {
    HomeServices s;
    s.durability = [c](const std::filesystem::path& root) {
      HomeDurability d;
      if (c.include_self) d.projects.push_back({root, "self", 0});
      for (std::size_t i = 0; i < c.others; ++i)
        d.projects.push_back({"/elsewhere/p" + std::to_string(i), "p" + std::to_string(i), 0});
      return d;
    };
    Page p(std::move(s));
    std::vector<std::filesystem::path> switched;
    // Set after mounting, so it takes effect at a later render; the click on projsw below brings
    // one about.
    p.props.switch_project = [&](const std::filesystem::path& to) { switched.push_back(to); };
    p.settle();
    p.h.click("projsw");
    EXPECT_EQ(p.h.all("projsw-item").size(), c.listed);
    if (c.listed == 0) {
      EXPECT_EQ(p.h.text("projsw-empty"), "No other projects yet");
    } else {
      p.h.fire(*p.h.all("projsw-item")[0], "click");
      EXPECT_EQ(switched, std::vector<std::filesystem::path>{"/elsewhere/p0"});
      EXPECT_TRUE(p.h.all("projsw-menu").empty());
    }
  }
}

}  // namespace

namespace {

// Window position, search text and chip choice belong to one showing of the rail or the timeline:
// opening either again starts from the defaults.
TEST(HomeShellPage, TheRailAndTheTimelineComeBackAfreshWhenReopened) {
  Page p(quiet());
  // Cards 0 to 14 are done and 15 is the first open one. The rail puts up to three cards before
  // its focus, so its window starts at 15 - 3 = 12.
  for (int i = 0; i < 20; ++i)
    p.props.plan.cards.push_back({"I-" + std::to_string(i), i < 15 ? PlanNodeState::Done : PlanNodeState::Open});
  p.props.plan.total_count = 20;
  // A render with the new props: the rail mounts again.
  p.h.fire(*p.h.all("hero-tile")[1], "click");
  p.h.fire(*p.h.all("hero-tile")[0], "click");
  auto first = [&] {
    auto labels = p.h.all("plabel");
    return labels.empty() ? std::string("none") : ui::view::text_content(*labels[0]);
  };
  EXPECT_EQ(first(), "I-12");
  ui::view::Event wheel;
  // One event moves the window at most one card, whatever its size, so 200 leads from 12 to 13 and
  // no further.
  wheel.delta_y = 200;
  p.h.fire(p.h.one("trackwrap"), "wheel", wheel);
  EXPECT_EQ(first(), "I-13");
  p.h.fire(*p.h.all("hero-tile")[1], "click");
  p.h.fire(*p.h.all("hero-tile")[0], "click");
  EXPECT_EQ(first(), "I-12");

  p.h.click("feed-tl-open");
  ui::view::Event typed;
  typed.value = "abc";
  p.h.fire(p.h.one("ftl-search"), "input", typed);
  p.h.fire(*p.h.all("fchip")[3], "click");
  p.h.click("ftl-back");
  p.h.click("feed-tl-open");
  EXPECT_EQ(*p.h.one("ftl-search").find_attr("value"), "");
  EXPECT_EQ(p.h.cls_of(*p.h.all("fchip")[0]), "fchip on");
}

// The library as the window reads it: the open project among the five
// most recent still leaves five others in the switcher.
TEST(HomeShellPage, TheSwitcherShowsFiveOthersWhenTheOpenProjectIsRecent) {
  testkit::TempDir data("kavel-home-library");
  testkit::ScopedEnv env;
  // Set before the first record call, so that recording and the page's later read both use the
  // temporary folder.
  env.set("KAVEL_DATA_DIR", data.path().string());
  ASSERT_TRUE(model::workspace::record_recent_project("/tmp/no-such-project-here"));
  // Seven projects are recorded in all. Without the open one six remain, one more than the
  // switcher's limit of five, so a list cut to five before the open one is removed could fall
  // short.
  for (int i = 0; i < 6; ++i) {
    const auto other = data.path() / ("p" + std::to_string(i));
    std::filesystem::create_directories(other);
    ASSERT_TRUE(model::workspace::record_recent_project(other));
  }
  HomeServices s;
  // Only durability is the real service; the others stay unset, so the list under test comes from
  // the library on disk.
  s.durability = default_home_services().durability;
  Page p(std::move(s));
  p.settle();
  p.h.click("projsw");
  EXPECT_EQ(p.h.all("projsw-item").size(), 5u);
  for (const auto* item : p.h.all("projsw-item"))
    EXPECT_EQ(ui::view::text_content(*item).find("no-such-project-here"), std::string::npos);
}

}  // namespace

namespace ui::home {
namespace {

// The durability log is polled every two seconds: a poll with nothing
// appended gives the events read before, and every append is still seen.
TEST(HomeServicesLog, APollSeesEveryAppendAndRereadsOnlyAChangedLog) {
  testkit::TempDir dir("kavel-home-log");
  const auto services = default_home_services();
  EXPECT_TRUE(services.durability_events(dir.path()).empty());
  auto recorder = git::DurabilityRecorder::start(dir.path());
  git::append_durability_event(recorder, git::DurabilityStep::Fetch, git::DurabilityState::Started, {});
  ASSERT_EQ(services.durability_events(dir.path()).size(), 1u);
  EXPECT_EQ(services.durability_events(dir.path()).size(), 1u);
  git::append_durability_event(recorder, git::DurabilityStep::Fetch, git::DurabilityState::Ok, {});
  // Must hold both events in the order appended: a remembered answer from the calls above would
  // still have one.
  const auto events = services.durability_events(dir.path());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].state, git::DurabilityState::Ok);
}

}  // namespace
}  // namespace ui::home

namespace {

// The inspector slot as a marker of what it was handed.
HomeShellProps& with_marker_inspector(HomeShellProps& props) {
  // "-" stands for no restorable commit, so a test can tell that case from a commit id in the same
  // attribute.
  props.inspector = [](const std::string& id, const std::optional<std::string>& restorable, const OpenItem&) {
    return ui::view::Node(ui::view::el("div").cls("insp").attr("data-id", id).attr("data-restore",
                                                                               restorable.value_or("-")));
  };
  return props;
}

// The check is asked with the landing's commit and tree, and its answer is shown only if that item
// is still the open one when it lands.
TEST(HomeShellPage, AnOpenedLandingIsCheckedForRestoreAndALateAnswerIsDropped) {
  std::atomic<int> checks = 0;
  std::promise<void> release;
  auto gate = release.get_future().share();
  HomeServices s;
  s.restorable = [&checks, gate](const std::filesystem::path&, const std::string& commit, const std::string& tree) {
    ++checks;
    gate.wait();
    return commit == "c-DONE-1" && tree == "t";
  };
  Page p(std::move(s));
  with_marker_inspector(p.props);
  p.props.open_item = [](const std::string& id) { return id != "NONE-1"; };
  p.props.landing = [](const std::string& id) -> std::optional<LandingIdentity> {
    if (id == "PLAIN-1") return std::nullopt;
    // DONE-1 becomes commit c-DONE-1, the one restorable accepts. OLD-1 has a landing too, but its
    // state is backlog, so no check is made for it.
    return LandingIdentity{"c-" + id, "t", id == "OLD-1" ? "backlog" : "done"};
  };
  const auto shown = [&](const char* attr) {
    auto found = p.h.all("insp");
    return found.empty() ? std::string("(none)") : *found[0]->find_attr(attr);
  };
  // Opened, then another item before the check answers: the answer is dropped.
  open_home_item(p.state, p.props, "DONE-1");
  // run_ready only, not settle: the check is still waiting at the gate, and settle would time out
  // on it.
  p.h.executor.run_ready();
  EXPECT_EQ(shown("data-id"), "DONE-1");
  EXPECT_EQ(shown("data-restore"), "-");
  open_home_item(p.state, p.props, "PLAIN-1");
  release.set_value();
  p.settle();
  EXPECT_EQ(shown("data-id"), "PLAIN-1");
  EXPECT_EQ(shown("data-restore"), "-");
  // Left open, the check's answer lands.
  open_home_item(p.state, p.props, "DONE-1");
  p.settle();
  EXPECT_EQ(shown("data-restore"), "c-DONE-1");
  // An id nothing has changes nothing; an issue not done asks git nothing.
  open_home_item(p.state, p.props, "NONE-1");
  p.settle();
  EXPECT_EQ(shown("data-id"), "DONE-1");
  EXPECT_EQ(shown("data-restore"), "c-DONE-1");
  const int asked = checks.load();
  open_home_item(p.state, p.props, "OLD-1");
  p.settle();
  EXPECT_EQ(shown("data-restore"), "-");
  EXPECT_EQ(checks.load(), asked);
  // Escape closes the inspector; other keys leave it.
  ASSERT_TRUE(p.h.fire(p.h.one("v3shell"), "keydown", ui::view::Event{"", "", "Enter", false}));
  EXPECT_EQ(shown("data-id"), "OLD-1");
  p.h.fire(p.h.one("v3shell"), "keydown", ui::view::Event{"", "", "Escape", false});
  EXPECT_EQ(shown("data-id"), "(none)");
  p.h.fire(p.h.one("v3shell"), "keydown", ui::view::Event{"", "", "Escape", false});
  EXPECT_EQ(shown("data-id"), "(none)");
}

// pick_folder keeps the callback instead of answering, so the test plays the user: it sees the
// page before an answer, then gives a folder, or nullopt for cancelled.
TEST(HomeShellPage, TheBackupAsksForAFolderAndReportsWhatItWrote) {
  std::function<void(std::optional<std::filesystem::path>)> answer;
  int asked = 0;
  std::promise<void> release;
  auto gate = release.get_future().share();
  HomeServices s;
  s.pick_folder = [&](std::function<void(std::optional<std::filesystem::path>)> done) {
    ++asked;
    answer = std::move(done);
  };
  s.back_up = [gate](const std::filesystem::path&, const std::filesystem::path& folder) -> std::string {
    gate.wait();
    // Only this folder fails. The exception has to end as a status text and leave backup_running
    // false.
    if (folder == "/lost") throw std::runtime_error("gone");
    return "Backed up to " + folder.string();
  };
  {
    // A window without a folder picker offers no backup, and says why.
    Page bare(quiet());
    bare.h.click("durachip");
    const auto& off = bare.h.one("duram-backup");
    EXPECT_TRUE(off.find_attr("disabled"));
    EXPECT_EQ(*off.find_attr("title"),
              "This window cannot open a folder picker, so it cannot choose where the backup goes.");
  }
  Page p(std::move(s));
  p.h.click("durachip");
  // Looks the button up anew at each use, since a render can replace the element that an earlier
  // reference pointed to.
  const auto button = [&]() -> const ui::view::Element& { return p.h.one("duram-backup"); };
  EXPECT_FALSE(button().find_attr("disabled"));
  EXPECT_FALSE(button().find_attr("title"));
  // Cancelled: nothing changes.
  p.h.click("duram-backup");
  ASSERT_EQ(asked, 1);
  answer(std::nullopt);
  p.h.executor.run_ready();
  EXPECT_TRUE(p.h.all("duram-backup-status").empty());
  EXPECT_FALSE(p.state.backup_running.peek());
  // A folder: the button waits while the backup runs, then the report shows.
  p.h.click("duram-backup");
  ASSERT_EQ(asked, 2);
  answer(std::filesystem::path("/backups"));
  p.h.executor.run_ready();
  EXPECT_EQ(p.h.text("duram-backup-status"), "Backing up\xe2\x80\xa6");
  EXPECT_TRUE(button().find_attr("disabled"));
  p.h.click("duram-backup");
  EXPECT_EQ(asked, 2);  // busy: no second picker
  release.set_value();
  p.settle();
  EXPECT_EQ(p.h.text("duram-backup-status"), "Backed up to /backups");
  EXPECT_FALSE(button().find_attr("disabled"));
  // Work that is lost says so.
  p.h.click("duram-backup");
  answer(std::filesystem::path("/lost"));
  p.settle();
  EXPECT_EQ(p.h.text("duram-backup-status"), "The backup did not run.");
  EXPECT_FALSE(p.state.backup_running.peek());
}

TEST(HomeShellPage, TheVersionLabelAndTheSwitcherTooltip) {
  HomeServices s;
  s.project_root = [](const std::filesystem::path&) -> std::optional<std::filesystem::path> { return "/work/app"; };
  Page p(std::move(s));
  EXPECT_TRUE(p.h.all("appver").empty());  // no version: no label
  // Props are plain data with no signal behind them, so these values wait for the next render; the
  // timeline change below makes sure of one.
  p.props.version = "1.4.0";
  p.props.version_source = "Cargo.toml";
  p.settle();
  p.state.timeline_open.set(true);  // any change renders again
  p.h.executor.run_ready();
  EXPECT_EQ(p.h.text("appver"), "v1.4.0");
  EXPECT_EQ(*p.h.one("appver").find_attr("title"), "Version 1.4.0 \xe2\x80\x94 read from Cargo.toml");
  EXPECT_EQ(*p.h.one("projsw").find_attr("title"), "/work/app");
  EXPECT_EQ(p.h.text("projsw-name"), "app");
}

// The mark starts out absent, moves one row per arrow and stays within the feed. Trace over three
// rows: Down marks row 0, Up stays, four Downs stop at row 2, Up gives row 1, and Enter opens B-2.
TEST(HomeShellPage, TheArrowsBrowseTheFeedAndEnterOpensTheRowTheyStandOn) {
  Page p(quiet());
  with_marker_inspector(p.props);
  std::vector<FeedItem> feed;
  for (const char* ref : {"A-1", "B-2", "C-3"}) feed.push_back(FeedItem{false, FeedKind::Land, ref, "t", "", "", {}, {}});
  const auto render_again = [&] {  // the props changed: any signal change renders again
    // Turned on and off again, with a run between, so that a change is certain and the page ends
    // on the feed.
    p.state.timeline_open.set(true);
    p.h.executor.run_ready();
    p.state.timeline_open.set(false);
    p.h.executor.run_ready();
  };
  p.props.feed = std::make_shared<const std::vector<FeedItem>>(feed);
  render_again();
  const auto key = [&](const char* name, bool in_field = false) {
    ui::view::Event e{"", "", name, false};
    e.in_field = in_field;
    ASSERT_TRUE(p.h.fire(p.h.one("v3shell"), "keydown", e));
  };
  const auto marked = [&] {
    std::string out;
    // A row counts as marked only with both the class and aria-selected; the result has one
    // character per row, so ".*." is the second of three.
    for (const auto* row : p.h.all("ev"))
      out += p.h.cls_of(*row).find("is-browsed") != std::string::npos && row->find_attr("aria-selected") ? "*" : ".";
    return out;
  };
  const auto inspected = [&] {
    auto found = p.h.all("insp");
    return found.empty() ? std::string("(none)") : *found[0]->find_attr("data-id");
  };
  EXPECT_EQ(*p.h.one("v3shell").find_attr("data-autofocus"), "1");
  // Nothing is marked and Enter opens nothing until an arrow is pressed.
  EXPECT_EQ(marked(), "...");
  key("Enter");
  EXPECT_EQ(inspected(), "(none)");
  key("ArrowDown");
  EXPECT_EQ(marked(), "*..");
  key("ArrowUp");  // already at the top
  EXPECT_EQ(marked(), "*..");
  for (int i = 0; i < 4; ++i) key("ArrowDown");  // stops at the last row
  EXPECT_EQ(marked(), "..*");
  key("ArrowUp");
  EXPECT_EQ(marked(), ".*.");
  // Keys typed into a field stay the field's.
  key("ArrowDown", true);
  key("Enter", true);
  EXPECT_EQ(marked(), ".*.");
  EXPECT_EQ(inspected(), "(none)");
  key("Enter");
  EXPECT_EQ(inspected(), "B-2");
  // A shorter feed keeps the mark on its last row; Escape still closes the
  // inspector.
  p.props.feed = std::make_shared<const std::vector<FeedItem>>(std::vector<FeedItem>{feed[0]});
  render_again();
  EXPECT_EQ(marked(), "*");
  // Unlike the arrows and Enter, Escape works even when the key comes from a field.
  key("Escape", true);
  EXPECT_EQ(inspected(), "(none)");
  // The mark was on row 1, which the one-row feed lacks, and moved to row 0; Enter follows it to
  // A-1.
  key("Enter");
  EXPECT_EQ(inspected(), "A-1");
  // Away from the Home feed the arrows move nothing.
  p.h.click("feed-tl-open");
  key("Escape");
  // Escape has closed the inspector and the mark was last on row 0, so a working Enter would
  // reopen A-1; staying at none shows the keys are off.
  key("ArrowDown");
  key("Enter");
  EXPECT_EQ(inspected(), "(none)");
}

}  // namespace
