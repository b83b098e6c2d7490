/*
 * Stores what the server sets for a camera's analysis and hands it to the plug-in as parsed,
 * range-checked values. The document loaders all meet in applyDocument, which parses into a local
 * map and swaps it into m_ini only once the XML and its root have passed. The getters look keys up
 * with find and parse the text again at each call, so a changed key needs no refresh. Two things
 * depend on the analysis size: SetAnalysisSize recomputes the default perspective, while GetMask
 * notices a new size by itself. No lock is taken, so callers must keep changes and reads apart.
 */
#include "hostapi/config.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "hostapi/log.h"

namespace {
constexpr int kMaxSide = 8192;
constexpr int kMaxFps = 1000;
// A settings document is a few kilobytes; anything this large is not one.
constexpr std::streamoff kMaxDocumentBytes = 16 * 1024 * 1024;

std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::strchr(" \t\r\n\v\f", s[b]) != nullptr) ++b;
    while (e > b && std::strchr(" \t\r\n\v\f", s[e - 1]) != nullptr) --e;
    return std::string(s.substr(b, e - b));
}

// Whole-text decimal integer in int range.
bool parseInt(std::string_view text, int* out) {
    const std::string t = trim(text);
    if (t.empty()) return false;
    // strtol reports overflow through errno but does not clear it on success, so an older value
    // must go first.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(t.c_str(), &end, 10);
    // The whole text must be used up: " -3 " passes, "12px" does not. long can be wider than int,
    // hence the separate limits. *out is written only on success, so callers can preload a
    // default.
    if (end == t.c_str() || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    *out = static_cast<int>(v);
    return true;
}

// Integers separated by any of `seps` (runs of separators count once).
std::vector<std::string> split(std::string_view text, const char* seps) {
    // Empty pieces are dropped: "1,,2" gives two parts, so a missing value shows up only as a
    // wrong count.
    std::vector<std::string> parts;
    std::string cur;
    for (char ch : text) {
        if (std::strchr(seps, ch) != nullptr) {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(ch);
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

// "640 x 480" and "640*480" both give 640 and 480. No range is checked, and *w may already be
// overwritten when the second number fails, so on false the caller must discard both.
bool parseSize(std::string_view text, int* w, int* h) {
    const std::vector<std::string> parts = split(text, " \txX*");
    return parts.size() == 2 && parseInt(parts[0], w) && parseInt(parts[1], h);
}

std::string utf16ToUtf8(std::u16string_view in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        uint32_t c = in[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            // Each half carries 10 bits: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            // The extra ++i keeps the second half from being read as unpaired.
            c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // unpaired surrogate
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

bool fail(std::string* error, const std::string& message) {
    Log(2, 0, "%s", message.c_str());
    if (error != nullptr) *error = message;
    return false;
}
}  // namespace

void Fences_ctor(Fences* fences) {
    if (fences != nullptr) std::memset(fences, 0, sizeof(*fences));
}

DllConfigDataAlg_5_0::DllConfigDataAlg_5_0() { applyDefaultPerspective(); }

bool DllConfigDataAlg_5_0::CheckVersion() const { return m_uVersion == kVersion; }

// Null means absent; a key with an empty value gives a pointer to "". The pointer leads into
// m_ini, so it must not be kept across a change of the keys.
const std::string* DllConfigDataAlg_5_0::find(const char* key) const {
    if (key == nullptr) return nullptr;
    auto it = m_ini.find(key);
    return it == m_ini.end() ? nullptr : &it->second;
}

int DllConfigDataAlg_5_0::GetIniString(const char* key, const char* def, char* buffer, int size) const {
    if (buffer == nullptr || size <= 0) return 0;
    const std::string* value = find(key);
    const char* src = value != nullptr ? value->c_str() : (def != nullptr ? def : "");
    size_t n = value != nullptr ? value->size() : std::strlen(src);
    if (n > static_cast<size_t>(size - 1)) {
        // Take the two-byte character 0xC3 0xA9 and size 2: n becomes 1, src[1] is the
        // continuation byte 0xA9, so the loop steps back to 0 and the result is "".
        n = static_cast<size_t>(size - 1);
        // Do not cut a UTF-8 sequence in two.
        while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80) --n;
    }
    std::memmove(buffer, src, n);  // the default may live in the caller's buffer
    buffer[n] = '\0';
    return static_cast<int>(n);
}

int DllConfigDataAlg_5_0::GetIniInt(const char* key, int def) const {
    const std::string* value = find(key);
    int v = def;
    if (value != nullptr && parseInt(*value, &v)) return v;
    return def;
}

bool DllConfigDataAlg_5_0::GetIniRect(const char* key, int* x, int* y, int* w, int* h) const {
    const std::string* value = find(key);
    if (value == nullptr) return false;
    const std::vector<std::string> parts = split(*value, ", \t");
    // Parsed into a local array first, so a bad fourth number cannot leave the caller half a
    // rectangle. Only count and number format are checked; a negative width passes through.
    int v[4];
    if (parts.size() != 4 || !parseInt(parts[0], &v[0]) || !parseInt(parts[1], &v[1]) ||
        !parseInt(parts[2], &v[2]) || !parseInt(parts[3], &v[3])) {
        Log(2, 0, "setting %s: '%s' is not a rectangle x,y,w,h; default kept", key, value->c_str());
        return false;
    }
    if (x) *x = v[0];
    if (y) *y = v[1];
    if (w) *w = v[2];
    if (h) *h = v[3];
    return true;
}

// Reads into a local record and copies it out at the end, so half-read fences never reach the
// caller. "640 x 480: 0,240 320,200 639,240" gives one fence with segments (0,240)-(320,200) and
// (320,200)-(639,240). Without the key the caller's record is not touched, so Fences_ctor must
// have run on it.
bool DllConfigDataAlg_5_0::GetIniFencesLow(Fences* fences) const {
    if (fences == nullptr) return false;
    const std::string* value = find("Fences");
    if (value == nullptr) return false;
    auto bad = [&](const char* why) {
        Log(2, 0, "setting Fences: %s in '%s'; no fences", why, value->c_str());
        Fences_ctor(fences);
        return false;
    };
    const size_t colon = value->find(':');
    if (colon == std::string::npos) return bad("no reference size 'W x H:'");
    Fences out;
    Fences_ctor(&out);
    if (!parseSize(std::string_view(*value).substr(0, colon), &out.m_iRefWidth, &out.m_iRefHeight) ||
        out.m_iRefWidth <= 0 || out.m_iRefHeight <= 0)
        return bad("bad reference size");
    const std::vector<std::string> fenceTexts = split(std::string_view(*value).substr(colon + 1), ";");
    int nFences = 0;
    for (const std::string& ft : fenceTexts) {
        const std::vector<std::string> pts = split(ft, " \t");
        if (pts.empty()) continue;
        if (pts.size() < 2) return bad("a fence needs at least two points");
        // Too many fences is no error: the first eight are kept and the ninth one's coordinates
        // are not parsed.
        if (nFences >= kFencesMax) {
            Log(2, 0, "setting Fences: more than %d fences, the rest ignored", kFencesMax);
            break;
        }
        Fence& f = out.m_fences[nFences];
        IppiPoint prev{0, 0};
        for (size_t i = 0; i < pts.size(); ++i) {
            const std::vector<std::string> xy = split(pts[i], ",");
            IppiPoint p;
            if (xy.size() != 2 || !parseInt(xy[0], &p.x) || !parseInt(xy[1], &p.y)) return bad("bad point");
            if (i > 0) {
                // A fence of n points has n - 1 segments, so 17 points fill the array and the
                // eighteenth ends the fence, which is kept.
                if (f.m_nSegments >= kFenceSegmentsMax) {
                    Log(2, 0, "setting Fences: more than %d segments in a fence, the rest ignored",
                        kFenceSegmentsMax);
                    break;
                }
                f.m_segments[f.m_nSegments++] = FenceSegment{prev, p};
            }
            prev = p;
        }
        ++nFences;
    }
    out.m_nFences = nFences;
    *fences = out;
    return true;
}

uint8_t* DllConfigDataAlg_5_0::GetMask(const char* name, uint8_t fill) {
    if (name == nullptr || m_iAnalysisWidth <= 0 || m_iAnalysisHeight <= 0) return nullptr;
    // This makes an entry for an unconfigured name too, so its filled array is cached as well.
    // Entries of a std::map do not move when others are added.
    StoredMask& m = m_masks[name];
    // Callers ask once per object and frame: build only when something changed.
    if (m.builtWidth == m_iAnalysisWidth && m.builtHeight == m_iAnalysisHeight && m.builtFill == fill)
        return m.scaled.data();
    const size_t w = static_cast<size_t>(m_iAnalysisWidth), h = static_cast<size_t>(m_iAnalysisHeight);
    // Marks the array as not built while it is rewritten. If assign throws, the next call tries
    // again instead of taking the old size for a match.
    m.builtWidth = 0;
    try {
        m.scaled.assign(w * h, fill);
    } catch (...) {
        Log(2, 0, "mask %s: out of memory for %zu x %zu", name, w, h);
        return nullptr;
    }
    if (!m.data.empty()) {
        // Nearest-neighbour resampling from the size the mask was drawn at.
        const size_t sw = static_cast<size_t>(m.width), sh = static_cast<size_t>(m.height);
        // Multiplying before dividing keeps the fraction: from 4 stored columns to 8, x = 5 reads
        // column 5 * 4 / 8 = 2.
        for (size_t y = 0; y < h; ++y) {
            const uint8_t* src = m.data.data() + (y * sh / h) * sw;
            uint8_t* dst = m.scaled.data() + y * w;
            for (size_t x = 0; x < w; ++x) dst[x] = src[x * sw / w];
        }
    }
    m.builtWidth = m_iAnalysisWidth;
    m.builtHeight = m_iAnalysisHeight;
    m.builtFill = fill;
    return m.scaled.data();
}

int DllConfigDataAlg_5_0::GetPerspectiveLength(int row) const {
    double p;
    // SetPerspective refuses equal rows, but the public fields can be given them directly; this
    // branch avoids dividing by zero then.
    if (m_iPerspectiveRowA == m_iPerspectiveRowB) {
        p = std::max(m_iPerspectiveLengthA, m_iPerspectiveLengthB);
    } else {
        // With 100 at row 0 and 400 at row 480, row 240 gives t = 0.5 and a length of 250. Row
        // -400 gives -150, which the lower limit below turns into 1.
        const double t = (double(row) - m_iPerspectiveRowA) / (double(m_iPerspectiveRowB) - m_iPerspectiveRowA);
        p = m_iPerspectiveLengthA + t * (double(m_iPerspectiveLengthB) - m_iPerspectiveLengthA);
    }
    p = std::floor(p + 0.5);
    if (!(p >= 1.0)) return 1;
    if (p > INT_MAX) return INT_MAX;
    return static_cast<int>(p);
}

int DllConfigDataAlg_5_0::AddViewRadio(const char* name) {
    const std::string n = name != nullptr ? name : "";
    auto it = std::find(m_viewRadios.begin(), m_viewRadios.end(), n);
    if (it != m_viewRadios.end()) return static_cast<int>(it - m_viewRadios.begin());
    m_viewRadios.push_back(n);
    return static_cast<int>(m_viewRadios.size() - 1);
}

// The index is the bit number in m_uOptionBits, so the order of registration decides what each bit
// means. Radios are numbered separately.
int DllConfigDataAlg_5_0::AddViewOption(const char* name) {
    const std::string n = name != nullptr ? name : "";
    auto it = std::find(m_viewOptions.begin(), m_viewOptions.end(), n);
    if (it != m_viewOptions.end()) return static_cast<int>(it - m_viewOptions.begin());
    m_viewOptions.push_back(n);
    return static_cast<int>(m_viewOptions.size() - 1);
}

// Numbering starts at 0 again while m_iViewIndex and m_uOptionBits keep their values, so a
// different order of registration changes what they select.
void DllConfigDataAlg_5_0::ClearViews() {
    m_viewRadios.clear();
    m_viewOptions.clear();
}

bool DllConfigDataAlg_5_0::LoadStateFile(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(error, "settings file '" + path + "': cannot open: " + std::strerror(errno));
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) return fail(error, "settings file '" + path + "': cannot read");
    if (size > kMaxDocumentBytes) return fail(error, "settings file '" + path + "': too large to be a settings document");
    in.seekg(0, std::ios::beg);
    std::string text(static_cast<size_t>(size), '\0');
    // An empty file skips the read and is refused in applyDocument, as it has no State root.
    if (size > 0 && !in.read(&text[0], size)) return fail(error, "settings file '" + path + "': cannot read");
    return applyDocument(text, "settings file '" + path + "'", error);
}

bool DllConfigDataAlg_5_0::LoadStateText(std::string_view xml, std::string* error, const char* origin) {
    return applyDocument(std::string(xml), origin != nullptr ? origin : "settings text", error);
}

bool DllConfigDataAlg_5_0::LoadStateText(std::u16string_view xml, std::string* error, const char* origin) {
    return applyDocument(utf16ToUtf8(xml), origin != nullptr ? origin : "settings text", error);
}

// A document that is not XML or has another root is refused before the object changes. A bad value
// in one of the server's own keys is only logged, and the load still succeeds.
bool DllConfigDataAlg_5_0::applyDocument(const std::string& text, const std::string& origin, std::string* error) {
    pugi::xml_document doc;
    const pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!r) {
        std::ostringstream msg;
        msg << origin << ": not an XML document (" << r.description() << " at byte " << r.offset << ")";
        return fail(error, msg.str());
    }
    const pugi::xml_node root = doc.document_element();
    if (std::strcmp(root.name(), "State") != 0)
        return fail(error, origin + ": root element is <" + root.name() + ">, expected <State>");

    std::map<std::string, std::string> keys;
    for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        // When an element appears twice the last one wins. An empty element stores "", which
        // differs from an absent key.
        keys[child.name()] = trim(child.child_value());
    }

    // The server's own keys: checked before anything changes.
    int fps = m_iFrameRate, w = m_iAnalysisWidth, h = m_iAnalysisHeight;
    if (auto it = keys.find("AnalysisFPS"); it != keys.end()) {
        if (!parseInt(it->second, &fps) || fps < 1 || fps > kMaxFps) {
            Log(2, 0, "%s: AnalysisFPS '%s' is not 1 to %d; kept %d", origin.c_str(), it->second.c_str(), kMaxFps,
                m_iFrameRate);
            // parseInt may already have stored an out-of-range number, such as 5000, in fps.
            fps = m_iFrameRate;
        }
    }
    if (auto it = keys.find("AnalysisResolution"); it != keys.end()) {
        if (!parseSize(it->second, &w, &h) || w < 2 || h < 2 || w > kMaxSide || h > kMaxSide) {
            Log(2, 0, "%s: AnalysisResolution '%s' is not 'W x H' within 2 to %d; kept %d x %d", origin.c_str(),
                it->second.c_str(), kMaxSide, m_iAnalysisWidth, m_iAnalysisHeight);
            w = m_iAnalysisWidth;
            h = m_iAnalysisHeight;
        }
    }
    if (auto it = keys.find("LogLevel"); it != keys.end()) {
        const std::string t = trim(it->second);
        errno = 0;
        char* end = nullptr;
        // Base 0 takes decimal, hexadecimal and octal: "0x1F" is 31, "010" is 8. strtoull would
        // accept a minus sign and wrap the value, hence the test of t[0].
        const unsigned long long mask = std::strtoull(t.c_str(), &end, 0);
        if (t.empty() || t[0] == '-' || *end != '\0' || errno == ERANGE || mask > 0xFFFFFFFFull)
            Log(2, 0, "%s: LogLevel '%s' is not a level mask; kept 0x%x", origin.c_str(), t.c_str(),
                GetFileLogLevelCore());
        else
            lensward::hostlog::setLevelMask(static_cast<uint32_t>(mask));
    }

    // The old keys go away with the local map at return. A rejected AnalysisFPS still enters the
    // store as written; m_iFrameRate holds the rate in force.
    m_ini.swap(keys);
    m_iFrameRate = fps;
    SetAnalysisSize(w, h);
    return true;
}

// Changes the store alone: setting "AnalysisFPS" here leaves m_iFrameRate as it is. The value is
// not trimmed, unlike one from a document.
void DllConfigDataAlg_5_0::SetIniString(const std::string& key, const std::string& value) { m_ini[key] = value; }

void DllConfigDataAlg_5_0::SetIniInt(const std::string& key, int value) { m_ini[key] = std::to_string(value); }

void DllConfigDataAlg_5_0::RemoveIni(const std::string& key) { m_ini.erase(key); }

void DllConfigDataAlg_5_0::ClearIni() { m_ini.clear(); }

bool DllConfigDataAlg_5_0::HasIni(const std::string& key) const { return m_ini.count(key) != 0; }

bool DllConfigDataAlg_5_0::SetMask(const std::string& name, const uint8_t* data, int width, int height) {
    // Tested before m_masks is touched, so a refused call leaves an earlier mask of that name in
    // place. data must hold width * height bytes.
    if (data == nullptr || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return false;
    StoredMask& m = m_masks[name];
    m.width = width;
    m.height = height;
    m.data.assign(data, data + static_cast<size_t>(width) * static_cast<size_t>(height));
    m.builtWidth = 0;  // built again at the next GetMask
    return true;
}

// Also frees the array GetMask handed out for this name, so pointers to it must no longer be used.
void DllConfigDataAlg_5_0::ClearMask(const std::string& name) { m_masks.erase(name); }

bool DllConfigDataAlg_5_0::SetAnalysisSize(int width, int height) {
    if (width < 2 || height < 2 || width > kMaxSide || height > kMaxSide) return false;
    m_iAnalysisWidth = width;
    m_iAnalysisHeight = height;
    // References given through SetPerspective survive a change of size; values written straight
    // into the public fields are replaced by the defaults.
    if (!m_bPerspectiveSet) applyDefaultPerspective();
    return true;
}

bool DllConfigDataAlg_5_0::SetFrameRate(int fps) {
    if (fps < 1 || fps > kMaxFps) return false;
    m_iFrameRate = fps;
    return true;
}

bool DllConfigDataAlg_5_0::SetPerspective(int rowA, int lengthA, int rowB, int lengthB) {
    // Two distinct rows: the angled camera model divides by their distance.
    if (lengthA < 1 || lengthB < 1 || rowA == rowB) return false;
    m_iPerspectiveRowA = rowA;
    m_iPerspectiveLengthA = lengthA;
    m_iPerspectiveRowB = rowB;
    m_iPerspectiveLengthB = lengthB;
    m_bPerspectiveSet = true;
    return true;
}

// Height 720 gives lengths 150 and 600. At height 4 the first division, 20 / 24, is 0, so max
// raises it to 1. Row B is the height itself, one past the last image row.
void DllConfigDataAlg_5_0::applyDefaultPerspective() {
    m_iPerspectiveRowA = 0;
    m_iPerspectiveLengthA = std::max(1, m_iAnalysisHeight * 5 / 24);
    m_iPerspectiveRowB = m_iAnalysisHeight;
    m_iPerspectiveLengthB = std::max(1, m_iAnalysisHeight * 5 / 6);
}
