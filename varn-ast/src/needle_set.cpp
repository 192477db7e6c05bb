#include "needle_set.hpp"

#include <cstddef>
#include <deque>

namespace varn_ast {

NeedleSet::NeedleSet(std::initializer_list<std::initializer_list<std::string_view>> groups) {
  for (const auto& group : groups)
    for (std::string_view needle : group)
      for (const char c : needle) {
        auto& cls = classes_[static_cast<unsigned char>(c)];
        if (cls == 0) cls = static_cast<std::uint16_t>(class_count_++);
      }
  for (std::size_t b = 0; b < 256; ++b) folded_[b] = classes_[b];
  for (unsigned char c = 'A'; c <= 'Z'; ++c) folded_[c] = classes_[c - 'A' + 'a'];
  const std::size_t width = class_count_;

  // The trie of the needles: state 0 is the root, -1 no edge.
  std::vector<std::int64_t> trie(width, -1);
  found_at_.assign(1, 0);
  std::uint32_t bit = 1;
  for (const auto& group : groups) {
    all_ |= bit;
    for (std::string_view needle : group) {
      std::size_t state = 0;
      for (const char c : needle) {
        const std::size_t slot = state * width + classes_[static_cast<unsigned char>(c)];
        if (trie[slot] < 0) {
          trie[slot] = static_cast<std::int64_t>(found_at_.size());
          found_at_.push_back(0);
          trie.resize(trie.size() + width, -1);
        }
        state = static_cast<std::size_t>(trie[slot]);
      }
      found_at_[state] |= bit;
    }
    bit <<= 1;
  }

  // Each state's moves, through the longest proper suffix that is also a
  // state where it has no edge of its own; a state answers for the needles
  // ending at that suffix too. States are finished in order of depth, so a
  // suffix is finished before the states that fall back on it.
  const std::size_t states = found_at_.size();
  std::vector<std::size_t> moves(states * width, 0);
  std::vector<std::size_t> fallback(states, 0);
  std::deque<std::size_t> queue;
  for (std::size_t c = 0; c < width; ++c)
    if (trie[c] >= 0) {
      moves[c] = static_cast<std::size_t>(trie[c]);
      queue.push_back(moves[c]);
    }
  while (!queue.empty()) {
    const std::size_t state = queue.front();
    queue.pop_front();
    found_at_[state] |= found_at_[fallback[state]];
    for (std::size_t c = 0; c < width; ++c) {
      const std::int64_t child = trie[state * width + c];
      const std::size_t through = moves[fallback[state] * width + c];
      if (child < 0) {
        moves[state * width + c] = through;
        continue;
      }
      fallback[static_cast<std::size_t>(child)] = through;
      moves[state * width + c] = static_cast<std::size_t>(child);
      queue.push_back(static_cast<std::size_t>(child));
    }
  }
  next_.resize(moves.size());
  for (std::size_t i = 0; i < moves.size(); ++i)
    next_[i] = static_cast<std::uint32_t>(moves[i] * width) << 1 | (found_at_[moves[i]] != 0 ? 1u : 0u);
}

}  // namespace varn_ast
