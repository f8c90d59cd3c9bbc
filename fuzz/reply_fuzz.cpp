// The reply reader over an in-memory transport: net::Connection reads lines
// and numeric replies (net::Reply) from a server's bytes that arrive in
// pieces of any size, within its limits of line length and reply size.
//
// Input: a settings byte (what to read, line limit, receive size), then the server's bytes; each "\0\0" ends
// a piece the transport hands over in one receive.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/FuzzSupport.h"
#include "common/ScriptTransport.h"
#include "net/Connection.h"
#include "net/Reply.h"
#include "platform/Error.h"

namespace {

using smtpclt::fuzz::FuzzInput;
using smtpclt::fuzz::ScriptTransport;
using smtpclt::net::Connection;

const char* const kTerminators[] = {"\n", "\r\n", ".", "\r\n.\r\n"};

void ReadReplies(Connection& connection) {
    for (int i = 0; i < 64; ++i) {
        connection.ReadReplyLines();
        const smtpclt::net::Reply& reply = connection.last_reply();
        const std::vector<std::string>& text = reply.Text();
        FUZZ_CHECK(!text.empty());
        FUZZ_CHECK(text.size() <= static_cast<std::size_t>(Connection::kMaxReplyLines));
        for (const std::string& line : text) FUZZ_CHECK(line.find('\n') == std::string::npos);
        // The number is the text code's, or 0 when that is no number.
        if (reply.TextCode().empty()) FUZZ_CHECK(reply.NumericCode() == 0);
        FUZZ_CHECK(reply.TextCode().size() <= 4);
    }
}

void ReadLines(Connection& connection, const std::string& terminator, std::size_t limit) {
    for (int i = 0; i < 256; ++i) {
        const std::string line = connection.ReadLine(terminator);
        FUZZ_CHECK(line.find(terminator) == std::string::npos);
        if (limit != 0) FUZZ_CHECK(line.size() <= limit);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::uint8_t settings = in.Byte();
    auto transport = std::make_unique<ScriptTransport>();
    while (!in.Empty()) transport->AddInput(in.Text());

    const std::size_t limits[] = {16384, 0, 8, 80};
    const std::size_t limit = limits[(settings >> 2) % 4];
    smtpclt::net::ConnectionOptions options;
    options.host = "server.test";
    options.port = 25;
    if (limit != 0)
        options.max_line_length = limit;
    else
        options.max_line_length.reset();
    options.receive_size = (settings & 0x40) != 0 ? 7 : 32768;
    Connection connection(options, std::move(transport));
    connection.Connect();
    try {
        if ((settings & 3) == 0)
            ReadReplies(connection);
        else
            ReadLines(connection, kTerminators[((settings & 3) + (settings >> 7)) % 4], limit);
    } catch (const smtpclt::Error&) {
        // The peer's close, a line or reply too long: the reader's own errors.
    }
    return 0;
}
