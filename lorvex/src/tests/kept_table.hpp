// The table of entries that ends the kept analyses file, read and written
// as the file lays it out, for tests that damage it or make it disagree
// with the entries it lists.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "core/fnv.hpp"

namespace lorvex_test {

struct KeptPlace {
  std::uint64_t at = 0, size = 0;
  std::string path, hash;
};

struct KeptTable {
  std::uint64_t at = 0;  // where the table starts in the file
  std::vector<KeptPlace> places;
};

// The trailer: where the table starts, the table's sum and its mark.
inline constexpr std::string_view kKeptTableMark = "LORVEXAT";
inline constexpr std::size_t kKeptTrailerBytes = 2 * sizeof(std::uint64_t) + kKeptTableMark.size();

// The table of a kept file's bytes; none when its trailer or layout is not sound.
inline std::optional<KeptTable> read_kept_table(std::string_view bytes) {
  if (bytes.size() < kKeptTrailerBytes || !bytes.ends_with(kKeptTableMark)) return std::nullopt;
  KeptTable table;
  std::memcpy(&table.at, bytes.data() + bytes.size() - kKeptTrailerBytes, sizeof table.at);
  if (table.at > bytes.size() - kKeptTrailerBytes) return std::nullopt;
  core::ByteReader in(bytes.substr(table.at, bytes.size() - kKeptTrailerBytes - table.at));
  if (in.take<std::uint64_t>() != ~std::uint64_t{0}) return std::nullopt;
  table.places.resize(in.take<std::uint64_t>());
  for (KeptPlace& p : table.places) {
    p.at = in.take<std::uint64_t>();
    p.size = in.take<std::uint64_t>();
    p.path = in.take_text<std::uint32_t>();
    p.hash = in.take_text<std::uint32_t>();
  }
  if (!in.sound()) return std::nullopt;
  return table;
}

// `bytes` up to where `table` starts, then `table` with a sound sum and trailer.
inline std::string with_kept_table(std::string_view bytes, const KeptTable& table) {
  std::string t;
  core::put_bytes<std::uint64_t>(t, ~std::uint64_t{0});
  core::put_bytes<std::uint64_t>(t, table.places.size());
  for (const KeptPlace& p : table.places) {
    core::put_bytes<std::uint64_t>(t, p.at);
    core::put_bytes<std::uint64_t>(t, p.size);
    core::put_text<std::uint32_t>(t, p.path);
    core::put_text<std::uint32_t>(t, p.hash);
  }
  std::string out(bytes.substr(0, table.at));
  out += t;
  core::put_bytes<std::uint64_t>(out, table.at);
  core::put_bytes<std::uint64_t>(out, core::fnv1a64_lanes(t));
  out += kKeptTableMark;
  return out;
}

}  // namespace lorvex_test
