// The server's table of local service ports.
#pragma once

#include <cstdint>

#include "hostapi/export.h"

class HOSTAPI_EXPORT CPortConfiguration {
public:
    static CPortConfiguration* Instance();

    // UDP port of the local object-matching service; 0 = none (send no datagrams).
    uint16_t GetPortObjectMatcher() const;
    void SetPortObjectMatcher(uint16_t port);

private:
    CPortConfiguration() = default;
    uint16_t m_uPortObjectMatcher = 0;
};
