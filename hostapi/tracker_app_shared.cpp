/*
 * Shares per-camera tables, and keyed entries within them, by counting users. The first request
 * creates an object, later ones return the same pointer, and the last free removes it. One mutex
 * guards all the maps and counts, and a table pointer is looked up among the live tables before it
 * is used. Removed objects are moved out under the lock and their payloads released after it is
 * dropped, so a release function can call back into this code without deadlock.
 */
#include "hostapi/tracker_app_shared.h"

#include <cinttypes>
#include <map>
#include <memory>
#include <mutex>

#include "hostapi/log.h"

struct TrackerAppShared {
    int32_t cameraId = 0;
    int users = 0;
    std::map<uint32_t, std::unique_ptr<TrackerAppAlgoEntry>> entries;
};

namespace {
// Tables and entries are used by one camera's engines, possibly from several
// server threads; one lock keeps the bookkeeping consistent.
std::mutex g_mutex;
// Callers must hold g_mutex while they use the returned map.
std::map<int32_t, std::unique_ptr<TrackerAppShared>>& tables() {
    static std::map<int32_t, std::unique_ptr<TrackerAppShared>> t;
    return t;
}

bool holds(const TrackerAppShared* shared) {
    // Compares addresses only and never dereferences shared, so a pointer to a table already freed
    // can be tested.
    for (const auto& kv : tables())
        if (kv.second.get() == shared) return true;
    return false;
}

void releaseEntry(TrackerAppAlgoEntry& e) {
    // A payload without a release function is left alone; freeing it is not done here.
    if (e.m_pPayload != nullptr && e.m_pfnReleasePayload != nullptr) e.m_pfnReleasePayload(e.m_pPayload);
}
}  // namespace

TrackerAppShared* TrackerAppShared_Allocate(int32_t cameraId) {
    std::lock_guard<std::mutex> lock(g_mutex);
    try {
        // A new camera gets an empty slot from operator[], so a null pointer marks a table still
        // to be built.
        std::unique_ptr<TrackerAppShared>& t = tables()[cameraId];
        if (!t) {
            t = std::make_unique<TrackerAppShared>();
            t->cameraId = cameraId;
        }
        ++t->users;
        return t.get();
    } catch (...) {
        Log(2, 0, "shared state: out of memory for camera %d", cameraId);
        return nullptr;
    }
}

void TrackerAppShared_Free(TrackerAppShared* shared) {
    if (shared == nullptr) return;
    // Declared outside the locked block so that the table is destroyed after the mutex is
    // released.
    std::unique_ptr<TrackerAppShared> gone;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!holds(shared)) {
            Log(2, 0, "shared state: free of an unknown table ignored");
            return;
        }
        // Each Allocate needs its own Free: after two for one camera, the first Free only lowers
        // the count to 1.
        if (--shared->users > 0) return;
        auto it = tables().find(shared->cameraId);
        gone = std::move(it->second);
        tables().erase(it);
    }
    // Entries do not outlive their table, whatever their user count, so pointers from
    // TrackerAppShared_GetEntry must not be used after the last table free.
    for (auto& kv : gone->entries) {
        Log(2, 0, "shared state: camera %d entry %08X still held by %d user(s) at table release", gone->cameraId,
            kv.first, kv.second->m_nUsers);
        releaseEntry(*kv.second);
    }
}

TrackerAppAlgoEntry* TrackerAppShared_GetEntry(TrackerAppShared* shared, uint32_t key) {
    if (shared == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!holds(shared)) {
        Log(2, 0, "shared state: entry asked of an unknown table");
        return nullptr;
    }
    try {
        std::unique_ptr<TrackerAppAlgoEntry>& e = shared->entries[key];
        if (!e) {
            e = std::make_unique<TrackerAppAlgoEntry>();  // value-initialised: all zero
            e->m_uKey = key;
        }
        ++e->m_nUsers;
        return e.get();
    } catch (...) {
        Log(2, 0, "shared state: out of memory for entry %08X", key);
        return nullptr;
    }
}

void TrackerAppShared_FreeEntry2(TrackerAppShared* shared, TrackerAppAlgoEntry* entry) {
    if (shared == nullptr || entry == nullptr) return;
    std::unique_ptr<TrackerAppAlgoEntry> gone;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!holds(shared)) {
            Log(2, 0, "shared state: entry freed on an unknown table");
            return;
        }
        auto it = shared->entries.find(entry->m_uKey);
        // The key alone is not enough, since another camera's table can hold a different entry
        // under the same key.
        if (it == shared->entries.end() || it->second.get() != entry) {
            Log(2, 0, "shared state: free of an entry not in camera %d's table ignored", shared->cameraId);
            return;
        }
        if (--entry->m_nUsers > 0) return;
        gone = std::move(it->second);
        shared->entries.erase(it);
    }
    // Runs before gone goes out of scope, because the payload pointer and its release function are
    // stored in the entry itself.
    releaseEntry(*gone);
}

namespace lensward::hostshared {
int tableCount() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return static_cast<int>(tables().size());
}
}  // namespace lensward::hostshared
