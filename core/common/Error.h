#pragma once
#include <stdexcept>
#include <string>

namespace mossferry {

/// Base of every failure in the system. `description()` is written for the user; the job
/// runner logs it as "Error: " + description and shows it as the alert.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& description) : std::runtime_error(description) {}
    virtual std::string description() const { return what(); }
    /// The technical text behind the description (the service's own words, the network
    /// library's), for the log; empty when the description says it all.
    virtual std::string details() const { return {}; }
};

/// A flow's own failure; its description is exactly `message`.
class AppError : public Error {
public:
    explicit AppError(std::string message) : Error(message), message(std::move(message)) {}
    std::string message;
};

/// A requested stop. Logged as "Cancelled", never shown as an alert.
class CancellationError : public Error {
public:
    CancellationError() : Error("Cancelled") {}
};

/// A file-system operation failed; the description names the operation, the path and the
/// system's reason.
class FileError : public Error {
public:
    using Error::Error;
};

/// Bytes that are not one complete JSON text, or a JSON value of the wrong shape.
class JSONError : public Error {
public:
    using Error::Error;
};

/// A network failure of the transport (no connection, time-out, host not found...).
/// Status codes are never transport errors.
class TransportError : public Error {
public:
    TransportError(int code, const std::string& description) : Error(description), code(code) {}
    int code;  ///< libcurl's CURLcode
};

/// The user-facing text of any failure: our own errors' descriptions, otherwise `what()`.
inline std::string describe(const std::exception& error) {
    if (auto* own = dynamic_cast<const Error*>(&error)) return own->description();
    return error.what();
}

/// The technical details of any failure, unless its description holds them already.
inline std::string detailsOf(const std::exception& error) {
    auto* own = dynamic_cast<const Error*>(&error);
    if (!own) return {};
    std::string details = own->details();
    if (own->description().find(details) != std::string::npos) return {};
    return details;
}

/// The description followed by its technical details in brackets, for a log line.
inline std::string describeForLog(const std::exception& error) {
    const std::string details = detailsOf(error);
    return details.empty() ? describe(error) : describe(error) + " [" + details + "]";
}

}  // namespace mossferry
