/*
 * Draws TfmAbout as a fixed-size Qt window. Each label and the OK button take their captions from
 * the model's controls, and the labels follow later caption changes through subscriptions. A
 * subscription to the about model runs Sync, which shows, hides or raises the window. Clicking OK
 * calls Button1Click, and closing from the frame calls Close on the model.
 */
#include "gui/about_view.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace gui {

namespace {
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}
} // namespace

AboutView::AboutView(window::TfmAbout& about, QWidget* parent) : QWidget(parent, Qt::Window), about_(about) {
    setWindowTitle(Q(about_.Caption));
    setFont(QFont("Tahoma", 8));
    setFixedSize(402, 137);

    // The labels have no layout, so adjustSize resizes each label to its text both at creation and
    // after every caption change. Otherwise a longer caption would be clipped.
    auto label = [this](window::Label& model, const char* name, bool bold, int x, int y) {
        auto* l = new QLabel(Q(model.Caption()), this);
        l->setObjectName(name);
        QFont f("Times New Roman", 12);
        f.setBold(bold);
        l->setFont(f);
        l->adjustSize();
        l->move(x, y);
        subscriptions_.push_back(model.Subscribe([l, &model] {
            l->setText(Q(model.Caption()));
            l->adjustSize();
        }));
    };
    label(about_.Label2, "Label2", false, 22, 8);
    label(about_.lblProgrammType, "lblProgrammType", true, 22, 33);
    label(about_.lblUpdateDate, "lblUpdateDate", false, 22, 58);

    auto* ok = new QPushButton(Q(about_.Button1.Caption()), this);
    ok->setObjectName("Button1");
    QFont f("Tahoma", 10);
    f.setBold(true);
    ok->setFont(f);
    ok->setGeometry(264, 104, 130, 25);
    connect(ok, &QPushButton::clicked, this, [this] { about_.Button1Click(); });

    // screen() can be null, in which case the window keeps Qt's default place. rect() already has
    // the fixed size here, so the centring uses it.
    if (QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());
    subscriptions_.push_back(about_.Subscribe([this] { Sync(); }));
}

void AboutView::Sync() {
    if (!about_.Visible()) {
        hide();
        return;
    }
    show();
    // Raises only when RaiseCount moved since the last Sync, so a Sync caused by some other change
    // does not pull the window to the front. raised_ starts at 0.
    if (about_.RaiseCount() != raised_) {
        raised_ = about_.RaiseCount();
        raise();
        activateWindow();
    }
}

void AboutView::closeEvent(QCloseEvent* e) {
    // The model hears of the close first; accepting the event then lets Qt hide the window.
    about_.Close();
    e->accept();
}

} // namespace gui
