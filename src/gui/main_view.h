// The main window drawn with Qt Widgets. It renders the control models of
// TfmMain and forwards clicks, keys and closing to it.
#pragma once

#include <QMainWindow>
#include <vector>

#include "window/TfmMain.h"

class QLabel;
class QListView;
class QProgressBar;
class QPushButton;
class QWidget;

namespace gui {

class LogModel;

class MainView : public QMainWindow {
    Q_OBJECT
public:
    MainView(window::TfmMain& fm, window::ApplicationPort& app);

    QListView* LogView() const { return list_; }
    LogModel* Log() const { return logModel_; }
    QPushButton* UpdateButton() const { return button3_; }
    QPushButton* ExitButton() const { return button1_; }
    QPushButton* DownloadButton() const { return button2_; }
    QProgressBar* Progress() const { return bar_; }
    QLabel* ProgrammNameLabel() const { return lblProgrammName_; }
    QLabel* UpdateLabel() const { return lblUpdate_; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void BuildMenu();
    void BuildLeftPanel(QWidget* panel);
    void BuildRightPanel(QWidget* panel);
    void BindButton(QPushButton* w, window::Button& model, void (window::TfmMain::*click)());

    window::TfmMain& fm_;
    window::ApplicationPort& app_;
    QLabel* lblProgrammName_ = nullptr;
    QLabel* lblUpdate_ = nullptr;
    QPushButton* button1_ = nullptr;
    QPushButton* button2_ = nullptr;
    QPushButton* button3_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QListView* list_ = nullptr;
    LogModel* logModel_ = nullptr;
    // The listeners that hold pointers to the widgets above: they end with
    // the view, before its widgets are deleted.
    std::vector<window::Subscription> subscriptions_;
};

} // namespace gui
