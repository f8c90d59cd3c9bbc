#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/Component.h"
#include "net/TCPConnection.h"

TEST(ComponentStatus, FormatsFillTheArgument) {
    TIdComponent c;
    std::vector<std::string> seen;
    c.on_status = [&](TIdComponent* sender, TIdStatus, const std::string& text) {
        EXPECT_EQ(sender, &c);
        seen.push_back(text);
    };
    c.NotifyStatus(TIdStatus::hsResolving, "mail.test");
    c.NotifyStatus(TIdStatus::hsConnecting, "127.0.0.1");
    c.NotifyStatus(TIdStatus::hsConnected, "mail.test");  // the format takes no argument
    c.NotifyStatus(TIdStatus::hsDisconnecting);
    c.NotifyStatus(TIdStatus::hsDisconnected);
    c.NotifyStatus(TIdStatus::hsStatusText, "Encoding text");
    c.NotifyStatus(TIdStatus::hsStatusText);
    EXPECT_EQ(seen, (std::vector<std::string>{"Resolving hostname mail.test.", "Connecting to 127.0.0.1.",
                                              "Connected.", "Disconnecting.", "Disconnected.", "Encoding text",
                                              ""}));
}

struct WorkLog {
    std::vector<std::string> events;
    void Attach(TIdComponent& c) {
        c.on_work_begin = [this](TIdComponent*, TWorkMode m, std::int64_t max) {
            events.push_back("begin " + std::to_string(static_cast<int>(m)) + " " + std::to_string(max));
        };
        c.on_work = [this](TIdComponent*, TWorkMode m, std::int64_t n) {
            events.push_back("work " + std::to_string(static_cast<int>(m)) + " " + std::to_string(n));
        };
        c.on_work_end = [this](TIdComponent*, TWorkMode m) {
            events.push_back("end " + std::to_string(static_cast<int>(m)));
        };
    }
};

TEST(ComponentWork, PeriodsNestAndCountOnlyInsideAPeriod) {
    TIdComponent c;
    WorkLog log;
    log.Attach(c);
    c.ReportWork(TWorkMode::wmWrite, 5);  // outside a period: nothing
    c.OpenWorkPeriod(TWorkMode::wmWrite, 100);
    c.ReportWork(TWorkMode::wmWrite, 10);
    c.OpenWorkPeriod(TWorkMode::wmWrite, 7);  // nested: no second begin, maximum kept
    c.ReportWork(TWorkMode::wmWrite, 5);
    c.ReportWork(TWorkMode::wmRead, 3);  // the other mode has no period
    c.CloseWorkPeriod(TWorkMode::wmWrite);
    EXPECT_EQ(c.WorkInfo(TWorkMode::wmWrite).max, 100);
    c.CloseWorkPeriod(TWorkMode::wmWrite);
    c.ReportWork(TWorkMode::wmWrite, 1);
    EXPECT_EQ(log.events, (std::vector<std::string>{"begin 1 100", "work 1 10", "work 1 15", "end 1"}));

    // A period begun anew starts counting from zero; a 64-bit total does not wrap.
    log.events.clear();
    c.CloseWorkPeriod(TWorkMode::wmWrite);  // unmatched close is harmless
    c.OpenWorkPeriod(TWorkMode::wmWrite, 0);
    c.ReportWork(TWorkMode::wmWrite, 3'000'000'000LL);
    c.ReportWork(TWorkMode::wmWrite, 3'000'000'000LL);
    c.CloseWorkPeriod(TWorkMode::wmWrite);
    EXPECT_EQ(log.events, (std::vector<std::string>{"begin 1 0", "work 1 3000000000", "work 1 6000000000", "end 1"}));
}

TEST(BaseComponent, ConnectionForgetsAHandlerDestroyedBeforeIt) {
    TIdTCPConnection connection;
    {
        struct TStub : TIdIOHandler {
            bool HandlerConnected() override { return true; }
            bool WaitReadable(int) override { return false; }
            int ReceiveRaw(void*, int) override { return 0; }
            int SendRaw(const void*, int n) override { return n; }
        } stub;
        connection.SetIOHandler(&stub);
        EXPECT_EQ(connection.IOHandler(), &stub);
        EXPECT_FALSE(connection.OwnsIOHandler());
    }
    EXPECT_EQ(connection.IOHandler(), nullptr);
    EXPECT_FALSE(connection.IsConnected());
}
