// The process under the Russian locale (decimal comma, day-first dates), as a
// user's program runs, for as long as the object lives. The locale is
// compiled into a temporary folder with localedef (Debian package locales),
// so the machine needs none installed.
#pragma once

#include <clocale>
#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace testing_support {

class RussianLocale {
public:
    RussianLocale() {
        const std::string cmd =
            "localedef -i ru_RU -f UTF-8 '" + dir_.file("ru_RU.UTF-8") + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0)
            return;
        setenv("LOCPATH", dir_.str().c_str(), 1);
        active_ = std::setlocale(LC_ALL, "ru_RU.UTF-8") != nullptr;
    }
    ~RussianLocale() {
        std::setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
    }
    RussianLocale(const RussianLocale&) = delete;
    RussianLocale& operator=(const RussianLocale&) = delete;

    // True once the process runs under it.
    bool Active() const { return active_; }

private:
    TempDir dir_;
    bool active_ = false;
};

} // namespace testing_support
