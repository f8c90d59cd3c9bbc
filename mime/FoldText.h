#pragma once
#include <string>

namespace smtpclt::mime {

// Wraps text at about width columns by inserting break_string after the last
// break character seen before the column passed the width. Text between
// double quotes is never cut, nor is a word longer than the width, nor an
// encoded word "=?charset?x?text?=". A break string already in the text, or
// CR LF followed by a blank or TAB, is a break already made: the column starts
// again after it and no second break is put right before or after it.
std::string FoldText(const std::string& text, const std::string& break_string, const std::string& break_chars,
                     int width);

}  // namespace smtpclt::mime
