#include "cli/Interrupt.h"

#include <atomic>

namespace mossferry::CommandLine {

namespace {

// The handler may only touch a lock-free atomic; the command polls it.
std::atomic<bool> interruptedFlag{false};

extern "C" void onInterrupt(int) { interruptedFlag = true; }

}  // namespace

InterruptGuard::InterruptGuard() {
    interruptedFlag = false;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_);
}

InterruptGuard::~InterruptGuard() { sigaction(SIGINT, &previous_, nullptr); }

bool InterruptGuard::interrupted() const { return interruptedFlag; }

}  // namespace mossferry::CommandLine
