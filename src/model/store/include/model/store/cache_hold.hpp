// Reads that leave the store folder as they found it: while a hold lives on
// a thread, the store's loads on that thread write none of the decoded
// records and folder listings they keep between runs (a read-only report
// writes nothing; every other read keeps them as before).
#pragma once

namespace model::store {

class CacheWritesHeld {
 public:
  CacheWritesHeld();
  ~CacheWritesHeld();
  CacheWritesHeld(const CacheWritesHeld&) = delete;
  CacheWritesHeld& operator=(const CacheWritesHeld&) = delete;

  [[nodiscard]] static bool on_this_thread();

 private:
  bool outer_;
};

}  // namespace model::store
