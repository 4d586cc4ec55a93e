/*
 * Keeps one engine opened from the connection text, along with the datasets attached to it. Open
 * parses the text, may ask OnLogin for the password, and opens the engine. Close first closes the
 * attached datasets, then commits and drops the engine. Idle runs after a dataset closes or a
 * command runs, and closes the connection unless keepConnection_ is set or a dataset is still
 * active.
 */
#include "platform/db/connection.h"

#include <algorithm>

#include "platform/db/connection_text.h"
#include "platform/db/database.h"
#include "platform/db/dataset.h"
#include "platform/secure_wipe.h"

namespace platform::db {

AdoConnection::AdoConnection() = default;

AdoConnection::AdoConnection(ConnectionOptions options)
    : loginPrompt_(options.loginPrompt), keepConnection_(options.keepConnection) {}

// A destructor must not throw, so each dataset's Close error is swallowed; Detached follows, and
// the password-bearing text is wiped last.
AdoConnection::~AdoConnection() {
    for (AdoDataSet* ds : dataSets_) {
        try {
            ds->Close();
        } catch (const std::exception&) {
        }
        ds->Detached();
    }
    dataSets_.clear();
    try {
        Close();
    } catch (const std::exception&) {
    }
    SecureWipe(connectionString_);
}

std::string AdoConnection::ConnectionString() const {
    return WithoutPassword(connectionString_);
}

void AdoConnection::SetConnectionString(std::string text) {
    WipeOnExit wipe(text);
    Guarded([&] {
        // Setting the text already held is accepted even while connected; only a different text is
        // refused.
        if (text == connectionString_)
            return;
        if (Connected())
            throw MakeEngineError("Операция не допускается, если объект открыт.");
        SecureWipe(connectionString_);
        connectionString_ = text;
    });
}

void AdoConnection::SetConnected(bool on) {
    on ? Open() : Close();
}

void AdoConnection::Open() {
    // An open engine returns at once, which is what lets Engine call Open on every use.
    if (engine_)
        return;
    Guarded([&] {
        ConnectionText ct = ParseConnectionText(connectionString_);
        WipeOnExit wipeParsed(ct.password);
        // OnLogin gets its own copy to change, and both copies are wiped on leaving, even when the
        // opening throws.
        std::string password = ct.password;
        WipeOnExit wipePassword(password);
        if (loginPrompt_ && OnLogin && !OnLogin(password))
            throw DatasetError("Вход в базу данных отменен.");
        engine_ = Database::Open(ct.dataSource, password, busyTimeoutMs_);
    });
}

void AdoConnection::Close() {
    if (closing_ || !engine_)
        return;
    // While set, a dataset that calls Close or Idle as it closes finds them returning at once.
    closing_ = true;
    for (AdoDataSet* ds : dataSets_)
        ds->Close();
    closing_ = false;
    // The engine is moved out first, so Connected() is already false if Commit throws.
    std::unique_ptr<Database> engine = std::move(engine_);
    Guarded([&] { engine->Commit(); });
}

void AdoConnection::Idle() {
    if (closing_ || keepConnection_ || !engine_)
        return;
    for (AdoDataSet* ds : dataSets_)
        if (ds->Active())
            return;
    Close();
}

Database& AdoConnection::Engine() {
    Open();
    return *engine_;
}

std::vector<std::string> AdoConnection::GetTableNames() {
    std::vector<std::string> names;
    try {
        names = Guarded([&] { return Engine().TableNames(); });
    } catch (...) {
        Idle();
        throw;
    }
    // Idle runs on the failing and the succeeding path alike.
    Idle();
    return names;
}

void AdoConnection::Attach(AdoDataSet* ds) {
    dataSets_.push_back(ds);
}

void AdoConnection::Detach(AdoDataSet* ds) {
    dataSets_.erase(std::remove(dataSets_.begin(), dataSets_.end(), ds), dataSets_.end());
}

} // namespace platform::db
