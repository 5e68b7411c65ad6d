#pragma once
#include <functional>

namespace mossferry {

/// Posts closures to the main thread, where the application model lives. The desktop app
/// implements it over its UI toolkit; the command-line tool and the tests use `RunLoop`.
class MainQueue {
public:
    virtual ~MainQueue() = default;
    /// Runs `fn` later on the main thread, in posting order. Callable from any thread.
    virtual void post(std::function<void()> fn) = 0;
};

}  // namespace mossferry
