/*
 * Feeds the window::ListBox log to a QListView. The listener callbacks only record pending work
 * and schedule a single queued Flush. Flush then reports changed rows, inserts new ones, and moves
 * the selection. shown_ is the row count the view has been told about, and it lags log_.Count()
 * until Flush runs.
 */
#include "gui/log_model.h"

#include <QListView>
#include <QMetaObject>

namespace gui {

LogModel::LogModel(window::ListBox& log, QObject* parent) : QAbstractListModel(parent), log_(log) {
    // Lines already in the log count as shown, so they need no insert.
    shown_ = static_cast<int>(log_.Count());
    log_.AddListener(this);
}

LogModel::~LogModel() {
    log_.RemoveListener(this);
}

int LogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shown_;
}

QVariant LogModel::data(const QModelIndex& index, int role) const {
    // Rows beyond shown_ read as empty even when the log has them, so the view never sees a row it
    // was not told about.
    if (!index.isValid() || index.row() >= shown_)
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromStdString(log_.Items()[static_cast<size_t>(index.row())]);
    return {};
}

void LogModel::Schedule() {
    if (scheduled_)
        return;
    scheduled_ = true;
    // The queued call runs on a later pass of the event loop. scheduled_ keeps only one call
    // pending, so a burst of changes ends in one Flush.
    QMetaObject::invokeMethod(this, &LogModel::Flush, Qt::QueuedConnection);
}

void LogModel::LinesAdded(size_t, size_t) {
    Schedule();
}

void LogModel::LineChanged(size_t index) {
    // Only rows the view already shows need dataChanged, because newer rows arrive with the
    // insert. Only the lowest such row is kept.
    if (static_cast<int>(index) < shown_ && (changedFrom_ < 0 || static_cast<int>(index) < changedFrom_))
        changedFrom_ = static_cast<int>(index);
    Schedule();
}

void LogModel::SelectionChanged(int) {
    selectionDirty_ = true;
    Schedule();
}

void LogModel::Flush() {
    scheduled_ = false;
    const int count = static_cast<int>(log_.Count());
    if (changedFrom_ >= 0) {
        // Covers everything from the lowest changed row to the last shown row. For example, a
        // change at row 3 with 10 rows shown reports rows 3 to 9.
        emit dataChanged(index(changedFrom_), index(shown_ - 1), {Qt::DisplayRole});
        changedFrom_ = -1;
    }
    if (count > shown_) {
        // New rows start at the old shown_; for example, 10 shown and 14 in the log inserts rows
        // 10 to 13.
        beginInsertRows(QModelIndex(), shown_, count - 1);
        shown_ = count;
        endInsertRows();
    }
    if (selectionDirty_ && view_) {
        selectionDirty_ = false;
        const int sel = log_.ItemIndex();
        // Runs after the insert, so a selected new row is already in the view. A selection of -1,
        // or one beyond the shown rows, clears the view's selection.
        if (sel >= 0 && sel < shown_) {
            view_->setCurrentIndex(index(sel));
            view_->scrollTo(index(sel));
        } else {
            view_->clearSelection();
        }
    }
}

} // namespace gui
