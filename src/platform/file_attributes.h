// File attribute bits, with the values of the Windows API (the MS-DOS byte and
// its extensions). ZIP entries record them too.
#pragma once

#include <cstdint>

namespace platform::attr {

inline constexpr uint32_t kReadOnly = 0x01;
inline constexpr uint32_t kHidden = 0x02;
inline constexpr uint32_t kSystem = 0x04;
inline constexpr uint32_t kVolumeId = 0x08;
inline constexpr uint32_t kDirectory = 0x10;
inline constexpr uint32_t kArchive = 0x20;
inline constexpr uint32_t kNormal = 0x80;
inline constexpr uint32_t kReparsePoint = 0x400; // a symbolic link or junction
inline constexpr uint32_t kCompressed = 0x800;
inline constexpr uint32_t kNotContentIndexed = 0x2000;

// Every kind of entry for a folder listing: hidden and system entries and
// folders are listed too.
inline constexpr uint32_t kAnyFile = 0x1FF;
// The archive component's full attribute set: with it every entry passes.
inline constexpr uint32_t kAnyEntry = 0x28BF;

} // namespace platform::attr
