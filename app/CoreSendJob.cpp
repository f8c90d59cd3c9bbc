#include "app/CoreSendJob.h"

namespace {

// Stands in until the SMTP client is part of the build.
class TUnavailableSendJob : public TSendJob {
public:
    TSendOutcome Run(const TSendFields&, TSendProgress&) override {
        return {std::nullopt, "Sending is not part of this build."};
    }
    void Abort() override {}
};

}  // namespace

std::unique_ptr<TSendJob> NewCoreSendJob() { return std::make_unique<TUnavailableSendJob>(); }
