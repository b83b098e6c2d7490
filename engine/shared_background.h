// The background model and foreground image that all engines of one camera
// with the same model type and analysis size share through the camera's
// shared-state entry.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "background/bg_model.h"

namespace lensward {

// The payload of a shared-state entry. It stays alive until the last engine
// that took it gives it up: an owner that reloads or goes away detaches it
// from the entry, and the engines still holding it keep a valid model.
struct SharedBackground {
    cv::Mat m_fgImage;                 // 8-bit, analysis size
    BgModel* m_pBgModel = nullptr;
    int32_t m_iWidth = 0;              // what the model was made for: the key alone
    int32_t m_iHeight = 0;             // does not tell sizes apart (w / 16, h / 16)
    int32_t m_iTypeCode = 0;
    int32_t m_iUsers = 0;
    bool m_bUpdated = false;           // the model has processed a frame time
    int64_t m_llLastUpdateTime = 0;    // frame time of that update (100 ns units)
};

// ((c | (w / 16)) << 6) | (h / 16); heights from 1024 on overlap the width bits.
uint32_t sharingKey(int32_t typeCode, int32_t width, int32_t height);

// A new payload over `model` with a zeroed foreground image, held by one user.
SharedBackground* createSharedBackground(BgModel* model, int32_t width, int32_t height,
                                         int32_t typeCode);
// One more user.
void retainSharedBackground(SharedBackground* sb);
// One user fewer; the last one releases the model, the image and the payload.
void releaseSharedBackground(SharedBackground* sb);

// True when the payload was made for this model type and exact size.
bool sharedBackgroundMatches(const SharedBackground* sb, int32_t width, int32_t height,
                             int32_t typeCode);

// True (and the time recorded) when the model has not processed this frame
// time yet.
bool claimFrameTime(SharedBackground* sb, int64_t frameTime);

}  // namespace lensward
