#include <exception>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "platform/connection.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "window/TfmMain.h"

namespace window {

namespace {

const char* const kArchivePath = "/sites/default/files/Marvolend/ver_1_3.zip";

// The progress message carries a byte count as a signed 32-bit value: the low
// 32 bits of the client's 64-bit count.
intptr_t LowDword(int64_t count) {
    return static_cast<intptr_t>(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(count))));
}

std::string TooLarge(uint64_t limit) {
    return "Архив больше допустимого размера " + std::to_string(limit >> 20) +
           " МБ: загрузка прервана (предел задаёт [download] max_size_mb в файле настроек)";
}

} // namespace

bool InternetConnected() {
    return platform::InternetConnected();
}

platform::HttpClient MakeIdHTTP1(TfmMain& fm) {
    // The client's own Accept and User-Agent texts are the ones the window
    // sends; no range, no request body, no credentials, no proxy.
    platform::HttpClient client(/*allowCookies=*/true);
    client.OnWorkBegin = [&fm](platform::HttpClient& sender, platform::WorkMode mode, int64_t count) {
        fm.IdHTTP1WorkBegin(sender, mode, count);
    };
    client.OnWork = [&fm](platform::HttpClient& sender, platform::WorkMode mode, int64_t count) {
        fm.IdHTTP1Work(sender, mode, count);
    };
    return client;
}

void TfmMain::IdHTTP1WorkBegin(platform::HttpClient&, platform::WorkMode, int64_t AWorkCountMax) {
    app_.PostMessage({WM_PROGRESS, 0, LowDword(AWorkCountMax)});
    // An announced body past the limit is refused before any of it arrives.
    if (downloadLimit_ && AWorkCountMax > 0 && static_cast<uint64_t>(AWorkCountMax) > *downloadLimit_)
        throw std::runtime_error(TooLarge(*downloadLimit_));
}

void TfmMain::IdHTTP1Work(platform::HttpClient&, platform::WorkMode, int64_t AWorkCount) {
    app_.PostMessage({WM_PROGRESS, 1, LowDword(AWorkCount)});
}

void TfmMain::Button2Click() {
    Download();
}

DownloadOutcome TfmMain::Download() {
    const bool connected = ConnectionCheck ? ConnectionCheck() : InternetConnected();
    if (!connected) {
        app_.ShowMessage("Отсутствует подключение к интернету!");
        return {DownloadOutcome::NoConnection, {}};
    }

    DownloadOutcome outcome;
    try {
        if (env_.settings.vendorHost.empty())
            throw std::runtime_error("Не задан адрес сервера ([download] vendor_host в файле настроек)");
        const std::string address = "http://" + env_.settings.vendorHost + kArchivePath;
        {
            // A client of its own with the library's settings asks first; an
            // archive that is not there ends the command before the transfer.
            platform::HttpClient probe;
            probe.Head(address);
        }
        // The body goes straight to a file beside the old archive, which is
        // put in its place once the transfer is complete: a failed or refused
        // download leaves the previous archive whole.
        std::optional<platform::ReplacingFile> file;
        auto open = [&file] {
            if (file)
                return;
            if (!platform::DirectoryExists("res"))
                platform::MakeFolder("res"); // a refusal shows when the file is made
            file.emplace(platform::NativeRel("res\\ver_1_3.zip"));
        };
        const uint64_t limit = env_.settings.downloadMaxBytes;
        uint64_t received = 0;
        downloadLimit_ = limit;
        IdHTTP1.Get(address, [&](std::string_view block) {
            received += block.size();
            if (received > limit)
                throw std::runtime_error(TooLarge(limit));
            open();
            file->Write(block.data(), block.size());
        });
        open();
        file->Commit();
    } catch (const std::exception& e) {
        // The window reports nothing of a failed download.
        outcome = {DownloadOutcome::Failed, e.what()};
    }
    downloadLimit_.reset();

    // The transfer's progress messages are still queued: let them reach the
    // bar, so that the check sees the transfer as it ended.
    app_.ProcessMessages();
    if (outcome.result == DownloadOutcome::Done && ProgressBar1.Position() == ProgressBar1.Max()) {
        Button3.SetEnabled(true);
        Button2.SetEnabled(false);
    }
    return outcome;
}

} // namespace window
