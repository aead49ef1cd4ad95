// Loading a system library on first use (dlopen), so that a start that never
// needs it never pays for it. Any thread; callers load once, under a static.
#pragma once

#include <dlfcn.h>

#include <string>

// Opens `file` for the life of the process (objects made by it may live until
// exit). On failure returns nullptr with `error` saying "<what> could not be
// loaded: <reason>".
inline void* OpenSharedLibrary(const char* file, const char* what, std::string& error) {
    void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        error = std::string(what) + " could not be loaded: " + (why ? why : file);
    }
    return library;
}

// Looks up `name` in `library` into the function pointer `into`. On failure
// returns false with `error` saying "<what> lacks <name>".
template <typename Fn>
bool ResolveSymbol(void* library, const char* name, Fn& into, const char* what,
                   std::string& error) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
        error = std::string(what) + " lacks " + name;
        return false;
    }
    into = reinterpret_cast<Fn>(symbol);
    return true;
}
