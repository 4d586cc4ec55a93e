// The checks an update makes after opening the release archive and before it
// touches the first file of the installation. Each returns why the update
// cannot go on, as the text of the line the window logs after "Ошибка: ", or
// nullopt when it passes. The update session (update_session.h) runs them in
// its order, among the steps that take the installation (its lock, a journal
// left by an interrupted run).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/archiver.h"

namespace window {

// The archive holds at least one file (an empty one would stamp the new
// version having installed nothing).
std::optional<std::string> CheckArchiveHasFiles(const platform::ArchiveContents& contents);

// The archive password opens its encrypted entries; a wrong one brings the
// password prompt here, before anything is unpacked, and an answer that
// opens them becomes the password of the run.
std::optional<std::string> CheckPasswordOpens(platform::Archiver& archive);

// Room on the file system of the root for the new files: old files are set
// aside by renaming and stay until the end, so the new bytes need room of
// their own (and the journal a little).
std::optional<std::string> CheckRoomFor(const platform::ArchiveContents& contents,
                                        std::optional<uint64_t> freeBytes);

// Bytes the unpacking of `contents` needs on disk.
uint64_t BytesNeeded(const platform::ArchiveContents& contents);

// "152,4 МБ": megabytes with one decimal and a decimal comma, the last digit
// rounded up or down.
std::string Megabytes(uint64_t bytes, bool roundUp);

} // namespace window
