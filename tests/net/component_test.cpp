/*
 * Checks how Component turns statuses into texts and how it tracks nested work periods per mode.
 * It also checks that a Connection forgets a borrowed IO handler destroyed before it. WorkLog
 * records each work callback as a string of the form "begin mode max", "work mode total" or "end
 * mode", so whole sequences compare as vectors.
 */
#include "net/Component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/Connection.h"

namespace smtpclt::net {

// The text argument fills the slot of a status's format where there is one, and is ignored
// otherwise. kStatusText passes the text as it is, or "" when none is given.
TEST(ComponentStatus, FormatsFillTheArgument) {
    Component c;
    std::vector<std::string> seen;
    c.on_status = [&](Component* sender, Status, const std::string& text) {
        EXPECT_EQ(sender, &c);
        seen.push_back(text);
    };
    c.NotifyStatus(Status::kResolving, "mail.test");
    c.NotifyStatus(Status::kConnecting, "127.0.0.1");
    c.NotifyStatus(Status::kConnected, "mail.test");  // the format takes no argument
    c.NotifyStatus(Status::kDisconnecting);
    c.NotifyStatus(Status::kDisconnected);
    c.NotifyStatus(Status::kStatusText, "Encoding text");
    c.NotifyStatus(Status::kStatusText);
    EXPECT_EQ(seen, (std::vector<std::string>{"Resolving hostname mail.test.", "Connecting to 127.0.0.1.",
                                              "Connected.", "Disconnecting.", "Disconnected.",
                                              "Encoding text", ""}));
}

struct WorkLog {
    std::vector<std::string> events;
    void Attach(Component& c) {
        c.on_work_begin = [this](Component*, WorkMode m, std::int64_t max) {
            // The mode is printed as its integer; the expected strings show that kWrite prints as
            // 1.
            events.push_back("begin " + std::to_string(static_cast<int>(m)) + " " + std::to_string(max));
        };
        c.on_work = [this](Component*, WorkMode m, std::int64_t n) {
            events.push_back("work " + std::to_string(static_cast<int>(m)) + " " + std::to_string(n));
        };
        c.on_work_end = [this](Component*, WorkMode m) {
            events.push_back("end " + std::to_string(static_cast<int>(m)));
        };
    }
};

// Only the outermost open and close fire begin and end. Reports carry a running total: 10, then
// 10+5=15. The read report is dropped because no read period is open.
TEST(ComponentWork, PeriodsNestAndCountOnlyInsideAPeriod) {
    Component c;
    WorkLog log;
    log.Attach(c);
    c.ReportWork(WorkMode::kWrite, 5);  // outside a period: nothing
    c.OpenWorkPeriod(WorkMode::kWrite, 100);
    c.ReportWork(WorkMode::kWrite, 10);
    c.OpenWorkPeriod(WorkMode::kWrite, 7);  // nested: no second begin, maximum kept
    c.ReportWork(WorkMode::kWrite, 5);
    c.ReportWork(WorkMode::kRead, 3);  // the other mode has no period
    c.CloseWorkPeriod(WorkMode::kWrite);
    // After the first of two closes the period is still open, and it keeps the outer maximum of
    // 100.
    EXPECT_EQ(c.WorkInfo(WorkMode::kWrite).max, 100);
    c.CloseWorkPeriod(WorkMode::kWrite);
    // Once the outermost period is closed, reports produce no event.
    c.ReportWork(WorkMode::kWrite, 1);
    EXPECT_EQ(log.events, (std::vector<std::string>{"begin 1 100", "work 1 10", "work 1 15", "end 1"}));

    // A period begun anew starts counting from zero; a 64-bit total does not wrap.
    log.events.clear();
    c.CloseWorkPeriod(WorkMode::kWrite);  // unmatched close is harmless
    c.OpenWorkPeriod(WorkMode::kWrite, 0);
    c.ReportWork(WorkMode::kWrite, 3'000'000'000LL);
    // Each amount is past the 32-bit range, and the second total reaches 6000000000 unwrapped.
    c.ReportWork(WorkMode::kWrite, 3'000'000'000LL);
    c.CloseWorkPeriod(WorkMode::kWrite);
    EXPECT_EQ(log.events,
              (std::vector<std::string>{"begin 1 0", "work 1 3000000000", "work 1 6000000000", "end 1"}));
}

// The stub is destroyed when its scope ends. Afterwards IOHandler() must read null, not a dangling
// pointer, and the connection must read as not connected.
TEST(BaseComponent, ConnectionForgetsAHandlerDestroyedBeforeIt) {
    Connection connection;
    {
        struct Stub : Transport {
            bool HandlerConnected() override { return true; }
            bool WaitReadable(int) override { return false; }
            int ReceiveRaw(void*, int) override { return 0; }
            int SendRaw(const void*, int n) override { return n; }
        } stub;
        connection.SetIOHandler(&stub);
        EXPECT_EQ(connection.IOHandler(), &stub);
        // Handing over a raw pointer does not transfer ownership.
        EXPECT_FALSE(connection.OwnsIOHandler());
    }
    EXPECT_EQ(connection.IOHandler(), nullptr);
    EXPECT_FALSE(connection.IsConnected());
}

}  // namespace smtpclt::net
