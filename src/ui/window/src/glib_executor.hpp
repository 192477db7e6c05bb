// The reactive runtime's executor on the GLib main loop of the UI thread.
#pragma once

#include <glib.h>

#include <functional>

#include "ui/view/reactive.hpp"

namespace ui::window {

class GlibExecutor final : public view::Executor {
 public:
  GlibExecutor() = default;
  ~GlibExecutor() override { close_gate(); }
  // Thread-safe, and never runs the task at once (as invoking on the
  // context would from the UI thread): an idle source on the default
  // context, whose loop runs on the UI thread.
  void post(std::function<void()> task) override {
    auto* boxed = new std::function<void()>(std::move(task));
    g_idle_add_full(G_PRIORITY_DEFAULT, &GlibExecutor::run_once, boxed, &GlibExecutor::free_task);
  }
  void post_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    auto* boxed = new std::function<void()>(std::move(task));
    g_timeout_add_full(G_PRIORITY_DEFAULT, guint(delay.count()), &GlibExecutor::run_once, boxed,
                       &GlibExecutor::free_task);
  }

 private:
  static gboolean run_once(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
  }
  static void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }
};

}  // namespace ui::window
