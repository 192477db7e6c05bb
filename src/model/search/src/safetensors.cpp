/*
 * Maps a safetensors file read-only into memory and describes its tensors as views, and writes
 * such files from tensors held in memory. open checks the length prefix, the JSON header and each
 * tensor's entry before it stores a view, so shape, byte range and dtype agree. F32 data is
 * exposed either straight from the mapping or from an aligned private copy, and both live as long
 * as the SafetensorsFile that owns them. A moved-from object gives up its mapping, so that munmap
 * runs once per mapping.
 */
#include "model/search/safetensors.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "core/fs.hpp"
#include "core/json.hpp"

namespace model::search {

namespace {

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// Header JSON larger than this is refused before it is parsed.
constexpr std::uint64_t kMaxHeader = 100ull * 1024 * 1024;

// Bytes per element of the dtypes a safetensors file may hold; 0: unknown.
std::uint64_t element_size(const std::string& dtype) {
  if (dtype == "F64" || dtype == "I64" || dtype == "U64") return 8;
  if (dtype == "F32" || dtype == "I32" || dtype == "U32") return 4;
  if (dtype == "F16" || dtype == "BF16" || dtype == "I16" || dtype == "U16") return 2;
  if (dtype == "I8" || dtype == "U8" || dtype == "BOOL" || dtype == "F8_E4M3" || dtype == "F8_E5M2") return 1;
  return 0;
}

}  // namespace

// The views in tensors_ point into the mapping or into buffers held by copies_. Moving changes
// neither address, so the spans stay valid under the new owner, and the nulled base_ makes the
// source's destructor skip munmap.
SafetensorsFile::SafetensorsFile(SafetensorsFile&& o) noexcept
    : base_(std::exchange(o.base_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      copies_(std::move(o.copies_)),
      tensors_(std::move(o.tensors_)) {}

SafetensorsFile& SafetensorsFile::operator=(SafetensorsFile&& o) noexcept {
  // Without this test a self-assignment would unmap the very memory its own views point into.
  if (this != &o) {
    release();
    base_ = std::exchange(o.base_, nullptr);
    size_ = std::exchange(o.size_, 0);
    copies_ = std::move(o.copies_);
    tensors_ = std::move(o.tensors_);
  }
  return *this;
}

SafetensorsFile::~SafetensorsFile() { release(); }

void SafetensorsFile::release() {
  if (base_ && size_) ::munmap(base_, size_);
  base_ = nullptr;
  size_ = 0;
}

// Null means that no tensor has this name. A tensor of another dtype than F32 is found too, but
// open gives it no data span. The pointer must not outlive the object.
const TensorView* SafetensorsFile::find(const std::string& name) const {
  auto it = tensors_.find(name);
  return it == tensors_.end() ? nullptr : &it->second;
}

core::Result<SafetensorsFile> SafetensorsFile::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return core::fail(path.string() + ": " + errno_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // close may overwrite errno, so the code is saved first.
    int e = errno;
    ::close(fd);
    return core::fail(path.string() + ": " + errno_text(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return core::fail(path.string() + " is not a regular file");
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Ensures that the eight-byte length prefix can be read and that size - 8 below cannot wrap; it
  // also keeps an empty file away from mmap, which refuses a zero length.
  if (size < 8) {
    ::close(fd);
    return core::fail(path.string() + " is too short for a safetensors header (" + std::to_string(size) + " bytes)");
  }
  void* base = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  // Captured before close can change it. The mapping itself outlives the descriptor.
  int map_errno = errno;
  ::close(fd);
  if (base == MAP_FAILED) return core::fail(path.string() + ": cannot map: " + errno_text(map_errno));

  SafetensorsFile file;
  // From here on the destructor of file owns the mapping, so the early returns below unmap it
  // without further code.
  file.base_ = base;
  file.size_ = size;
  const auto* bytes = static_cast<const unsigned char*>(base);
  std::uint64_t header_len = 0;
  // The prefix is a little-endian 64-bit count, put together byte by byte so that the host's byte
  // order does not matter: bytes 10 01 (hex) and six zeros give 0x110, or 272.
  for (int i = 0; i < 8; ++i) header_len |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  // Comparing with size - 8 avoids the sum 8 + header_len, which could wrap: a 100-byte file
  // admits a header of at most 92 bytes.
  if (header_len > kMaxHeader || header_len > size - 8)
    return core::fail("header length " + std::to_string(header_len) + " runs past the end of the " +
                      std::to_string(size) + "-byte file " + path.string());
  auto header = core::parse_json(std::string_view(reinterpret_cast<const char*>(bytes + 8), header_len));
  if (!header) return core::fail("header of " + path.string() + " is not JSON: " + header.error().message);
  if (!header->is_object()) return core::fail("header of " + path.string() + " is not a JSON object");
  const std::uint64_t data_start = 8 + header_len;
  const std::uint64_t data_size = size - data_start;

  for (const auto& [name, info] : header->items()) {
    if (name == "__metadata__") continue;
    auto bad = [&](const std::string& why) { return core::fail("tensor " + name + ": " + why); };
    if (!info.is_object()) return bad("its entry is not an object");
    auto dtype = info.find("dtype");
    if (dtype == info.end() || !dtype->is_string()) return bad("no dtype");
    const std::string type = dtype->get<std::string>();
    const std::uint64_t width = element_size(type);
    if (width == 0) return bad("unknown dtype " + type);
    auto shape_it = info.find("shape");
    if (shape_it == info.end() || !shape_it->is_array()) return bad("no shape");
    std::vector<std::size_t> shape;
    std::uint64_t count = 1;
    for (const auto& d : *shape_it) {
      if (!d.is_number_unsigned()) return bad("shape holds a value that is not a size");
      const auto v = d.get<std::uint64_t>();
      // Dividing first keeps count * v * width within data_size, so the products cannot overflow.
      // With 100 data bytes of F32, shape [5, 5] passes (5 > 100/4/5 is false) and [5, 6] is
      // refused, since 5 > 25/6 = 4. A zero dimension skips the division and makes count 0.
      if (v != 0 && count > data_size / width / v) return bad("shape is larger than the file");
      count *= v;
      shape.push_back(static_cast<std::size_t>(v));
    }
    auto off = info.find("data_offsets");
    if (off == info.end() || !off->is_array() || off->size() != 2 || !(*off)[0].is_number_unsigned() ||
        !(*off)[1].is_number_unsigned())
      return bad("data_offsets is not a pair of offsets");
    const auto begin = (*off)[0].get<std::uint64_t>();
    const auto end = (*off)[1].get<std::uint64_t>();
    // Must precede the subtraction below, which would wrap if begin were past end.
    if (begin > end || end > data_size)
      return bad("data_offsets [" + std::to_string(begin) + ", " + std::to_string(end) + "] run past the " +
                 std::to_string(data_size) + " bytes of tensor data");
    if (end - begin != count * width)
      return bad("holds " + std::to_string(end - begin) + " bytes but its shape needs " + std::to_string(count * width));
    const unsigned char* p = bytes + data_start + begin;
    TensorView view;
    view.dtype = type;
    view.shape = std::move(shape);
    if (type != "F32") {
      // Kept for its name and shape only.
    } else if (reinterpret_cast<std::uintptr_t>(p) % alignof(float) == 0) {
      view.data = std::span<const float>(reinterpret_cast<const float*>(p), count);
    } else {
      // A float must be read from an aligned address, and a tensor that follows three bytes of U8
      // data, say, starts at an odd offset, so its bytes are copied. Moving the unique_ptr into
      // copies_ leaves the buffer where view.data points.
      auto copy = std::make_unique<float[]>(count ? count : 1);
      std::memcpy(copy.get(), p, count * 4);
      view.data = std::span<const float>(copy.get(), count);
      file.copies_.push_back(std::move(copy));
    }
    file.tensors_.emplace(name, std::move(view));
  }
  return file;
}

// Offsets count from the end of the header and are handed out in the order of tensors, so the
// second loop has to append the data in that same order. Each shape must match its tensor's byte
// count, because open compares the two.
core::Status write_safetensors(const std::filesystem::path& path, const std::vector<TensorToWrite>& tensors) {
  core::Json header = core::Json::object();
  std::uint64_t offset = 0;
  for (const auto& t : tensors) {
    const std::uint64_t bytes = t.dtype == "F32" ? t.data.size() * 4 : t.raw.size();
    header[t.name] = {{"dtype", t.dtype}, {"shape", t.shape}, {"data_offsets", {offset, offset + bytes}}};
    offset += bytes;
  }
  // The spaces appended next are legal JSON whitespace and bring the data to a multiple of 8: a
  // 61-byte head grows to 64, and the data start at byte 72. The length prefix counts the padding,
  // so it is written afterwards.
  std::string head = core::to_compact_json(header);
  while ((8 + head.size()) % 8 != 0) head += ' ';
  std::string out;
  out.reserve(8 + head.size() + offset);
  for (int i = 0; i < 8; ++i) out += static_cast<char>((static_cast<std::uint64_t>(head.size()) >> (8 * i)) & 0xFF);
  out += head;
  for (const auto& t : tensors) {
    if (t.dtype == "F32") out.append(reinterpret_cast<const char*>(t.data.data()), t.data.size() * 4);
    else out += t.raw;
  }
  return core::write_file_atomic(path, out, {.mode = 0644, .sync = false});
}

}  // namespace model::search
