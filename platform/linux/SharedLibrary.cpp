/*
 * Opens a shared library and looks up a list of its symbols, handing the addresses to the caller's
 * targets once each one has been found.
 */
#include "platform/SharedLibrary.h"

#include <dlfcn.h>

#include <vector>

namespace kestrova {

bool LoadSharedLibrary(const char* file, std::initializer_list<SharedSymbol> symbols,
                       std::string* error) {
    void* handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        *error = std::string("cannot load ") + file + ": " + (why ? why : "unknown error");
        return false;
    }
    std::vector<void*> addresses;
    addresses.reserve(symbols.size());
    for (const SharedSymbol& symbol : symbols) {
        ::dlerror();
        void* address = ::dlsym(handle, symbol.name);
        if (!address) {
            *error = std::string(file) + " has no " + symbol.name;
            ::dlclose(handle);
            return false;
        }
        addresses.push_back(address);
    }
    size_t i = 0;
    // A second pass, so a missing symbol leaves every target untouched. The handle is not closed
    // on success, because the assigned addresses point into the library.
    for (const SharedSymbol& symbol : symbols) symbol.assign(symbol.target, addresses[i++]);
    return true;
}

}  // namespace kestrova
