#include "core/failure.h"

#include <filesystem>
#include <new>
#include <system_error>

namespace vantrel {

const char* failureKindName(Failure::Kind kind)
{
    switch (kind) {
    case Failure::Kind::connectionLost: return "connectionLost";
    case Failure::Kind::noAnswer: return "noAnswer";
    case Failure::Kind::outcomeUnknown: return "outcomeUnknown";
    case Failure::Kind::refused: return "refused";
    case Failure::Kind::notFound: return "notFound";
    case Failure::Kind::conflict: return "conflict";
    case Failure::Kind::invalid: return "invalid";
    case Failure::Kind::cancelled: return "cancelled";
    case Failure::Kind::local: return "local";
    case Failure::Kind::other: return "other";
    }
    return "other";
}

Cancelled::Cancelled() : std::runtime_error("The work was cancelled.") { }

Failure Cancelled::failure() const
{
    return {Failure::Kind::cancelled, QString::fromUtf8(what()), {}};
}

Failure failureOf(std::exception_ptr error)
{
    if (!error) return {};
    const auto withText = [](Failure::Kind kind, const std::exception& e) {
        return Failure{kind, QString::fromUtf8(e.what()), {}};
    };
    try {
        std::rethrow_exception(error);
    } catch (const FailureSource& source) {
        return source.failure();
    } catch (const std::bad_alloc& e) {
        return withText(Failure::Kind::local, e);
    } catch (const std::filesystem::filesystem_error& e) {
        return withText(Failure::Kind::local, e);
    } catch (const std::invalid_argument& e) {
        return withText(Failure::Kind::invalid, e);
    } catch (const std::out_of_range& e) {
        return withText(Failure::Kind::invalid, e);
    } catch (const std::exception& e) {
        return withText(Failure::Kind::other, e);
    } catch (...) {
        return {};
    }
}

Failure::Kind failureKindOfHttpStatus(int status)
{
    switch (status) {
    case 400: return Failure::Kind::invalid;
    case 404: return Failure::Kind::notFound;
    case 409:
    case 412: return Failure::Kind::conflict;
    default: return Failure::Kind::refused;
    }
}

} // namespace vantrel
