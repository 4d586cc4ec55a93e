// The about window drawn with Qt Widgets; closing it only hides it.
#pragma once

#include <QWidget>
#include <vector>

#include "window/TfmAbout.h"

namespace gui {

class AboutView : public QWidget {
    Q_OBJECT
public:
    explicit AboutView(window::TfmAbout& about, QWidget* parent = nullptr);

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void Sync();

    window::TfmAbout& about_;
    int raised_ = 0;
    // Listeners holding pointers to this view and its labels end with it.
    std::vector<window::Subscription> subscriptions_;
};

} // namespace gui
