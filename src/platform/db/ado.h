// The database components of the window, shaped after what the kit's
// operations expect of them: a connection opened by a connection text, SQL
// query and command objects, and table datasets with a static cursor, field
// access by name and indexed lookups. Each has its own header; this one
// gathers them for the window's operations.
#pragma once

#include "platform/db/connection.h"
#include "platform/db/connection_text.h"
#include "platform/db/dataset.h"
#include "platform/db/errors.h"
#include "platform/db/field.h"
#include "platform/db/query.h"
#include "platform/db/table.h"
#include "platform/db/value.h"
