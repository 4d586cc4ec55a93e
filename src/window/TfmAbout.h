// The about window: the program name and the release date.
#pragma once

#include "window/TDM.h"
#include "window/controls.h"

namespace window {

class TfmAbout : public Observable {
public:
    explicit TfmAbout(const TDM& dm);

    const std::string Caption = "О программе";
    Label Label2{"Обновление программы"};
    Label lblProgrammType;
    Label lblUpdateDate;
    Button Button1{"ОК"};

    bool Visible() const { return visible_; }
    // Shows it, or brings it to the front when it is already shown.
    void Show();
    // Closing only hides it; it is not the main window.
    void Close();
    void Button1Click() { Close(); }
    // How many times Show() asked the view to raise the window.
    int RaiseCount() const { return raiseCount_; }

private:
    bool visible_ = false;
    int raiseCount_ = 0;
};

} // namespace window
