/*
 * Sorts a caught exception into a kind by its type, and answers two questions from that kind. They
 * overlap: a page that has gone both ends the current work and merits another try, a cancellation
 * only ends it, and a load timeout only merits the try.
 */
#include "app/render/PageFailure.h"

#include "app/render/PageRenderer.h"
#include "core/common/Error.h"
#include "platform/WebView.h"

namespace mossferry::PageFailure {

PageFailureKind kindOf(const std::exception_ptr& failure) {
    // Rethrowing a null pointer is undefined behaviour, so it is answered first.
    if (!failure) return PageFailureKind::other;
    try {
        std::rethrow_exception(failure);
    } catch (const CancellationError&) {
        return PageFailureKind::cancelled;
    } catch (const PageUnresponsiveError&) {
        return PageFailureKind::pageGone;
    } catch (const BrowserLostError&) {
        return PageFailureKind::pageGone;
    } catch (const PageCrashedError&) {
        return PageFailureKind::pageGone;
    } catch (const LoadTimeoutError&) {
        return PageFailureKind::outOfTime;
    } catch (...) {
        return PageFailureKind::other;
    }
}

bool endsThePage(const std::exception_ptr& failure) {
    const auto kind = kindOf(failure);
    return kind == PageFailureKind::cancelled || kind == PageFailureKind::pageGone;
}

bool worthASecondTry(const std::exception_ptr& failure) {
    const auto kind = kindOf(failure);
    return kind == PageFailureKind::pageGone || kind == PageFailureKind::outOfTime;
}

}  // namespace mossferry::PageFailure
