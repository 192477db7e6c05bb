// Shared modules of our own that a program loads only when a command needs
// them: a module holds a library that brings many others and start-up work
// of its own (cpp-httplib with OpenSSL), so the commands that never use it
// do not pay for loading it.
//
// A module is looked for beside the running program first, then by its file
// name alone (one the program links is already loaded; otherwise the
// loader's search path). It stays loaded until the process ends.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace platform {

// The address of `symbol` in the module `file_name`, loading the module on
// first use. Fails with a one-line reason naming the module.
[[nodiscard]] core::Result<void*> program_module_symbol(std::string_view file_name, const std::string& symbol);

}  // namespace platform
