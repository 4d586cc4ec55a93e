// The activity log as the list view sees it. The control model changes line by
// line; the view is handed the lines gathered since the last pass of the event
// loop in one insert and scrolled to the selection once per pass, so a log of
// thousands of lines costs no more to draw than a short one.
#pragma once

#include <QAbstractListModel>
#include <QPointer>

#include "window/controls.h"

#include <QListView>

namespace gui {

class LogModel : public QAbstractListModel, public window::ListBox::Listener {
    Q_OBJECT
public:
    LogModel(window::ListBox& log, QObject* parent = nullptr);
    ~LogModel() override;

    void SetView(QListView* view) { view_ = view; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void LinesAdded(size_t first, size_t count) override;
    void LineChanged(size_t index) override;
    void SelectionChanged(int index) override;

    // Hands pending changes to the view now (called from the event loop).
    void Flush();

private:
    void Schedule();

    window::ListBox& log_;
    QPointer<QListView> view_;
    int shown_ = 0;
    int changedFrom_ = -1; // lowest changed row already shown, -1 for none
    bool selectionDirty_ = false;
    bool scheduled_ = false;
};

} // namespace gui
