/*
 * Turns settings text into numbers, flags and comparisons; the flag readers are built on the same
 * saturating integer parse and caseless compare, so null text reads as 0 or false.
 */
#include "background/settings_rules.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace lensward {

namespace {

// atoi without its undefined overflow: out-of-range numbers saturate.
int toInt(const char* text) {
    if (!text) return 0;
    errno = 0;
    long v = std::strtol(text, nullptr, 10);
    // Needed where long is wider than int; where both have 32 bits, strtol has already saturated.
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

double toReal(const char* text) { return text ? std::atof(text) : 0.0; }

}  // namespace

int parseNumber(const char* text) { return toInt(text); }
double parseReal(const char* text) { return toReal(text); }

bool equalsIgnoreCase(const char* a, const char* b) {
    if (!a || !b) return a == b;
    for (; *a && *b; ++a, ++b) {
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    }
    // Equal only when both texts ended together: "true" against "trues" leaves NUL against 's'.
    return *a == *b;
}

bool parseFlag(const char* text) { return toInt(text) != 0; }

bool parseTrueWord(const char* text) { return equalsIgnoreCase(text, "true"); }

bool parseTrueOrNumber(const char* text) { return parseTrueWord(text) || parseFlag(text); }

}  // namespace lensward
