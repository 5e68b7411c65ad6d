#pragma once

namespace mossferry {

/// Readies Qt WebEngine for the preview panes; call before the application object exists.
/// Registers the "sitepreview" scheme, and turns the engine's sandbox off when running as
/// root, where it refuses to start (an explicit QTWEBENGINE_CHROMIUM_FLAGS is left alone).
void prepareWebEngine();

}  // namespace mossferry
