/*
 * Copies the root element's attributes into owned strings during construction, so later lookups
 * need neither the caller's buffer nor the XML tree. Both constructors go through parse, whose
 * early returns leave the member defaults: invalid, with no attributes.
 */
#include "hostapi/frame_xml.h"

#include <pugixml.hpp>

#include <cstring>

CFrameXML::CFrameXML(const char* xml, int64_t utc) : m_i64Utc(utc) {
    parse(xml, xml != nullptr ? std::strlen(xml) : 0);
}

CFrameXML::CFrameXML(const char* xml, size_t length, int64_t utc) : m_i64Utc(utc) {
    parse(xml, xml != nullptr ? length : 0);
}

void CFrameXML::parse(const char* xml, size_t length) {
    if (xml == nullptr || length == 0) return;
    try {
        pugi::xml_document doc;
        if (!doc.load_buffer(xml, length, pugi::parse_default, pugi::encoding_utf8)) return;
        const pugi::xml_node root = doc.document_element();
        if (std::strcmp(root.name(), "frame") != 0) return;
        for (pugi::xml_attribute a = root.first_attribute(); a; a = a.next_attribute())
            m_attributes.emplace_back(a.name(), a.value());
        const char* obs = GetAttribute("cameraobstructed");
        // Only the exact text "1" counts; "true" or "01" gives 0.
        m_iCameraObs = obs != nullptr && std::strcmp(obs, "1") == 0 ? 1 : 0;
        m_bValid = true;
    } catch (...) {
        // An allocation can fail halfway through the copy, so the partial list is dropped.
        m_attributes.clear();
        m_iCameraObs = 0;
        m_bValid = false;
    }
}

const char* CFrameXML::GetAttribute(const char* name) const {
    if (name == nullptr) return nullptr;
    // With duplicate names the first one wins.
    for (const auto& a : m_attributes)
        if (a.first == name) return a.second.c_str();
    return nullptr;
}
