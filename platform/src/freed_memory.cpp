#include "platform/freed_memory.hpp"

#include <malloc.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

namespace {

// glibc's own top pad; main() sets a larger one for command-line runs.
constexpr int kDefaultTopPad = 128 * 1024;

struct Returner {
  std::mutex mutex;
  std::condition_variable asked;
  bool pending = false;
};

std::atomic<Returner*> g_returner{nullptr};

// Lives until the process ends: a caller may ask while the process exits.
void run_returner(Returner& returner) {
  for (;;) {
    {
      std::unique_lock lock(returner.mutex);
      returner.asked.wait(lock, [&] { return returner.pending; });
      returner.pending = false;
    }
    (void)::malloc_trim(0);
  }
}

}  // namespace

void start_returning_freed_memory() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)::mallopt(M_TOP_PAD, kDefaultTopPad);
    auto* returner = new Returner();
    std::thread(run_returner, std::ref(*returner)).detach();
    g_returner.store(returner);
  });
}

void return_freed_memory() {
  Returner* returner = g_returner.load();
  if (returner == nullptr) return;
  {
    std::lock_guard lock(returner->mutex);
    returner->pending = true;
  }
  returner->asked.notify_one();
}

}  // namespace platform
