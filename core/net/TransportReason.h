#pragma once
#include <string>

namespace mossferry {

/// What a failed transfer means to someone who is not a network engineer.
namespace TransportReason {

/// The reason behind libcurl's `code` in a few plain words, to follow "didn't answer": "the
/// connection was reset", "it took too long to answer", "the connection was refused"...
std::string plainWords(int curlCode);

}  // namespace TransportReason

}  // namespace mossferry
