#include "handlers_enable.hpp"

#include "handlers.hpp"

namespace main_dispatch {

int handle_enable(const std::filesystem::path&, const cli::cmd::Enable&) { return not_available("enable"); }

}  // namespace main_dispatch
