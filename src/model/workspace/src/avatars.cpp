/*
 * Moves people's avatar pictures between two forms: an inline base64 data URL in the person
 * record, and a file in the project's avatar folder that the record names as "stored:" plus an
 * extension. Loading turns the stored form into a data URL, and storing does the reverse, both
 * through the base64 coder here. The user id and extension build the file name, so both are
 * checked before a path is made, and the folder must be a real directory. The separate data URL
 * check reports why a picture is refused, while storing skips such a picture without an error.
 */
#include "model/workspace/avatars.hpp"

#include <array>
#include <cstdint>
#include <fstream>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include "core/fs.hpp"
#include "core/text.hpp"

namespace fs = std::filesystem;

namespace model::workspace {

using namespace records;

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns the 6-bit value of a base64 character, the inverse of kAlphabet, or -1 for any other.
// The padding sign '=' also gives -1, so the decoder handles it before calling this.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Reads a regular file (no following of a final symlink, no FIFOs) of at
// most kMaxAvatarBytes.
std::optional<std::string> read_avatar_file(const fs::path& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO with no writer. The type and size are then
  // read from the open descriptor, so they describe the very file that is read, even if the path
  // is replaced meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxAvatarBytes) {
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    // The size is checked again while reading, because the file can grow after fstat reported it.
    if (bytes.size() > kMaxAvatarBytes) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return bytes;
}

}  // namespace

// The id becomes part of a file name. Letters, digits, '-' and '_' leave no way to write a
// separator or "..", so the path stays inside the avatar folder.
bool avatar_user_id_usable(std::string_view user_id) {
  if (user_id.empty()) return false;
  for (char c : user_id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool avatar_extension_usable(std::string_view extension) {
  const std::string lower = core::ascii_lower(extension);
  return lower == "png" || lower == "jpg" || lower == "jpeg" || lower == "gif" || lower == "webp";
}

fs::path avatar_dir(const fs::path& root) { return root / ".kavel" / "avatars"; }

// Joins the parts as they are given; the load and store functions check the user id before they
// call this.
fs::path avatar_file_path(const fs::path& root, std::string_view user_id, std::string_view extension) {
  return avatar_dir(root) / (std::string(user_id) + "." + std::string(extension));
}

// An extension outside the known ones falls through to PNG, so callers test
// avatar_extension_usable first.
std::string_view avatar_mime_for_extension(std::string_view extension) {
  const std::string lower = core::ascii_lower(extension);
  if (lower == "jpg" || lower == "jpeg") return "image/jpeg";
  if (lower == "gif") return "image/gif";
  if (lower == "webp") return "image/webp";
  return "image/png";
}

std::string_view avatar_extension_for_mime(std::string_view mime) {
  if (mime == "image/jpeg") return "jpg";
  if (mime == "image/gif") return "gif";
  if (mime == "image/webp") return "webp";
  return "png";
}

bool avatar_mime_storable(std::string_view mime) {
  return mime == "image/png" || mime == "image/jpeg" || mime == "image/gif" || mime == "image/webp";
}

// Anything that is not a data URL passes, including the "stored:" form and an absent picture given
// as empty text. The type is checked first, then the encoding, then the decoded size, so the
// message names the first problem met.
core::Status check_avatar_data_url(std::string_view avatar) {
  if (!avatar.starts_with("data:")) return {};
  const std::string_view rest = avatar.substr(5);
  const auto marker = rest.find(";base64,");
  // Without a base64 marker the type runs up to the comma: "data:image/png,abc" gives "image/png",
  // passes the type check and is then refused as not being base64.
  const std::string_view mime = marker == std::string_view::npos ? rest.substr(0, rest.find(',')) : rest.substr(0, marker);
  if (!avatar_mime_storable(mime))
    return core::fail("Avatar picture of type '" + std::string(mime) + "' cannot be stored: use a png, jpg, gif or webp picture.");
  const std::string_view payload = marker == std::string_view::npos ? std::string_view() : rest.substr(marker + 8);
  auto bytes = marker == std::string_view::npos ? std::nullopt : base64_decode(payload);
  if (!bytes) return core::fail("Avatar picture of type '" + std::string(mime) + "' is not valid base64 data.");
  if (bytes->size() > kMaxAvatarBytes)
    return core::fail("Avatar picture of " + std::to_string(bytes->size()) + " bytes is larger than the " +
                      std::to_string(kMaxAvatarBytes) + " bytes a picture may have.");
  return {};
}

bool avatar_dir_usable(const fs::path& root) {
  // A folder that is a link could lead anywhere: pictures are read and
  // written only in a real folder.
  std::error_code ec;
  // symlink_status looks at the link itself instead of its target. A missing folder also gives
  // false, so storing creates the folder before asking.
  return fs::symlink_status(avatar_dir(root), ec).type() == fs::file_type::directory;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Every started group of three bytes takes four characters: 3 bytes give 4, and 4 bytes give 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Bytes go through uint8_t first, because a negative char would otherwise spread its sign bits
    // over the whole group. "Man" becomes "TWFu".
    const std::uint32_t v = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                            (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One byte left over fills two characters, the second with four zero bits at its end: "M" gives
  // "TQ==". Two bytes fill three characters: "Ma" gives "TWE=".
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Strict decoding: whitespace, missing padding and characters outside the alphabet are refused.
// Empty text decodes to an empty string, not to a failure.
std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=') {
        // Padding may stand only in the last two places of the final group, since one byte already
        // needs two characters.
        if (!last || k < 2) return std::nullopt;
        v[k] = 0;
        ++padding;
      } else {
        if (padding > 0) return std::nullopt;  // data after padding
        v[k] = base64_value(c);
        if (v[k] < 0) return std::nullopt;
      }
    }
    const std::uint32_t n = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) | (std::uint32_t(v[2]) << 6) |
                            std::uint32_t(v[3]);
    out += static_cast<char>((n >> 16) & 0xFF);
    if (padding < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(n & 0xFF);
    // Bits that padding leaves unused must be zero, so each byte string has a single accepted
    // spelling. "TQ==" decodes to "M", but "TR==" is refused because R is 17 and its low four bits
    // are 1.
    if (padding == 1 && (v[2] & 0x3) != 0) return std::nullopt;
    if (padding == 2 && (v[1] & 0xF) != 0) return std::nullopt;
  }
  return out;
}

void load_avatar_data_url(const fs::path& root, std::vector<PersonRecord>& people) {
  for (auto& person : people) {
    if (!person.avatar || person.avatar->size() < 7 || !person.avatar->starts_with("stored:")) continue;
    const std::string extension = person.avatar->substr(7);
    std::optional<std::string> bytes;
    if (avatar_user_id_usable(person.user_id) && avatar_extension_usable(extension) && avatar_dir_usable(root))
      bytes = read_avatar_file(avatar_file_path(root, person.user_id, extension));
    // A reference without a readable picture is dropped from the record in memory, so callers see
    // a person without an avatar.
    if (!bytes) {
      person.avatar.reset();
      continue;
    }
    person.avatar = "data:" + std::string(avatar_mime_for_extension(extension)) + ";base64," + base64_encode(*bytes);
  }
}

// A record changes only once its picture is on disk. Every skipped case leaves the data URL in
// place, so the picture is not lost.
void store_avatar_from_data_url(const fs::path& root, std::vector<PersonRecord>& people) {
  for (auto& person : people) {
    if (!person.avatar || person.avatar->size() <= 4 || !person.avatar->starts_with("data:")) continue;
    if (!avatar_user_id_usable(person.user_id)) continue;
    const std::string_view rest = std::string_view(*person.avatar).substr(5);
    const auto marker = rest.find(";base64,");
    if (marker == std::string_view::npos) continue;
    const std::string_view mime = rest.substr(0, marker);
    if (!avatar_mime_storable(mime)) continue;
    const std::string_view extension = avatar_extension_for_mime(mime);
    const std::string_view payload = rest.substr(marker + 8);
    // Bounds the work before decoding. The estimate counts padding as data and can be up to two
    // bytes too high, so the allowance of 3 lets a picture of exactly the limit through to the
    // exact check below.
    if (payload.size() / 4 * 3 > kMaxAvatarBytes + 3) continue;
    auto bytes = base64_decode(payload);
    if (!bytes || bytes->size() > kMaxAvatarBytes) continue;
    std::error_code ec;
    fs::create_directories(avatar_dir(root), ec);
    // create_directories accepts an existing link to a directory, so the folder is tested again
    // after it.
    if (ec || !avatar_dir_usable(root)) continue;
    const fs::path file = avatar_file_path(root, person.user_id, extension);
    // Same bytes already there: leave the file (and its time stamp) alone.
    if (auto existing = read_avatar_file(file); !existing || *existing != *bytes) {
      if (!core::write_file_atomic(file, *bytes, {.mode = 0644})) continue;
    }
    person.avatar = "stored:" + std::string(extension);
  }
}

}  // namespace model::workspace
