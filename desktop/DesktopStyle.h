#pragma once

namespace mossferry {

/// The look of a native desktop app: the Fusion controls in the desktop's fonts and
/// palette, dark when the desktop prefers dark. Call once, after the application object
/// exists and before the first view loads.
void applyDesktopStyle();

}  // namespace mossferry
