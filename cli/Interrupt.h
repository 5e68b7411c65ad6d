#pragma once
#include <csignal>

namespace mossferry::CommandLine {

/// Turns Ctrl-C (SIGINT) into a flag for its lifetime, so that a command can end its work
/// in order instead of being killed; the previous handling comes back when it is dropped.
/// One guard at a time.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    /// Whether Ctrl-C came since this guard was made.
    bool interrupted() const;

private:
    struct sigaction previous_ {};
};

}  // namespace mossferry::CommandLine
