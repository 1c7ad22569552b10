// Dynamic loading for the host program.
#include <dlfcn.h>

#include "os.h"

namespace os {

void* loadLibrary(const char* nativePath, std::string* error) {
    if (nativePath == nullptr) {
        if (error) *error = "no library path given";
        return nullptr;
    }
    dlerror();  // clear a stale message
    void* library = dlopen(nativePath, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr && error) {
        const char* text = dlerror();
        *error = text ? text : "dlopen failed";
    }
    return library;
}

void* librarySymbol(void* library, const char* name) {
    if (library == nullptr || name == nullptr) return nullptr;
    return dlsym(library, name);
}

void freeLibrary(void* library) {
    if (library) dlclose(library);
}

}  // namespace os
