/*
 * Keeps settings as text in a mutex-guarded map and interprets them on reading: integers are
 * stored in decimal, and booleans are read as integers. The typed getters look values up through
 * find and fall back to the caller's default when the key is absent or the text does not parse.
 * Instance hands out the registered accessor, or the built-in store when none is registered.
 */
#include "hostapi/resource_accessor.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {
std::atomic<IResourceAccessor*> g_registered{nullptr};

std::string slot(const char* section, const char* key) {
    // The line break keeps pairs apart: "ab" + "c" and "a" + "bc" would otherwise collide. Null
    // counts as an empty name.
    return std::string(section != nullptr ? section : "") + '\n' + (key != nullptr ? key : "");
}

bool parseWholeInt(const std::string& text, int* out) {
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    const std::string t = text.substr(b, e - b);
    // Blank text would otherwise pass as 0, because strtol would stop at the terminator.
    if (t.empty()) return false;
    // strtol signals overflow through errno but does not reset it on success.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(t.c_str(), &end, 10);
    // Rejects trailing text such as "12x", and values that fit a long but not an int. *out is
    // untouched on failure.
    if (*end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    *out = static_cast<int>(v);
    return true;
}
}  // namespace

IResourceAccessor::~IResourceAccessor() = default;

CResourceAccessor* DefaultResourceAccessor() {
    static CResourceAccessor instance;
    return &instance;
}

template <>
IResourceAccessor* IRegisterableTemplate<IResourceAccessor>::Instance() {
    // Loaded once, so a concurrent Register(nullptr) cannot slip a null in between the test and
    // the return.
    IResourceAccessor* r = g_registered.load();
    return r != nullptr ? r : DefaultResourceAccessor();
}

template <>
void IRegisterableTemplate<IResourceAccessor>::Register(IResourceAccessor* instance) {
    g_registered.store(instance);
}

bool CResourceAccessor::find(const char* section, const char* key, std::string* value) const {
    // The value is copied out under the lock, so callers parse it after the lock is released.
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_values.find(slot(section, key));
    if (it == m_values.end()) return false;
    *value = it->second;
    return true;
}

int CResourceAccessor::GetInt(const char* section, const char* key, int def) const {
    std::string v;
    int n = def;
    if (find(section, key, &v) && parseWholeInt(v, &n)) return n;
    return def;
}

bool CResourceAccessor::GetBool(const char* section, const char* key, bool def) const {
    // Any non-zero integer is true; text such as "true" is not an integer and yields def.
    return GetInt(section, key, def ? 1 : 0) != 0;
}

int CResourceAccessor::GetString(const char* section, const char* key, const char* def, char* buffer,
                                 int size) const {
    if (buffer == nullptr || size <= 0) return 0;
    std::string v;
    if (!find(section, key, &v)) v = def != nullptr ? def : "";
    // One byte is kept for the terminator: "hello" with size 4 becomes "hel" and returns 3.
    size_t n = std::min(v.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, v.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

void CResourceAccessor::SetInt(const char* section, const char* key, int value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values[slot(section, key)] = std::to_string(value);
}

void CResourceAccessor::SetString(const char* section, const char* key, const char* value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Null removes the key, so later reads get their default again.
    if (value == nullptr)
        m_values.erase(slot(section, key));
    else
        m_values[slot(section, key)] = value;
}

const char* CResourceAccessor::GetSettingsPrefix() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Points into m_prefix itself, so use or copy it before SetSettingsPrefix or Clear runs.
    return m_prefix.c_str();
}

void CResourceAccessor::SetSettingsPrefix(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_prefix = prefix;
}

void CResourceAccessor::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values.clear();
    m_prefix.clear();
}
