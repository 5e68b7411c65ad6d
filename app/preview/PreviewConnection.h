#pragma once
#include <chrono>
#include <cstddef>
#include <string>

#include "core/common/UniqueFD.h"

namespace mossferry {

/// A connection of the preview server whose next request head (request line and headers) has
/// arrived whole, on its way from the request gate to a worker.
struct PreviewConnection {
    UniqueFD socket;
    /// The head, through its blank line, already taken from `socket`.
    std::string head;
    /// When the rest of the request (a body) must have arrived; the head's own deadline.
    std::chrono::steady_clock::time_point deadline;
    /// Requests answered on this connection before this one.
    std::size_t served = 0;
};

}  // namespace mossferry
