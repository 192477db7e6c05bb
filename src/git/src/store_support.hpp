// What every unit of the store's read and commit path shares: libgit2's
// last error, an open repository, object ids as text and raw, an open
// folder, git run plainly, and the process-wide slot a piece of helper work
// is kept in.
#pragma once

#include <git2.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/process_wide.hpp"
#include "git/runner.hpp"
#include "git/store_stat_cache.hpp"
#include "refs_in_process.hpp"

namespace git::detail {

inline std::string last_error() {
  const git_error* e = git_error_last();
  std::string message = e && e->message ? e->message : "";
  // Some messages end in ": " where the system gave no cause.
  while (message.ends_with(' ') || message.ends_with(':')) message.pop_back();
  return message.empty() ? "unknown libgit2 error" : message;
}

struct RepoHandle {
  git_repository* repo = nullptr;
  ~RepoHandle() { git_repository_free(repo); }
};

inline core::Result<std::unique_ptr<RepoHandle>> open_repository(const std::filesystem::path& root) {
  in_process::set_up();
  auto handle = std::make_unique<RepoHandle>();
  if (git_repository_open_ext(&handle->repo, root.c_str(), 0, nullptr) != 0)
    return core::fail("Failed to open repository at " + root.string() + ": " + last_error());
  return handle;
}

inline std::string hex(const git_oid& oid) {
  char buf[GIT_OID_HEXSZ + 1];
  git_oid_tostr(buf, sizeof buf, &oid);
  return buf;
}

inline RawOid raw_of(const git_oid& oid) {
  RawOid raw;
  std::memcpy(raw.data(), oid.id, raw.size());
  return raw;
}

inline git_oid oid_of(const unsigned char* raw) {
  git_oid oid;
  std::memcpy(oid.id, raw, GIT_OID_RAWSZ);
  return oid;
}

inline bool has_cachedir_tag(const std::filesystem::path& dir) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(dir / "CACHEDIR.TAG", ec));
}

struct DirFd {
  int fd = -1;
  ~DirFd() {
    if (fd >= 0) ::close(fd);
  }
};

inline CommandRun plain_run(const std::filesystem::path& root, std::vector<std::string> args,
                            const std::filesystem::path& index = {}) {
  return run_git_in(root.string(), plain_git(), std::move(args), index);
}

// The process's one piece of helper work of a kind, put in place and taken
// out under the slot's lock.
template <class Work>
struct WorkSlot : core::ProcessWide<WorkSlot<Work>> {
  std::unique_ptr<Work> held;
};

}  // namespace git::detail
