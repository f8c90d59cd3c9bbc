#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "common/PythonServer.h"

namespace smtpclt::test {

// A real SMTP server for tests: tests/servers/smtp_server.py (Debian's
// python3-aiosmtpd) as a child process on a free loopback port, with AUTH LOGIN
// and PLAIN allowed without TLS for one test account. Every message it accepts is stored
// before its 250 reply, together with Python's email package reading of it.
//
//   RealSmtpServer server;                      // throws std::runtime_error if it cannot start
//   ... send to 127.0.0.1:server.Port(), log in as server.User()/server.Password() ...
//   auto messages = server.Messages();
//   EXPECT_EQ(messages.at(0).rcptTos, (std::vector<std::string>{"b@example.com"}));
//   EXPECT_EQ(messages.at(0).Attachment("f.bin")->payload, fileBytes);
//
// The destructor stops the server (SIGTERM, then SIGKILL after 5 s) and removes
// its folder; the server also ends itself when the process that started it dies
// (the kernel signals it when the starting thread ends: create it on the test's thread).
struct ReceivedHeader {
    std::string name;
    std::string raw;      // value bytes as received (folding kept)
    std::string decoded;  // encoded words decoded, as UTF-8
};

// A "begin ... end" block in a text body (the UU and XX layouts).
struct ReceivedUUBlock {
    std::string kind;       // "uu" or "xx" (by the fill line before "end")
    std::string mode;       // the permission digits of the begin line
    std::string name;       // file name of the begin line, bytes as received
    std::string data;       // decoded bytes
    bool complete = false;  // an "end" line was found
    std::string error;      // empty when every line decoded
};

struct ReceivedPart {
    std::vector<ReceivedHeader> headers;
    std::string content_type;       // lower case, "text/plain" when absent
    std::string charset;            // empty when absent
    std::string filename;           // decoded; empty when absent
    std::string disposition;        // "attachment", "inline" or empty
    std::string transfer_encoding;  // as written; empty when absent
    bool is_multipart = false;
    std::string payload;  // decoded bytes (transfer encoding undone); empty for multiparts
    std::vector<ReceivedUUBlock> uu_blocks;
    std::vector<std::string> defects;  // what the parser found wrong

    // First header of that name (any case); nullptr when absent.
    const ReceivedHeader* Header(const std::string& name) const;
};

struct ReceivedMessage {
    std::string id;  // "msg-0001", ...
    std::string mail_from;
    std::vector<std::string> rcpt_tos;
    std::string auth_user;       // empty when not logged in
    std::string auth_mechanism;  // "PLAIN", "LOGIN"; empty when not logged in
    std::string helo;
    std::string tls;      // the TLS protocol version ("TLSv1.3"); empty in clear text
    std::string data;     // the DATA bytes as delivered (dot rule undone)
    std::string session;  // every byte the client sent on the connection, up to this message's end
    // The common name of the client's certificate; empty when none.
    std::string client_cert;
    std::vector<ReceivedPart> parts;  // depth first; parts[0] is the message itself

    const ReceivedPart& Top() const { return parts.at(0); }
    // The first part whose filename is name; nullptr when none.
    const ReceivedPart* Attachment(const std::string& name) const;
};

class RealSmtpServer {
public:
    struct Options {
        std::string user = "tester";
        std::string password = "s3cret!";
        bool auth_required = false;  // refuse MAIL before AUTH
        // The AUTH mechanisms offered, of LOGIN and PLAIN; empty: both.
        std::vector<std::string> auth_mechanisms;
        // "starttls" offers STARTTLS, "implicit" speaks TLS from the connect
        // on; both with the PEM certificate chain and key given.
        std::string tls;
        std::string cert_file;
        std::string key_file;
        bool require_tls = false;  // refuse the login and MAIL until encrypted
        bool smtp_utf8 = false;    // offer SMTPUTF8; without it, addresses must be ASCII
        // Offer 8BITMIME (RFC 6152); without it, text must go in 7 bits.
        bool eight_bit_mime = true;
        // With tls: demand a client certificate of the authorities in this
        // PEM file (the handshake fails without one).
        std::string client_ca_file;
        int start_timeout_ms = 15000;
    };

    RealSmtpServer();
    explicit RealSmtpServer(Options options);
    ~RealSmtpServer();
    RealSmtpServer(const RealSmtpServer&) = delete;
    RealSmtpServer& operator=(const RealSmtpServer&) = delete;

    int Port() const { return process_.port(); }
    pid_t Pid() const { return process_.pid(); }
    const std::string& User() const { return options_.user; }
    const std::string& Password() const { return options_.password; }
    const std::string& Folder() const { return folder_; }

    // Every message stored so far, in arrival order.
    std::vector<ReceivedMessage> Messages() const;
    // True once at least count messages are stored; false after timeoutMs.
    bool WaitForMessages(std::size_t count, int timeout_ms = 5000) const;

    // Stops the server now (the destructor does it too).
    void Stop();

private:
    Options options_;
    std::string folder_;
    PythonServer process_;
};

}  // namespace smtpclt::test
