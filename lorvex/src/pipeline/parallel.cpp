// The worker pool of the per-file stages after discovery.
#include "core/worker_pool.hpp"
#include "pipeline/pipeline.hpp"

namespace lorvex::pipeline {

void for_each_index(std::size_t count, const std::function<void(std::size_t)>& body) { core::parallel_for(count, body); }

}  // namespace lorvex::pipeline
