#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace smtpclt::test {

// A test server written in Python (tests/servers/), run as a child of the
// test: it prints "PORT <n>" once it listens. The child dies with the test
// process; Stop (and the destructor) ends it with SIGTERM, then SIGKILL
// after 5 s.
class PythonServer {
public:
    PythonServer() = default;
    ~PythonServer() { Stop(); }
    PythonServer(const PythonServer&) = delete;
    PythonServer& operator=(const PythonServer&) = delete;

    // Runs /usr/bin/python3 with args (the script first) and waits for its
    // port. Raises std::runtime_error naming who (and hint) when it does not
    // start within start_timeout_ms.
    void Start(const std::string& who, const std::vector<std::string>& args, long long start_timeout_ms,
               const std::string& hint = "");
    void Stop();

    int port() const { return port_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace smtpclt::test
