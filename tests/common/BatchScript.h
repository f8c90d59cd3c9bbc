#pragma once
#include <string>
#include <vector>

#include "common/FakeServer.h"

namespace smtpclt::test {

// Script pieces of a fake server for batches of messages from
// alice@example.com, message N to rN@example.com.

// The greeting and an EHLO reply offering the given extension lines.
void Greet(FakeServer& server, const std::vector<std::string>& extensions);

// Message N's envelope as a pipelining client writes it, in one group
// (RSET first when rset).
void ExpectGroup(FakeServer& server, int n, bool rset);
// The replies to that group: MAIL and RCPT taken, the data opened.
void AcceptGroup(FakeServer& server, bool rset);

// Message N sent one command at a time (RSET first when rset), its "."
// answered with end_reply.
void OneByOne(FakeServer& server, int n, bool rset, const std::string& end_reply);

}  // namespace smtpclt::test
