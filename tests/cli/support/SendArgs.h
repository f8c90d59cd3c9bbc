#pragma once
#include <string>
#include <vector>

namespace smtpclt::cli {

// The arguments of a small send from alice@example.com to bob@example.com
// through host:port, then extra.
std::vector<std::string> SendArgs(int port, const std::vector<std::string>& extra = {},
                                  const std::string& host = "127.0.0.1", int read_timeout_ms = 5000);

}  // namespace smtpclt::cli
