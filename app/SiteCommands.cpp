/*
 * Adds no commands: the list it returns is always empty.
 */
#include "app/Commands.h"

namespace mossferry::CommandLine {

std::vector<Command> siteCommands() { return {}; }

}  // namespace mossferry::CommandLine
