// A large JSON array of records (symbols.json of a big tree holds hundreds of
// megabytes) read on several threads: one quick pass finds the commas
// between the array's elements, and slices of elements are read in place by
// core's record reader side by side. Whatever the slices cannot read whole (a
// malformed text, or one that is not a plain array) is read again in one
// piece, so errors carry the reader's own message and position.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_read.hpp"
#include "core/worker_pool.hpp"

namespace lorvex::query {

// The offsets of the commas that separate the elements of the top-level
// array of `text`; none when the text is not one array followed only by
// white space.
[[nodiscard]] std::optional<std::vector<std::size_t>> top_level_commas(std::string_view text);

template <class T>
[[nodiscard]] core::Result<std::vector<T>> parse_json_array(std::string_view text) {
  constexpr std::size_t kSliceBytes = std::size_t{4} << 20;
  auto whole = [&] { return core::parse_json_as<std::vector<T>>(text); };
  if (text.size() < 2 * kSliceBytes) return whole();
  auto commas = top_level_commas(text);
  if (!commas || commas->empty()) return whole();
  // Slice ends: the commas nearest to every kSliceBytes.
  std::vector<std::size_t> cuts;
  const std::size_t open = text.find('['), close = text.rfind(']');
  std::size_t next = open + kSliceBytes;
  for (std::size_t c : *commas)
    if (c >= next) {
      cuts.push_back(c);
      next = c + kSliceBytes;
    }
  std::vector<std::size_t> starts{open + 1}, ends;
  for (std::size_t c : cuts) {
    ends.push_back(c);
    starts.push_back(c + 1);
  }
  ends.push_back(close);
  std::vector<std::optional<std::vector<T>>> parts(starts.size());
  core::parallel_for(starts.size(), [&](std::size_t i) {
    // The slice's elements and the commas between them, read in place.
    core::JsonReader r(text.substr(starts[i], ends[i] - starts[i]));
    std::vector<T> read;
    for (;;) {
      auto v = core::json_read_value<T>(r);
      if (!v) return;
      read.push_back(std::move(*v));
      auto next = r.peek_non_ws();
      if (!next) break;
      if (*next != ',') return;
      r.eat();
    }
    parts[i] = std::move(read);
  });
  std::vector<T> all;
  for (auto& p : parts) {
    if (!p) return whole();
    if (all.empty()) all = std::move(*p);
    else all.insert(all.end(), std::make_move_iterator(p->begin()), std::make_move_iterator(p->end()));
  }
  return all;
}

}  // namespace lorvex::query
