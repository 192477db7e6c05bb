// mimalloc settings for lorvex, applied before main. generate allocates
// hundreds of megabytes across every worker within a fraction of a second:
// memory is committed as it is reserved (committing lazily costs an
// mprotect each, under the process-wide memory-map lock every page fault
// needs too, and the workers queued behind one another), while pages that
// fall free are still handed back to the system after mimalloc's short
// delay, so that the peak of the first, largest files analysed is not kept
// to the end of the run (and at once while the run frees what it is done
// with for good, see pipeline::PagesHandedBackAtOnce). What is kept of each
// file's analysis goes to a heap of its own, and what of it is released
// early (texts and calls) to another (see pipeline::set_kept_heap_hooks);
// after the stages that free much, each
// thread hands back what its heaps hold free, the blocks other threads freed
// into them included, which mimalloc leaves to the owning thread.
#include <mimalloc.h>

#include "pipeline/pipeline.hpp"

namespace {

// Each thread's heaps for what is kept of the files it analyses, and the
// heap that was its default meanwhile.
thread_local mi_heap_t* kept_heap = nullptr;
thread_local mi_heap_t* brief_heap = nullptr;  // for what is released early
thread_local mi_heap_t* own_heap = nullptr;

// How long, in milliseconds, pages that fell free wait before going back
// to the system (see below).
constexpr long kDecommitDelay = 10;

struct AllocatorTuning {
  AllocatorTuning() {
    mi_option_set(mi_option_eager_commit_delay, 0);
    // Pages that fall free go back to the system 10 ms after the first of
    // them, however many more fall free meanwhile. By default each free
    // pushes the deadline a little later, so a worker that keeps freeing
    // (one analysing file after file, each tree freed as the next is
    // built) never hands back what its largest file took: every worker
    // then holds its own high-water mark to the end of the files stage,
    // and the stages after it add to that. Decommitting at once instead
    // faults the pages back in for the next file and slows the analysis
    // by a fifth.
    mi_option_set(mi_option_decommit_delay, kDecommitDelay);
    mi_option_set(mi_option_decommit_extend_delay, 0);
    lorvex::pipeline::set_kept_heap_hooks({
        .enter =
            [] {
              if (!kept_heap) kept_heap = mi_heap_new();
              if (kept_heap) own_heap = mi_heap_set_default(kept_heap);
            },
        .leave =
            [] {
              if (own_heap) mi_heap_set_default(own_heap);
              own_heap = nullptr;
            },
        .enter_brief =
            [] {
              if (!brief_heap) brief_heap = mi_heap_new();
              if (brief_heap) own_heap = mi_heap_set_default(brief_heap);
            },
        // Not forced: a forced collect of the main thread's own heap also
        // takes over every segment that threads which ended left behind,
        // and frees the whole segment cache, work without a bound the run
        // never needs. An unforced one still frees every page that fell
        // wholly free and the blocks other threads freed into this
        // thread's full pages; it
        // touches only this thread's heaps, as mimalloc requires.
        .collect =
            [] {
              if (kept_heap) mi_heap_collect(kept_heap, false);
              if (brief_heap) mi_heap_collect(brief_heap, false);
              mi_collect(false);
            },
        .hand_back_at_once =
            [](bool at_once) { mi_option_set(mi_option_decommit_delay, at_once ? 0 : kDecommitDelay); },
    });
  }
};
const AllocatorTuning tuning;

}  // namespace
