// Every test program from the message layer up registers the part encoders before its tests
// run, as the programs do at start-up.
#include <gtest/gtest.h>

#include "mime/PartEncoderList.h"

namespace smtpclt::mime {

namespace {

class RegisterEncodersEnvironment : public ::testing::Environment {
public:
    void SetUp() override { RegisterMessageEncoders(); }
};

[[maybe_unused]] ::testing::Environment* const kRegisterEncoders =
    ::testing::AddGlobalTestEnvironment(new RegisterEncodersEnvironment);

}  // namespace

}  // namespace smtpclt::mime
