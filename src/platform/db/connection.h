// The connection component: a connection text names the file and its
// password; the connection opens the engine on it, keeps the provider's error
// list of its last failure, and closes itself when idle if asked to.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/errors.h"

namespace platform::db {

class AdoDataSet;
class Database;

struct ConnectionOptions {
    bool loginPrompt = true;
    bool keepConnection = true;
};

class AdoConnection {
public:
    AdoConnection();
    explicit AdoConnection(ConnectionOptions options);
    AdoConnection(const AdoConnection&) = delete;
    AdoConnection& operator=(const AdoConnection&) = delete;
    ~AdoConnection();

    // The connection text as set, less its password: the password is kept for
    // the openings to come, never read back (as a connection that does not
    // persist security information gives it).
    std::string ConnectionString() const;
    // True when `text` is the connection text as set, password included.
    bool HasConnectionString(std::string_view text) const { return text == connectionString_; }
    // Refused with an EngineError while connected to a different text.
    void SetConnectionString(std::string text);

    bool LoginPrompt() const { return loginPrompt_; }
    void SetLoginPrompt(bool on) { loginPrompt_ = on; }
    // Asked for the password when the login prompt is on; false cancels the opening.
    std::function<bool(std::string& password)> OnLogin;

    // Off: the connection closes itself as soon as none of its datasets is
    // open, and opens again with the same text when one needs it.
    bool KeepConnection() const { return keepConnection_; }
    void SetKeepConnection(bool keep) { keepConnection_ = keep; }

    // How long a statement waits for a file that another program is writing.
    int BusyTimeoutMs() const { return busyTimeoutMs_; }
    void SetBusyTimeoutMs(int ms) { busyTimeoutMs_ = ms; }

    bool Connected() const { return engine_ != nullptr; }
    void SetConnected(bool on);
    // Opens the file of the connection text. Raises EngineError (and fills
    // Errors) for a malformed text, a missing file, a file that is not a
    // database, a wrong password, a file held by another program.
    void Open();
    // Closes every open dataset of the connection (abandoning a row being
    // inserted or edited) and the file; rows posted before are kept.
    void Close();

    // The provider's errors of the last failed opening or statement.
    const std::vector<ProviderError>& Errors() const { return errors_; }

    // User tables of the database (system tables excluded).
    std::vector<std::string> GetTableNames();

    // The engine of the open connection, opened first when needed.
    Database& Engine();

private:
    friend class AdoDataSet;
    friend class AdoQuery;
    friend class AdoTable;
    void Attach(AdoDataSet* ds);
    void Detach(AdoDataSet* ds);
    // After a dataset has closed or a command has run: the idle closing.
    void Idle();
    // Runs `f`, keeping the provider's errors of an EngineError it raises.
    template <typename F> auto Guarded(F&& f) -> decltype(f()) {
        errors_.clear();
        try {
            return f();
        } catch (const EngineError& e) {
            errors_ = e.Errors();
            throw;
        }
    }

    std::string connectionString_;
    bool loginPrompt_ = true;
    bool keepConnection_ = true;
    int busyTimeoutMs_ = 2000;
    std::unique_ptr<Database> engine_;
    std::vector<ProviderError> errors_;
    std::vector<AdoDataSet*> dataSets_;
    bool closing_ = false;
};

} // namespace platform::db
