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

TEST(ViewHost, EventsUpdateSignalsAndThePageIsPatchedOncePerBatch) {
  FakeExecutor executor;
  Scope root = Scope::root(executor);
  Signal<int> count(0);
  std::vector<std::string> patches;
  ViewHost host(
      root,
      [&] {
        auto button = el("button").cls("inc").text("+" + std::to_string(count.get()));
        on(button, "click", [&](const Event&) {
          count.set(count.peek() + 1);
          count.set(count.peek() + 1);
        });
        return Node(el("div").child(std::move(button)));
      },
      [&](const std::string& html, std::uint64_t) { patches.push_back(html); });
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0], "<div><button class=\"inc\" data-on-click=\"1.0\">+0</button></div>");
  EXPECT_TRUE(host.dispatch("1.0", kClick));
  ASSERT_EQ(patches.size(), 2u);  // two writes, one patch
  EXPECT_NE(patches[1].find("+2"), std::string::npos);
  // Ids of recent renders still work (the page may lag behind); ids older
  // than the kept renders, unknown ones and garbage do not.
  for (int i = 0; i < 32; ++i) EXPECT_TRUE(host.dispatch("1.0", kClick)) << i;
  EXPECT_FALSE(host.dispatch("1.0", kClick));
  EXPECT_TRUE(host.dispatch(std::to_string(host.generation()) + ".0", kClick));
  EXPECT_FALSE(host.dispatch("x.0", kClick));
  EXPECT_FALSE(host.dispatch(std::to_string(host.generation()) + ".9", kClick));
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
  EXPECT_EQ(unmounts, 2);
  root.dispose();
}

}  // namespace
}  // namespace ui::view
