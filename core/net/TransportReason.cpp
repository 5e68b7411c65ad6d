#include "core/net/TransportReason.h"

#include <curl/curl.h>

namespace mossferry {

std::string TransportReason::plainWords(int curlCode) {
    switch (static_cast<CURLcode>(curlCode)) {
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            return "the connection was reset";
        case CURLE_GOT_NOTHING:
            return "the connection closed without an answer";
        case CURLE_OPERATION_TIMEDOUT:
            return "it took too long to answer";
        case CURLE_COULDNT_CONNECT:
            return "the connection was refused";
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "its address couldn't be found";
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
            return "the secure connection couldn't be set up";
        case CURLE_FILESIZE_EXCEEDED:
            return "its answer was far larger than expected";
        default:
            return "the connection failed";
    }
}

}  // namespace mossferry
