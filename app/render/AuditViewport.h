#pragma once
#include <string>

#include "platform/WebView.h"

namespace mossferry {

/// A screen the audit loads pages at: a phone's or a desktop's, in CSS pixels.
struct AuditViewport {
    std::string name;  ///< "phone" or "desktop"
    int width = 0;
    int height = 0;
    double deviceScaleFactor = 1;
    bool mobile = false;
    std::string userAgent;

    /// A mid-range Android phone: 412x915 at 2.625, a mobile browser's agent.
    static AuditViewport phone();
    /// A laptop's window: 1350x940 at 1.
    static AuditViewport desktop();

    /// `base` (the browser, its host map) laid out at this screen; `loopbackOnly` refuses
    /// every request away from 127.0.0.1.
    WebViewOptions options(WebViewOptions base, bool loopbackOnly) const;
};

}  // namespace mossferry
