// Loads liblensward.so the way the server does and resolves the eight exports.
#pragma once

#include <dlfcn.h>

#include "plugin/exports.h"

// Opens the library on construction, looks up each entry point by name and closes the handle on
// destruction. The function pointers are valid only while this object holds the library open, so
// callers check complete() first and keep the object alive during calls.
struct PluginLib {
    void* handle = nullptr;
    InitFn Init = nullptr;
    ProcessFn Process = nullptr;
    SettingsChangedFn SettingsChanged = nullptr;
    DestroyFn Destroy = nullptr;
    GetRuleFn GetRule = nullptr;
    GetCapsFn GetCaps = nullptr;
    GetDefaultXMLFn GetDefaultXML = nullptr;
    GetAlgorithmConfigFn GetAlgorithmConfig = nullptr;

    explicit PluginLib(int extraFlags = 0) {
        // RTLD_NOW binds undefined functions during the load, so an unresolved one fails here and
        // not at its first call. After a failed load every pointer stays null.
        handle = dlopen(LENSWARD_LIB_PATH, RTLD_NOW | RTLD_LOCAL | extraFlags);
        if (!handle) return;
        Init = reinterpret_cast<InitFn>(dlsym(handle, "Init"));
        Process = reinterpret_cast<ProcessFn>(dlsym(handle, "Process"));
        SettingsChanged = reinterpret_cast<SettingsChangedFn>(dlsym(handle, "SettingsChanged"));
        Destroy = reinterpret_cast<DestroyFn>(dlsym(handle, "Destroy"));
        GetRule = reinterpret_cast<GetRuleFn>(dlsym(handle, "GetRule"));
        GetCaps = reinterpret_cast<GetCapsFn>(dlsym(handle, "GetCaps"));
        GetDefaultXML = reinterpret_cast<GetDefaultXMLFn>(dlsym(handle, "GetDefaultXML"));
        GetAlgorithmConfig = reinterpret_cast<GetAlgorithmConfigFn>(dlsym(handle, "GetAlgorithmConfig"));
    }
    ~PluginLib() {
        if (handle) dlclose(handle);
    }
    // A copy would call dlclose a second time for a single dlopen.
    PluginLib(const PluginLib&) = delete;
    PluginLib& operator=(const PluginLib&) = delete;
    // False after a failed load as well as when dlsym found no symbol for one of the names.
    bool complete() const {
        return Init && Process && SettingsChanged && Destroy && GetRule && GetCaps && GetDefaultXML &&
               GetAlgorithmConfig;
    }
};
