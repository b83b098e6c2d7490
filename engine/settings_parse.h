// Parsing rules of the engine's settings: every value arrives as text (at most
// 79 characters) and each key has its own reading.
#pragma once

#include <cstdint>
#include <ctime>

namespace lensward {

// The C atoi of the text, saturating instead of overflowing.
int parseNumber(const char* text);
// The C atof of the text.
double parseReal(const char* text);

// A flag: the C atoi of the text is not 0.
bool parseFlag(const char* text);
// True only for the word "true" in any case ("1" is false).
bool parseTrueWord(const char* text);
// Either form: the word "true" in any case, or a number that is not 0.
bool parseTrueOrNumber(const char* text);

// Clamped to [2, 30] seconds.
int clampBackgroundLengthSecs(int secs);
// The low 8 bits of the number, then at most 60.
uint8_t parseContrastThresh(const char* text);
// Negative becomes 0.5 metres.
double parseMergeDistance(const char* text);
// (0.5 / v) to the power 4.
double fgSensitivityFactor(const char* text);

// Two numbers separated by commas or blanks, each divided by 100. A missing
// number keeps its default (0.33, 0.55).
void parseMatchRatios(const char* text, double* ratio1, double* ratio2);

// Frames of change history for the frame rate: 31 from 4 x fps >= 93 on,
// else (4 x fps) / 3; at least 1 so that a non-positive rate keeps a usable
// history (the formula would give 0 or a negative shift).
int changeHistoryLength(int fps);

// The ResetEnv text "YYYY?MM?DD?hh?mm?ss" as local time (mktime, daylight
// saving as in force at that date). Characters past the end of the text read
// as 0. Returns -1 for an empty text.
std::time_t parseResetEnvTime(const char* text);
// True when the reset time is later than now minus 30 seconds.
bool resetEnvIsRecent(const char* text, std::time_t now);

// Case-insensitive equality of two NUL-terminated texts.
bool equalsIgnoreCase(const char* a, const char* b);

}  // namespace lensward
