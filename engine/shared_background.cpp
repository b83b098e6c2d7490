/*
 * Counts the users of a background model shared between engines and lets one of them update it per
 * frame time. The sharing key only narrows the search; the exact match decides.
 */
#include "engine/shared_background.h"

namespace lensward {

uint32_t sharingKey(int32_t typeCode, int32_t width, int32_t height) {
    const uint32_t c = static_cast<uint32_t>(typeCode);
    const uint32_t w = static_cast<uint32_t>(width > 0 ? width / 16 : 0);
    const uint32_t h = static_cast<uint32_t>(height > 0 ? height / 16 : 0);
    // Different inputs can meet in one key: type 1 at 640x480 and at 656x480 both give (41 << 6) |
    // 30 = 2654.
    return ((c | w) << 6) | h;
}

SharedBackground* createSharedBackground(BgModel* model, int32_t width, int32_t height,
                                         int32_t typeCode) {
    auto* sb = new SharedBackground;
    sb->m_fgImage = cv::Mat::zeros(height, width, CV_8UC1);
    sb->m_pBgModel = model;
    sb->m_iWidth = width;
    sb->m_iHeight = height;
    sb->m_iTypeCode = typeCode;
    // The creator is already counted, so it owes one release without a retain.
    sb->m_iUsers = 1;
    return sb;
}

void retainSharedBackground(SharedBackground* sb) {
    if (sb) ++sb->m_iUsers;
}

void releaseSharedBackground(SharedBackground* sb) {
    if (!sb || --sb->m_iUsers > 0) return;
    if (sb->m_pBgModel && sb->m_pBgModel->Release) sb->m_pBgModel->Release(sb->m_pBgModel);
    delete sb;
}

bool sharedBackgroundMatches(const SharedBackground* sb, int32_t width, int32_t height,
                             int32_t typeCode) {
    return sb && sb->m_pBgModel && sb->m_iWidth == width && sb->m_iHeight == height &&
           sb->m_iTypeCode == typeCode;
}

bool claimFrameTime(SharedBackground* sb, int64_t frameTime) {
    // The flag lets a first frame time of 0 through, which equals the initial stored time.
    if (sb->m_bUpdated && sb->m_llLastUpdateTime == frameTime) return false;
    sb->m_bUpdated = true;
    sb->m_llLastUpdateTime = frameTime;
    return true;
}

}  // namespace lensward
