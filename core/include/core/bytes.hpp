// The binary layout of the caches kept between runs: values are written as
// their bytes in this machine's order, texts as a length of a chosen width
// and then their bytes. A ByteReader reads them back front to back; any
// read past the end, length beyond what is left or value out of range
// leaves it failed for good, and every later read gives zero or empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/fnv.hpp"

namespace core {

template <class T>
void put_bytes(std::string& out, T value) {
  static_assert(std::is_trivially_copyable_v<T>);
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

// `text` after its length as a `Length`; the caller keeps texts within it.
template <class Length>
void put_text(std::string& out, std::string_view text) {
  static_assert(std::is_unsigned_v<Length>);
  put_bytes(out, static_cast<Length>(text.size()));
  out.append(text);
}

class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}

  template <class T>
  T take() {
    static_assert(std::is_trivially_copyable_v<T>);
    T value{};
    if (failed_ || left() < sizeof(T)) {
      failed_ = true;
      return value;
    }
    std::memcpy(&value, bytes_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return value;
  }
  // Into `value`, for fields whose type the caller need not repeat.
  template <class T>
  bool take_to(T& value) {
    value = take<T>();
    return !failed_;
  }
  // The next `size` bytes as they are.
  std::string_view take_span(std::size_t size) {
    if (failed_ || left() < size) {
      failed_ = true;
      return {};
    }
    const std::string_view out = bytes_.substr(at_, size);
    at_ += size;
    return out;
  }
  template <class Length>
  std::string_view take_view() {
    static_assert(std::is_unsigned_v<Length>);
    const Length size = take<Length>();
    if (failed_ || left() < size) {
      failed_ = true;
      return {};
    }
    return take_span(static_cast<std::size_t>(size));
  }
  template <class Length>
  std::string take_text() {
    return std::string(take_view<Length>());
  }
  // A byte that is 0 or 1; any other fails the reader.
  bool take_flag() {
    const auto byte = take<std::uint8_t>();
    if (byte > 1) failed_ = true;
    return byte == 1;
  }
  // Whether `count` items of `size` bytes each can still be read; when not,
  // the reader fails, so a damaged count never sizes an allocation.
  bool holds(std::uint64_t count, std::size_t size) {
    if (!failed_ && count > left() / size) failed_ = true;
    return !failed_;
  }
  void fail() { failed_ = true; }

  [[nodiscard]] bool failed() const { return failed_; }
  // Read without fault, to the last byte.
  [[nodiscard]] bool sound() const { return !failed_ && at_ == bytes_.size(); }
  [[nodiscard]] std::size_t left() const { return bytes_.size() - at_; }
  [[nodiscard]] std::size_t offset() const { return at_; }
  // The bytes not read yet.
  [[nodiscard]] std::string_view rest() const { return bytes_.substr(at_); }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

// A kept file as a cache lays it out: its header line, the check sum of
// the body (fnv1a64_words) and the body.
[[nodiscard]] inline std::string sealed_with_sum(std::string_view header, std::string_view body) {
  std::string out;
  out.reserve(header.size() + sizeof(std::uint64_t) + body.size());
  out.append(header);
  put_bytes(out, fnv1a64_words(body));
  out.append(body);
  return out;
}

// The body of a file sealed_with_sum laid out under `header`; none when
// the header is another (another format), or the file is cut short or
// damaged.
[[nodiscard]] inline std::optional<std::string_view> sealed_body(std::string_view text, std::string_view header) {
  if (!text.starts_with(header) || text.size() < header.size() + sizeof(std::uint64_t)) return std::nullopt;
  std::uint64_t sum = 0;
  std::memcpy(&sum, text.data() + header.size(), sizeof sum);
  const std::string_view body = text.substr(header.size() + sizeof sum);
  if (fnv1a64_words(body) != sum) return std::nullopt;
  return body;
}

}  // namespace core
