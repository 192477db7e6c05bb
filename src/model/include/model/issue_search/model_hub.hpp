// The model-hub download client: model files of a repository at a revision,
// kept in a per-user cache folder and downloaded over HTTPS (certificates
// verified, redirects followed) only when absent. A download lands in a
// temporary file that is renamed into place once complete, so a cached file
// is always whole.
//
// Cache layout: <cache root>/<owner>--<name>/<revision>/<file>.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace model::issue_search {

inline constexpr std::string_view MODEL_HUB_CLIENT_NAME = "model-hub client";
inline constexpr std::string_view MODEL_HUB_ENDPOINT = "https://huggingface.co";

class ModelHub {
 public:
  // The default settings: $XDG_CACHE_HOME/kavel/model-hub and the public hub.
  [[nodiscard]] static core::Result<ModelHub> create();
  // Creates `cache_root` when missing; fails when it cannot be made.
  [[nodiscard]] static core::Result<ModelHub> create(std::filesystem::path cache_root, std::string endpoint);

  // Where `file` of `repo` at `revision` lives in the cache (present or not).
  [[nodiscard]] std::filesystem::path local_path(std::string_view repo, std::string_view revision,
                                                 std::string_view file) const;
  // The cached file, downloaded first when absent.
  [[nodiscard]] core::Result<std::filesystem::path> fetch(std::string_view repo, std::string_view revision,
                                                          std::string_view file) const;

  [[nodiscard]] const std::filesystem::path& cache_root() const { return cache_root_; }

 private:
  std::filesystem::path cache_root_;
  std::string endpoint_;
};

}  // namespace model::issue_search
