// Reading rules for settings values that the engine and the background models
// share: every value arrives as text, and a number that does not fit saturates
// instead of overflowing.
#pragma once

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

// Case-insensitive equality of two NUL-terminated texts.
bool equalsIgnoreCase(const char* a, const char* b);

}  // namespace lensward
