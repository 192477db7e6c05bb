// The `.rec` names of the store's kind folders as this process lists them,
// each folder's last listing kept with the folder's stamp, and what the
// last listing saw of unfinished atomic writes.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "model/store/sharded_store.hpp"

namespace model::store::detail {

// The extension is what follows the last dot, unless that dot starts the name.
inline bool has_rec_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "rec";
}

inline std::filesystem::path kind_dir_of(const std::filesystem::path& store_dir, RecordKind kind) {
  return store_dir / "records" / std::string(record_kind_dir(kind));
}

// The `.rec` names of one kind folder in byte order.
struct KindListing {
  std::filesystem::path dir;
  std::vector<std::string> names;
};

// The `.rec` names of the kind folder of `kind`, as the last listing kept
// them while the folder's settled stamp is still theirs, else listed now.
[[nodiscard]] core::Result<KindListing> list_kind(const std::filesystem::path& store_dir, RecordKind kind);

// The issue folder's names in byte order as heard since they were last
// listed, shared rather than copied, where this process hears them
// (hear_issue_names_between_writes); listed now and heard from then on the
// first time. None where they are not heard.
[[nodiscard]] std::optional<core::Result<std::shared_ptr<const std::vector<std::string>>>> heard_issue_names(
    const std::filesystem::path& store_dir);

// For the sweep of files left by writers that died: whether `dir` is a
// kind folder this process listed, with the same stamp since, in which no
// unfinished atomic write was seen (a write's check of the store lists the
// folders just before its sweep), or a prelisted folder that holds none.
[[nodiscard]] bool listed_without_temporary_files(const std::filesystem::path& dir);

}  // namespace model::store::detail
