// What the POSIX and Windows folders below a root share
// (folder_beneath_posix.cpp, folder_beneath_win32.cpp).
#include "platform/folder_beneath.h"

#include "platform/paths.h"

namespace platform {

LinkOnTheWay::LinkOnTheWay(const std::string& path)
    : FileWriteError("путь проходит через ссылку " + path + ": запись за пределы каталога запрещена"),
      path_(path) {}

std::string FolderBeneath::PathOf(const std::string& leaf) const {
    return IncludeTrailingPathDelimiter(path_) + leaf;
}

} // namespace platform
