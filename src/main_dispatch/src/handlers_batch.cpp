#include "handlers_batch.hpp"

#include "handlers.hpp"

namespace fs = std::filesystem;

namespace main_dispatch {

int handle_apply(const fs::path&, const cli::cmd::Apply&) { return not_available("apply"); }
int handle_batch(const fs::path&, const cli::cmd::Batch&) { return not_available("batch"); }

}  // namespace main_dispatch
