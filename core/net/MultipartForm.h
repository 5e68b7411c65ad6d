#pragma once
#include <string>
#include <string_view>

namespace mossferry {

/// Builds a "multipart/form-data" body, part by part, in one fixed layout with CR LF line
/// ends. Names, file names and values go in as they are (no quoting or escaping), so callers
/// use fixed ASCII names only.
class MultipartForm {
public:
    /// A form with an empty body; `boundary` delimits its parts and never changes.
    explicit MultipartForm(std::string boundary) : boundary_(std::move(boundary)) {}

    /// "multipart/form-data; boundary=" followed by the boundary.
    std::string contentType() const;

    /// Appends a text part.
    void addField(std::string_view name, std::string_view value);
    /// Appends a file part holding `data` unchanged.
    void addFile(std::string_view name, std::string_view filename, std::string_view contentType,
                 std::string_view data);

    /// The complete body: the parts so far followed by the closing delimiter. The form itself
    /// is unchanged, so more parts may still follow.
    std::string finalized() const;

    const std::string& boundary() const { return boundary_; }
    /// The parts added so far, without the closing delimiter.
    const std::string& body() const { return body_; }

    bool operator==(const MultipartForm&) const = default;

private:
    void appendDisposition(std::string_view name);

    std::string boundary_;
    std::string body_;
};

}  // namespace mossferry
