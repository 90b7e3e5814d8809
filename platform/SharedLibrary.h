#pragma once

// Libraries the program needs only later or only sometimes are opened when first needed, so a
// start does not pay the loader for them.

#include <initializer_list>
#include <string>

namespace kestrova {

// One function to resolve: its name and the typed pointer that receives it.
struct SharedSymbol {
    const char* name;
    void* target;
    void (*assign)(void* target, void* address);
};

template <typename Function>
SharedSymbol Resolve(const char* name, Function*& target) {
    return {name, &target, [](void* slot, void* address) {
                *static_cast<Function**>(slot) = reinterpret_cast<Function*>(address);
            }};
}

// Opens `file` (RTLD_NOW | RTLD_LOCAL) and resolves every symbol. All pointers are set, or none:
// false with the reason in *error when the library or any symbol is missing. A library that
// loaded stays for the life of the process.
bool LoadSharedLibrary(const char* file, std::initializer_list<SharedSymbol> symbols,
                       std::string* error);

}  // namespace kestrova
