/*
 * Supplies an empty list of deploy commands, so callers get no entries here.
 */
#include "app/Commands.h"

namespace mossferry::CommandLine {

std::vector<Command> deployCommands() { return {}; }

}  // namespace mossferry::CommandLine
