/*
 * Fills the about window's captions and turns Show and Close into visibility changes that its
 * observers are notified of.
 */
#include "window/TfmAbout.h"

namespace window {

TfmAbout::TfmAbout(const TDM& dm) {
    lblUpdateDate.SetCaption("Обновление от 03.09.2021");
    lblProgrammType.SetCaption(dm.ProgrammName());
}

void TfmAbout::Show() {
    visible_ = true;
    ++raiseCount_;
    Notify();
}

void TfmAbout::Close() {
    visible_ = false;
    Notify();
}

} // namespace window
