#pragma once
#include <iosfwd>
#include <string>
#include <vector>

#include "app/model/AppModel.h"
#include "platform/RunLoop.h"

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

/// Runs `job` as the model's job while serving `loop` on this thread, showing the log and
/// the job bar on `err`. Ctrl-C asks the job to stop. Returns `success`, `failed` or
/// `cancelled` by how the job ended.
int runJob(AppModel& model, RunLoop& loop, std::ostream& err, Job job);

}  // namespace mossferry::CommandLine
