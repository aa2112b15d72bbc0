// Loading libbandsave.so at run time. dlopen is called from the program's own code, so a bare
// name is searched along the program's RUNPATH ($ORIGIN) before the system's folders.
#include "export/bandsave_binding.h"

#include <dlfcn.h>

#include <string>

#include "engine/error.h"

namespace latentra {

SaveTiffFunction LoadSaveTiff() {
    // Never closed: once an export has loaded the library it stays loaded for the run.
    void* library = dlopen(kBandsaveLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        throw Error(std::string("Cannot load ") + kBandsaveLibrary + ": " +
                    (reason != nullptr ? reason : "unknown error"));
    }
    void* routine = dlsym(library, "savetiff0");
    if (routine == nullptr) {
        throw Error(std::string(kBandsaveLibrary) + " has no routine savetiff0");
    }
    return reinterpret_cast<SaveTiffFunction>(routine);
}

}  // namespace latentra
