// Loading libbandsave.so at run time. dlopen is called from the program's own code, so a bare
// name is searched along the program's RUNPATH ($ORIGIN) before the system's folders. On
// Windows LoadLibrary looks for bandsave.dll in the program's folder first.
#include "export/bandsave_binding.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <string>

#include "engine/error.h"

namespace latentra {

#if defined(_WIN32)

SaveTiffFunction LoadSaveTiff() {
    // Never freed: once an export has loaded the library it stays loaded for the run.
    HMODULE library = LoadLibraryW(L"bandsave.dll");
    if (library == nullptr) {
        const DWORD code = GetLastError();
        char reason[256] = "";
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, reason,
                       sizeof reason, nullptr);
        std::string text = reason;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
        throw Error(std::string("Cannot load ") + kBandsaveLibrary + ": " +
                    (text.empty() ? "error " + std::to_string(code) : text));
    }
    const FARPROC routine = GetProcAddress(library, "savetiff0");
    if (routine == nullptr) throw Error(std::string(kBandsaveLibrary) + " has no routine savetiff0");
    return reinterpret_cast<SaveTiffFunction>(reinterpret_cast<void*>(routine));
}

#else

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

#endif

}  // namespace latentra
