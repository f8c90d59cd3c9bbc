#include "message/LineTransparency.h"

#include <algorithm>
#include <cstring>

namespace {
const char kCRLF[] = "\r\n";
}

void TIdLineTransparency::Put(const char* data, std::size_t count, std::string& out) {
    std::size_t i = 0;
    if (pendingCR_ && count > 0) {
        pendingCR_ = false;
        out.append(kCRLF, 2);
        atLineStart_ = true;
        if (data[0] == '\n') i = 1;
    }
    // The next CR and LF at or after the current position, found with memchr
    // and searched again only once passed, so each byte is scanned once per kind.
    std::size_t nextCR = 0, nextLF = 0;
    bool crKnown = false, lfKnown = false;
    auto find = [&](char c, std::size_t from) {
        const void* hit = std::memchr(data + from, c, count - from);
        return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - data) : count;
    };
    while (i < count) {
        if (atLineStart_) {
            if (data[i] == '.') out.push_back('.');
            atLineStart_ = false;
        }
        if (!crKnown || nextCR < i) nextCR = find('\r', i), crKnown = true;
        if (!lfKnown || nextLF < i) nextLF = find('\n', i), lfKnown = true;
        // The run up to the next line end goes out in one piece.
        const std::size_t run = std::min(nextCR, nextLF);
        out.append(data + i, run - i);
        if (run == count) return;
        if (data[run] == '\r') {
            if (run + 1 == count) {
                pendingCR_ = true;
                return;
            }
            i = run + (data[run + 1] == '\n' ? 2 : 1);
        } else {
            i = run + 1;
        }
        out.append(kCRLF, 2);
        atLineStart_ = true;
    }
}

void TIdLineTransparency::Finish(std::string& out) {
    if (pendingCR_ || !atLineStart_) out.append(kCRLF, 2);
    pendingCR_ = false;
    atLineStart_ = true;
}

void TIdLineTransparency::AppendLine(std::string_view text, std::string& out) {
    TIdLineTransparency t;
    t.Put(text, out);
    t.Put(kCRLF, 2, out);
    t.Finish(out);
}
