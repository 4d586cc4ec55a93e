/*
 * Translates a small Access-style SQL dialect (SELECT, CREATE TABLE, ALTER TABLE, INSERT INTO,
 * UPDATE) into SQL text with every literal replaced by a '?' placeholder. Tokenize turns the
 * statement into tokens ending in an End token, and Translator walks them by recursive descent
 * with one method per statement kind. Translator checks table and column names against the
 * SchemaLookup and fills a Translation with the kind, the table, the result or new columns, the
 * rewritten SQL and the parameter values in placeholder order. Grammar problems raise the internal
 * SyntaxError, which TranslateAccessSql turns into an engine error with the syntax code. Schema
 * problems are raised as engine errors directly.
 */
#include "platform/db/access_sql.h"

#include <algorithm>
#include <set>

#include "platform/text.h"

namespace platform::db {

namespace {

// ---- tokens ---------------------------------------------------------------

struct Token {
    enum Kind { End, Word, Bracketed, String, Number, Symbol } kind = End;
    std::string text; // a word as written, a bracketed name without brackets, a string unquoted, a symbol
};

// This type never leaves the file: TranslateAccessSql and IsSelectStatement catch it.
struct SyntaxError {
    std::string detail;
};

// Bytes of 0x80 and above count as letters, so UTF-8 encoded non-ASCII names form single words
// without decoding.
bool IsWordStart(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}
bool IsWordPart(unsigned char c) {
    return IsWordStart(c) || (c >= '0' && c <= '9');
}
bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool IsBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The End token is always appended, so every token list has at least one element and parsing can
// always peek. Any character outside the recognised forms throws, so the statement is either fully
// tokenized or rejected.
std::vector<Token> Tokenize(std::string_view s) {
    std::vector<Token> out;
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (IsBlank(c)) {
            ++i;
        } else if (IsWordStart(c)) {
            size_t b = i;
            while (i < s.size() && IsWordPart(static_cast<unsigned char>(s[i])))
                ++i;
            // Words keep the case they were written in, and keywords are matched
            // case-insensitively later.
            out.push_back({Token::Word, std::string(s.substr(b, i - b))});
        } else if (IsDigit(c) ||
                   (c == '.' && i + 1 < s.size() && IsDigit(static_cast<unsigned char>(s[i + 1])))) {
            size_t b = i;
            while (i < s.size() && IsDigit(static_cast<unsigned char>(s[i])))
                ++i;
            if (i < s.size() && s[i] == '.') {
                ++i;
                while (i < s.size() && IsDigit(static_cast<unsigned char>(s[i])))
                    ++i;
            }
            if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
                size_t e = i + 1;
                if (e < s.size() && (s[e] == '+' || s[e] == '-'))
                    ++e;
                if (e < s.size() && IsDigit(static_cast<unsigned char>(s[e]))) {
                    i = e;
                    while (i < s.size() && IsDigit(static_cast<unsigned char>(s[i])))
                        ++i;
                }
            }
            // A number running straight into a letter is rejected. "12abc" throws, and so does
            // "1e", because the bare 'e' is left over as a word start.
            if (i < s.size() && IsWordStart(static_cast<unsigned char>(s[i])))
                throw SyntaxError{"неверное число"};
            out.push_back({Token::Number, std::string(s.substr(b, i - b))});
        } else if (c == '[') {
            // A bracketed name may contain spaces but may not be empty or contain '[', '.', '!' or
            // '`'. It ends at the first ']'.
            auto close = s.find(']', i + 1);
            if (close == std::string_view::npos)
                throw SyntaxError{"незакрытая скобка ["};
            std::string name(s.substr(i + 1, close - i - 1));
            if (name.empty() || name.find('[') != std::string::npos ||
                name.find_first_of(".!`") != std::string::npos)
                throw SyntaxError{"недопустимое имя [" + name + "]"};
            out.push_back({Token::Bracketed, std::move(name)});
            i = close + 1;
        } else if (c == '\'') {
            std::string text;
            ++i;
            for (;;) {
                if (i >= s.size())
                    throw SyntaxError{"незакрытая кавычка"};
                // A doubled quote inside a string is one literal quote, so 'it''s' yields it's.
                if (s[i] == '\'') {
                    if (i + 1 < s.size() && s[i + 1] == '\'') {
                        text += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                text += s[i++];
            }
            out.push_back({Token::String, std::move(text)});
        } else if ((c == '<' || c == '>') && i + 1 < s.size() && (s[i + 1] == '=' || s[i + 1] == '>')) {
            out.push_back({Token::Symbol, std::string(s.substr(i, 2))});
            i += 2;
        } else if (std::string_view("(),;.*=-<>").find(static_cast<char>(c)) != std::string_view::npos) {
            out.push_back({Token::Symbol, std::string(1, static_cast<char>(c))});
            ++i;
        } else {
            throw SyntaxError{"недопустимый символ '" + std::string(1, static_cast<char>(c)) + "'"};
        }
    }
    out.push_back({Token::End, {}});
    return out;
}

// Only ASCII a-z are uppercased, so the keyword must be given in upper case. "select" matches
// "SELECT", while non-ASCII letters never match.
bool KeywordIs(const Token& t, std::string_view kw) {
    if (t.kind != Token::Word || t.text.size() != kw.size())
        return false;
    for (size_t i = 0; i < kw.size(); ++i) {
        char a = t.text[i];
        if (a >= 'a' && a <= 'z')
            a = static_cast<char>(a - 'a' + 'A');
        if (a != kw[i])
            return false;
    }
    return true;
}

// These words cannot be used unbracketed as table or column names, but "[Order]" still works as a
// name.
const char* const kReserved[] = {
    "SELECT",     "FROM",    "WHERE",  "AND",    "OR",     "NOT",    "LIKE",  "ORDER", "BY",     "DISTINCT",
    "INSERT",     "INTO",    "VALUES", "UPDATE", "SET",    "CREATE", "TABLE", "ALTER", "ADD",    "COLUMN",
    "CONSTRAINT", "PRIMARY", "KEY",    "NULL",   "TRUE",   "FALSE",  "ASC",   "DESC",  "AS",     "JOIN",
    "ON",         "GROUP",   "HAVING", "UNION",  "DELETE", "DROP",   "IN",    "IS",    "BETWEEN"};

bool IsReserved(const Token& t) {
    for (const char* kw : kReserved)
        if (KeywordIs(t, kw))
            return true;
    return false;
}

// ---- parser ---------------------------------------------------------------

struct ColumnRef {
    std::string table;  // as written ("" when unqualified)
    std::string column; // as written
};

// Both pointers point into the schema's TableInfo data, so a Resolved is only valid while the
// SchemaLookup keeps that data unchanged.
struct Resolved {
    const TableInfo* table = nullptr;
    const ColumnInfo* column = nullptr;
};

// Each instance translates one statement. The position only moves forward, and Run is meant to be
// called once.
class Translator {
public:
    // Tokenizing in the constructor matters because Translator is built inside
    // TranslateAccessSql's try block, so tokenizer errors become syntax engine errors as well.
    Translator(std::string_view statement, SchemaLookup& schema)
        : statement_(statement), schema_(schema), tokens_(Tokenize(statement)) {}

    // After the statement, one optional ';' is allowed and then only End may remain, so "SELECT
    // ...; x" is rejected.
    Translation Run() {
        Translation t;
        if (AcceptKeyword("SELECT"))
            Select(t);
        else if (AcceptKeyword("CREATE"))
            CreateTable(t);
        else if (AcceptKeyword("ALTER"))
            Alter(t);
        else if (AcceptKeyword("INSERT"))
            Insert(t);
        else if (AcceptKeyword("UPDATE"))
            Update(t);
        else
            throw SyntaxError{"ожидается SELECT, CREATE TABLE, ALTER TABLE, INSERT INTO или UPDATE"};
        AcceptSymbol(";");
        if (Peek().kind != Token::End)
            throw SyntaxError{"лишний текст \"" + Peek().text + "\""};
        return t;
    }

private:
    // -- token helpers
    const Token& Peek(size_t ahead = 0) const { return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)]; }
    // Take never moves past End, so repeated calls at the end keep returning the End token.
    const Token& Take() {
        const Token& t = tokens_[pos_];
        if (t.kind != Token::End)
            ++pos_;
        return t;
    }
    bool AcceptKeyword(std::string_view kw) {
        if (KeywordIs(Peek(), kw)) {
            ++pos_;
            return true;
        }
        return false;
    }
    void ExpectKeyword(std::string_view kw) {
        if (!AcceptKeyword(kw))
            throw SyntaxError{"ожидается " + std::string(kw) + Near()};
    }
    bool IsSymbol(std::string_view s, size_t ahead = 0) const {
        return Peek(ahead).kind == Token::Symbol && Peek(ahead).text == s;
    }
    bool AcceptSymbol(std::string_view s) {
        if (IsSymbol(s)) {
            ++pos_;
            return true;
        }
        return false;
    }
    void ExpectSymbol(std::string_view s) {
        if (!AcceptSymbol(s))
            throw SyntaxError{"ожидается \"" + std::string(s) + "\"" + Near()};
    }
    // Adds the next token to error messages, or says that the text ended.
    std::string Near() const {
        const Token& t = Peek();
        return t.kind == Token::End ? " в конце" : " перед \"" + t.text + "\"";
    }
    // A name is either a bracketed name or a non-reserved word, so "[Select]" works but a bare
    // SELECT does not.
    bool AtName() const {
        return Peek().kind == Token::Bracketed || (Peek().kind == Token::Word && !IsReserved(Peek()));
    }
    std::string Name() {
        if (!AtName())
            throw SyntaxError{"ожидается имя" + Near()};
        return Take().text;
    }

    // -- schema helpers
    const TableInfo& Table(const std::string& name) {
        // A missing table throws the engine's no-such-table error rather than a syntax error.
        const TableInfo* t = schema_.FindTable(name);
        if (!t)
            throw MakeEngineError(messages::TableNotFound(name), codes::kNoSuchTable);
        return *t;
    }

    // A qualified reference matches its table name case-insensitively among the FROM tables. An
    // unqualified one searches every FROM table: finding the column in two tables is an ambiguity
    // error, and finding it in none is a not-found error.
    Resolved Resolve(const ColumnRef& ref, const std::vector<const TableInfo*>& from) {
        Resolved r;
        if (!ref.table.empty()) {
            for (const auto* t : from)
                if (EqualsIgnoreCase(t->name, ref.table))
                    r.table = t;
            if (!r.table)
                throw MakeEngineError(messages::ColumnNotFound(ref.table + "." + ref.column),
                                      codes::kNoValue);
            int i = r.table->IndexOf(ref.column);
            if (i < 0)
                throw MakeEngineError(messages::ColumnNotFound(ref.table + "." + ref.column),
                                      codes::kNoValue);
            r.column = &r.table->columns[static_cast<size_t>(i)];
            return r;
        }
        for (const auto* t : from) {
            int i = t->IndexOf(ref.column);
            if (i < 0)
                continue;
            if (r.table)
                throw MakeEngineError("Поле \"" + ref.column +
                                          "\" может относиться к нескольким таблицам, перечисленным в "
                                          "предложении FROM инструкции SQL.",
                                      codes::kGeneric);
            r.table = t;
            r.column = &t->columns[static_cast<size_t>(i)];
        }
        if (!r.table)
            throw MakeEngineError(messages::ColumnNotFound(ref.column), codes::kNoValue);
        return r;
    }

    static std::string Qualified(const Resolved& r) {
        return QuoteName(r.table->name) + "." + QuoteName(r.column->name);
    }

    // "a.b" yields table "a" and column "b", and a single name yields only a column.
    ColumnRef ParseColumnRef() {
        ColumnRef ref;
        ref.column = Name();
        if (AcceptSymbol(".")) {
            ref.table = ref.column;
            ref.column = Name();
        }
        return ref;
    }

    // A literal: a quoted text, a number with an optional minus, true, false or Null.
    bool AtLiteral() const {
        const Token& t = Peek();
        // A '-' counts as part of a literal only when a number follows it, so "-x" is not a
        // literal.
        return t.kind == Token::String || t.kind == Token::Number ||
               (IsSymbol("-") && Peek(1).kind == Token::Number) || KeywordIs(t, "TRUE") ||
               KeywordIs(t, "FALSE") || KeywordIs(t, "NULL");
    }
    // Numbers are tried as integers first, then as general numbers, so "-5" becomes an integer and
    // "2.5" a floating value.
    Value Literal() {
        if (Peek().kind == Token::String)
            return Value(Take().text);
        if (AcceptKeyword("TRUE"))
            return Value(true);
        if (AcceptKeyword("FALSE"))
            return Value(false);
        if (AcceptKeyword("NULL"))
            return Value();
        bool negative = AcceptSymbol("-");
        if (Peek().kind != Token::Number)
            throw SyntaxError{"ожидается значение" + Near()};
        std::string text = (negative ? "-" : "") + Take().text;
        if (auto n = ParseInteger(text))
            return Value(*n);
        if (auto d = ParseNumber(text))
            return Value(*d);
        throw SyntaxError{"неверное число " + text};
    }

    // Every literal goes out as a placeholder. Values are appended in the same order as the SQL
    // text is built, so the parameters line up with the '?' marks. StorageValue is applied here,
    // so booleans and dates are stored in their storage form.
    std::string Param(const Value& v, Translation& t) {
        t.params.push_back(StorageValue(v));
        return "?";
    }

    // -- SELECT
    struct SelectItem {
        bool star = false;
        ColumnRef ref; // ref.column empty with star: "table.*" when ref.table is set
    };

    // The select list is parsed before FROM but resolved only after all FROM tables are known. A
    // table named twice in FROM is rejected.
    void Select(Translation& t) {
        t.kind = Translation::Kind::Select;
        const bool distinct = AcceptKeyword("DISTINCT");
        std::vector<SelectItem> items;
        do {
            SelectItem item;
            if (AcceptSymbol("*")) {
                item.star = true;
            } else {
                item.ref.column = Name();
                if (AcceptSymbol(".")) {
                    item.ref.table = item.ref.column;
                    item.ref.column.clear();
                    if (AcceptSymbol("*"))
                        item.star = true;
                    else
                        item.ref.column = Name();
                }
            }
            items.push_back(std::move(item));
        } while (AcceptSymbol(","));
        ExpectKeyword("FROM");
        std::vector<const TableInfo*> from;
        do {
            const TableInfo& table = Table(Name());
            for (const auto* f : from)
                if (f == &table)
                    throw SyntaxError{"таблица " + table.name + " названа дважды"};
            from.push_back(&table);
        } while (AcceptSymbol(","));

        std::vector<Resolved> outs;
        for (const auto& item : items) {
            // "*" expands to every column of every FROM table in FROM order, while "t.*" expands
            // only the table named t. A "t.*" that matches no table is a not-found error.
            if (item.star) {
                bool any = false;
                for (const auto* table : from) {
                    if (!item.ref.table.empty() && !EqualsIgnoreCase(table->name, item.ref.table))
                        continue;
                    any = true;
                    for (const auto& c : table->columns)
                        outs.push_back({table, &c});
                }
                if (!any)
                    throw MakeEngineError(messages::ColumnNotFound(item.ref.table + ".*"), codes::kNoValue);
            } else {
                outs.push_back(Resolve(item.ref, from));
            }
        }

        std::string where;
        // WHERE and ORDER BY resolve their columns against the same FROM tables, and ORDER BY
        // emits fully qualified names.
        if (AcceptKeyword("WHERE"))
            where = " WHERE " + Condition(t, from);
        std::string order;
        if (AcceptKeyword("ORDER")) {
            ExpectKeyword("BY");
            do {
                Resolved r = Resolve(ParseColumnRef(), from);
                order += order.empty() ? " ORDER BY " : ", ";
                order += Qualified(r);
                if (AcceptKeyword("DESC"))
                    order += " DESC";
                else
                    AcceptKeyword("ASC");
            } while (AcceptSymbol(","));
        }

        // Fields keep the column's name; a name that several result columns
        // share is qualified by its table, as the provider names them.
        std::string list;
        // Result names are unique only when needed. "SELECT a.id, b.name" yields "id" and "name",
        // while "SELECT a.id, b.id" yields "a.id" and "b.id", using the table names as the schema
        // spells them. The count compares each column with all of them, including itself.
        for (size_t i = 0; i < outs.size(); ++i) {
            size_t same = 0;
            for (const auto& o : outs)
                same += EqualsIgnoreCase(o.column->name, outs[i].column->name) ? 1 : 0;
            std::string name =
                same > 1 ? outs[i].table->name + "." + outs[i].column->name : outs[i].column->name;
            list += (i ? ", " : "") + Qualified(outs[i]) + " AS " + QuoteName(name);
            t.columns.push_back({name, outs[i].column->type, outs[i].column->size});
        }
        std::string tables;
        for (const auto* table : from)
            tables += (tables.empty() ? "" : ", ") + QuoteName(table->name);
        // DISTINCT is kept, and tables are listed in FROM order, separated by commas.
        t.sql =
            std::string("SELECT ") + (distinct ? "DISTINCT " : "") + list + " FROM " + tables + where + order;
    }

    // WHERE: comparisons by = or LIKE joined by AND and OR, with parentheses.
    std::string Condition(Translation& t, const std::vector<const TableInfo*>& from) {
        std::string s = Conjunction(t, from);
        while (AcceptKeyword("OR"))
            s += " OR " + Conjunction(t, from);
        return s;
    }
    std::string Conjunction(Translation& t, const std::vector<const TableInfo*>& from) {
        std::string s = Comparison(t, from);
        while (AcceptKeyword("AND"))
            s += " AND " + Comparison(t, from);
        return s;
    }
    // A leading '(' always opens a nested condition. Only = and LIKE are accepted, so "<>" or "<"
    // in a WHERE clause is a syntax error.
    std::string Comparison(Translation& t, const std::vector<const TableInfo*>& from) {
        if (AcceptSymbol("(")) {
            std::string inner = Condition(t, from);
            ExpectSymbol(")");
            return "(" + inner + ")";
        }
        std::string left = Operand(t, from);
        std::string op;
        if (AcceptSymbol("="))
            op = " = ";
        else if (AcceptKeyword("LIKE"))
            op = " LIKE ";
        else
            throw SyntaxError{"ожидается = или LIKE" + Near()};
        std::string right = Operand(t, from);
        return left + op + right;
    }
    // Each side of a comparison is either a literal, sent as a parameter without column
    // conversion, or a resolved column.
    std::string Operand(Translation& t, const std::vector<const TableInfo*>& from) {
        if (AtLiteral())
            return Param(Literal(), t);
        return Qualified(Resolve(ParseColumnRef(), from));
    }

    // -- CREATE TABLE
    ColumnInfo ColumnType(std::string name, bool allowCounter) {
        ColumnInfo c;
        c.name = std::move(name);
        const Token& t = Peek();
        if (KeywordIs(t, "INTEGER") || KeywordIs(t, "INT") || KeywordIs(t, "LONG")) {
            c.type = FieldType::Integer;
        } else if (KeywordIs(t, "BIT")) {
            c.type = FieldType::Boolean;
            c.hasDefault = true;
        } else if (KeywordIs(t, "DATETIME")) {
            c.type = FieldType::DateTime;
        } else if (KeywordIs(t, "DOUBLE") || KeywordIs(t, "FLOAT")) {
            c.type = FieldType::Float;
        } else if (KeywordIs(t, "VARCHAR") || KeywordIs(t, "STRING")) {
            c.type = FieldType::WideString;
            c.size = kDefaultTextSize;
        } else if (allowCounter && (KeywordIs(t, "AUTOINCREMENT") || KeywordIs(t, "COUNTER"))) {
            c.type = FieldType::AutoInc;
            c.hasDefault = true;
        } else {
            throw SyntaxError{"тип поля " + c.name + " не поддерживается" + Near()};
        }
        Take();
        if (c.type == FieldType::WideString && AcceptSymbol("(")) {
            if (Peek().kind != Token::Number)
                throw SyntaxError{"ожидается размер поля " + c.name};
            auto n = ParseInteger(Take().text);
            ExpectSymbol(")");
            if (!n || *n < 1 || *n > kMaxTextSize)
                throw MakeEngineError("Слишком большой размер поля \"" + c.name + "\".", codes::kGeneric);
            c.size = static_cast<int>(*n);
        }
        return c;
    }

    // A column definition: name, type and, optionally, CONSTRAINT name PRIMARY KEY.
    ColumnInfo ColumnDefinitionClause(bool allowKey) {
        std::string name = Name();
        ColumnInfo c = ColumnType(std::move(name), allowKey);
        bool constraint = false;
        if (AcceptKeyword("CONSTRAINT")) {
            Name();
            constraint = true;
        }
        if (constraint || KeywordIs(Peek(), "PRIMARY")) {
            if (!allowKey)
                throw SyntaxError{"ключ при добавлении поля не поддерживается"};
            ExpectKeyword("PRIMARY");
            ExpectKeyword("KEY");
            c.primaryKey = true;
        }
        if (c.type == FieldType::AutoInc && !c.primaryKey)
            throw SyntaxError{"поле-счетчик " + c.name + " без первичного ключа не поддерживается"};
        return c;
    }

    // Names starting with "sqlite_" in any case are refused, and so are names longer than 256
    // bytes.
    static void CheckNewTableName(const std::string& name) {
        std::string folded = FoldCase(name);
        if (folded.rfind("sqlite_", 0) == 0 || name.size() > 64 * 4)
            throw MakeEngineError("Недопустимое имя таблицы \"" + name + "\".", codes::kGeneric);
    }

    // The translation fails if the table already exists, if a column name is repeated (ignoring
    // case), or if more than one column is a primary key. Each column's SQL comes from
    // ColumnDefinition.
    void CreateTable(Translation& t) {
        t.kind = Translation::Kind::CreateTable;
        ExpectKeyword("TABLE");
        t.table = Name();
        CheckNewTableName(t.table);
        if (schema_.FindTable(t.table))
            throw MakeEngineError(messages::TableExists(t.table), codes::kGeneric);
        ExpectSymbol("(");
        int keys = 0;
        do {
            ColumnInfo c = ColumnDefinitionClause(true);
            for (const auto& other : t.newColumns)
                if (EqualsIgnoreCase(other.name, c.name))
                    throw MakeEngineError("Поле \"" + c.name + "\" определено дважды.", codes::kGeneric);
            keys += c.primaryKey ? 1 : 0;
            t.newColumns.push_back(std::move(c));
        } while (AcceptSymbol(","));
        ExpectSymbol(")");
        if (keys > 1)
            throw MakeEngineError("Для таблицы \"" + t.table + "\" определено несколько первичных ключей.",
                                  codes::kGeneric);
        t.sql = "CREATE TABLE " + QuoteName(t.table) + " (";
        for (size_t i = 0; i < t.newColumns.size(); ++i)
            t.sql += (i ? ", " : "") + ColumnDefinition(t.newColumns[i]);
        t.sql += ")";
    }

    // -- ALTER TABLE
    void Alter(Translation& t) {
        ExpectKeyword("TABLE");
        const TableInfo& table = Table(Name());
        t.table = table.name;
        if (AcceptKeyword("ADD")) {
            t.kind = Translation::Kind::AddColumns;
            ExpectKeyword("COLUMN");
            do {
                ColumnInfo c = ColumnDefinitionClause(false);
                bool twice = false;
                for (const auto& other : t.newColumns)
                    twice = twice || EqualsIgnoreCase(other.name, c.name);
                if (twice || table.IndexOf(c.name) >= 0)
                    throw MakeEngineError(messages::ColumnExists(c.name, table.name), codes::kGeneric);
                t.newColumns.push_back(std::move(c));
            } while (AcceptSymbol(","));
            return;
        }
        if (AcceptKeyword("ALTER")) {
            t.kind = Translation::Kind::AlterColumn;
            ExpectKeyword("COLUMN");
            std::string name = Name();
            int i = table.IndexOf(name);
            if (i < 0)
                throw MakeEngineError(messages::ColumnNotFound(name), codes::kNoValue);
            const ColumnInfo& old = table.columns[static_cast<size_t>(i)];
            if (old.type == FieldType::AutoInc)
                throw SyntaxError{"изменение поля-счетчика " + old.name + " не поддерживается"};
            ColumnInfo c = ColumnType(old.name, false);
            c.primaryKey = old.primaryKey;
            t.newColumns.push_back(std::move(c));
            return;
        }
        throw SyntaxError{"ожидается ADD COLUMN или ALTER COLUMN" + Near()};
    }

    // -- INSERT INTO
    void Insert(Translation& t) {
        t.kind = Translation::Kind::Insert;
        ExpectKeyword("INTO");
        const TableInfo& table = Table(Name());
        t.table = table.name;
        std::vector<const ColumnInfo*> columns;
        ExpectSymbol("(");
        do {
            std::string name = Name();
            int i = table.IndexOf(name);
            if (i < 0)
                throw MakeEngineError("Инструкция INSERT INTO содержит неизвестное имя поля \"" + name +
                                          "\". Проверьте правильность имени и повторите операцию.",
                                      codes::kGeneric);
            for (const auto* c : columns)
                if (c == &table.columns[static_cast<size_t>(i)])
                    throw MakeEngineError("Поле \"" + name + "\" названо дважды.", codes::kGeneric);
            columns.push_back(&table.columns[static_cast<size_t>(i)]);
        } while (AcceptSymbol(","));
        ExpectSymbol(")");
        ExpectKeyword("VALUES");
        ExpectSymbol("(");
        std::vector<Value> values;
        do {
            if (!AtLiteral())
                throw SyntaxError{"ожидается значение" + Near()};
            values.push_back(Literal());
        } while (AcceptSymbol(","));
        ExpectSymbol(")");
        if (values.size() != columns.size())
            throw MakeEngineError("Число значений запроса не совпадает с числом конечных полей.",
                                  codes::kGeneric);
        std::string names, marks;
        for (size_t i = 0; i < columns.size(); ++i) {
            names += (i ? ", " : "") + QuoteName(columns[i]->name);
            marks += (i ? ", " : "") + Param(ForColumn(values[i], *columns[i]), t);
        }
        t.sql = "INSERT INTO " + QuoteName(table.name) + " (" + names + ") VALUES (" + marks + ")";
    }

    // -- UPDATE
    void Update(Translation& t) {
        t.kind = Translation::Kind::Update;
        const TableInfo& table = Table(Name());
        t.table = table.name;
        ExpectKeyword("SET");
        std::string sets;
        do {
            ColumnRef ref = ParseColumnRef();
            Resolved r = Resolve(ref, {&table});
            ExpectSymbol("=");
            if (!AtLiteral())
                throw SyntaxError{"ожидается значение" + Near()};
            Value v = ForColumn(Literal(), *r.column);
            sets += (sets.empty() ? "" : ", ") + QuoteName(r.column->name) + " = " + Param(v, t);
        } while (AcceptSymbol(","));
        std::string where;
        if (AcceptKeyword("WHERE"))
            where = " WHERE " + Condition(t, {&table});
        t.sql = "UPDATE " + QuoteName(table.name) + " SET " + sets + where;
    }

    // A value that cannot be converted to the field type becomes the engine's type-mismatch error,
    // not a syntax error.
    static Value ForColumn(const Value& v, const ColumnInfo& c) {
        try {
            return ConvertForField(v, c.type, c.name);
        } catch (const DatasetError&) {
            throw MakeEngineError(messages::TypeMismatch(), codes::kGeneric);
        }
    }

    std::string_view statement_;
    SchemaLookup& schema_;
    std::vector<Token> tokens_;
    size_t pos_ = 0;
};

} // namespace

// True becomes -1 and false becomes 0, and date-times become ISO text. Other values pass through
// unchanged, so WHERE comparisons against a BIT column with TRUE compare with -1.
Value StorageValue(const Value& v) {
    switch (v.kind()) {
    case Value::Kind::Boolean:
        return Value(int64_t{v.Bool() ? -1 : 0});
    case Value::Kind::DateTime:
        return Value(v.Date().Iso());
    default:
        return v;
    }
}

// Only SyntaxError is rewrapped here, with its detail and the trimmed statement. Engine errors
// from schema checks pass through unchanged.
Translation TranslateAccessSql(std::string_view statement, SchemaLookup& schema) {
    try {
        return Translator(statement, schema).Run();
    } catch (const SyntaxError& e) {
        throw MakeEngineError(messages::Syntax(e.detail, TrimBlanks(statement)), codes::kSyntax);
    }
}

// Only the first token is checked, so any text that tokenizes and starts with SELECT counts. Text
// that fails to tokenize gives false, and so does empty text, whose only token is End.
bool IsSelectStatement(std::string_view statement) {
    try {
        auto tokens = Tokenize(statement);
        return KeywordIs(tokens.front(), "SELECT");
    } catch (const SyntaxError&) {
        return false;
    }
}

} // namespace platform::db
