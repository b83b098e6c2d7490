// The alarm object's element of the frame document, its diagnostic line and
// the colour datagram to the local object-matching service.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/alarm_info.h"
#include "engine/tracker_base_engine.h"
#include "hostapi/config.h"
#include "hostapi/log.h"
#include "hostapi/port_configuration.h"
#include "hostapi/udp_sender.h"
#include "tracking/tracked_rect.h"

namespace lensward {

namespace {

// One text per histogram bin 16r + 4g + b: the bin number and a colour word.
const char* const kColourNames[64] = {
    "0:black",  "1:blue",   "2:blue",        "3:blue",   "4:green",  "5:green",  "6:blue",   "7:blue",
    "8:green",  "9:green",  "10:aqua",       "11:blue",  "12:green", "13:green", "14:aqua",  "15:blue",
    "16:red",   "17:purple", "18:purple",    "19:purple", "20:green", "21:grey", "22:purple", "23:blue",
    "24:green", "25:green", "26:blue",       "27:blue",  "28:green", "29:green", "30:aqua",  "31:blue",
    "32:brown", "33:purple", "34:purple",    "35:purple", "36:tan",  "37:brown", "38:purple", "39:purple",
    "40:green", "41:green", "42:grey",       "43:purple", "44:green", "45:green", "46:turquoise", "47:blue",
    "48:red",   "49:red",   "50:pink",       "51:purple", "52:orange", "53:orange", "54:pink", "55:purple",
    "56:orange", "57:tan",  "58:pink",       "59:pink",  "60:yellow", "61:yellow", "62:yellow", "63:white",
};

// 85 x level as two hex digits.
const char* const kLevelHex[4] = {"00", "55", "AA", "FF"};

constexpr uint32_t kAlways = 0;  // level 0 is always written

// A value that is not finite is written as 0, so the document keeps
// well-formed numbers.
void appendFinite(std::string& out, double v, int width, int precision) {
    appendFixed(&out, std::isfinite(v) ? v : 0.0, width, precision);
}

// Bytes go out lowest first whatever the host's byte order; going through unsigned keeps the
// shifts well defined for negative values. 300 (0x12C) becomes 2C 01 00 00, and -1 becomes FF FF
// FF FF.
void put32(uint8_t* at, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    at[0] = static_cast<uint8_t>(u);
    at[1] = static_cast<uint8_t>(u >> 8);
    at[2] = static_cast<uint8_t>(u >> 16);
    at[3] = static_cast<uint8_t>(u >> 24);
}

}  // namespace

// Besides filling the caller's string, a call may send the colour datagram and marks the object as
// reported, so it is not a pure formatter. The string's earlier content is dropped, and the
// returned reference is the caller's own string.
const std::string& alarmInfo::WriteObjectXML(std::string& out, bool leaving, bool /*backgroundChanged*/,
                                             int64_t seconds) {
    // Dominant colours: bins above 0.2 (compared as the histogram's floats).
    std::string colourText;
    // Two forms are built side by side: colourText keeps the bin number for the datagram,
    // colourList holds the XML elements.
    std::string colourList = "\t<colourlist>";
    for (int bin = 0; bin < 64; ++bin) {
        // Exactly 0.2 does not pass, and the negated test also skips a NaN bin.
        if (!(m_fHistogram[bin] > 0.2f)) continue;
        const char* name = kColourNames[bin];
        if (!colourText.empty()) colourText += ", ";
        colourText += name;
        colourList += "<colour value='#";
        // The bin number is taken apart into two bits each of red, green and blue. Bin 52 is 3, 1,
        // 0, which gives #FF5500.
        colourList += kLevelHex[bin >> 4];
        colourList += kLevelHex[(bin >> 2) & 3];
        colourList += kLevelHex[bin & 3];
        colourList += "'>";
        // Every table entry has a colon, so strchr finds one here; "52:orange" puts "orange" in
        // the document.
        colourList += std::strchr(name, ':') + 1;
        colourList += "</colour>";
    }
    // This has to follow the loop, when the text is complete. A confirmed object with no dominant
    // colour still sends a message, with empty text.
    if (m_bConfirmed) SendColourMessage(m_iClass, colourText);
    colourList += "</colourlist>\n";

    Log(0x10000, 0, "object %d has been tracked for %" PRId64 " seconds", m_iID, seconds - m_llStartTime);

    // Size in metres over the newest five entries, each at its own perspective.
    double widthM = 0.0, heightM = 0.0;
    // An object with an empty path keeps a size of 0 x 0.
    const size_t k = std::min<size_t>(m_path.size(), 5);
    if (k > 0) {
        double w = 0.0, h = 0.0;
        for (size_t i = 0; i < k; ++i) {
            const IppiRect& r = m_path[m_path.size() - 1 - i].m_rect;
            // The perspective is taken at the box's bottom edge, for each entry separately,
            // because the box may have moved between rows with different scales.
            const double Pk = PerspectiveAt(r.y + r.height);
            w += r.width / Pk;
            h += r.height / Pk;
        }
        // This is the mean of the size ratios times 5, so a box as wide as its perspective value
        // counts as 5 m. Two entries with ratios 0.4 and 0.6 give 5 x 1.0 / 2 = 2.5. Dividing by k
        // rather than 5 keeps short paths right.
        widthM = 5.0 * w / static_cast<double>(k);
        heightM = 5.0 * h / static_cast<double>(k);
    }
    // A stationary object reports 0 without asking GetSpeed, so small jitter of its box can't show
    // up as speed.
    const double speed = m_bStationary ? 0.0 : GetSpeed();

    const IppiRect r = NewestRect();
    out.clear();
    out += "<object id='";
    appendInt(&out, m_iID);
    out += "' confidence='";
    // The object's confidence has just two values, 0 and 100; the class element below carries its
    // own figure.
    appendInt(&out, m_bConfirmed ? 100 : 0);
    out += "'>\n\t<rect x='";
    appendInt(&out, r.x);
    out += "' y='";
    appendInt(&out, r.y);
    out += "' width='";
    appendInt(&out, r.width);
    out += "' height='";
    appendInt(&out, r.height);
    out += "' />\n\t<sizeInM width='";
    appendFinite(out, widthM, 3, 2);
    out += "' height='";
    appendFinite(out, heightM, 3, 2);
    out += "' />\n\t<class confidence='";
    appendInt(&out, m_iConfidence);
    out += "'>";
    out += className(m_iClass);
    out += "</class>\n\t<speed>";
    appendFinite(out, speed, 4, 2);
    out += "</speed>\n\t<size>";
    // The area comes from the unrounded width and height, so it can differ slightly from the
    // product of the two printed sizes.
    appendFinite(out, widthM * heightM, 4, 2);
    out += "</size>\n\t<state>";
    if (leaving) out += "Leaving";
    out += "</state>\n";
    out += colourList;
    out += "</object>";

    // The flag is set for unconfirmed objects too, since it is set on every call.
    m_bReported = true;
    return out;
}

const std::string& alarmInfo::FormatDebugLine(std::string& out, int32_t a, int32_t b, int64_t time) const {
    const IppiRect r = NewestRect();
    // snprintf cuts off at 511 characters and still terminates the line, so a longer format can't
    // write past the buffer.
    char line[512];
    std::snprintf(line, sizeof line,
                  "Frame %d %d llTime %" PRId64 " ID %d Confidence %d Loc (%d, %d) Size %d x %d", a, b, time,
                  m_iID, m_bConfirmed ? 100 : 0, r.x, r.y, r.width, r.height);
    out = line;
    return out;
}

// Nothing is sent without an engine, a configuration, a camera id other than -1 and a configured
// port; each of these cases returns silently.
void alarmInfo::SendColourMessage(int32_t cls, const std::string& colourText) {
    const TrackerBaseEngine* e = Engine();
    const DllConfigDataAlg_5_0* cfg = e ? e->m_pConfig : nullptr;
    if (!cfg || cfg->m_cameraState.m_iCameraId == -1) return;
    const uint16_t port = CPortConfiguration::Instance()->GetPortObjectMatcher();
    if (port == 0) return;  // no object-matching service

    // Little-endian: length, version 1, camera id, object id, class, then the
    // colour text and its terminating zero byte.
    const int32_t cameraId = cfg->m_cameraState.m_iCameraId;
    // Five 4-byte fields and the closing zero make 21, so "52:orange" with its 9 characters gives
    // a datagram of 30 bytes.
    const size_t length = 21 + colourText.size();
    // The zero fill already supplies the terminator, which is why the copy below takes only the
    // text itself.
    std::vector<uint8_t> bytes(length, 0);
    put32(&bytes[0], static_cast<int32_t>(length));
    put32(&bytes[4], 1);
    put32(&bytes[8], cameraId);
    put32(&bytes[12], m_iID);
    put32(&bytes[16], cls);
    std::memcpy(&bytes[20], colourText.data(), colourText.size());

    if (SendLocalDatagram(port, bytes.data(), bytes.size())) {
        // A success re-arms the failure message, so each new run of failures is logged once.
        if (m_pContext) m_pContext->m_bSendFailing = false;
        Log(kAlways, 0,
            "Sent colour message to multicaster... len=%d, ver = %d, camId = %d, id = %d, class = %d, colour=%s",
            static_cast<int>(length), 1, cameraId, m_iID, cls, colourText.c_str());
    } else if (m_pContext && !m_pContext->m_bSendFailing) {
        // Later failures stay quiet until a send succeeds, which keeps an absent service from
        // flooding the log at every object.
        m_pContext->m_bSendFailing = true;
        Log(2, 0, "alarmInfo: colour message for object %d could not be sent to port %u: %s", m_iID,
            static_cast<unsigned>(port), std::strerror(errno));
    }
}

}  // namespace lensward
