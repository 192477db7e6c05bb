// mimalloc settings for lorvex, applied before main. generate allocates
// hundreds of megabytes across every worker within a fraction of a second
// and frees them at the end: committing memory lazily, and handing freed
// pages back to the system, cost an mprotect or madvise each, and those
// calls take the process-wide memory-map lock that every page fault needs
// too, so the workers queued behind one another. The process is short-lived,
// so memory is committed as it is reserved and kept until exit.
#include <mimalloc.h>

namespace {

struct AllocatorTuning {
  AllocatorTuning() {
    mi_option_set(mi_option_eager_commit_delay, 0);
    mi_option_disable(mi_option_allow_decommit);
  }
};
const AllocatorTuning tuning;

}  // namespace
