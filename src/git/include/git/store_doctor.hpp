// What the store doctor needs from the store ref: the working store against
// refs/kavel/store, the zero-byte regression check (an empty record whose
// last stored version was not empty is a truncated write and must never be
// snapshotted over the good copy), and the guarded re-snapshot.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "git/store_snapshot.hpp"

namespace git {

inline constexpr std::string_view kDoctorSnapshotMessage = "chore(kavel): doctor re-snapshot store (DURA-05)";

// How every commit of the store refuses records that became empty over a
// stored copy with content; the findings follow.
inline constexpr std::string_view kZeroByteRefusal =
    "DOCTOR_ZERO_BYTE_REGRESSION: refusing to snapshot zero-byte record(s) over non-empty refs/kavel/store "
    "predecessors: ";

struct ZeroByteRegression {
  std::string path;  // relative to the store root, "/" separated
  std::string commit;
  std::string blob;
  std::uint64_t predecessor_size = 0;
  friend bool operator==(const ZeroByteRegression&, const ZeroByteRegression&) = default;
};
// "<path> (predecessor <n> bytes, blob <blob>, commit <commit>)".
[[nodiscard]] std::string to_string(const ZeroByteRegression& finding);

[[nodiscard]] core::Result<StoreDrift> read_store_ref_for_doctor(const std::filesystem::path& path);
// The same, taking the blob ids of files the caller has just read from `read`.
[[nodiscard]] core::Result<StoreDrift> read_store_ref_for_doctor(const std::filesystem::path& path,
                                                                const ReadBlobs* read);
[[nodiscard]] core::Status collect_store_paths(const std::filesystem::path& dir, std::vector<std::filesystem::path>& out);
[[nodiscard]] core::Result<std::vector<ZeroByteRegression>> check_zero_byte_regression(const std::filesystem::path& path);
// Whether a snapshot was committed (none is when the ref already holds the
// working store).
[[nodiscard]] core::Result<bool> doctor_snapshot_store(const std::filesystem::path& path, const std::string& message);

}  // namespace git
