// The per-camera shared table: one table per camera, one zeroed entry per key,
// entries (and a payload handed to the table) alive while any user holds them.
#include <gtest/gtest.h>

#include "hostapi/log.h"
#include "hostapi/tracker_app_shared.h"

namespace {
// Checks the lifetime rules of the per-camera tables and their entries through the allocate, get
// and free calls. Tables and entries are both counted by their users: each successful get or
// allocate needs its own free, and only the last free lets the object go. Payload release is
// observed through this counter, which is a global because the release callback receives nothing
// but the payload. Each test that reads the counter must reset it first.
int g_released = 0;
// Deletes the payload as an int, so it may be set only on entries whose payload came from new int.
void releaseCounter(void* payload) {
    ++g_released;
    delete static_cast<int*>(payload);
}
}  // namespace

TEST(TrackerAppShared, OneTablePerCameraOneEntryPerKey) {
    // Tables are counted relative to this value. Four allocations add three tables, for cameras 7,
    // 8 and -1, since the second request for 7 shares the first table.
    const int before = lensward::hostshared::tableCount();
    TrackerAppShared* a = TrackerAppShared_Allocate(7);
    TrackerAppShared* b = TrackerAppShared_Allocate(7);
    TrackerAppShared* other = TrackerAppShared_Allocate(8);
    TrackerAppShared* none = TrackerAppShared_Allocate(-1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b) << "engines of one camera share the table";
    EXPECT_NE(a, other);
    EXPECT_NE(none, nullptr);
    EXPECT_EQ(lensward::hostshared::tableCount(), before + 3);

    TrackerAppAlgoEntry* e1 = TrackerAppShared_GetEntry(a, 0x1234);
    ASSERT_NE(e1, nullptr);
    EXPECT_EQ(e1->m_pOwner, nullptr);
    EXPECT_EQ(e1->m_pPayload, nullptr);
    EXPECT_EQ(e1->m_i64LastUpdateTime, 0);
    EXPECT_EQ(e1->m_pfnReleasePayload, nullptr);
    EXPECT_EQ(e1->m_nUsers, 1);
    // Non-zero contents serve two checks: the second user must see them, and the entry made after
    // the last user leaves must not.
    e1->m_pOwner = e1;
    e1->m_i64LastUpdateTime = 99;
    TrackerAppAlgoEntry* e2 = TrackerAppShared_GetEntry(b, 0x1234);
    EXPECT_EQ(e1, e2);
    EXPECT_EQ(e2->m_i64LastUpdateTime, 99);
    EXPECT_EQ(e2->m_nUsers, 2);
    // An entry is found by table and key together: a neighbouring key in this table and the same
    // key in camera 8 both give separate entries.
    TrackerAppAlgoEntry* otherKey = TrackerAppShared_GetEntry(a, 0x1235);
    TrackerAppAlgoEntry* otherCamera = TrackerAppShared_GetEntry(other, 0x1234);
    EXPECT_NE(otherKey, e1);
    EXPECT_NE(otherCamera, e1);
    EXPECT_EQ(otherCamera->m_pOwner, nullptr);

    // This takes the users from 2 to 1, so the entry stays readable through e2. After the next
    // free both e1 and e2 are dead and must not be used.
    TrackerAppShared_FreeEntry2(a, e1);
    EXPECT_EQ(e2->m_i64LastUpdateTime, 99) << "still held by the second user";
    TrackerAppShared_FreeEntry2(b, e2);
    // Contents are checked and not the address, because the allocator may hand out the same memory
    // again.
    TrackerAppAlgoEntry* fresh = TrackerAppShared_GetEntry(a, 0x1234);
    EXPECT_EQ(fresh->m_pOwner, nullptr) << "a new entry after the last user left is zeroed";
    EXPECT_EQ(fresh->m_i64LastUpdateTime, 0);
    TrackerAppShared_FreeEntry2(a, fresh);
    TrackerAppShared_FreeEntry2(a, otherKey);
    TrackerAppShared_FreeEntry2(other, otherCamera);

    TrackerAppShared_Free(a);
    EXPECT_EQ(lensward::hostshared::tableCount(), before + 3) << "the second engine still holds camera 7";
    TrackerAppShared_Free(b);
    TrackerAppShared_Free(other);
    TrackerAppShared_Free(none);
    EXPECT_EQ(lensward::hostshared::tableCount(), before);
}

TEST(TrackerAppShared, PayloadOutlivesItsCreatorUntilTheLastUser) {
    g_released = 0;
    TrackerAppShared* s = TrackerAppShared_Allocate(3);
    TrackerAppAlgoEntry* owner = TrackerAppShared_GetEntry(s, 1);
    owner->m_pPayload = new int(5);
    owner->m_pfnReleasePayload = &releaseCounter;
    // The second user has to join before the creator leaves; otherwise the count would reach 0 and
    // the payload would be released at once.
    TrackerAppAlgoEntry* user = TrackerAppShared_GetEntry(s, 1);
    TrackerAppShared_FreeEntry2(s, owner);  // the creator leaves first
    EXPECT_EQ(g_released, 0);
    EXPECT_EQ(*static_cast<int*>(user->m_pPayload), 5);
    TrackerAppShared_FreeEntry2(s, user);
    EXPECT_EQ(g_released, 1);

    // A payload without a release function is the users' business: untouched.
    TrackerAppAlgoEntry* e = TrackerAppShared_GetEntry(s, 2);
    // The payload is a stack variable, so any attempt to delete it would be an error; the counter
    // must stay at 1.
    int local = 0;
    e->m_pPayload = &local;
    TrackerAppShared_FreeEntry2(s, e);
    EXPECT_EQ(g_released, 1);

    // An entry still held when the table goes is logged and its payload released.
    TrackerAppAlgoEntry* leaked = TrackerAppShared_GetEntry(s, 3);
    leaked->m_pPayload = new int(1);
    leaked->m_pfnReleasePayload = &releaseCounter;
    // The capture starts before the table is freed because the message about the held entry is
    // logged during that call. The counter then goes from 1 to 2.
    lensward::hostlog::ScopedCapture cap;
    TrackerAppShared_Free(s);
    EXPECT_EQ(g_released, 2);
    EXPECT_TRUE(cap.contains("still held"));
}

TEST(TrackerAppShared, BadArgumentsAreIgnored) {
    lensward::hostlog::ScopedCapture cap;
    EXPECT_EQ(TrackerAppShared_GetEntry(nullptr, 1), nullptr);
    TrackerAppShared_FreeEntry2(nullptr, nullptr);
    TrackerAppShared_Free(nullptr);
    TrackerAppShared* s = TrackerAppShared_Allocate(11);
    TrackerAppShared* t = TrackerAppShared_Allocate(12);
    TrackerAppAlgoEntry* e = TrackerAppShared_GetEntry(s, 5);
    // The entry belongs to camera 11, so the table of camera 12 must refuse it and leave its user
    // count at 1. The proper free further down depends on that.
    TrackerAppShared_FreeEntry2(t, e);  // wrong table
    EXPECT_TRUE(cap.contains("not in camera 12"));
    EXPECT_EQ(e->m_nUsers, 1);
    // This entry came from no table and lives on the stack, so the table must ignore it and not
    // try to delete it.
    TrackerAppAlgoEntry stray{};
    TrackerAppShared_FreeEntry2(s, &stray);
    TrackerAppShared_FreeEntry2(s, e);
    TrackerAppShared_Free(s);
    TrackerAppShared_Free(t);
}
