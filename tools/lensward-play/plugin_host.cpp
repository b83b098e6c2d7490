/*
 * Loads a plug-in shared library, fills a table of function pointers from its exports and works
 * out which library file to use by default. open() has to succeed before the table is complete;
 * defaultSettings() calls through one entry of it and returns an empty string while that entry is
 * null. The destructor closes the library, so a pointer copied out of the table must not be called
 * once the PluginLibrary is gone.
 */
#include "tools/lensward-play/plugin_host.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <type_traits>
#include <vector>

namespace lensward::play {

PluginLibrary::~PluginLibrary() {
    if (handle_) dlclose(handle_);
}

bool PluginLibrary::open(const std::string& path, std::string& error) {
    // RTLD_NOW makes unresolved symbols fail here, not at the first call into the plug-in;
    // RTLD_LOCAL keeps its symbols from satisfying references in libraries loaded later.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = dlerror();
        error = "cannot load the plug-in '" + path + "': " + (why ? why : "unknown error");
        return false;
    }
    auto find = [&](const char* name, auto& fn) {
        void* sym = dlsym(handle_, name);
        if (!sym) {
            error = "the plug-in '" + path + "' does not export " + name;
            return false;
        }
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(sym);
        return true;
    };
    // The chain stops at the first missing export, so the error names that one. The handle stays
    // set on failure and the destructor closes it.
    return find("Init", api_.Init) && find("Process", api_.Process) &&
           find("SettingsChanged", api_.SettingsChanged) && find("Destroy", api_.Destroy) &&
           find("GetRule", api_.GetRule) && find("GetDefaultXML", api_.GetDefaultXML);
}

std::u16string PluginLibrary::defaultSettings() const {
    if (!api_.GetDefaultXML) return {};
    // The document is a few hundred characters; grow the buffer while the
    // plug-in says it is too small.
    for (int32_t count = 512; count <= (1 << 20); count *= 4) {
        std::vector<char16_t> buf(static_cast<size_t>(count), u'\0');
        const int32_t rc = api_.GetDefaultXML(buf.data(), count);
        if (rc == 0) {
            // A full buffer may lack a terminator; forcing one keeps the string constructor inside
            // the buffer.
            buf.back() = u'\0';
            return std::u16string(buf.data());
        }
        // Only code 8 leads to a retry, with 512, 2048, 8192 and so on up to 524288 characters;
        // other codes give up at once.
        if (rc != 8) break;
    }
    return {};
}

std::string defaultPluginPath() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return "liblensward.so";  // left to the loader's own search
    const fs::path beside = exe.parent_path() / "liblensward.so";
    const fs::path installed = (exe.parent_path() / LENSWARD_PLUGIN_RELDIR / "liblensward.so").lexically_normal();
    if (!fs::exists(beside, ec) && fs::exists(installed, ec)) return installed.string();
    return beside.string();
}

}  // namespace lensward::play
