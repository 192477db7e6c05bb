#include <gtest/gtest.h>

#include "ui/app/dashboard_state.hpp"

namespace ui::app {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint64_t> ids(const DashboardSignals& s) {
  std::vector<std::uint64_t> out;
  for (const auto& t : s.toasts.peek()) out.push_back(t.id);
  return out;
}

TEST(Toasts, EachToastLivesThreeSecondsUnlessClickedAndIdsOnlyGrow) {
  view::FakeExecutor executor;
  view::Scope scope = view::Scope::root(executor);
  DashboardSignals s;
  scope.run([&] { push_toast(s, "Saved", false); });
  executor.advance(1000ms);
  scope.run([&] { push_toast(s, "Save failed: disk full", true); });
  ASSERT_EQ(ids(s), (std::vector<std::uint64_t>{0, 1}));
  EXPECT_FALSE(s.toasts.peek()[0].is_error);
  EXPECT_TRUE(s.toasts.peek()[1].is_error);
  executor.advance(2000ms);  // 3 s after the first
  EXPECT_EQ(ids(s), (std::vector<std::uint64_t>{1}));
  executor.advance(1000ms);
  EXPECT_TRUE(s.toasts.peek().empty());

  // Clicked early: gone at once; its timer later removes nothing newer,
  // even a toast with the same text.
  scope.run([&] { push_toast(s, "Same", false); });
  executor.advance(1000ms);
  dismiss_toast(s, 2);
  scope.run([&] { push_toast(s, "Same", false); });
  executor.advance(2000ms);
  EXPECT_EQ(ids(s), (std::vector<std::uint64_t>{3}));
  scope.dispose();
}

TEST(Toasts, AToastOfAnUnmountedComponentStaysUntilDismissed) {
  view::FakeExecutor executor;
  view::Scope scope = view::Scope::root(executor);
  DashboardSignals s;
  scope.run([&] { push_toast(s, "kept", false); });
  scope.dispose();
  executor.advance(5000ms);
  EXPECT_EQ(s.toasts.peek().size(), 1u);
}

TEST(IssueModalClose, OneFadeOutPerCloseThenDeselectAfter250ms) {
  view::FakeExecutor executor;
  view::Scope scope = view::Scope::root(executor);
  DashboardSignals s;
  s.selected_issue.set("ABC-1");
  scope.run([&] { close_issue_modal(s); });
  executor.advance(100ms);
  scope.run([&] { close_issue_modal(s); });  // ignored: a close is under way
  s.selected_issue.set("ABC-2");              // cleared too when the task wakes
  executor.advance(150ms);
  EXPECT_EQ(s.selected_issue.peek(), std::nullopt);
  EXPECT_FALSE(s.modal_closing.peek());
  s.selected_issue.set("ABC-3");
  executor.advance(1000ms);  // no second clear was queued
  EXPECT_EQ(s.selected_issue.peek(), "ABC-3");
  scope.dispose();
}

}  // namespace
}  // namespace ui::app
