// Parsing rules of the engine's own settings: every value arrives as text (at
// most 79 characters) and each key has its own reading. The rules the models
// share too are in background/settings_rules.h.
#pragma once

#include <cstdint>
#include <ctime>

#include "background/settings_rules.h"

namespace lensward {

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

}  // namespace lensward
