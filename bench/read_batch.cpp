// read_batch PATH...: reads every message of a batch (files, mbox files,
// folders, "-") as --batch does and prints how many came and how many were
// refused. Run under /usr/bin/time -v to see that peak memory does not grow
// with the number of messages.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/BatchInput.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH...\n", argv[0]);
        return 2;
    }
    try {
        smtpclt::cli::BatchInput input(std::vector<std::string>(argv + 1, argv + argc));
        long long messages = 0;
        long long refused = 0;
        long long bytes = 0;
        while (const std::optional<smtpclt::cli::BatchItem> item = input.Next()) {
            if (item->text) {
                ++messages;
                bytes += static_cast<long long>(item->text->size());
            } else {
                ++refused;
            }
        }
        std::printf("%lld messages (%lld bytes), %lld refused\n", messages, bytes, refused);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
