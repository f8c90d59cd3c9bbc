#pragma once
#include <string>

// The small rules of the compose window's fields, free of any widget.

// True when every character is "." or a digit "0" to "9"; true for "".
bool HasOnlyDigitsAndDots(const std::string& text);

// What the From Display box gets when the From box is left: the text before
// the first "@", empty when there is none.
std::string DisplayNameOfAddress(const std::string& from);

// A text with its line breaks (CR LF, CR or LF, and runs of them) as single
// blanks, and none at either end: the status bar shows one line.
std::string OneLineText(const std::string& text);
