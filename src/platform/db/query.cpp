/*
 * Holds a query's SQL as a list of lines, and either opens it as rows through Load or runs it as a
 * command through ExecSQL. The constructor hooks every edit of the text to Close, so an open
 * result never stays open over a changed text.
 */
#include "platform/db/query.h"

namespace platform::db {

void SqlText::Clear() {
    lines_.clear();
    if (changed_)
        changed_();
}

void SqlText::Add(std::string line) {
    lines_.push_back(std::move(line));
    if (changed_)
        changed_();
}

void SqlText::SetText(std::string text) {
    lines_.clear();
    size_t start = 0;
    // Splits on LF and drops one CR before it: "a\r\nb\n" gives the lines a and b, with no empty
    // line after the final LF.
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines_.push_back(std::move(line));
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    if (changed_)
        changed_();
}

std::string SqlText::Text() const {
    std::string text;
    // Every line, the last included, ends in CRLF, so ["a", "b"] gives "a\r\nb\r\n".
    for (const auto& l : lines_)
        text += l + "\r\n";
    return text;
}

AdoQuery::AdoQuery(AdoConnection* connection) : AdoDataSet(connection) {
    SQL.changed_ = [this] { Close(); };
}

ResultSet AdoQuery::Load(Database& db) {
    return db.Query(SQL.Text());
}

int64_t AdoQuery::ExecSQL() {
    Close();
    if (!connection_)
        throw DatasetError("Отсутствует соединение с базой данных.");
    try {
        // Idle runs both after a successful call and before a failure is rethrown.
        rowsAffected_ = connection_->Guarded([&] { return connection_->Engine().Execute(SQL.Text()); });
    } catch (...) {
        connection_->Idle();
        throw;
    }
    connection_->Idle();
    return rowsAffected_;
}

} // namespace platform::db
