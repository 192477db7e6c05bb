/*
 * Drives a ViewHost under a FakeExecutor and checks what its render function hands to the page.
 * Each test builds a root scope, one or more signals and a host whose render lambda reads them; it
 * then writes signals or dispatches events and looks at the host's html, its tree or the patches
 * passed to the sink. No flush is needed between a write and its check, because the host has
 * rendered by the time set or dispatch returns. Each test ends by disposing the root scope, while
 * the locals its lambdas capture by reference are still alive.
 */
#include "ui/view/host.hpp"

#include <gtest/gtest.h>

namespace ui::view {
namespace {

using namespace std::chrono_literals;

const Event kClick{.type = "click", .value = {}, .key = {}, .checked = false};

struct Counter {
  Signal<int> count;
  int* unmounts;
};

TEST(ViewHost, EventsUpdateSignalsAndOnlyTheChangedElementCrossesToThePage) {
  FakeExecutor executor;
  Scope root = Scope::root(executor);
  Signal<int> count(0);
  std::vector<Patch> patches;
  ViewHost host(
      root,
      [&] {
        // get() ties the render to count, so the click's writes bring a new render. The handler
        // reads with peek(), as it needs the value and no subscription.
        auto button = el("button").cls("inc").text("+" + std::to_string(count.get()));
        on(button, "click", [&](const Event&) {
          count.set(count.peek() + 1);
          count.set(count.peek() + 1);
        });
        return Node(el("div").child(el("h1").text("Counter")).child(std::move(button)));
      },
      [&](const Patch& patch) { patches.push_back(patch); });
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_TRUE(patches[0].full);
  EXPECT_EQ(host.html(), "<div><h1>Counter</h1><button class=\"inc\" data-on-click=\"1.0\">+0</button></div>");
  EXPECT_TRUE(host.dispatch("1.0", kClick));
  ASSERT_EQ(patches.size(), 2u);  // two writes, one patch
  ASSERT_FALSE(patches[1].full);
  ASSERT_EQ(patches[1].parts.size(), 1u);
  const PatchPart& part = patches[1].parts[0];
  // The first 0 picks the div and the 1 its second child, the button. The h1 did not change, so no
  // part mentions it.
  EXPECT_EQ(part.path, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(part.tag, "button");
  // The button stays on the page, so it keeps the id the page holds.
  EXPECT_EQ(part.html, "<button class=\"inc\" data-on-click=\"1.0\">+2</button>");
  EXPECT_EQ(host.html(), "<div><h1>Counter</h1>" + *part.html + "</div>");
  EXPECT_EQ(patch_parts_json(patches[1].parts),
            R"([{"h":"<button class=\"inc\" data-on-click=\"1.0\">+2</button>","p":[0,1],"t":"button"}])");
  // The first click left count at 2 and 40 more add 2 each: 2 + 80 = 82. The same id answers after
  // each of these renders because the button is still on the page.
  for (int i = 0; i < 40; ++i) EXPECT_TRUE(host.dispatch("1.0", kClick)) << i;
  EXPECT_EQ(count.peek(), 82);
  // Ids the host did not give out are turned down with false, and no handler runs.
  EXPECT_FALSE(host.dispatch("x.0", kClick));
  EXPECT_FALSE(host.dispatch("1.9", kClick));
  root.dispose();
}

TEST(ViewHost, AnElementGoneFromThePageAnswersOnlyWhileRecentRendersMayShowIt) {
  FakeExecutor executor;
  Scope root = Scope::root(executor);
  Signal<int> step(0);
  int clicks = 0;
  ViewHost host(
      root,
      [&] {
        auto page = el("div").child(el("p").text(std::to_string(step.get())));
        if (step.get() == 0) page.child(on(el("button"), "click", [&](const Event&) { ++clicks; }));
        return Node(std::move(page));
      },
      nullptr);
  // The p is child 0, so the button is child 1. The id is copied out before the next render
  // replaces the tree.
  const std::string id = *std::get<Element>(std::get<Element>(host.tree()).children[1]).find_attr("data-on-click");
  step.set(1);  // the button leaves the page
  EXPECT_TRUE(host.dispatch(id, kClick));
  // The id still answered at step 1, the first render without the button; 32 renders later, at
  // step 33, it no longer does. A click from a page that lags a little is honoured, yet old
  // handlers are not kept for good.
  for (int i = 2; i <= 33; ++i) step.set(i);
  EXPECT_FALSE(host.dispatch(id, kClick));
  EXPECT_EQ(clicks, 1);
  root.dispose();
}

TEST(ViewHost, AttributesAloneChangeInPlaceAndAChangedShapeReplacesItsElement) {
  FakeExecutor executor;
  Scope root = Scope::root(executor);
  Signal<std::vector<std::string>> rows(std::vector<std::string>{"a", "b"});
  Signal<std::string> scale("1");
  Signal<std::string> typed("");
  std::vector<Patch> patches;
  ViewHost host(
      root,
      [&] {
        auto shell = el("div").cls("shell").attr("style", "--ui-scale:" + scale.get() + ";");
        auto list = el("ul");
        for (const auto& r : rows.get()) list.child(el("li").key(r).text(r));
        shell.child(std::move(list));
        shell.child(el("input").attr("value", typed.get()));
        return Node(el("main").child(std::move(shell)));
      },
      [&](const Patch& patch) { patches.push_back(patch); });
  scale.set("1.1");
  ASSERT_EQ(patches.back().parts.size(), 1u);
  // Main is the first 0 and the shell the second. Further down, a third index picks the list (0)
  // or the input (1) inside the shell.
  EXPECT_EQ(patches.back().parts[0].path, (std::vector<std::uint32_t>{0, 0}));
  EXPECT_FALSE(patches.back().parts[0].html);
  // The element's whole attribute set is sent, the unchanged class included, while html stays
  // unset so the children are left alone.
  EXPECT_EQ(patches.back().parts[0].attrs,
            (std::vector<std::pair<std::string, std::string>>{{"class", "shell"}, {"style", "--ui-scale:1.1;"}}));

  rows.set({"a", "c", "b"});  // a row more: the list is sent, nothing else
  ASSERT_EQ(patches.back().parts.size(), 1u);
  EXPECT_EQ(patches.back().parts[0].path, (std::vector<std::uint32_t>{0, 0, 0}));
  EXPECT_EQ(patches.back().parts[0].html, R"(<ul><li data-key="a">a</li><li data-key="c">c</li><li data-key="b">b</li></ul>)");

  typed.set("x");  // a control goes whole, even for its attributes
  ASSERT_EQ(patches.back().parts.size(), 1u);
  EXPECT_EQ(patches.back().parts[0].path, (std::vector<std::uint32_t>{0, 0, 1}));
  EXPECT_EQ(patches.back().parts[0].html, R"(<input value="x">)");
  root.dispose();
}

TEST(ViewHost, KeyedInstancesKeepStateAcrossRendersAndUnmountWhenNotRendered) {
  FakeExecutor executor;
  Scope root = Scope::root(executor);
  Signal<std::string> open("A");
  int unmounts = 0;
  int timer_fired = 0;
  ViewHost host(
      root,
      [&] {
        // The factory runs for a key that is not mounted yet; otherwise the kept Counter comes
        // back. The key follows open, so a switch renders without the old key, and that ends the
        // old instance's scope with its timer and cleanup.
        auto& counter = ViewHost::current()->instance<Counter>("app:" + open.get(), [&](Scope scope) {
          scope.on_cleanup([&] { ++unmounts; });
          scope.set_timeout(250ms, [&] { ++timer_fired; });
          return Counter{Signal<int>(0), &unmounts};
        });
        return Node(el("div").text(open.get() + std::to_string(counter.count.get())));
      },
      nullptr);
  EXPECT_EQ(text_content(host.tree()), "A0");
  open.set("B");  // A unmounts before its timer fires
  EXPECT_EQ(unmounts, 1);
  EXPECT_EQ(text_content(host.tree()), "B0");
  executor.advance(300ms);
  EXPECT_EQ(timer_fired, 1);  // only B's timer
  open.set("A");  // a remount starts afresh
  EXPECT_EQ(text_content(host.tree()), "A0");
  // One unmount was A's when B opened, the other B's when A came back.
  EXPECT_EQ(unmounts, 2);
  root.dispose();
}

}  // namespace
}  // namespace ui::view
