// A list of names held back to back in one string, with where each ends:
// the export lists of a large tree's headers run to millions of names, and
// as strings of their own each would cost a string and, for most, a block
// on the heap besides. The map, the file index and the subsystems share the
// one list of each card. In JSON and TOML it is an array of strings.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_read.hpp"

namespace lorvex {

class NameList {
 public:
  class iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using reference = std::string_view;
    using pointer = void;

    iterator() = default;
    iterator(const NameList* list, std::size_t at) : list_(list), at_(at) {}
    std::string_view operator*() const { return (*list_)[at_]; }
    std::string_view operator[](difference_type n) const { return (*list_)[at_ + static_cast<std::size_t>(n)]; }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    iterator operator++(int) {
      iterator was = *this;
      ++at_;
      return was;
    }
    iterator& operator--() {
      --at_;
      return *this;
    }
    iterator operator--(int) {
      iterator was = *this;
      --at_;
      return was;
    }
    iterator& operator+=(difference_type n) {
      at_ = static_cast<std::size_t>(static_cast<difference_type>(at_) + n);
      return *this;
    }
    iterator& operator-=(difference_type n) { return *this += -n; }
    friend iterator operator+(iterator it, difference_type n) { return it += n; }
    friend iterator operator+(difference_type n, iterator it) { return it += n; }
    friend iterator operator-(iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const iterator& a, const iterator& b) {
      return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }
    friend auto operator<=>(const iterator& a, const iterator& b) { return a.at_ <=> b.at_; }

   private:
    const NameList* list_ = nullptr;
    std::size_t at_ = 0;
  };
  using const_iterator = iterator;
  using value_type = std::string_view;

  NameList() = default;
  NameList(std::initializer_list<std::string_view> names) {
    for (std::string_view n : names) push_back(n);
  }
  NameList(const std::vector<std::string>& names) {  // NOLINT: a list of strings is a list of names
    std::size_t bytes = 0;
    for (const auto& n : names) bytes += n.size();
    reserve(names.size(), bytes);
    for (const auto& n : names) push_back(n);
  }

  // The names already laid back to back in `chars`, each ending where
  // `ends` says (in order, the last at chars' end).
  NameList(std::string chars, std::vector<std::uint32_t> ends) : chars_(std::move(chars)), ends_(std::move(ends)) {}

  void push_back(std::string_view name) {
    chars_.append(name);
    ends_.push_back(static_cast<std::uint32_t>(chars_.size()));
  }
  void reserve(std::size_t names, std::size_t bytes) {
    ends_.reserve(names);
    chars_.reserve(bytes);
  }
  void clear() {
    chars_.clear();
    ends_.clear();
  }

  [[nodiscard]] std::size_t size() const { return ends_.size(); }
  [[nodiscard]] bool empty() const { return ends_.empty(); }
  [[nodiscard]] std::string_view operator[](std::size_t i) const {
    const std::uint32_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(chars_).substr(begin, ends_[i] - begin);
  }
  [[nodiscard]] std::string_view front() const { return (*this)[0]; }
  [[nodiscard]] std::string_view back() const { return (*this)[size() - 1]; }
  [[nodiscard]] iterator begin() const { return {this, 0}; }
  [[nodiscard]] iterator end() const { return {this, size()}; }
  [[nodiscard]] bool contains(std::string_view name) const {
    for (std::string_view n : *this)
      if (n == name) return true;
    return false;
  }
  // The names as strings of their own.
  [[nodiscard]] std::vector<std::string> strings() const {
    std::vector<std::string> out;
    out.reserve(size());
    for (std::string_view n : *this) out.emplace_back(n);
    return out;
  }

  // The names back to back, and where each ends in them: together the
  // whole list, for a caller that digests it in one pass.
  [[nodiscard]] std::string_view chars() const { return chars_; }
  [[nodiscard]] const std::vector<std::uint32_t>& ends() const { return ends_; }
  friend bool operator==(const NameList& a, const NameList& b) { return a.ends_ == b.ends_ && a.chars_ == b.chars_; }
  friend bool operator==(const NameList& a, const std::vector<std::string>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  std::string chars_;
  std::vector<std::uint32_t> ends_;  // in chars_, of each name
};

}  // namespace lorvex

template <>
struct core::JsonCodec<lorvex::NameList> {
  static JsonResult<lorvex::NameList> read(JsonReader& r) {
    auto names = json_read_value<std::vector<std::string>>(r);
    if (!names) return std::unexpected(std::move(names.error()));
    return lorvex::NameList(*names);
  }
  static void write(JsonWriter& w, const lorvex::NameList& names) {
    w.begin_array();
    for (std::string_view n : names) w.string(n);
    w.end_array();
  }
};
