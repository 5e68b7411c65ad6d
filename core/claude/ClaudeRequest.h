#pragma once
#include "core/common/JSONValue.h"

namespace mossferry {

/// One generation request as the rebuild builds it: handed to `ClaudeClient::send` (with the
/// schema) and to `ClaudeClient::countTokens` (system and messages only).
struct ClaudeRequest {
    JSONValue::Array system;    ///< the system content blocks, in order
    JSONValue::Array messages;  ///< always exactly one user message
    JSONValue schema;           ///< the JSON schema the answer must follow
    bool operator==(const ClaudeRequest&) const = default;
};

}  // namespace mossferry
