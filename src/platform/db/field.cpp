/*
 * Field reads and writes go through its dataset by column index. Reads take Current, so they
 * follow the cursor or the edit buffer; writes go through Assign. The As accessors convert from
 * whatever kind the value holds.
 */
#include "platform/db/field.h"

#include <cmath>

#include "platform/db/dataset.h"
#include "platform/db/errors.h"

namespace platform::db {

const std::string& Field::FieldName() const {
    return ds_->defs_[index_].name;
}
FieldType Field::DataType() const {
    return ds_->defs_[index_].dataType;
}
Value Field::GetValue() const {
    return ds_->Current(index_);
}
void Field::SetValue(const Value& v) {
    ds_->Assign(index_, v);
}

std::string Field::AsString() const {
    return ds_->Current(index_).ToText();
}

int64_t Field::AsInteger() const {
    const Value& v = ds_->Current(index_);
    switch (v.kind()) {
    case Value::Kind::Null:
        return 0;
    case Value::Kind::Integer:
        return v.Int();
    case Value::Kind::Boolean:
        // Boolean true reads as -1 and false as 0.
        return v.Bool() ? -1 : 0;
    case Value::Kind::Float:
        // Rounding follows the current rounding mode, by default to even: 2.5 gives 2 and 3.5
        // gives 4.
        return static_cast<int64_t>(std::nearbyint(v.Float()));
    case Value::Kind::Text:
        if (auto n = ParseInteger(v.Text()))
            return *n;
        break;
    case Value::Kind::DateTime:
        // Date-times, and text that ParseInteger rejects, fall through to the error.
        break;
    }
    throw DatasetError("'" + v.ToText() + "' не является допустимым целым числом (поле " + FieldName() + ")");
}

bool Field::AsBoolean() const {
    const Value& v = ds_->Current(index_);
    switch (v.kind()) {
    case Value::Kind::Null:
        return false;
    case Value::Kind::Boolean:
        return v.Bool();
    case Value::Kind::Integer:
        return v.Int() != 0;
    case Value::Kind::Float:
        // Any non-zero number reads as true, -0.5 included.
        return v.Float() != 0;
    case Value::Kind::Text:
        if (auto b = ParseBoolean(v.Text()))
            return *b;
        break;
    case Value::Kind::DateTime:
        break;
    }
    throw DatasetError("'" + v.ToText() + "' не является допустимым логическим значением (поле " +
                       FieldName() + ")");
}

} // namespace platform::db
