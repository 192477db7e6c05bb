// The model-hub download client: model files of a repository at a revision,
// kept in a per-user cache folder and downloaded over HTTPS (certificates
// verified, redirects followed) only when absent and asked for, each checked
// against its pinned SHA-256. A download lands in a
// temporary file that is renamed into place once complete, so a cached file
// is always whole.
//
// Cache layout: <cache root>/<owner>--<name>/<revision>/<file>.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace model::search {

inline constexpr std::string_view MODEL_HUB_CLIENT_NAME = "model-hub client";
inline constexpr std::string_view MODEL_HUB_ENDPOINT = "https://huggingface.co";

// A way to stop the downloads of one thread from another one, so a process
// that is ending never waits for a model download: once requested, a fetch
// that has not started fails at once and one in progress breaks off (its
// connections are shut down and the partial file removed).
class DownloadStop {
 public:
  DownloadStop() = default;
  DownloadStop(const DownloadStop&) = delete;
  DownloadStop& operator=(const DownloadStop&) = delete;
  ~DownloadStop();

  void request();
  [[nodiscard]] bool requested() const;

  // Used by the fetch: a duplicate of each socket it opens is held here until
  // the fetch ends, so `request` can shut the connection down without racing
  // the reuse of a closed descriptor.
  void hold_socket(int fd);
  void release_sockets();

 private:
  mutable std::mutex mutex_;
  bool requested_ = false;
  std::vector<int> sockets_;
};

// Makes `stop` govern every fetch of the calling thread while the guard lives.
class DownloadStopScope {
 public:
  explicit DownloadStopScope(std::shared_ptr<DownloadStop> stop);
  DownloadStopScope(const DownloadStopScope&) = delete;
  DownloadStopScope& operator=(const DownloadStopScope&) = delete;
  ~DownloadStopScope();

 private:
  std::shared_ptr<DownloadStop> previous_;
};

// The setting that lets the default client download what the cache lacks:
// "1", "true" or "yes". Unset (or any other value), nothing is downloaded
// and a missing file is reported as not installed.
inline constexpr std::string_view MODEL_DOWNLOAD_SETTING = "KAVEL_MODEL_DOWNLOAD";

// The opening of every failure of a file that is not in the cache while
// downloads are off.
inline constexpr std::string_view MODEL_NOT_INSTALLED = "the sentence-embedding model is not installed";

// The lower-case hex SHA-256 of a file's bytes, or the error that stopped
// reading it.
[[nodiscard]] core::Result<std::string> file_sha256(const std::filesystem::path& path);

class ModelHub {
 public:
  // The default settings: $XDG_CACHE_HOME/kavel/model-hub and the public hub;
  // downloads only when MODEL_DOWNLOAD_SETTING asks for them, and only of
  // files with a pinned digest.
  [[nodiscard]] static core::Result<ModelHub> create();
  // Creates `cache_root` when missing; fails when it cannot be made.
  // Downloads what is missing; a digest is checked where one is given.
  [[nodiscard]] static core::Result<ModelHub> create(std::filesystem::path cache_root, std::string endpoint);

  // Where `file` of `repo` at `revision` lives in the cache (present or not).
  [[nodiscard]] std::filesystem::path local_path(std::string_view repo, std::string_view revision,
                                                 std::string_view file) const;
  // The cached file, downloaded first when absent and downloads are on. A
  // download whose SHA-256 is not `sha256` (lower-case hex; empty: none
  // pinned) is discarded and never reaches the cache.
  [[nodiscard]] core::Result<std::filesystem::path> fetch(std::string_view repo, std::string_view revision,
                                                          std::string_view file, std::string_view sha256 = {}) const;

  [[nodiscard]] const std::filesystem::path& cache_root() const { return cache_root_; }
  [[nodiscard]] bool downloads_allowed() const { return downloads_allowed_; }

 private:
  std::filesystem::path cache_root_;
  std::string endpoint_;
  bool downloads_allowed_ = true;
  bool pins_required_ = false;  // a file without a pinned digest is never downloaded
};

}  // namespace model::search
