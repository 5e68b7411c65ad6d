/*
 * Turns a deployment's manifest into a set of file names and lets the routing rules decide each
 * answer, which `answer` cuts down to three fields.
 */
#include "fakes/PagesAssetServer.h"

namespace mossferry {

PagesAssetServer::PagesAssetServer(const std::map<std::string, std::string>& manifest, std::string_view redirects,
                                   std::string_view headers)
    : routing_([this](std::string_view path) { return files_.contains(path); }, redirects, headers) {
    // Only names matter here; the routing's callback looks them up in this same set.
    for (const auto& [file, hash] : manifest) files_.insert(file);
}

PagesAssetServer::Answer PagesAssetServer::answer(std::string_view target) const {
    const auto answer = full(target);
    return {answer.status, answer.file, answer.location};
}

HostRouting::Answer PagesAssetServer::full(std::string_view target, std::string_view host) const {
    return routing_.answer({std::string(target), std::string(host)});
}

}  // namespace mossferry
