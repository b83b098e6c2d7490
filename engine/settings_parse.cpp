#include "engine/settings_parse.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace lensward {

namespace {

double toReal(const char* text) { return text ? std::atof(text) : 0.0; }
int toInt(const char* text) { return parseNumber(text); }

}  // namespace

int clampBackgroundLengthSecs(int secs) {
    if (secs > 30) return 30;
    if (secs < 2) return 2;
    return secs;
}

uint8_t parseContrastThresh(const char* text) {
    uint8_t v = static_cast<uint8_t>(static_cast<unsigned>(toInt(text)) & 0xFFu);
    return v > 60 ? 60 : v;
}

double parseMergeDistance(const char* text) {
    double v = toReal(text);
    return v < 0.0 ? 0.5 : v;
}

double fgSensitivityFactor(const char* text) { return std::pow(0.5 / toReal(text), 4.0); }

void parseMatchRatios(const char* text, double* ratio1, double* ratio2) {
    double* out[2] = {ratio1, ratio2};
    const double defaults[2] = {0.33, 0.55};
    int found = 0;
    const char* p = text ? text : "";
    while (*p && found < 2) {
        while (*p == ',' || *p == ' ') ++p;
        if (!*p) break;
        const char* end = p;
        while (*end && *end != ',' && *end != ' ') ++end;
        char token[80];
        size_t n = static_cast<size_t>(end - p);
        if (n >= sizeof token) n = sizeof token - 1;
        std::memcpy(token, p, n);
        token[n] = '\0';
        *out[found++] = toInt(token) / 100.0;
        p = end;
    }
    for (int i = found; i < 2; ++i) *out[i] = defaults[i];
}

int changeHistoryLength(int fps) {
    // Guard the product: a huge rate just means the longest history.
    if (fps >= 24) return 31;
    if (fps < 1) return 1;  // 4 x INT_MIN would overflow
    int len = (4 * fps) / 3;
    return len < 1 ? 1 : len;
}

std::time_t parseResetEnvTime(const char* text) {
    if (!text || !*text) return -1;
    // Fields are read at fixed positions; a short text leaves zeros there.
    char buf[96] = {0};
    std::strncpy(buf, text, 79);
    std::tm tm{};
    // The offsets saturate: a field may hold any number down to INT_MIN.
    auto minus = [](int v, int d) { return v < INT_MIN + d ? INT_MIN : v - d; };
    tm.tm_year = minus(toInt(buf + 0), 1900);
    tm.tm_mon = minus(toInt(buf + 5), 1);
    tm.tm_mday = toInt(buf + 8);
    tm.tm_hour = toInt(buf + 11);
    tm.tm_min = toInt(buf + 14);
    tm.tm_sec = toInt(buf + 17);
    // Let mktime decide daylight saving: with the flag forced to 0 a summer
    // time text would stand for an instant one hour later.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

bool resetEnvIsRecent(const char* text, std::time_t now) {
    if (!text || !*text) return false;
    std::time_t t = parseResetEnvTime(text);
    return t > now - 30;
}

}  // namespace lensward
