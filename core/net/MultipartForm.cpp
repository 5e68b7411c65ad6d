/*
 * Grows one string by a delimiter, headers, a blank line and the content for each part, in call
 * order.
 */
#include "core/net/MultipartForm.h"

namespace mossferry {

std::string MultipartForm::contentType() const { return "multipart/form-data; boundary=" + boundary_; }

// Leaves the header line open after the name so that `addFile` can put a filename on it; the
// caller must end it.
void MultipartForm::appendDisposition(std::string_view name) {
    body_ += "--";
    body_ += boundary_;
    body_ += "\r\nContent-Disposition: form-data; name=\"";
    body_ += name;
    body_ += '"';
}

void MultipartForm::addField(std::string_view name, std::string_view value) {
    appendDisposition(name);
    body_ += "\r\n\r\n";
    body_ += value;
    body_ += "\r\n";
}

void MultipartForm::addFile(std::string_view name, std::string_view filename,
                            std::string_view contentType, std::string_view data) {
    appendDisposition(name);
    body_ += "; filename=\"";
    body_ += filename;
    body_ += "\"\r\nContent-Type: ";
    body_ += contentType;
    body_ += "\r\n\r\n";
    body_ += data;
    // This line break counts as part of the next delimiter, not of the data.
    body_ += "\r\n";
}

std::string MultipartForm::finalized() const { return body_ + "--" + boundary_ + "--\r\n"; }

}  // namespace mossferry
