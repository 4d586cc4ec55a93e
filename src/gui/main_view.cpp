/*
 * Builds the main window from TfmMain's control models. It has a menu, a fixed-width left panel of
 * labels, buttons and a progress bar, and a right panel with a caption above the log view. Each
 * widget copies its model once at build time and again on every change through subscriptions kept
 * in subscriptions_. Clicks and menu actions reach TfmMain through window::RunHandler with app_.
 * closeEvent asks FormCloseQuery before FormClose runs, and then quits the application.
 */
#include "gui/main_view.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

#include "gui/log_model.h"
#include "window/handler_guard.h"

namespace gui {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

QFont Font(const char* family, int points, bool bold) {
    QFont f(family, points);
    f.setBold(bold);
    return f;
}

const QColor kNavy(0, 0, 128);
const QColor kUpdateColour(126, 56, 23);

// The left half: two labels docked at the top, the exit button docked at the
// bottom, everything else at fixed places.
class LeftPanel : public QWidget {
public:
    using QWidget::QWidget;
    QLabel* top1 = nullptr;
    QLabel* top2 = nullptr;
    QPushButton* bottom = nullptr;

protected:
    // Stacks top1 and top2 from the top, each at its size-hint height, 3 pixels in and 6 pixels
    // apart. For example, with a height of 19, top1 sits at y 3 and top2 at y 28. The bottom
    // button fills the width less 10 pixels each side, 67 high and 5 above the bottom edge. All
    // three pointers must be set before the first resize.
    void resizeEvent(QResizeEvent*) override {
        int y = 0;
        for (QLabel* l : {top1, top2}) {
            const int h = l->sizeHint().height();
            l->setGeometry(3, y + 3, width() - 6, h);
            y += h + 6;
        }
        bottom->setGeometry(10, height() - 5 - 67, width() - 20, 67);
    }
};

} // namespace

// BuildMenu runs before the resize below, because the resize adds the menu bar's height.
MainView::MainView(window::TfmMain& fm, window::ApplicationPort& app) : fm_(fm), app_(app) {
    setWindowTitle(Q(fm_.Caption));
    setFont(Font("Tahoma", 8, false));
    BuildMenu();

    auto* central = new QWidget(this);
    auto* row = new QHBoxLayout(central);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* panel1 = new LeftPanel(central);
    panel1->setObjectName("Panel1");
    // The left half stays 366 wide, and the stretch factor of 1 gives panel2 all the remaining
    // width.
    panel1->setFixedWidth(366);
    auto* panel2 = new QFrame(central);
    panel2->setObjectName("Panel2");
    row->addWidget(panel1);
    row->addWidget(panel2, 1);
    setCentralWidget(central);

    BuildLeftPanel(panel1);
    BuildRightPanel(panel2);

    // Tab order: the log first, then the left half.
    QWidget::setTabOrder(list_, button1_);
    QWidget::setTabOrder(button1_, button3_);
    QWidget::setTabOrder(button3_, bar_);
    QWidget::setTabOrder(bar_, button2_);

    // Esc presses the exit button, as the window's cancel button.
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // animateClick shows the press and emits clicked, so Esc goes through the same handler as a
    // mouse click.
    connect(esc, &QShortcut::activated, this, [this] { button1_->animateClick(); });

    // Restored size: the design's client area, centred on the screen.
    resize(869, 429 + menuBar()->sizeHint().height());
    // screen() can be null; the window then keeps Qt's default place.
    if (QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());
}

void MainView::BuildMenu() {
    QMenu* file = menuBar()->addMenu("Файл");
    QAction* n6 = file->addAction("Выход");
    n6->setObjectName("N6");
    // Menu actions go through RunHandler with app_, just as the button clicks do.
    connect(n6, &QAction::triggered, this, [this] { window::RunHandler(app_, [this] { fm_.N6Click(); }); });
    QMenu* about = menuBar()->addMenu("О программе");
    QAction* n3 = about->addAction("О программе");
    n3->setObjectName("N3");
    connect(n3, &QAction::triggered, this, [this] { window::RunHandler(app_, [this] { fm_.N3Click(); }); });
}

void MainView::BindButton(QPushButton* w, window::Button& model, void (window::TfmMain::*click)()) {
    // Clears both default flags, so no button takes Enter as a default press.
    w->setAutoDefault(false);
    w->setDefault(false);
    // Copies caption, enabled state and visibility together. It runs once now and again on every
    // model change.
    auto sync = [w, &model] {
        w->setText(Q(model.Caption()));
        w->setEnabled(model.Enabled());
        w->setVisible(model.Visible());
    };
    sync();
    subscriptions_.push_back(model.Subscribe(sync));
    // A null click leaves the button for display only; every call here passes a method.
    if (click)
        connect(w, &QPushButton::clicked, this,
                [this, click] { window::RunHandler(app_, [this, click] { (fm_.*click)(); }); });
}

void MainView::BuildLeftPanel(QWidget* panel) {
    // The cast relies on the caller passing the LeftPanel made in the constructor.
    auto* p = static_cast<LeftPanel*>(panel);

    auto bindLabel = [this](QLabel* l, window::Label& model) {
        l->setText(Q(model.Caption()));
        subscriptions_.push_back(model.Subscribe([l, &model] { l->setText(Q(model.Caption())); }));
    };

    auto* label1 = new QLabel(p);
    label1->setObjectName("Label1");
    label1->setFont(Font("Times New Roman", 12, true));
    label1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    bindLabel(label1, fm_.Label1);

    lblProgrammName_ = new QLabel(p);
    lblProgrammName_->setObjectName("lblProgrammName");
    lblProgrammName_->setFont(Font("Times New Roman", 12, true));
    lblProgrammName_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    {
        QPalette pal = lblProgrammName_->palette();
        pal.setColor(QPalette::WindowText, kNavy);
        lblProgrammName_->setPalette(pal);
    }
    bindLabel(lblProgrammName_, fm_.lblProgrammName);

    lblUpdate_ = new QLabel(p);
    lblUpdate_->setObjectName("lblUpdate");
    lblUpdate_->setFont(Font("Times New Roman", 12, true));
    lblUpdate_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // lblUpdate gets a fixed place, unlike the two top labels that resizeEvent lays out.
    lblUpdate_->setGeometry(0, 55, 338, 19);
    {
        QPalette pal = lblUpdate_->palette();
        pal.setColor(QPalette::WindowText, kUpdateColour);
        lblUpdate_->setPalette(pal);
    }
    bindLabel(lblUpdate_, fm_.lblUpdate);

    button3_ = new QPushButton(p);
    button3_->setObjectName("Button3");
    button3_->setFont(Font("Tahoma", 12, true));
    button3_->setGeometry(11, 102, 344, 75);
    BindButton(button3_, fm_.Button3, &window::TfmMain::Button3Click);

    bar_ = new QProgressBar(p);
    bar_->setObjectName("ProgressBar1");
    bar_->setGeometry(11, 183, 344, 86);
    bar_->setTextVisible(false);
    // The range is set before the value, because QProgressBar ignores a value outside its current
    // range.
    auto syncBar = [this] {
        bar_->setRange(fm_.ProgressBar1.Min(), fm_.ProgressBar1.Max());
        bar_->setValue(fm_.ProgressBar1.Position());
    };
    syncBar();
    subscriptions_.push_back(fm_.ProgressBar1.Subscribe(syncBar));

    button2_ = new QPushButton(p);
    button2_->setObjectName("Button2");
    button2_->setFont(Font("Tahoma", 12, true));
    button2_->setGeometry(88, 321, 338, 27);
    BindButton(button2_, fm_.Button2, &window::TfmMain::Button2Click);

    button1_ = new QPushButton(p);
    button1_->setObjectName("Button1");
    button1_->setFont(Font("Tahoma", 11, true));
    // Button1 gets no geometry here; LeftPanel::resizeEvent places it as the bottom widget.
    BindButton(button1_, fm_.Button1, &window::TfmMain::Button1Click);

    // These pointers are set last, once all the widgets exist and before the panel is first shown
    // and resized.
    p->top1 = label1;
    p->top2 = lblProgrammName_;
    p->bottom = button1_;
}

void MainView::BuildRightPanel(QWidget* panel) {
    auto* col = new QVBoxLayout(panel);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* panel3 = new QFrame(panel);
    panel3->setObjectName("Panel3");
    panel3->setFixedHeight(35);
    // Label5 takes its caption once and has no subscription, so later changes to the model's
    // caption are not shown.
    auto* label5 = new QLabel(Q(fm_.Label5.Caption()), panel3);
    label5->setObjectName("Label5");
    label5->setFont(Font("Times New Roman", 12, true));
    {
        QPalette pal = label5->palette();
        pal.setColor(QPalette::WindowText, kNavy);
        label5->setPalette(pal);
    }
    label5->move(14, 7);
    col->addWidget(panel3);

    list_ = new QListView(panel);
    list_->setObjectName("ListBox1");
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A fixed row height with uniform item sizes lets the view skip measuring each row, even in a
    // log of thousands of lines.
    list_->setStyleSheet("QListView::item { height: 13px; }");
    // The model is parented to this window, so it is deleted with it, and its destructor removes
    // it as a listener of the log.
    logModel_ = new LogModel(fm_.ListBox1, this);
    logModel_->SetView(list_);
    list_->setModel(logModel_);
    col->addWidget(list_, 1);
}

void MainView::closeEvent(QCloseEvent* e) {
    // During the unpacking the window closes only once the file in hand is done.
    if (!fm_.FormCloseQuery()) {
        e->ignore();
        return;
    }
    // FormClose runs only after FormCloseQuery has agreed.
    window::RunHandler(app_, [this] { fm_.FormClose(); });
    e->accept();
    // This is the main window: closing it ends the program, whatever other
    // window (the about window) is still open.
    QCoreApplication::quit();
}

} // namespace gui
