/*
 * Hands the arguments, without the program name, to `CommandLine::run`.
 */
#include <iostream>

#include "cli/CommandLine.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return mossferry::CommandLine::run(args, {std::cin, std::cout, std::cerr});
}
