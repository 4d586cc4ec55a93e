#include "platform/db/errors.h"

namespace platform::db {

namespace {

std::string Joined(const std::vector<ProviderError>& errors) {
    std::string text;
    for (const auto& e : errors) {
        if (!text.empty())
            text += '\n';
        text += e.description;
    }
    return text.empty() ? std::string("Ошибка ядра базы данных.") : text;
}

} // namespace

EngineError::EngineError(std::vector<ProviderError> errors)
    : std::runtime_error(Joined(errors)), errors_(std::move(errors)) {}

} // namespace platform::db
