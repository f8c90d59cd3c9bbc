#include "smtp/DataTransparency.h"

#include <algorithm>
#include <cstring>

namespace smtpclt::smtp {

namespace {
const char kCRLF[] = "\r\n";
}

void DataTransparency::Put(const char* data, std::size_t count, std::string& out) {
    std::size_t i = 0;
    if (pending_cr_ && count > 0) {
        pending_cr_ = false;
        out.append(kCRLF, 2);
        at_line_start_ = true;
        if (data[0] == '\n') i = 1;
    }
    // The next CR and LF at or after the current position, found with memchr
    // and searched again only once passed, so each byte is scanned once per kind.
    std::size_t next_cr = 0, next_lf = 0;
    bool cr_known = false, lf_known = false;
    auto find = [&](char c, std::size_t from) {
        const void* hit = std::memchr(data + from, c, count - from);
        return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - data) : count;
    };
    while (i < count) {
        if (at_line_start_) {
            if (data[i] == '.') {
                out.push_back('.');
                ++dots_added_;
            }
            at_line_start_ = false;
        }
        if (!cr_known || next_cr < i) next_cr = find('\r', i), cr_known = true;
        if (!lf_known || next_lf < i) next_lf = find('\n', i), lf_known = true;
        // The run up to the next line end goes out in one piece.
        const std::size_t run = std::min(next_cr, next_lf);
        out.append(data + i, run - i);
        if (run == count) return;
        if (data[run] == '\r') {
            if (run + 1 == count) {
                pending_cr_ = true;
                return;
            }
            i = run + (data[run + 1] == '\n' ? 2 : 1);
        } else {
            i = run + 1;
        }
        out.append(kCRLF, 2);
        at_line_start_ = true;
    }
}

void DataTransparency::Finish(std::string& out) {
    if (pending_cr_ || !at_line_start_) out.append(kCRLF, 2);
    pending_cr_ = false;
    at_line_start_ = true;
}

}  // namespace smtpclt::smtp
