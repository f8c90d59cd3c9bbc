#include "common/BatchScript.h"

namespace smtpclt::test {

namespace {

std::string Recipient(int n) { return "RCPT TO:<r" + std::to_string(n) + "@example.com>"; }

}  // namespace

void Greet(FakeServer& server, const std::vector<std::string>& extensions) {
    server.Send("220 fake ESMTP").ExpectPrefix("EHLO ");
    if (extensions.empty()) {
        server.Send("250 fake");
        return;
    }
    server.Send("250-fake");
    // All but the last extension get "250-" and the last gets "250 ", so {"SIZE", "PIPELINING"}
    // gives 250-fake, 250-SIZE, 250 PIPELINING.
    for (std::size_t i = 0; i + 1 < extensions.size(); ++i) server.Send("250-" + extensions[i]);
    server.Send("250 " + extensions.back());
}

void ExpectGroup(FakeServer& server, int n, bool rset) {
    if (rset) server.Expect("RSET");
    server.Expect("MAIL FROM:<alice@example.com>").Expect(Recipient(n)).Expect("DATA");
}

void AcceptGroup(FakeServer& server, bool rset) {
    if (rset) server.Send("250 2.0.0 reset");
    server.Send("250 2.1.0 ok").Send("250 2.1.5 ok").Send("354 go on");
}

void FirstGroup(FakeServer& server, const std::vector<std::string>& extensions, int n) {
    Greet(server, extensions);
    ExpectGroup(server, n, true);
    AcceptGroup(server, true);
}

void NextGroup(FakeServer& server, int n, const std::string& end_reply) {
    server.ReadData();
    ExpectGroup(server, n, false);
    server.Send(end_reply);
    AcceptGroup(server, false);
}

void OneByOne(FakeServer& server, int n, bool rset, const std::string& end_reply) {
    if (rset) server.Expect("RSET").Send("250 2.0.0 reset");
    server.Expect("MAIL FROM:<alice@example.com>").Send("250 2.1.0 ok");
    server.Expect(Recipient(n)).Send("250 2.1.5 ok");
    server.Expect("DATA").Send("354 go on").ReadData().Send(end_reply);
}

}  // namespace smtpclt::test
