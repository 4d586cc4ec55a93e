// Errors of the database layer. Two kinds, as the window's operations tell
// them apart: an EngineError comes from the database engine (the provider) and
// carries its list of errors; a DatasetError comes from the components around
// it (a field that is not there, a dataset in the wrong state, a value that a
// field cannot take). Neither ever carries a password.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace platform::db {

// One entry of the provider's error list.
struct ProviderError {
    std::string description;
    long number = 0;      // the provider's error number (negative HRESULT-like codes)
    std::string sqlState; // five characters, "" when none applies
    bool operator==(const ProviderError&) const = default;
};

class EngineError : public std::runtime_error {
public:
    explicit EngineError(std::vector<ProviderError> errors);
    const std::vector<ProviderError>& Errors() const { return errors_; }

private:
    std::vector<ProviderError> errors_;
};

class DatasetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace platform::db
