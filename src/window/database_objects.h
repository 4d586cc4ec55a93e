// The window's database objects, created with it, both connections closed and
// without a connection text. ADOConnection1 closes itself as soon as none of
// its datasets is open; ADOConnection2 stays open. TfmMain names each of them
// as one of its components.
#pragma once

#include "platform/db/ado.h"

namespace window {

struct DatabaseObjects {
    platform::db::AdoConnection ADOConnection1{{.loginPrompt = false, .keepConnection = false}};
    platform::db::AdoConnection ADOConnection2{{.loginPrompt = false, .keepConnection = true}};
    platform::db::AdoQuery ADOQuery1{&ADOConnection1};
    platform::db::AdoQuery ADOQuery2{&ADOConnection2};
    platform::db::AdoTable ADOTable1{&ADOConnection1};
    platform::db::AdoTable ADOTable11{&ADOConnection1};
    platform::db::AdoTable ADOTable2{&ADOConnection2};
};

} // namespace window
