/*
 * Defines the two fixed audit screens and applies one to a web view's options. `options` works on
 * its own copy of `base`, so one set of options can serve both screens; fields it does not assign
 * pass through unchanged.
 */
#include "app/render/AuditViewport.h"

#include "app/render/PageRenderer.h"

namespace mossferry {

AuditViewport AuditViewport::phone() {
    return {"phone", 412, 915, 2.625, true,
            "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/126.0.0.0 Mobile Safari/537.36"};
}

AuditViewport AuditViewport::desktop() { return {"desktop", 1350, 940, 1, false, PageRenderer::userAgent}; }

WebViewOptions AuditViewport::options(WebViewOptions base, bool loopbackOnly) const {
    base.width = width;
    base.height = height;
    base.deviceScaleFactor = deviceScaleFactor;
    base.mobile = mobile;
    base.userAgent = userAgent;
    base.loopbackOnly = loopbackOnly;
    return base;
}

}  // namespace mossferry
