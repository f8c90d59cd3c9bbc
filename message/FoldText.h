#pragma once
#include <string>

// Wraps text at about width columns by inserting breakString after the last
// break character seen before the column passed the width. Text between
// double quotes is never cut, nor is a word longer than the width.
// A break string already in the text is kept as a break.
std::string FoldText(const std::string& text, const std::string& breakString,
                     const std::string& breakChars, int width);
