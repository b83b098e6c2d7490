/*
 * Keeps one port number in a function-local static built on first use, so all callers share it.
 */
#include "hostapi/port_configuration.h"

CPortConfiguration* CPortConfiguration::Instance() {
    static CPortConfiguration instance;
    return &instance;
}

uint16_t CPortConfiguration::GetPortObjectMatcher() const { return m_uPortObjectMatcher; }

void CPortConfiguration::SetPortObjectMatcher(uint16_t port) { m_uPortObjectMatcher = port; }
