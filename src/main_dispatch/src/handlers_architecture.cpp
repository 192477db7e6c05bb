#include "handlers_architecture.hpp"

#include "handlers.hpp"

namespace main_dispatch {

int handle_export_architecture(const std::filesystem::path&, const cli::cmd::ExportArchitecture&) {
  return not_available("export-architecture");
}

}  // namespace main_dispatch
