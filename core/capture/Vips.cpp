#include "core/capture/Vips.h"

#include <malloc.h>

#include <mutex>
#include <string>

#include "core/common/Error.h"

namespace mossferry::Vips {

// The allocator gets few arenas: encoders' buffers of tens of megabytes are allocated on many
// threads, and glibc's default of an arena per thread keeps each one's high-water mark.
void start() {
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_ARENA_MAX, 2);
        if (VIPS_INIT("mossferry") != 0) throw Error("libvips could not start: " + std::string(vips_error_buffer()));
        vips_cache_set_max(0);
        vips_concurrency_set(1);
        g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
                          [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    });
}

}  // namespace mossferry::Vips
