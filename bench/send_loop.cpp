// send_loop PORT [COUNT]: sends COUNT (default 1000) small messages to an SMTP
// server on 127.0.0.1:PORT, one after another, each as the window sends it (a
// new socket send job run on a worker thread of its own), and prints the
// process's open descriptors, threads and resident memory after the first,
// the 100th and the last send, so that a leak of any of them shows.
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <thread>

#include "app/DateTimeText.h"
#include "app/SocketSendJob.h"
#include "platform/Clock.h"

namespace {

using smtpclt::app::NewSocketSendJob;
using smtpclt::app::SendJobResult;
using smtpclt::app::SendProgress;
using smtpclt::app::SendRequest;

// Entries of a /proc/self folder, without "." and "..".
int CountEntries(const char* folder) {
    DIR* dir = ::opendir(folder);
    if (!dir) return -1;
    int n = 0;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] != '.') ++n;
    }
    ::closedir(dir);
    return n;
}

long ResidentKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

void PrintUsage(int sends) {
    // The folder being read holds one descriptor of its own.
    std::printf("after %5d sends: %3d descriptors, %3d threads, VmRSS %6ld KiB\n", sends,
                CountEntries("/proc/self/fd") - 1, CountEntries("/proc/self/task"), ResidentKib());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s PORT [COUNT]\n", argv[0]);
        return 2;
    }
    const int count = argc == 3 ? std::stoi(argv[2]) : 1000;
    SendRequest fields;
    fields.host = "127.0.0.1";
    fields.port = std::stoi(argv[1]);
    fields.helo_name = "bench.localhost";
    fields.from = "Sender <sender@example.com>";
    fields.to = "to@example.com";
    fields.cc = "copy@example.com";
    fields.subject = "Small message";
    fields.body = "A small message for the benchmark.\r\nSecond line.\r\n";
    fields.connect_timeout = std::chrono::milliseconds(10000);
    fields.read_timeout = std::chrono::milliseconds(60000);
    const smtpclt::platform::RealClock clock;
    auto status_time = [&clock] { return smtpclt::app::DateTimeToStr(clock.Now()); };

    for (int sends = 1; sends <= count; ++sends) {
        auto job = NewSocketSendJob();
        SendProgress progress;
        SendJobResult result;
        std::exception_ptr failure;
        std::thread worker([&] {
            try {
                result = job->Run(fields, status_time, progress);
            } catch (...) {
                failure = std::current_exception();
            }
        });
        worker.join();
        const std::string status = result.outcome ? result.outcome->status_text : "";
        if (failure || status.find("Message Sent!") == std::string::npos || !result.error.empty()) {
            std::fprintf(stderr, "send %d failed: %s %s\n", sends, status.c_str(), result.error.c_str());
            return 1;
        }
        if (sends == 1 || sends == 100 || sends == count) PrintUsage(sends);
    }
    return 0;
}
