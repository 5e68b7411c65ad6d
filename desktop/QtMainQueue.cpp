/*
 * Queues closures for `context_`'s thread, even when posted from that thread.
 */
#include "desktop/QtMainQueue.h"

#include <QMetaObject>

namespace mossferry {

void QtMainQueue::post(std::function<void()> fn) {
    QMetaObject::invokeMethod(&context_, std::move(fn), Qt::QueuedConnection);
}

}  // namespace mossferry
