/*
 * Gives the window code its dialogs and message loop through Qt, with every dialog parented to
 * mainWindow_. Message boxes take their icon from flags but always show one OK button. Window
 * messages are posted as Qt events to this object, and event() hands them to the deliver_
 * callback. ProcessMessages delivers those events at once but pumps the full event loop at most
 * once per 40 ms frame. The file dialog turns a Windows-style filter into Qt's format.
 */
#include "gui/qt_port.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QStringList>

#include "platform/paths.h"

namespace gui {

namespace {

// The event type is registered once, at static initialisation, so it cannot clash with other
// custom types.
const QEvent::Type kWindowMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class WindowMessageEvent : public QEvent {
public:
    explicit WindowMessageEvent(const window::WindowMessage& m) : QEvent(kWindowMessageEvent), message(m) {}
    window::WindowMessage message;
};

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Only the 0xF0 bits choose the icon; the remaining bits are ignored. For example, flags 0x34
// masks to 0x30 and gives Warning.
QMessageBox::Icon IconOf(unsigned flags) {
    switch (flags & 0xF0) {
    case 0x10:
        return QMessageBox::Critical;
    case 0x20:
        return QMessageBox::Question;
    case 0x30:
        return QMessageBox::Warning;
    case 0x40:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

// Shows only an OK button and returns kIdOk in every case, whatever the flags ask for.
int Box(QWidget* parent, const QString& caption, const QString& text, QMessageBox::Icon icon) {
    QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
    box.exec();
    return window::mb::kIdOk;
}

} // namespace

QtPort::QtPort(std::function<void(const window::WindowMessage&)> deliver) : deliver_(std::move(deliver)) {}

int QtPort::AppMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    return Box(mainWindow_, Q(caption), Q(text), IconOf(flags));
}

void QtPort::ShowMessage(const std::string& text) {
    Box(mainWindow_, Q(platform::ExecutableTitle()), Q(text), QMessageBox::NoIcon);
}

int QtPort::SystemMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    return Box(mainWindow_, Q(caption), Q(text), IconOf(flags));
}

void QtPort::ShowException(const std::string& message) {
    Box(mainWindow_, Q(platform::ExecutableTitle()), Q(message), QMessageBox::Critical);
}

// Long work calls this after every file and block. Each pass repaints what
// changed, and drawing the log costs milliseconds while a block of data
// costs microseconds, so passes closer together than a frame are left out:
// the window still answers input and repaints some 25 times a second.
// Messages posted to the main window are never held back: whoever pumps
// expects them handled when the call returns.
void QtPort::ProcessMessages() {
    // Sends only this object's window-message events, and does so before the throttle check.
    QCoreApplication::sendPostedEvents(this, kWindowMessageEvent);
    constexpr qint64 kFrameMs = 40;
    // The timer is invalid before the first pass, so the first call always pumps. A call 30 ms
    // after the last pass returns here.
    if (sinceProcessed_.isValid() && sinceProcessed_.elapsed() < kFrameMs)
        return;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // The timer restarts after the pass, so the 40 ms count from the end of the last pump.
    sinceProcessed_.start();
}

void QtPort::PostMessage(const window::WindowMessage& m) {
    // postEvent takes ownership of the heap event, and Qt deletes it after delivery.
    QCoreApplication::postEvent(this, new WindowMessageEvent(m));
}

bool QtPort::event(QEvent* e) {
    if (e->type() == kWindowMessageEvent) {
        // Without a deliver_ callback the message is still consumed and dropped.
        if (deliver_)
            deliver_(static_cast<WindowMessageEvent*>(e)->message);
        return true;
    }
    return QObject::event(e);
}

window::FailureChoice QtPort::AskFileFailure(const std::string& fileName, const std::string& error) {
    QMessageBox box(QMessageBox::Warning, Q(platform::ExecutableTitle()), Q(fileName) + "\n\n" + Q(error),
                    QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore, mainWindow_);
    // Retry and Ignore map to themselves, and any other result, including closing the box, counts
    // as Abort.
    switch (box.exec()) {
    case QMessageBox::Retry:
        return window::FailureChoice::Retry;
    case QMessageBox::Ignore:
        return window::FailureChoice::Ignore;
    default:
        return window::FailureChoice::Abort;
    }
}

std::optional<std::string> QtPort::AskPassword(const std::string& fileName) {
    bool ok = false;
    QString pw =
        QInputDialog::getText(mainWindow_, Q(platform::ExecutableTitle()),
                              "Введите пароль для " + Q(fileName) + ":", QLineEdit::Password, QString(), &ok);
    // Cancel gives nullopt. An accepted empty field gives an empty string, which is a different
    // answer.
    if (!ok)
        return std::nullopt;
    return pw.toStdString();
}

// Reads the filter as label and pattern pairs split on the vertical bar, and ignores an unpaired
// last part. For example, "Text|*.txt;*.log|All|*.*" becomes "Text (*.txt *.log);;All (*.*)".
QString QtFileFilter(const std::string& windowsFilter) {
    QStringList parts = Q(windowsFilter).split('|');
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        filters << parts[i].trimmed() + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
    return filters.join(";;");
}

std::optional<std::string> QtPort::OpenFileDialog(const std::string& initialDir, const std::string& filter,
                                                  bool fileMustExist) {
    QFileDialog dlg(mainWindow_, QString(), Q(initialDir), QtFileFilter(filter));
    dlg.setFileMode(fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    // Returns nullopt both on cancel and when no file was chosen.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return std::nullopt;
    // Takes the first selected file and passes it to FromFsPath through a UTF-16 path, so names
    // outside the local code page keep their characters.
    return platform::FromFsPath(std::filesystem::path(dlg.selectedFiles().front().toStdU16String()));
}

void QtPort::CloseMainWindow() {
    // Does nothing while mainWindow_ is null.
    if (mainWindow_)
        mainWindow_->close();
}

} // namespace gui
