// The lines of each file's style excerpt (style.json), cut from the head of
// its text or taken from what the last run kept of them.
//
// Cutting them means unpacking the whole text of every file the excerpts
// show, and a run after a small edit holds most texts unread in the kept
// analyses: so a generate keeps each excerpt's lines for the next
// ("style.cache"), by the key of the text they were cut from
// (record_text_key). The lines depend on the text alone, so a text whose
// key the kept file holds takes the lines kept for it (the same lines).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pipeline/pipeline.hpp"

namespace lorvex::pipeline {

// The most lines an excerpt shows of a file.
inline constexpr std::size_t kMaxExcerptLines = 15;

// The first lines of `text` as an excerpt shows them: at most
// kMaxExcerptLines, each without its line end (a carriage return before
// the line feed goes too), one longer than kMaxExcerptLineBytes cut at a
// character boundary and the cut marked.
[[nodiscard]] std::vector<std::string> excerpt_lines(std::string_view text);

// The excerpts' lines of one build of style.json, at `count` places (the
// cards, in order). With `kept`, the lines the last run kept are read from
// its folder first, and finish() lays out the ones this run keeps in
// kept->next; without, every excerpt is cut from its text. lines() may be
// called from many threads at once, each place by one.
class ExcerptLines {
 public:
  ExcerptLines(KeptStyle* kept, std::size_t count);
  [[nodiscard]] std::vector<std::string> lines(const FileRecord& record, std::size_t place);
  void finish();

 private:
  KeptStyle* kept_;
  std::string bytes_;  // the kept file
  // The kept lines' bytes (their count, then each line) by their text's key.
  std::unordered_map<std::uint64_t, std::string_view> before_;
  struct Part {
    std::uint64_t key = 0;
    bool set = false;
    std::string_view taken;  // in bytes_
    std::string made;
  };
  std::vector<Part> parts_;
  std::atomic<std::size_t> cut_{0}, taken_{0};
};

}  // namespace lorvex::pipeline
