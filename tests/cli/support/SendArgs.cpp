/*
 * Builds the arguments of a small send: server and port, sender, one recipient, subject, body and
 * read timeout. The caller's extra options come last, after all the defaults.
 */
#include "cli/support/SendArgs.h"

namespace smtpclt::cli {

std::vector<std::string> SendArgs(int port, const std::vector<std::string>& extra, const std::string& host,
                                  int read_timeout_ms) {
    std::vector<std::string> args = {"-s",
                                     host,
                                     "-p",
                                     std::to_string(port),
                                     "-f",
                                     "alice@example.com",
                                     "-t",
                                     "bob@example.com",
                                     "-S",
                                     "Hi",
                                     "--body",
                                     "Hello",
                                     "--read-timeout",
                                     std::to_string(read_timeout_ms)};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

}  // namespace smtpclt::cli
