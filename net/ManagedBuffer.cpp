/*
 * Uses the same offset-and-compact scheme as the input buffer, plus an on_remove callback. The
 * callback hears the count of every drop that succeeds, takes included. Clear resets the buffer
 * without calling it.
 */
#include "net/ManagedBuffer.h"

std::string TIdManagedBuffer::TakeBytes(std::size_t count) {
    if (count > Size()) throw EIdNotEnoughDataInBuffer();
    std::string taken(Data(), count);
    DropBytes(count);
    return taken;
}

void TIdManagedBuffer::DropBytes(std::size_t count) {
    if (count > Size()) throw EIdNotEnoughDataInBuffer();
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
    if (on_remove) on_remove(count);
}

void TIdManagedBuffer::Clear() {
    data_.clear();
    consumed_ = 0;
}
