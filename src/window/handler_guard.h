// An error that leaves an event handler ends in the application's standard
// error report, as the message loop would give it.
#pragma once

#include <exception>
#include <utility>

#include "window/app_port.h"

namespace window {

template <typename F> bool RunHandler(ApplicationPort& app, F&& handler) {
    try {
        std::forward<F>(handler)();
        return true;
    } catch (const std::exception& e) {
        app.ShowException(e.what());
    } catch (...) {
        app.ShowException("Неизвестная ошибка");
    }
    return false;
}

} // namespace window
