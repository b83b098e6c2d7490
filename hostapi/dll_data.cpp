/*
 * Keeps a frame's pixels in one byte block and collects the text and overlay items that go with
 * it. The chroma planes have no storage of their own: their getters compute offsets from the width
 * and height, so Resize changes those only together with the block. Adding text or overlay items
 * catches a failed allocation and logs it, so the caller loses that item but sees no exception.
 */
#include "hostapi/dll_data.h"

#include <new>

#include "hostapi/log.h"

void CDecorationInfo::AddLine(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint32_t colour, uint8_t width) {
    try {
        m_items.push_back(Item{Kind::Line, x1, y1, x2, y2, colour, 0, width, std::string()});
    } catch (...) {
        Log(2, 0, "overlay: out of memory, line dropped");
    }
}

void CDecorationInfo::AddRect(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint32_t colour, uint8_t width) {
    try {
        m_items.push_back(Item{Kind::Rect, x1, y1, x2, y2, colour, 0, width, std::string()});
    } catch (...) {
        Log(2, 0, "overlay: out of memory, rectangle dropped");
    }
}

void CDecorationInfo::AddText(const char* text, int16_t x, int16_t y, uint32_t colour, uint32_t background) {
    try {
        // A text has no second corner or line width, so its position is stored twice and the width
        // is 0.
        m_items.push_back(Item{Kind::Text, x, y, x, y, colour, background, 0, text != nullptr ? text : ""});
    } catch (...) {
        Log(2, 0, "overlay: out of memory, text dropped");
    }
}

size_t CDecorationInfo::Count(Kind kind) const {
    size_t n = 0;
    for (const Item& i : m_items) n += i.kind == kind ? 1 : 0;
    return n;
}

DllData::DllData(int width, int height) {
    // After a failure the frame stays 0 x 0 with no image; the log entry is the only report.
    if (!Resize(width < 0 ? 0 : width, height < 0 ? 0 : height))
        Log(2, 0, "frame: cannot allocate a %d x %d image", width, height);
}

bool DllData::Resize(int width, int height) {
    if (width < 0 || height < 0) return false;
    const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Rounding up covers odd sizes: 5 x 3 has 15 luma bytes and two chroma planes of 3 x 2, 27
    // bytes in all.
    const size_t chroma = static_cast<size_t>((width + 1) / 2) * static_cast<size_t>((height + 1) / 2);
    try {
        // Allocated before the swap, so a failure keeps the old image and size. Success ends all
        // earlier plane pointers.
        std::vector<uint8_t> image(luma + 2 * chroma, 0);
        m_image.swap(image);
    } catch (...) {
        return false;
    }
    m_width = width;
    m_height = height;
    return true;
}

bool DllData::TruncateImage(size_t bytes) {
    if (bytes >= m_image.size()) return false;
    m_image.resize(bytes);
    m_image.shrink_to_fit();  // so that a read past the cut is caught by the sanitizers
    return true;
}

uint8_t* DllData::GetPlaneV() {
    const size_t luma = static_cast<size_t>(m_width) * static_cast<size_t>(m_height);
    const size_t chroma = static_cast<size_t>(GetChromaWidth()) * static_cast<size_t>(GetChromaHeight());
    // At 5 x 3, V takes bytes 15 to 20 and U 21 to 26, so an image cut to 21 bytes still has V but
    // not U.
    if (m_image.empty() || m_image.size() < luma + chroma) return nullptr;  // cut off
    return m_image.data() + luma;
}

uint8_t* DllData::GetPlaneU() {
    const size_t luma = static_cast<size_t>(m_width) * static_cast<size_t>(m_height);
    const size_t chroma = static_cast<size_t>(GetChromaWidth()) * static_cast<size_t>(GetChromaHeight());
    if (m_image.empty() || m_image.size() < luma + 2 * chroma) return nullptr;  // cut off
    return m_image.data() + luma + chroma;
}

void DllData::SetXML(const char* text) {
    try {
        m_xml.assign(text != nullptr ? text : "");
    } catch (...) {
        Log(2, 0, "frame: out of memory, frame text not replaced");
    }
}

void DllData::AppendXML(const char* text) {
    if (text == nullptr) return;
    try {
        m_xml.append(text);
    } catch (...) {
        Log(2, 0, "frame: out of memory, frame text not appended");
    }
}
