// The application port answered with real Qt dialogs and Qt's event queue.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include "window/app_port.h"

namespace gui {

class QtPort : public QObject, public window::ApplicationPort {
    Q_OBJECT
public:
    // `deliver` receives posted window messages when the event loop runs.
    explicit QtPort(std::function<void(const window::WindowMessage&)> deliver);

    void SetMainWindow(QWidget* w) { mainWindow_ = w; }

    int AppMessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
    void ShowMessage(const std::string& text) override;
    int SystemMessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
    void ShowException(const std::string& message) override;
    void ProcessMessages() override;
    void PostMessage(const window::WindowMessage& m) override;
    window::FailureChoice AskFileFailure(const std::string& fileName, const std::string& error) override;
    std::optional<std::string> AskPassword(const std::string& fileName) override;
    std::optional<std::string> OpenFileDialog(const std::string& initialDir, const std::string& filter,
                                              bool fileMustExist) override;
    void CloseMainWindow() override;

protected:
    bool event(QEvent* e) override;

private:
    std::function<void(const window::WindowMessage&)> deliver_;
    QElapsedTimer sinceProcessed_;
    QPointer<QWidget> mainWindow_;
};

// "Описание|*.ext" (the Windows filter form) as Qt writes it.
QString QtFileFilter(const std::string& windowsFilter);

} // namespace gui
