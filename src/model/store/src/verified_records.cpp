/*
 * Keeps a set of raw object ids as one text header line followed by the ids' packed bytes, and
 * answers membership from a sorted vector. Saving goes through encode and an atomic write; loading
 * reads the file and hands it to decode. The executable key ties the two together: decode accepts
 * only text whose header holds the key it is given. Whatever fails a check decodes to an empty set
 * rather than an error, so a caller sees only fewer known ids.
 */
#include "verified_records.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <system_error>

#include "core/fnv.hpp"
#include "core/fs.hpp"

namespace model::store::detail {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMagic = "kavel-verified-records";
constexpr std::string_view kVersion = "1";
constexpr std::size_t kIdSize = std::tuple_size_v<git::RawOid>;


// Takes the text up to the first space and advances rest past it: "1 abc" gives "1" and leaves
// "abc". The last field leaves rest empty, and an empty rest gives an empty field.
std::string_view next_field(std::string_view& rest) {
  const auto space = rest.find(' ');
  std::string_view field = rest.substr(0, space);
  rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
  return field;
}

void sort_unique(std::vector<git::RawOid>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace

fs::path VerifiedRecords::path_for(const fs::path& store_dir) { return store_dir / "cache" / "verified-records"; }

std::string VerifiedRecords::executable_key() {
  struct stat st{};
  if (::stat("/proc/self/exe", &st) != 0) return {};
  // Joined with colons because the key has to stay a single field in a header split at spaces.
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
}

VerifiedRecords VerifiedRecords::decode(std::string_view text, const std::string& executable) {
  VerifiedRecords out;
  if (executable.empty()) return out;
  const auto header_end = text.find('\n');
  if (header_end == std::string_view::npos) return out;
  std::string_view header = text.substr(0, header_end);
  const std::string_view body = text.substr(header_end + 1);
  std::size_t count = 0;
  // Each call consumes one field, so these comparisons must stay in the order encode writes them.
  if (next_field(header) != kMagic || next_field(header) != kVersion || next_field(header) != executable) return out;
  const std::string_view count_text = next_field(header);
  auto [end, ec] = std::from_chars(count_text.data(), count_text.data() + count_text.size(), count);
  if (ec != std::errc{} || end != count_text.data() + count_text.size() || count_text.empty()) return out;
  // Nothing may follow the checksum field, and the body must hold exactly count ids, which keeps
  // the copies below inside it.
  if (next_field(header) != core::fnv1a64_words_hex(body) || !header.empty() || body.size() != count * kIdSize) return out;
  std::vector<git::RawOid> ids(count);
  for (std::size_t i = 0; i < count; ++i) std::memcpy(ids[i].data(), body.data() + i * kIdSize, kIdSize);
  // Equal neighbours or a wrong order would break the binary search in contains and the plain
  // comparison in same_as.
  if (!std::is_sorted(ids.begin(), ids.end()) || std::adjacent_find(ids.begin(), ids.end()) != ids.end()) return out;
  out.ids_ = std::move(ids);
  return out;
}

std::string VerifiedRecords::encode(std::vector<git::RawOid> ids, const std::string& executable) {
  // Decode refuses unsorted or repeated ids, so the caller's order is normalised before the count
  // is taken.
  sort_unique(ids);
  std::string body;
  body.reserve(ids.size() * kIdSize);
  for (const auto& id : ids) body.append(reinterpret_cast<const char*>(id.data()), kIdSize);
  std::string out;
  out += kMagic;
  out += ' ';
  out += kVersion;
  out += ' ';
  out += executable;
  out += ' ';
  out += std::to_string(ids.size());
  out += ' ';
  out += core::fnv1a64_words_hex(body);
  out += '\n';
  out += body;
  return out;
}

VerifiedRecords VerifiedRecords::load(const fs::path& file, const std::string& executable) {
  if (executable.empty()) return {};
  auto text = core::read_file(file);
  if (!text) return {};
  return decode(*text, executable);
}

bool VerifiedRecords::contains(const git::RawOid& id) const { return std::binary_search(ids_.begin(), ids_.end(), id); }

bool VerifiedRecords::same_as(std::vector<git::RawOid> ids) const {
  sort_unique(ids);
  return ids == ids_;
}

core::Status VerifiedRecords::save(const fs::path& file, std::vector<git::RawOid> ids, const std::string& executable) {
  // Without a key nothing is written and the result is still success, since decode would refuse
  // such a file anyway.
  if (executable.empty()) return {};
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return core::fail("Failed to create " + file.parent_path().string() + ": " + ec.message());
  // Only a cache: a crash loses it, a torn file fails its checksum.
  return core::write_file_atomic(file, encode(std::move(ids), executable), {.mode = 0644, .sync = false});
}

}  // namespace model::store::detail
