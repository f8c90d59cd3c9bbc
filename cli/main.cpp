/*
 * Passes the arguments, without the program name, to smtpclt-send's runner.
 */
#include <string>
#include <vector>

#include "cli/SendProgram.h"

using smtpclt::cli::RunSendProgram;

int main(int argc, char** argv) { return RunSendProgram(std::vector<std::string>(argv + 1, argv + argc)); }
