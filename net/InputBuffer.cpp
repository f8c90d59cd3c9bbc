/*
 * Consumes from the front by moving an offset. The held string is trimmed only when it empties or
 * when the offset reaches the threshold.
 */
#include "net/InputBuffer.h"

namespace smtpclt::net {

std::string InputBuffer::TakeBytes(std::size_t count) {
    if (count > Size()) throw NotEnoughDataError();
    std::string taken(Data(), count);
    DropBytes(count);
    return taken;
}

void InputBuffer::DropBytes(std::size_t count) {
    if (count > Size()) throw NotEnoughDataError();
    // Dropping all that is left resets both fields, so a buffer read to its end starts again at
    // offset 0 without moving any bytes.
    if (count == Size()) {
        data_.clear();
        consumed_ = 0;
    } else {
        consumed_ += count;
        if (consumed_ >= kCompactThreshold) {
            data_.erase(0, consumed_);
            consumed_ = 0;
        }
    }
}

void InputBuffer::Clear() {
    data_.clear();
    consumed_ = 0;
}

}  // namespace smtpclt::net
