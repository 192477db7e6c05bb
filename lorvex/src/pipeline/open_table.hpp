// A hash table of entry numbers for the pipeline's large name lookups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace lorvex::pipeline {

// Spreads a hash's bits so its low bits alone pick a slot well.
inline std::uint64_t mix_hash(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

// An open-addressing table of entry numbers: the caller keeps the entries
// and says when one matches. One flat array, no allocation per entry, so
// tens of thousands of symbol names go in at the cost of a few cache misses
// each. It is made for `entries` and doubles whenever more would fill over
// half of it, so a caller that offers names many of which repeat can size
// it for fewer than it offers (the slots of millions of names run to
// hundreds of megabytes). A slot is eight bytes: the entry number (below
// 2^32 - 1) and the low half of its hash, which is all a table of fewer
// than 2^32 slots places by; a slot whose half matches is asked of `same`.
class OpenTable {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  static constexpr std::uint32_t kEmpty = static_cast<std::uint32_t>(-1);
  struct Slot {
    std::uint32_t hash;  // the low half of the entry's hash
    std::uint32_t entry;  // kEmpty in a free slot
  };

  explicit OpenTable(std::size_t entries) {
    std::size_t capacity = 16;
    while (capacity < entries * 2) capacity *= 2;
    slots_.assign(capacity, Slot{0, kEmpty});
    mask_ = capacity - 1;
  }

  // The entry already stored under `hash` that `same` accepts, else kNone
  // after storing `entry` there.
  template <class Same>
  std::size_t find_or_add(std::uint64_t hash, std::size_t entry, Same same) {
    const auto half = static_cast<std::uint32_t>(hash);
    for (std::size_t at = half & mask_;; at = (at + 1) & mask_) {
      Slot& slot = slots_[at];
      if (slot.entry == kEmpty) {
        const Slot added{half, static_cast<std::uint32_t>(entry)};
        if ((size_ + 1) * 2 > slots_.size()) {
          grow();
          place(added);
        } else {
          slot = added;
        }
        ++size_;
        return kNone;
      }
      if (slot.hash == half && same(std::size_t{slot.entry})) return slot.entry;
    }
  }

  template <class Same>
  [[nodiscard]] std::size_t find(std::uint64_t hash, Same same) const {
    return find_in(slots_, hash, same);
  }

  // The same in slots laid out as a table's are (slots()), kept elsewhere:
  // their count a power of two, at least one free.
  template <class Same>
  [[nodiscard]] static std::size_t find_in(std::span<const Slot> slots, std::uint64_t hash, Same same) {
    const auto half = static_cast<std::uint32_t>(hash);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t at = half & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots[at];
      if (slot.entry == kEmpty) return kNone;
      if (slot.hash == half && same(std::size_t{slot.entry})) return slot.entry;
    }
  }
  [[nodiscard]] std::span<const Slot> slots() const { return slots_; }

 private:
  // Twice the slots, every entry placed again (no two entries stored are
  // the same, so their order along a probe does not matter).
  void grow() {
    std::vector<Slot> old(slots_.size() * 2, Slot{0, kEmpty});
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot& slot : old)
      if (slot.entry != kEmpty) place(slot);
  }
  void place(Slot slot) {
    std::size_t at = slot.hash & mask_;
    while (slots_[at].entry != kEmpty) at = (at + 1) & mask_;
    slots_[at] = slot;
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

// The mixed hash of a name.
inline std::uint64_t name_hash(std::string_view name) { return mix_hash(std::hash<std::string_view>{}(name)); }

// One step of the keys the tables kept between runs are checked by: `key`
// with `value` folded in (order matters).
inline std::uint64_t kept_key_mix(std::uint64_t key, std::uint64_t value) {
  return mix_hash((key ^ value) * 0x100000001b3ULL + 0x9e3779b97f4a7c15ULL);
}

}  // namespace lorvex::pipeline
