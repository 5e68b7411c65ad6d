/*
 * Supplies an empty command list, so no command comes from here.
 */
#include "app/Commands.h"

namespace mossferry::CommandLine {

std::vector<Command> rebuildCommands() { return {}; }

}  // namespace mossferry::CommandLine
