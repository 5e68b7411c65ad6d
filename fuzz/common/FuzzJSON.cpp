// Any bytes either parse or fail with JSONError; what parses survives its own encoding.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/common/Error.h"
#include "core/common/JSONValue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    mossferry::JSONValue value;
    try {
        value = mossferry::JSONValue::parse(bytes);
    } catch (const mossferry::JSONError&) {
        return 0;
    }
    std::string encoded = value.encoded();
    if (mossferry::JSONValue::parse(encoded).encoded() != encoded) std::abort();
    return 0;
}
