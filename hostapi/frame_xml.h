// The server's parsed copy of a frame document, as the alarm rule sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hostapi/export.h"

class HOSTAPI_EXPORT CFrameXML {
public:
    // Parses the document's root <frame ...> element. `utc` is the frame's time in the
    // server's units (the document does not carry it). A null, empty or malformed
    // document, or one whose root is not <frame>, parses as invalid with no attributes.
    explicit CFrameXML(const char* xml, int64_t utc = 0);
    CFrameXML(const char* xml, size_t length, int64_t utc);

    int64_t GetUtc() const { return m_i64Utc; }
    // 1 when the frame carries cameraobstructed='1', else 0.
    int32_t GetCameraObs() const { return m_iCameraObs; }

    bool IsValid() const { return m_bValid; }
    // Attribute of the root element, null when absent.
    const char* GetAttribute(const char* name) const;

private:
    void parse(const char* xml, size_t length);

    int64_t m_i64Utc = 0;
    int32_t m_iCameraObs = 0;
    bool m_bValid = false;
    std::vector<std::pair<std::string, std::string>> m_attributes;
};
