// Errors of the database layer. Two kinds, as the window's operations tell
// them apart: an EngineError comes from the database engine (the provider) and
// carries its list of errors; a DatasetError comes from the components around
// it (a field that is not there, a dataset in the wrong state, a value that a
// field cannot take). Neither ever carries a password.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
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

// The engine's errors in the voice of the Access engine.
namespace messages {
std::string TableNotFound(std::string_view table);
std::string ColumnNotFound(std::string_view column);
std::string TableExists(std::string_view table);
std::string ColumnExists(std::string_view column, std::string_view table);
std::string Syntax(std::string_view detail, std::string_view statement);
std::string TypeMismatch();
std::string FieldTooSmall();
std::string NullKey();
std::string DuplicateKey();
std::string FileNotFound(std::string_view path);
std::string NotADatabase(std::string_view path);
std::string InvalidPassword();
std::string FileInUse(std::string_view path);
std::string Locked();
std::string ReadOnly();
} // namespace messages

// Provider error numbers (HRESULT-like values the components report).
namespace codes {
inline constexpr long kGeneric = -2147467259;     // 0x80004005
inline constexpr long kSyntax = -2147217900;      // 0x80040E14
inline constexpr long kNoSuchTable = -2147217865; // 0x80040E37
inline constexpr long kNoValue = -2147217904;     // 0x80040E10
inline constexpr long kBadPassword = -2147217843; // 0x80040E4D
inline constexpr long kIntegrity = -2147217900;   // reported like the engine's statement errors
} // namespace codes

EngineError MakeEngineError(std::string description, long number = codes::kGeneric);

} // namespace platform::db
