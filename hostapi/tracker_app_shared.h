// The server's per-camera shared state: entries that engines of one camera share,
// one per 32-bit key.
#pragma once

#include <cstdint>

#include "hostapi/export.h"

struct TrackerAppAlgoEntry {
    // The three fields the plug-in reads and writes; zero when the entry is created.
    void* m_pOwner;             // the owning engine, null when none
    void* m_pPayload;           // the shared data, null when none
    int64_t m_i64LastUpdateTime;  // frame time of the last model update (100 ns)

    // Optional: called with the payload when the entry's last user gives it up while
    // a payload is still stored, so a payload can outlive its creator and stay valid
    // for every remaining user. Null: the payload is the users' business.
    void (*m_pfnReleasePayload)(void* payload);

    // Server bookkeeping (read only for the plug-in).
    uint32_t m_uKey;
    int32_t m_nUsers;  // GetEntry calls not yet matched by FreeEntry2
};

struct TrackerAppShared;

// The camera's table, created on first use; each call must be matched by one
// TrackerAppShared_Free. Every engine of a camera gets the same table.
HOSTAPI_EXPORT TrackerAppShared* TrackerAppShared_Allocate(int32_t cameraId);
// Gives up one use of the table; the last one frees it (and any entry still held,
// which is logged). Null does nothing.
HOSTAPI_EXPORT void TrackerAppShared_Free(TrackerAppShared* shared);
// The entry for `key`, created zeroed when absent; counts one user. The entry stays
// at the same address until its last user gives it up. Null shared: null.
HOSTAPI_EXPORT TrackerAppAlgoEntry* TrackerAppShared_GetEntry(TrackerAppShared* shared, uint32_t key);
// Gives up one use of the entry; the last one removes it (running
// m_pfnReleasePayload on a payload still stored). Unknown or null entries are
// logged and ignored.
HOSTAPI_EXPORT void TrackerAppShared_FreeEntry2(TrackerAppShared* shared, TrackerAppAlgoEntry* entry);

namespace lensward::hostshared {
// Number of live camera tables (tests).
HOSTAPI_EXPORT int tableCount();
}  // namespace lensward::hostshared
