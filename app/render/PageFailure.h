#pragma once
#include <exception>

namespace mossferry {

/// What a page's failure in the renderer says about the page.
enum class PageFailureKind {
    cancelled,  ///< the crawl was stopped
    pageGone,   ///< the page stopped answering or crashed, or its browser went: a busy machine alone can cause it
    outOfTime,  ///< its document did not arrive within the load's bound
    other,      ///< the page's own answer: a failed load, not a page, empty, unreadable
};

namespace PageFailure {

/// The kind of a failure the renderer threw (or an exception of any other type: `other`).
PageFailureKind kindOf(const std::exception_ptr& failure);
/// Whether a failure ends the page whatever step it came from: a stop, or a page gone.
bool endsThePage(const std::exception_ptr& failure);
/// Whether a failure may say nothing about the page, which then gets a second try: a step's
/// bound ran out, or the page went with its browser.
bool worthASecondTry(const std::exception_ptr& failure);

}  // namespace PageFailure

}  // namespace mossferry
