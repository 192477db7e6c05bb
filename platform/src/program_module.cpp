/*
 * Loads a shared module, trying the running executable's folder before the plain name, and returns
 * the address of one symbol.
 */
#include "platform/program_module.hpp"

#include <dlfcn.h>

#include "platform/dirs.hpp"

namespace platform {

core::Result<void*> program_module_symbol(std::string_view file_name, const std::string& symbol) {
  const std::string name(file_name);
  void* handle = nullptr;
  if (auto self = current_executable(); self) {
    const std::string beside = (self->parent_path() / name).string();
    handle = ::dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  // A name without a slash makes dlopen use the loader's own search path.
  if (!handle) handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return core::fail("cannot load the module " + name + ": " + (why ? why : "not found"));
  }
  ::dlerror();
  void* address = ::dlsym(handle, symbol.c_str());
  if (!address) return core::fail("the module " + name + " has no entry point " + symbol);
  // The handle stays open, which keeps the returned address valid.
  return address;
}

}  // namespace platform
