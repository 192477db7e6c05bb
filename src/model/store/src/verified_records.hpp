// The blob ids of record files this very program has decoded and verified
// before, kept beside the store (.kavel/cache/verified-records) so the next
// load of identical bytes can skip re-writing each record to check its
// checksum. The ids name exact bytes, so nothing can change under an entry;
// the file is tied to the executable that wrote it (its inode, size and
// modification time), because another build may read records differently.
// A missing, damaged or foreign file is an empty set.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "git/store_stat_cache.hpp"

namespace model::store::detail {

class VerifiedRecords {
 public:
  [[nodiscard]] static std::filesystem::path path_for(const std::filesystem::path& store_dir);
  // What identifies the running executable; empty when it cannot be told.
  [[nodiscard]] static std::string executable_key();

  [[nodiscard]] static VerifiedRecords load(const std::filesystem::path& file, const std::string& executable);
  [[nodiscard]] static VerifiedRecords decode(std::string_view text, const std::string& executable);
  [[nodiscard]] static std::string encode(std::vector<git::RawOid> ids, const std::string& executable);

  [[nodiscard]] bool contains(const git::RawOid& id) const;
  [[nodiscard]] const std::vector<git::RawOid>& ids() const { return ids_; }
  // Whether `ids` (in any order, repeats allowed) is exactly this set.
  [[nodiscard]] bool same_as(std::vector<git::RawOid> ids) const;

  // Writes `ids` for `executable` atomically (creating the folder).
  static core::Status save(const std::filesystem::path& file, std::vector<git::RawOid> ids,
                           const std::string& executable);

 private:
  std::vector<git::RawOid> ids_;  // sorted, unique
};

}  // namespace model::store::detail
