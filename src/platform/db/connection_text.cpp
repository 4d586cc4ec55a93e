/*
 * Parses, builds and redacts OLE DB style connection texts. ParseConnectionText splits on ";" and
 * "=", compares keys through PropertyKey, reads quoted values with doubled quotes, and then checks
 * provider and data source. BuildConnectionText quotes values through TextValue so the parser
 * reads them back unchanged. WithoutPassword walks properties with the parser's quoting rules so a
 * ";" inside a quoted password cannot cut it short, and parsed values are wiped since one may be
 * the password.
 */
#include "platform/db/connection_text.h"

#include "platform/db/errors.h"
#include "platform/db/sql_literal.h"
#include "platform/secure_wipe.h"
#include "platform/text.h"

namespace platform::db {

namespace {

// Property names compare letter case ignored and with runs of blanks as one.
std::string PropertyKey(std::string_view key) {
    std::string out;
    bool blank = false;
    // Example: "  Data \t Source " trims to "Data \t Source", and the run of blanks becomes one
    // space, giving "data source". Only ASCII A to Z are lowered.
    for (char c : TrimBlanks(key)) {
        if (c == ' ' || c == '\t') {
            blank = true;
            continue;
        }
        if (blank && !out.empty())
            out += ' ';
        blank = false;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

EngineError MalformedText() {
    return MakeEngineError("Формат строки инициализации не соответствует спецификации OLE DB.");
}

} // namespace

ConnectionText ParseConnectionText(std::string_view text) {
    ConnectionText ct;
    bool provider = false, source = false;
    size_t i = 0;
    while (i < text.size()) {
        size_t eq = text.find('=', i);
        size_t semi = text.find(';', i);
        // A ";" ahead of any "=" closes an empty property; only blanks may precede it, so ";;"
        // passes while "abc;" is malformed.
        if (semi != std::string_view::npos && (eq == std::string_view::npos || semi < eq)) {
            if (!TrimBlanks(text.substr(i, semi - i)).empty())
                throw MalformedText();
            i = semi + 1;
            continue;
        }
        // With no "=" left, the rest must be blank.
        if (eq == std::string_view::npos) {
            if (!TrimBlanks(text.substr(i)).empty())
                throw MalformedText();
            break;
        }
        const std::string key = PropertyKey(text.substr(i, eq - i));
        if (key.empty())
            throw MalformedText();
        size_t j = eq + 1;
        // Blanks before the value are skipped, so a quote after them still opens a quoted value.
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t'))
            ++j;
        std::string value;
        WipeOnExit wipeValue(value); // it may be the password
        // Example: 'it''s' reads as it's. A text ending before the closing quote is malformed, and
        // only blanks may follow that quote before the next ";" or the end.
        if (j < text.size() && (text[j] == '"' || text[j] == '\'')) {
            const char q = text[j++];
            for (;;) {
                if (j >= text.size())
                    throw MalformedText();
                if (text[j] == q) {
                    if (j + 1 < text.size() && text[j + 1] == q) {
                        value += q;
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                value += text[j++];
            }
            size_t end = text.find(';', j);
            if (!TrimBlanks(text.substr(j, end == std::string_view::npos ? std::string_view::npos : end - j))
                     .empty())
                throw MalformedText();
            i = end == std::string_view::npos ? text.size() : end + 1;
        } else {
            // An unquoted value ends at the next ";" and is trimmed, so it can hold neither a ";"
            // nor outer blanks.
            size_t end = text.find(';', j);
            value = std::string(
                TrimBlanks(text.substr(j, end == std::string_view::npos ? std::string_view::npos : end - j)));
            i = end == std::string_view::npos ? text.size() : end + 1;
        }

        // A repeated key keeps its last value; for the password, the earlier value is wiped first.
        if (key == "provider") {
            ct.provider = value;
            provider = true;
        } else if (key == "data source") {
            ct.dataSource = value;
            source = true;
        } else if (key == "persist security info") {
            // Compared through PropertyKey, so " TRUE " counts as true; anything other than true
            // or false is malformed.
            const std::string v = PropertyKey(value);
            if (v != "true" && v != "false")
                throw MalformedText();
            ct.persistSecurityInfo = v == "true";
        } else if (key == "jet oledb:database password") {
            SecureWipe(ct.password);
            ct.password = value;
        } else if (key == "user id") {
            // The engine has no users; the Access engine's default user is accepted.
        } else {
            // Any key not listed above is refused, rather than ignored.
            throw MakeEngineError("Не удается найти устанавливаемый ISAM.");
        }
    }
    // The provider must be present and equal kAceProvider, letter case ignored.
    if (!provider || !EqualsIgnoreCase(ct.provider, kAceProvider))
        throw MakeEngineError("Не удается найти поставщик. Возможно, он установлен неправильно.");
    if (!source || ct.dataSource.empty())
        throw MakeEngineError(messages::FileNotFound(ct.dataSource));
    return ct;
}

namespace {

// A value as the connection text carries it: as it stands when the parser
// reads it back unchanged, else in double quotes with inner quotes doubled
// (a ";" would end it early, a leading quote or blank would be taken as
// syntax).
std::string TextValue(std::string_view value) {
    // Example: "a;b" and " x" are enclosed, while "x" and the empty value stay as they are.
    const bool plain = value.find_first_of(";\"'") == std::string_view::npos &&
                       (value.empty() || (value.front() != ' ' && value.front() != '\t' &&
                                          value.back() != ' ' && value.back() != '\t'));
    return plain ? std::string(value) : Enclosed(value, '"', '"');
}

} // namespace

std::string BuildConnectionText(std::string_view path, std::string_view password) {
    // An empty password is still written, as "Password=;", which reads back as an empty password.
    return "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=" + TextValue(path) +
           ";Persist Security Info=False;" + "Jet OLEDB:Database Password=" + TextValue(password) + ";";
}

std::string BuildConnectionText(std::string_view path) {
    return "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=" + TextValue(path) +
           ";Persist Security Info=False;";
}

std::string WithoutPassword(std::string_view text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        // One property: its value may be quoted, and then a ";" inside it
        // does not end it.
        size_t end = text.find_first_of(";=", i);
        if (end != std::string_view::npos && text[end] == '=') {
            size_t j = end + 1;
            while (j < text.size() && (text[j] == ' ' || text[j] == '\t'))
                ++j;
            if (j < text.size() && (text[j] == '"' || text[j] == '\'')) {
                const char q = text[j++];
                while (j < text.size()) {
                    // A doubled quote is skipped as one character. An unclosed quote runs to the
                    // end, and the property then ends with the text.
                    if (text[j] == q && j + 1 < text.size() && text[j + 1] == q)
                        j += 2;
                    else if (text[j++] == q)
                        break;
                }
            }
            end = text.find(';', j);
        }
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view property = text.substr(i, end - i);
        const size_t eq = property.find('=');
        // The key is compared as the parser compares it, so any letter case is dropped; an empty
        // value is kept.
        const bool secret = eq != std::string_view::npos &&
                            PropertyKey(property.substr(0, eq)) == "jet oledb:database password" &&
                            !TrimBlanks(property.substr(eq + 1)).empty();
        // Example: "Data Source=a;Jet OLEDB:Database Password=x;" gives "Data Source=a;", because
        // the dropped property takes its ";" with it.
        if (!secret) {
            out += property;
            if (end < text.size())
                out += ';';
        }
        i = end + 1;
    }
    return out;
}

} // namespace platform::db
