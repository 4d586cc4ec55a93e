#include "platform/db/odbc_text.h"

#include "platform/db/sql_literal.h"
#include "platform/text.h"

namespace platform::db {

namespace {

// A value as an ODBC connection text carries it.
std::string OdbcValue(std::string_view value) {
    const bool plain = value.find_first_of("[]{}(),;?*=!@") == std::string_view::npos &&
                       (value.empty() || (value.front() != ' ' && value.back() != ' '));
    return plain ? std::string(value) : Enclosed(value, '{', '}');
}

// Every occurrence of `secret` in `text` replaced.
void Mask(std::string& text, std::string_view secret) {
    if (secret.empty())
        return;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
        text.replace(at, secret.size(), "***");
}

} // namespace

std::string OdbcFileKeyword(std::string_view driver) {
    return FoldCase(driver).find("sqlite") != std::string::npos ? "Database" : "DBQ";
}

std::string OdbcConnectionText(std::string_view driver, const ConnectionText& ct) {
    // The driver's name always in braces: the Access driver's name holds
    // parentheses, a comma and asterisks.
    return "Driver=" + Enclosed(driver, '{', '}') + ";" + OdbcFileKeyword(driver) + "=" +
           OdbcValue(ct.dataSource) + ";PWD=" + OdbcValue(ct.password) + ";";
}

std::string WithoutDriverPrefixes(std::string_view message) {
    std::string_view rest = TrimBlanks(message);
    while (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string_view::npos)
            break;
        rest = TrimBlanks(rest.substr(close + 1));
    }
    return std::string(rest);
}

bool DriverMissing(const std::vector<OdbcDiagnostic>& records) {
    for (const auto& r : records) {
        // IM002: no such data source or driver; IM003: the driver's library
        // could not be loaded. unixODBC (under Wine) says the latter as 01000.
        if (r.sqlState == "IM002" || r.sqlState == "IM003")
            return true;
        if (r.sqlState == "01000" && r.message.find("Can't open lib") != std::string::npos)
            return true;
    }
    return false;
}

std::vector<ProviderError> ProviderErrors(const std::vector<OdbcDiagnostic>& records, std::string_view driver,
                                          std::string_view password) {
    std::vector<ProviderError> errors;
    if (DriverMissing(records)) {
        errors.push_back({"Не найден драйвер ODBC \"" + std::string(driver) +
                              "\": ядро баз данных Access не установлено на этом компьютере. Установите его "
                              "(Microsoft Access Database Engine) или укажите другой драйвер в настройках "
                              "([database] odbc_driver).",
                          codes::kGeneric, "IM002"});
        return errors;
    }
    for (const auto& r : records) {
        std::string description = WithoutDriverPrefixes(r.message);
        Mask(description, password);
        errors.push_back({std::move(description), r.nativeError, r.sqlState});
    }
    return errors;
}

} // namespace platform::db
