// One coordination round of the default branch and the store with `origin`,
// each step recorded as a durability event: the branch is fetched and
// compared with its upstream, fast-forwarded when it is only behind and the
// tree is clean, pushed atomically with the store ref when it is only ahead,
// and otherwise only reported; the store ref is synced in every case that
// does not push it. A diverged branch or one under a dirty tree is never
// moved. The round never fails: every failure is SyncFailed with its text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "git/store_remote.hpp"

namespace model::services::lifecycle {

struct CoordinationOutcome {
  enum class Kind : unsigned char {
    NoRemote,
    DetachedHead,
    NoUpstream,
    SyncFailed,
    BehindDirty,
    MainDiverged,
    FastForwarded,
    Published,
    MainInSync
  };
  Kind kind = Kind::NoRemote;
  std::string branch;   // NoUpstream and every kind after SyncFailed
  std::string message;  // SyncFailed
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  git::StoreSyncOutcome store;  // BehindDirty, MainDiverged, FastForwarded, MainInSync
};

[[nodiscard]] CoordinationOutcome sync_main_and_store(const std::filesystem::path& root);

// "Project files: <...>. Kavel board: <...>." for the desktop's status line.
[[nodiscard]] std::string board_status_line(const CoordinationOutcome& outcome);

}  // namespace model::services::lifecycle
