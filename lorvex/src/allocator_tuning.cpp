// mimalloc settings for lorvex, applied before main. generate allocates
// hundreds of megabytes across every worker within a fraction of a second:
// memory is committed as it is reserved (committing lazily costs an
// mprotect each, under the process-wide memory-map lock every page fault
// needs too, and the workers queued behind one another), while pages that
// fall free are still handed back to the system after mimalloc's short
// delay, so that the peak of the first, largest files analysed is not kept
// to the end of the run. What is kept of each file's analysis goes to a heap
// of its own (see pipeline::set_kept_heap_hooks).
#include <mimalloc.h>

#include "pipeline/pipeline.hpp"

namespace {

// Each thread's heap for what is kept of the files it analyses, and the
// heap that was its default meanwhile.
thread_local mi_heap_t* kept_heap = nullptr;
thread_local mi_heap_t* own_heap = nullptr;

struct AllocatorTuning {
  AllocatorTuning() {
    mi_option_set(mi_option_eager_commit_delay, 0);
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
    });
  }
};
const AllocatorTuning tuning;

}  // namespace
