// The server's configuration object handed to the plug-in: analysis size and
// rate, the camera's state and requests, perspective and calibration, view
// registration, and the settings keys of the camera's analysis.
//
// Keys live in an in-memory store. The server (or a test, or the host tool)
// fills it from a "<State>" settings document whose child elements are the
// keys (element name = key, trimmed text = value), or key by key.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "hostapi/export.h"
#include "hostapi/types.h"

// Fence lines of the counting set-up, filled by GetIniFencesLow after Fences_ctor.
constexpr int kFencesMax = 8;
constexpr int kFenceSegmentsMax = 16;

struct FenceSegment {
    IppiPoint m_p1;
    IppiPoint m_p2;
};

struct Fence {
    int32_t m_nSegments;
    FenceSegment m_segments[kFenceSegmentsMax];
};

struct Fences {
    int32_t m_iRefWidth;   // size of the image the coordinates refer to
    int32_t m_iRefHeight;
    int32_t m_nFences;
    Fence m_fences[kFencesMax];
};

// Zeroes the record (no fences, reference size 0 x 0).
HOSTAPI_EXPORT void Fences_ctor(Fences* fences);

// The server's view of the camera. The defaults describe a running live camera.
struct CameraState {
    int32_t m_iCameraId = 1;             // -1 = none
    uint8_t m_bFrameUnusable1 = 0;       // either set: the frame must not be analysed
    uint8_t m_bFrameUnusable2 = 0;
    uint8_t m_bBackgroundModelling = 1;  // 0 = off: the engine uses frame differencing
    uint8_t m_bIsVideoFile = 0;          // the source is a file, not a live camera
    std::string m_strVideoFilePath;      // the file's path when m_bIsVideoFile is set
};

class HOSTAPI_EXPORT DllConfigDataAlg_5_0 {
public:
    // The interface version this library was built against.
    static constexpr uint32_t kVersion = 0x00050000u;

    DllConfigDataAlg_5_0();

    // True when the object has the version the library was built for.
    bool CheckVersion() const;

    // --- settings keys (read by the plug-in) --------------------------------
    // Copies the key's value (else `def`, "" when null) into buffer, truncated to
    // size - 1 bytes (never inside a UTF-8 sequence) and terminated. Returns the
    // number of bytes written without the terminator; 0 and nothing written when
    // buffer is null or size <= 0.
    int GetIniString(const char* key, const char* def, char* buffer, int size) const;
    // The key's value when its whole (trimmed) text is a decimal integer in int range, else def.
    int GetIniInt(const char* key, int def) const;
    // Value "x,y,w,h" (commas or blanks). Outputs unchanged when the key is absent
    // or does not hold four integers. Returns true when written.
    bool GetIniRect(const char* key, int* x, int* y, int* w, int* h) const;
    // Key "Fences", value "W x H: x,y x,y ...; x,y x,y ..." (reference size, then one
    // polyline per fence separated by ';'; consecutive points make a segment).
    // Returns false (fences left as Fences_ctor made them) when absent or malformed.
    bool GetIniFencesLow(Fences* fences) const;

    // Mask `name` as width x height bytes (non-zero = set), resampled to the analysis
    // size when it was stored at another size; a mask not configured is returned
    // filled with `fill`. Null only when the analysis size is not positive. The
    // array is built once and handed out again until the mask, the analysis size
    // or the fill changes (callers read it, they must not write it); it stays
    // valid until then.
    uint8_t* GetMask(const char* name, uint8_t fill);

    // Perspective length P(row): pixels that stand for 5 m at that image row, linear
    // through the two reference rows (extended beyond them), rounded, never below 1.
    int GetPerspectiveLength(int row) const;

    // Registration of the diagnostic views and options: the index is the position in
    // registration order; registering a known name again returns its index.
    int AddViewRadio(const char* name);
    int AddViewOption(const char* name);
    const std::vector<std::string>& GetViewRadios() const { return m_viewRadios; }
    const std::vector<std::string>& GetViewOptions() const { return m_viewOptions; }

    // --- set-up (the server side: host tool and tests) ----------------------
    // Replaces every key with those of a "<State>" document and applies the server's
    // own keys (AnalysisFPS, AnalysisResolution "W x H", LogLevel). On failure
    // (missing or unreadable file, not XML, root not <State>) returns false, leaves
    // the store as it was, logs at level 2 and puts the message (naming the file and
    // the problem) in *error when given.
    bool LoadStateFile(const std::string& path, std::string* error = nullptr);
    bool LoadStateText(std::string_view xml, std::string* error = nullptr, const char* origin = "settings text");
    // UTF-16 document (as the plug-in's default settings are given).
    bool LoadStateText(std::u16string_view xml, std::string* error = nullptr, const char* origin = "settings text");

    void SetIniString(const std::string& key, const std::string& value);
    void SetIniInt(const std::string& key, int value);
    void RemoveIni(const std::string& key);
    void ClearIni();
    bool HasIni(const std::string& key) const;

    // Stores a mask of width x height bytes (copied). Returns false for bad sizes or null data.
    bool SetMask(const std::string& name, const uint8_t* data, int width, int height);
    void ClearMask(const std::string& name);

    // Sets the analysis size (2..8192 each) and frame rate (1..1000). Returns false
    // and changes nothing for values outside those ranges.
    bool SetAnalysisSize(int width, int height);
    bool SetFrameRate(int fps);

    // Sets the two perspective references (two distinct rows and their 5 m lengths,
    // lengths >= 1); returns false and changes nothing otherwise.
    // Until this is called the references follow the analysis height:
    // row 0 -> height * 5 / 24, row height -> height * 5 / 6.
    bool SetPerspective(int rowA, int lengthA, int rowB, int lengthB);

    void ClearViews();

    // --- fields read by the plug-in -----------------------------------------
    uint32_t m_uVersion = kVersion;

    int32_t m_iAnalysisWidth = 640;
    int32_t m_iAnalysisHeight = 480;
    int32_t m_iFrameRate = 1;  // analysis frames per second

    uint8_t m_bClearAlarms = 0;      // server request: drop every alarm object (the engine clears it)
    uint8_t m_bResetClassifier = 0;  // server request: reset the classification statistics

    // Perspective references: P = length at row (pixels for 5 m).
    int32_t m_iPerspectiveRowA = 0;
    int32_t m_iPerspectiveLengthA = 100;
    int32_t m_iPerspectiveRowB = 480;
    int32_t m_iPerspectiveLengthB = 400;

    // Real-distance calibration (see GetRealDistanceOfTwoPoints): camera height,
    // floor distance at the centre row, floor distance at the bottom row, metres.
    double m_dK1 = 3.0;
    double m_dK2 = 8.0;
    double m_dK3 = 4.0;

    CameraState m_cameraState;

    int32_t m_iViewIndex = 0;     // selected diagnostic view (index of AddViewRadio)
    uint32_t m_uOptionBits = 0;   // bit i = option i of AddViewOption

private:
    struct StoredMask {
        int width = 0;
        int height = 0;
        std::vector<uint8_t> data;
        std::vector<uint8_t> scaled;  // what GetMask hands out
        // What `scaled` was built for; width 0: not built since the mask was set.
        int builtWidth = 0;
        int builtHeight = 0;
        uint8_t builtFill = 0;
    };

    const std::string* find(const char* key) const;
    bool applyDocument(const std::string& text, const std::string& origin, std::string* error);
    void applyDefaultPerspective();

    std::map<std::string, std::string> m_ini;
    std::map<std::string, StoredMask> m_masks;
    std::vector<std::string> m_viewRadios;
    std::vector<std::string> m_viewOptions;
    bool m_bPerspectiveSet = false;
};
