#pragma once
#include <iosfwd>
#include <string>
#include <vector>

#include "app/AppModel.h"

namespace mossferry::CommandLine {

/// Exit statuses of the `mossferry` tool.
enum Status : int { success = 0, failed = 1, badUsage = 2, cancelled = 130 };

struct IO {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
};

/// Runs one command (`args` without the program name) against a fresh model whose main
/// thread is the caller. Returns the exit status.
int run(const std::vector<std::string>& args, IO io, AppModel::Options options = {});

}  // namespace mossferry::CommandLine
