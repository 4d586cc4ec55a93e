/*
 * Builds the database layer's errors. An EngineError's message is its provider errors'
 * descriptions joined by newlines. The messages namespace returns the engine-side texts, some with
 * a table, column, path or statement spliced in, which MakeEngineError can wrap as a single-entry
 * EngineError.
 */
#include "platform/db/errors.h"

namespace platform::db {

namespace {

// A newline is added only after non-empty text: {"A","B"} gives "A\nB" and {"","B"} gives "B".
// When the text stays empty, the generic engine message is used.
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

// The base is initialised before errors_, so Joined reads the list before it is moved into the
// member.
EngineError::EngineError(std::vector<ProviderError> errors)
    : std::runtime_error(Joined(errors)), errors_(std::move(errors)) {}

namespace messages {

// Each name is spliced between quotes exactly as given, with no escaping.
std::string TableNotFound(std::string_view table) {
    return "Ядру базы данных не удается найти входную таблицу или запрос \"" + std::string(table) +
           "\". Убедитесь, что он существует и что его имя введено без ошибок.";
}
std::string ColumnNotFound(std::string_view column) {
    return "Не заданы значения одного или нескольких требуемых параметров: поле \"" + std::string(column) +
           "\" не найдено.";
}
std::string TableExists(std::string_view table) {
    return "Таблица \"" + std::string(table) + "\" уже существует.";
}
std::string ColumnExists(std::string_view column, std::string_view table) {
    return "Поле \"" + std::string(column) + "\" уже существует в таблице \"" + std::string(table) + "\".";
}
// The detail goes in parentheses and the full statement at the end.
std::string Syntax(std::string_view detail, std::string_view statement) {
    return "Ошибка синтаксиса или конструкция, не поддерживаемая ядром базы данных (" + std::string(detail) +
           "), в инструкции: " + std::string(statement);
}
std::string TypeMismatch() {
    return "Несоответствие типов данных в выражении условия отбора.";
}
std::string FieldTooSmall() {
    // The adjacent literals join into one string.
    return "Размер поля слишком мал для данных, которые вы пытаетесь добавить. Попробуйте вставить меньший "
           "объем "
           "данных.";
}
std::string NullKey() {
    return "Индекс или ключевое поле не может содержать значение Null.";
}
std::string DuplicateKey() {
    return "Изменения не были внесены в таблицу: их внесение приведет к появлению повторяющихся значений в "
           "индексе, ключевом поле или связи. Измените данные в поле или полях, содержащих повторяющиеся "
           "значения, удалите индекс или переопределите его, чтобы разрешить повторяющиеся значения, и "
           "повторите попытку.";
}
std::string FileNotFound(std::string_view path) {
    return "Не удается найти файл \"" + std::string(path) + "\".";
}
std::string NotADatabase(std::string_view path) {
    return "Нераспознаваемый формат базы данных \"" + std::string(path) + "\".";
}
std::string InvalidPassword() {
    return "Недопустимый пароль.";
}
std::string FileInUse(std::string_view path) {
    return "Не удается использовать \"" + std::string(path) + "\"; файл уже используется.";
}
std::string Locked() {
    return "Не удалось обновить; в настоящее время заблокировано.";
}
std::string ReadOnly() {
    return "Операция должна использовать обновляемый запрос.";
}

} // namespace messages

// Makes one entry with the given number and an empty SQLSTATE.
EngineError MakeEngineError(std::string description, long number) {
    return EngineError({ProviderError{std::move(description), number, {}}});
}

} // namespace platform::db
