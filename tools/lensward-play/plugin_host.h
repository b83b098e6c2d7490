// The plug-in as the server sees it: liblensward.so opened with dlopen and
// its exported functions looked up by their undecorated names.
#pragma once

#include <cstdint>
#include <string>

class DllConfigDataAlg_5_0;
class DllData;
struct RuleBase;

namespace lensward::play {

struct PluginApi {
    using InitFn = int32_t (*)(DllConfigDataAlg_5_0*, void**, bool);
    using ProcessFn = int32_t (*)(void*, DllData*);
    using SettingsChangedFn = int32_t (*)(void*, DllConfigDataAlg_5_0*);
    using DestroyFn = int32_t (*)(void*);
    using GetRuleFn = int32_t (*)(RuleBase**, void*);
    using GetDefaultXMLFn = int32_t (*)(char16_t*, int32_t);

    InitFn Init = nullptr;
    ProcessFn Process = nullptr;
    SettingsChangedFn SettingsChanged = nullptr;
    DestroyFn Destroy = nullptr;
    GetRuleFn GetRule = nullptr;
    GetDefaultXMLFn GetDefaultXML = nullptr;
};

class PluginLibrary {
public:
    PluginLibrary() = default;
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // Opens the library and finds the exports; false with a one-line reason.
    bool open(const std::string& path, std::string& error);
    const PluginApi& api() const { return api_; }
    // The default settings document (UTF-16) of the plug-in; empty on failure.
    std::u16string defaultSettings() const;

private:
    void* handle_ = nullptr;
    PluginApi api_;
};

// The plug-in the tool loads when it is given none: liblensward.so beside the
// running tool (a build tree), else the one in the installed plug-in folder
// (LENSWARD_PLUGIN_RELDIR from the tool's folder).
std::string defaultPluginPath();

}  // namespace lensward::play
