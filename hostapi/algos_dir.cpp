/*
 * Finds the directory that holds the algorithms and writes it to the caller's buffer, returning
 * its length or 0 on failure. A configured path wins; otherwise the result is the "algos" folder
 * beside the loaded plug-in library, or beside the object that made the call when the plug-in is
 * not loaded. Each successful route ends in the same copy step, which refuses a path that does not
 * fit instead of cutting it short.
 */
#include "hostapi/algos_dir.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "hostapi/log.h"
#include "hostapi/resource_accessor.h"

namespace {
// Needs a size above 0 and room for the ending null: a path of 10 characters needs 11 bytes and
// returns 10.
int put(const std::string& path, char* buffer, int size) {
    if (path.size() >= static_cast<size_t>(size)) {
        Log(2, 0, "algorithms directory '%s' does not fit in %d bytes", path.c_str(), size);
        buffer[0] = '\0';
        return 0;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<int>(path.size());
}

// Path of the loaded plug-in library, "" when it is not loaded.
std::string loadedPluginPath() {
    std::string found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* user) {
            const char* name = info->dlpi_name;
            // Entries without a name, as the main program usually has, cannot be matched and are
            // passed over.
            if (name == nullptr || name[0] == '\0') return 0;
            const char* base = std::strrchr(name, '/');
            base = base != nullptr ? base + 1 : name;
            // Compares only the first 14 characters, so a name with a suffix such as
            // "liblensward.so.2" matches too.
            if (std::strncmp(base, "liblensward.so", 14) != 0) return 0;
            *static_cast<std::string*>(user) = name;
            // A non-zero result ends the walk, so the first match is kept.
            return 1;
        },
        &found);
    return found;
}

std::string algosBeside(const char* object) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(object, ec);
    if (ec) p = object;
    // Normalizing first resolves ".." by text: "/opt/app/lib/../x.so" leads to "/opt/app/algos".
    return (p.lexically_normal().parent_path() / "algos").string();
}

// Stops at one character so that the root "/" survives.
std::string withoutTrailingSeparator(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}
}  // namespace

// noinline: the return address must be the caller's, not this library's.
__attribute__((noinline)) int GetAlgosDirCore(char* buffer, int size) {
    void* caller = __builtin_return_address(0);
    if (buffer == nullptr || size <= 0) return 0;
    // Building strings and paths can throw; the handler turns that into an empty buffer and 0.
    try {
        char configured[4096];
        IRegisterableTemplate<IResourceAccessor>::Instance()->GetString("Main", "AlgosDir", "", configured,
                                                                         sizeof(configured));
        if (configured[0] != '\0') return put(withoutTrailingSeparator(configured), buffer, size);

        // The algos folder travels with the plug-in library; when it is not loaded
        // (the core linked into a program), with the object that asks.
        const std::string plugin = loadedPluginPath();
        if (!plugin.empty()) return put(algosBeside(plugin.c_str()), buffer, size);
        Dl_info info{};
        if (dladdr(caller, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
            Log(2, 0, "algorithms directory: cannot find the calling library");
            buffer[0] = '\0';
            return 0;
        }
        return put(algosBeside(info.dli_fname), buffer, size);
    } catch (...) {
        Log(2, 0, "algorithms directory: out of memory");
        buffer[0] = '\0';
        return 0;
    }
}
