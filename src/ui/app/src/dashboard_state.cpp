/*
 * Builds the signals a dashboard starts from and makes the timed changes to them: toasts that
 * leave after 3 s and an issue dialog that closes in two steps. Both kinds of timer need a live
 * current scope, and they capture the signals they write rather than the whole bundle.
 */
#include "ui/app/dashboard_state.hpp"

#include <algorithm>

namespace ui::app {

using namespace std::chrono_literals;

DashboardSignals make_dashboard_signals(const model::workspace::Workspace& workspace,
                                        model::workspace::WorkspacePlan plan, std::optional<std::string> focus_issue_id,
                                        bool dark_theme) {
  DashboardSignals s;
  s.issues = Signal(workspace.issues);
  s.decisions = Signal(workspace.decisions);
  s.people = Signal(workspace.people);
  s.plan_state = Signal(std::move(plan));
  s.focus_issue_id = Signal(std::move(focus_issue_id));
  s.dark_theme = Signal(dark_theme);
  return s;
}

void push_toast(const DashboardSignals& signals, std::string message, bool is_error) {
  // The id names the toast whatever its place in the list: at 5 this toast gets 5 and the next one
  // 6, and the timer removes 5 even if others went first.
  std::uint64_t id = signals.next_toast_id.peek();
  signals.next_toast_id.set(id + 1);
  signals.toasts.update([&](auto& list) { list.push_back(Toast{std::move(message), id, is_error}); });
  view::Scope scope = view::Scope::current();
  if (!scope.alive()) return;
  auto toasts = signals.toasts;
  scope.set_timeout(3000ms, [toasts, id] {
    toasts.update([id](auto& list) { std::erase_if(list, [id](const Toast& t) { return t.id == id; }); });
  });
}

void dismiss_toast(const DashboardSignals& signals, std::uint64_t id) {
  signals.toasts.update([id](auto& list) { std::erase_if(list, [id](const Toast& t) { return t.id == id; }); });
}

void close_issue_modal(const DashboardSignals& signals) {
  if (signals.modal_closing.peek()) return;
  signals.modal_closing.set(true);
  view::Scope scope = view::Scope::current();
  auto selected = signals.selected_issue;
  auto closing = signals.modal_closing;
  auto clear = [selected, closing] {
    // Reopened (or already closed) meanwhile: the dialog shown now stays.
    if (!closing.peek()) return;
    view::batch([&] {
      selected.set(std::nullopt);
      closing.set(false);
    });
  };
  // Without a live scope no timer can run, so the clearing happens at once and modal_closing does
  // not stay up to block the next close.
  if (scope.alive())
    scope.set_timeout(250ms, clear);
  else
    clear();
}

}  // namespace ui::app
