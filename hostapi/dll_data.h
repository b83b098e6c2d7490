// One frame exchanged with the plug-in: the planar YUV 4:2:0 image, its time,
// the frame document the plug-in writes, and the overlay it draws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hostapi/export.h"

// The overlay drawn over the frame by the server: lines, rectangles and texts,
// kept in the order they were added.
class HOSTAPI_EXPORT CDecorationInfo {
public:
    enum class Kind : uint8_t { Line, Rect, Text };
    struct Item {
        Kind kind;
        int16_t x1, y1, x2, y2;  // texts: (x1, y1) is the position
        uint32_t colour;         // 0xRRGGBB (the top byte is passed through)
        uint32_t background;     // texts only
        uint8_t width;           // lines and rectangles
        std::string text;
    };

    void AddLine(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint32_t colour, uint8_t width);
    void AddRect(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint32_t colour, uint8_t width);
    // A null text is drawn as "".
    void AddText(const char* text, int16_t x, int16_t y, uint32_t colour, uint32_t background);

    const std::vector<Item>& GetItems() const { return m_items; }
    size_t Count(Kind kind) const;
    void Clear() { m_items.clear(); }

private:
    std::vector<Item> m_items;
};

class HOSTAPI_EXPORT DllData {
public:
    // Allocates a zeroed image of width x height (sizes below 0 count as 0).
    explicit DllData(int width = 0, int height = 0);

    // Reallocates the image (zeroed) for another size. Returns false, keeping the
    // old image, when a size is negative or the image cannot be allocated.
    bool Resize(int width, int height);

    // Planar YUV 4:2:0: the luma plane (stride = width), then V, then U, each chroma
    // plane (width + 1) / 2 wide (its stride) and (height + 1) / 2 high. A plane
    // that a truncated image no longer holds is null.
    uint8_t* GetImage() { return m_image.empty() ? nullptr : m_image.data(); }
    const uint8_t* GetImage() const { return m_image.empty() ? nullptr : m_image.data(); }
    uint8_t* GetPlaneV();
    uint8_t* GetPlaneU();
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    int GetChromaWidth() const { return (m_width + 1) / 2; }
    int GetChromaHeight() const { return (m_height + 1) / 2; }
    size_t GetImageSize() const { return m_image.size(); }

    // Test hook: keeps the size but cuts the image to its first `bytes` bytes
    // (0: no image), as a server whose frame lost its chroma planes or more.
    // Returns false when `bytes` is not below the current image size.
    bool TruncateImage(size_t bytes);

    // Frame time, 100 ns units.
    int64_t GetTime() const { return m_i64Time; }
    void SetTime(int64_t time) { m_i64Time = time; }

    // The frame document. SetXML replaces it, AppendXML appends; a null text counts
    // as "". When memory runs out the text is left as it was and the call logs.
    void SetXML(const char* text);
    void AppendXML(const char* text);
    const char* GetXML() const { return m_xml.c_str(); }
    size_t GetXMLLength() const { return m_xml.size(); }
    size_t GetXMLCapacity() const { return m_xml.capacity(); }

    CDecorationInfo* GetDecorationInfo() { return &m_decoration; }
    const CDecorationInfo* GetDecorationInfo() const { return &m_decoration; }

private:
    int m_width = 0;
    int m_height = 0;
    std::vector<uint8_t> m_image;
    int64_t m_i64Time = 0;
    std::string m_xml;
    CDecorationInfo m_decoration;
};
