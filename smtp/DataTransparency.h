#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace smtpclt::smtp {

// RFC 5321 section 4.5.2 (transparency) and 2.3.8 (lines end in CR LF).
// Turns bytes into message data lines as they stream past: every CR LF, bare
// CR and bare LF goes out as CR LF, and a line whose first byte is "." gets
// one more "." in front (the receiving server removes it). So no byte
// sequence a caller hands in can end the data early or smuggle commands after
// it. State carries over between calls: a CR at the end of one piece waits for
// the next to see whether an LF follows.
class DataTransparency {
public:
    // Appends the converted bytes to out.
    void Put(const char* data, std::size_t count, std::string& out);
    void Put(std::string_view data, std::string& out) { Put(data.data(), data.size(), out); }
    // Ends a line left open (or a CR still waiting) with CR LF, so that what
    // follows starts a line.
    void Finish(std::string& out);

    bool AtLineStart() const { return at_line_start_ && !pending_cr_; }
    // The dots the dot rule has put in front of lines so far.
    std::int64_t DotsAdded() const { return dots_added_; }

private:
    bool at_line_start_ = true;
    bool pending_cr_ = false;
    std::int64_t dots_added_ = 0;
};

}  // namespace smtpclt::smtp
