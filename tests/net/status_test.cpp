/*
 * Checks how NotifyStatus turns a status and an optional argument into text for the callback.
 * Resolving and connecting fill the argument into a sentence. Connected ignores its argument.
 * kStatusText passes its text through unchanged, and gives an empty string when there is none. A
 * null callback receives nothing and must not fail.
 */
#include "net/Status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace smtpclt::net {

TEST(Status, FormatsFillTheArgument) {
    std::vector<std::string> seen;
    const StatusEvent event = [&](Status, const std::string& text) { seen.push_back(text); };
    NotifyStatus(event, Status::kResolving, "mail.test");
    NotifyStatus(event, Status::kConnecting, "127.0.0.1");
    NotifyStatus(event, Status::kConnected, "mail.test");  // the format takes no argument
    NotifyStatus(event, Status::kDisconnecting);
    NotifyStatus(event, Status::kDisconnected);
    NotifyStatus(event, Status::kStatusText, "Encoding text");
    NotifyStatus(event, Status::kStatusText);
    // No callback is set: the call must simply return, and nothing is added to seen.
    NotifyStatus(nullptr, Status::kStatusText, "nobody listens");
    EXPECT_EQ(seen, (std::vector<std::string>{"Resolving hostname mail.test.", "Connecting to 127.0.0.1.",
                                              "Connected.", "Disconnecting.", "Disconnected.",
                                              "Encoding text", ""}));
}

}  // namespace smtpclt::net
