// Fields of a dataset: the definition of each column of its rows, and the
// field object through which the current row (or the row being inserted or
// edited) is read and written by name or by position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/db/value.h"

namespace platform::db {

class AdoDataSet;

struct FieldDef {
    std::string name;
    FieldType dataType = FieldType::Unknown;
    int size = 0;
};

enum class DataSetState { Inactive, Browse, Insert, Edit };

class Field {
public:
    Field(AdoDataSet* ds, size_t index) : ds_(ds), index_(index) {}

    const std::string& FieldName() const;
    FieldType DataType() const;
    size_t Index() const { return index_; }

    // The general value, Null included.
    Value GetValue() const;
    void SetValue(const Value& v);
    bool IsNull() const { return GetValue().IsNull(); }
    void Clear() { SetValue(Value()); }

    // Null reads as "", 0 and False.
    std::string AsString() const;
    void SetAsString(const std::string& v) { SetValue(Value(v)); }
    int64_t AsInteger() const;
    void SetAsInteger(int64_t v) { SetValue(Value(v)); }
    bool AsBoolean() const;
    void SetAsBoolean(bool v) { SetValue(Value(v)); }

private:
    AdoDataSet* ds_;
    size_t index_;
};

} // namespace platform::db
