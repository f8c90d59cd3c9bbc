#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "net/ConnectionClosedError.h"

namespace smtpclt::net {

class NotEnoughDataError : public ConnectionError {
public:
    NotEnoughDataError() : ConnectionError("Not enough data in buffer.") {}
};

// Received bytes not yet consumed. Consumed bytes stay in front until
// CompactThreshold of them have piled up, so that taking a line does not move
// the rest every time.
class InputBuffer {
public:
    static constexpr std::size_t kCompactThreshold = 32768;

    void Append(const char* bytes, std::size_t count) { data_.append(bytes, count); }
    // Unread bytes.
    std::size_t Size() const { return data_.size() - consumed_; }
    const char* Data() const { return data_.data() + consumed_; }
    std::size_t ConsumedCount() const { return consumed_; }

    std::string TakeBytes(std::size_t count);
    void DropBytes(std::size_t count);
    void Clear();

private:
    std::string data_;
    std::size_t consumed_ = 0;
};

}  // namespace smtpclt::net
