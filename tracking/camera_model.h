// Camera models: the size of a person whose box has a given corner at a given
// image position. CCameraModel45Deg serves cameras looking down at an angle
// (from the host's perspective length), CCameraModel90Deg overhead cameras
// (interpolated from five example boxes). All values are pixels of the
// analysis image.
#pragma once

#include <cstdint>

#include "hostapi/types.h"

class DllConfigDataAlg_5_0;

namespace lensward {

// Width and height of a person box.
struct PersonSize {
    int32_t width;
    int32_t height;
};

class CCameraModel {
public:
    virtual ~CCameraModel() = default;

    virtual void Init(DllConfigDataAlg_5_0* cfg) = 0;
    // The person box whose top-left corner is (x, y): returns `out` set to its
    // bottom-right corner; `size` (may be null) gets its width and height.
    virtual IppiPoint* GetPersonBottomRight(IppiPoint* out, int32_t x, int32_t y, PersonSize* size) = 0;
    // The person box whose bottom-right corner is (x, y): returns `out` set to
    // its top-left corner; `size` (may be null) gets its width and height.
    virtual IppiPoint* GetPersonTopLeft(IppiPoint* out, int32_t x, int32_t y, PersonSize* size) = 0;

    // Size tests against the person box that shares the box's bottom-right corner.
    virtual bool IsPersonSize(IppiRect box, bool strict);
    virtual bool IsLargerThanPerson(IppiRect box, bool strict);
    virtual bool IsAnySideLargerThanPerson(IppiRect box, bool strict);
    virtual bool IsSmallerThanPerson(IppiRect box, bool strict);

private:
    PersonSize personAtBottomRight(const IppiRect& box);
};

// Cameras looking down at an angle ("Angled" run mode).
class CCameraModel45Deg : public CCameraModel {
public:
    explicit CCameraModel45Deg(DllConfigDataAlg_5_0* cfg);

    void Init(DllConfigDataAlg_5_0* cfg) override;
    IppiPoint* GetPersonBottomRight(IppiPoint* out, int32_t x, int32_t y, PersonSize* size) override;
    IppiPoint* GetPersonTopLeft(IppiPoint* out, int32_t x, int32_t y, PersonSize* size) override;

private:
    DllConfigDataAlg_5_0* m_pConfig = nullptr;  // not owned; null: a 20 x 20 person everywhere
};

// Cameras looking straight down ("Overhead" and "OverheadLow" run modes).
class CCameraModel90Deg : public CCameraModel {
public:
    explicit CCameraModel90Deg(DllConfigDataAlg_5_0* cfg);

    void Init(DllConfigDataAlg_5_0* cfg) override;
    IppiPoint* GetPersonBottomRight(IppiPoint* out, int32_t x, int32_t y, PersonSize* size) override;
    IppiPoint* GetPersonTopLeft(IppiPoint* out, int32_t x, int32_t y, PersonSize* size) override;

    // The example boxes after Init (for the person-size view and tests).
    const IppiRect& TopBox() const { return m_top; }
    const IppiRect& BottomBox() const { return m_bottom; }
    const IppiRect& LeftBox() const { return m_left; }
    const IppiRect& RightBox() const { return m_right; }
    const IppiRect& CentreBox() const { return m_centre; }

private:
    // Slope indices: width then height; per side: by top-left x (left, right),
    // by top-left y (above, below), by bottom-right x (left, right), by
    // bottom-right y (above, below).
    enum { kTlxLeft, kTlxRight, kTlyAbove, kTlyBelow, kBrxLeft, kBrxRight, kBryAbove, kBryBelow, kPerSide };

    DllConfigDataAlg_5_0* m_pConfig = nullptr;  // not owned
    IppiRect m_top{-1, -1, -1, -1};
    IppiRect m_bottom{-1, -1, -1, -1};
    IppiRect m_left{-1, -1, -1, -1};
    IppiRect m_right{-1, -1, -1, -1};
    IppiRect m_centre{-1, -1, -1, -1};
    double m_dSlopes[2 * kPerSide] = {0};
};

}  // namespace lensward
