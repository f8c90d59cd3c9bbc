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

// A new session's first group: the greeting, message N's envelope after
// RSET, and the replies.
void FirstGroup(FakeServer& server, const std::vector<std::string>& extensions, int n);
// The data of the message before, then message N's envelope in the same
// write, answered after the end reply of the message before.
void NextGroup(FakeServer& server, int n, const std::string& end_reply);

// Message N sent one command at a time (RSET first when rset), its "."
// answered with end_reply.
void OneByOne(FakeServer& server, int n, bool rset, const std::string& end_reply);

}  // namespace smtpclt::test
