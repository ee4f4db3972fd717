#pragma once
// Errors the emulator answers with, in the shape of the service that raised them.
#include <stdexcept>
#include <string>

namespace emulator {

// The body shape of an error reply.
enum class ErrorShape {
    Google, // {"error": {"code", "message", "status"}}
    Identity, // {"error": {"code", "message", "errors": [{"message", "domain", "reason"}]}}
    OAuth, // {"error": "<code>", "error_description": "<message>"}
};

class ApiError : public std::runtime_error {
public:
    ApiError(int httpStatus, std::string status, const std::string& message, ErrorShape shape = ErrorShape::Google)
        : std::runtime_error(message), httpStatus(httpStatus), status(std::move(status)), shape(shape)
    { }

    int httpStatus;
    std::string status; // "INVALID_ARGUMENT"; for OAuth errors the "error" code ("invalid_grant")
    ErrorShape shape;
};

inline ApiError invalidArgument(const std::string& message)
{
    return ApiError(400, "INVALID_ARGUMENT", message);
}
inline ApiError notFound(const std::string& message)
{
    return ApiError(404, "NOT_FOUND", message);
}
inline ApiError alreadyExists(const std::string& message)
{
    return ApiError(409, "ALREADY_EXISTS", message);
}
inline ApiError failedPrecondition(const std::string& message)
{
    return ApiError(400, "FAILED_PRECONDITION", message);
}
// Identity Toolkit end-user errors: HTTP 400 with the code as message.
inline ApiError identityError(const std::string& code, int httpStatus = 400)
{
    return ApiError(httpStatus, "INVALID_ARGUMENT", code, ErrorShape::Identity);
}
inline ApiError oauthError(const std::string& code, const std::string& description, int httpStatus = 400)
{
    return ApiError(httpStatus, code, description, ErrorShape::OAuth);
}

} // namespace emulator
