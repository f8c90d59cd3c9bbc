#pragma once
#include <string>
#include <string_view>

#include "platform/ByteSink.h"
#include "smtp/DataTransparency.h"

namespace smtpclt::smtp {

// What follows DATA (RFC 5321 section 4.5.2): every CR LF, bare CR and bare
// LF the message holds goes out as CR LF, and a line beginning with "." gets
// one more "." in front, so nothing in a message can end the data early or
// smuggle commands after it. The session hands this sink to the writer after
// 354; the dry run puts it in front of standard output, so both write the
// same bytes.
class DataSink : public platform::ByteSink {
public:
    explicit DataSink(platform::ByteSink& target) : target_(target) {}

    void Write(std::string_view bytes) override;
    // Ends a line left open, so that the end-of-data line starts a line.
    void Finish();

private:
    platform::ByteSink& target_;  // not owned
    DataTransparency lines_;
    std::string out_;
};

}  // namespace smtpclt::smtp
