#include "handlers_status.hpp"

#include "handlers.hpp"

namespace fs = std::filesystem;

namespace main_dispatch {

int handle_status(const fs::path&) { return not_available("status"); }
int handle_brief(const fs::path&) { return not_available("brief"); }

}  // namespace main_dispatch
