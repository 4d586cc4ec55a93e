// What the download command shares with the rest of the program.
#pragma once

#include <string>

#include "platform/http.h"

namespace window {

class TfmMain;

// The system's answer whether the machine is connected to the internet.
bool InternetConnected();

// How one run of the download command ended. The window shows none of it
// (the command is silent); the command line turns it into its exit code.
struct DownloadOutcome {
    enum Result { Done, NoConnection, Failed } result = Done;
    std::string error; // why it failed
};

// The window's HTTP client with its settings and its work events bound to `fm`.
platform::HttpClient MakeIdHTTP1(TfmMain& fm);

} // namespace window
