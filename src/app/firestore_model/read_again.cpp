#include "firestore_model/read_again.h"

#include <exception>

namespace vantrel {

QCoro::Task<std::optional<std::unordered_map<QString, QueryDocument>>> readAgain(
    Firestore firestore, std::vector<QString> paths)
{
    std::vector<BatchGetElement> elements;
    try {
        auto reading = firestore.getAll(std::move(paths));
        elements = co_await reading;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    std::unordered_map<QString, QueryDocument> found;
    for (BatchGetElement& element : elements)
        if (element.found && element.found->document && element.found->document->name)
            found.emplace(*element.found->document->name, std::move(*element.found->document));
    co_return found;
}

} // namespace vantrel
