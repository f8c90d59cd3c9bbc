#pragma once
#include <string>
#include <string_view>

namespace smtpclt::platform {

// Where written bytes go: a string, a file descriptor, a connection, or a
// filter in front of one of them.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void Write(std::string_view bytes) = 0;
};

// Keeps every byte written, for tests and for callers that want the text.
class StringSink : public ByteSink {
public:
    void Write(std::string_view bytes) override { text_.append(bytes); }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

}  // namespace smtpclt::platform
