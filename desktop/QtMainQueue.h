#pragma once
#include <QObject>
#include <functional>

#include "platform/MainQueue.h"

namespace mossferry {

/// The main queue of the desktop app: closures posted from any thread run on the GUI
/// thread's event loop, in posting order. Make it on the GUI thread, before the model that
/// uses it, and drop it after that model; closures still queued then are discarded.
class QtMainQueue : public MainQueue {
public:
    QtMainQueue() = default;
    QtMainQueue(const QtMainQueue&) = delete;
    QtMainQueue& operator=(const QtMainQueue&) = delete;

    void post(std::function<void()> fn) override;

private:
    // Queued calls are delivered to the thread this object lives on.
    QObject context_;
};

}  // namespace mossferry
