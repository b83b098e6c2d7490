// The server's resource accessor: server-wide settings by section and key, and
// the prefix (directory) of the analytics' settings files.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "hostapi/export.h"

class HOSTAPI_EXPORT IResourceAccessor {
public:
    virtual ~IResourceAccessor();                                                            // 1
    virtual int GetInt(const char* section, const char* key, int def) const = 0;              // 2
    virtual bool GetBool(const char* section, const char* key, bool def) const = 0;           // 3
    // Copies the value (else def) truncated and terminated; returns the bytes written.
    virtual int GetString(const char* section, const char* key, const char* def, char* buffer,
                          int size) const = 0;                                               // 4
    virtual void SetInt(const char* section, const char* key, int value) = 0;                 // 5
    virtual void SetString(const char* section, const char* key, const char* value) = 0;      // 6
    virtual const char* GetServerName() const = 0;                                           // 7
    virtual const char* GetLanguage() const = 0;                                             // 8
    // The prefix of settings-file names, normally a directory with its trailing separator.
    virtual const char* GetSettingsPrefix() const = 0;                                       // 9
};

// The server's registry of singletons.
template <class T>
class HOSTAPI_EXPORT IRegisterableTemplate {
public:
    // The registered instance, else the server's own default one; never null.
    static T* Instance();
    // Installs another instance (null restores the default). Not owned.
    static void Register(T* instance);
};

template <>
HOSTAPI_EXPORT IResourceAccessor* IRegisterableTemplate<IResourceAccessor>::Instance();
template <>
HOSTAPI_EXPORT void IRegisterableTemplate<IResourceAccessor>::Register(IResourceAccessor* instance);

// The default accessor: an in-memory store. Section and key are case-sensitive.
// Integers are read like DllConfigDataAlg_5_0::GetIniInt (whole text, else default).
class HOSTAPI_EXPORT CResourceAccessor : public IResourceAccessor {
public:
    int GetInt(const char* section, const char* key, int def) const override;
    bool GetBool(const char* section, const char* key, bool def) const override;
    int GetString(const char* section, const char* key, const char* def, char* buffer, int size) const override;
    void SetInt(const char* section, const char* key, int value) override;
    void SetString(const char* section, const char* key, const char* value) override;
    const char* GetServerName() const override { return "lensward-host"; }
    const char* GetLanguage() const override { return "en"; }
    const char* GetSettingsPrefix() const override;

    void SetSettingsPrefix(const std::string& prefix);
    void Clear();

private:
    bool find(const char* section, const char* key, std::string* value) const;

    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_values;  // "section\nkey" -> value
    std::string m_prefix;
};

// The default accessor behind Instance() when nothing else is registered.
HOSTAPI_EXPORT CResourceAccessor* DefaultResourceAccessor();
