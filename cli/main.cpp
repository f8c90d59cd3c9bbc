#include <string>
#include <vector>

#include "cli/SendProgram.h"
#include "mime/PartEncoderList.h"

using smtpclt::cli::RunSendProgram;
using smtpclt::mime::RegisterMessageEncoders;

int main(int argc, char** argv) {
    RegisterMessageEncoders();
    return RunSendProgram(std::vector<std::string>(argv + 1, argv + argc));
}
