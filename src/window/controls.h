// Control models of the windows. They hold the state the operations read and
// change (texts, enabled flags, the log and its selection, the bar); a view
// listens for changes and draws them. No behaviour lives in the view.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace window {

// Listeners are called synchronously after each change.
class Observable {
public:
    using Listener = std::function<void()>;
    void Subscribe(Listener l) { listeners_.push_back(std::move(l)); }

protected:
    void Notify() {
        for (auto& l : listeners_)
            l();
    }

private:
    std::vector<Listener> listeners_;
};

class Label : public Observable {
public:
    explicit Label(std::string caption = {}) : caption_(std::move(caption)) {}
    const std::string& Caption() const { return caption_; }
    void SetCaption(std::string c) {
        caption_ = std::move(c);
        Notify();
    }

private:
    std::string caption_;
};

class Button : public Observable {
public:
    explicit Button(std::string caption = {}, bool visible = true)
        : caption_(std::move(caption)), visible_(visible) {}
    const std::string& Caption() const { return caption_; }
    bool Enabled() const { return enabled_; }
    bool Visible() const { return visible_; }
    void SetCaption(std::string c) {
        caption_ = std::move(c);
        Notify();
    }
    void SetEnabled(bool e) {
        enabled_ = e;
        Notify();
    }
    void SetVisible(bool v) {
        visible_ = v;
        Notify();
    }

private:
    std::string caption_;
    bool enabled_ = true;
    bool visible_ = true;
};

class ProgressBar : public Observable {
public:
    int Min() const { return min_; }
    int Max() const { return max_; }
    int Position() const { return position_; }
    // A maximum below the minimum (a byte count past 2 GiB arrives negative)
    // is kept as given; the position then stays at the minimum.
    void SetMax(int m) {
        max_ = m;
        position_ = Clamp(position_);
        Notify();
    }
    // Clamped to the range, as the system's progress bar does.
    void SetPosition(int p) {
        position_ = Clamp(p);
        Notify();
    }

private:
    int Clamp(int p) const {
        if (max_ < min_ || p < min_)
            return min_;
        return p > max_ ? max_ : p;
    }

    int min_ = 0;
    int max_ = 100;
    int position_ = 0;
};

// The activity log. "Log" adds a line and selects the last line; "Append"
// adds without touching the selection.
class ListBox {
public:
    struct Listener {
        virtual ~Listener() = default;
        virtual void LinesAdded(size_t first, size_t count) = 0;
        virtual void LineChanged(size_t index) = 0;
        virtual void SelectionChanged(int index) = 0;
    };

    const std::vector<std::string>& Items() const { return items_; }
    size_t Count() const { return items_.size(); }
    int ItemIndex() const { return itemIndex_; }

    void Append(std::string line) {
        items_.push_back(std::move(line));
        for (auto* l : listeners_)
            l->LinesAdded(items_.size() - 1, 1);
    }
    void Log(std::string line) {
        Append(std::move(line));
        SetItemIndex(static_cast<int>(items_.size()) - 1);
    }
    void SetItemIndex(int index) {
        itemIndex_ = index;
        for (auto* l : listeners_)
            l->SelectionChanged(index);
    }
    // The one change in place: progress dots on the last line.
    void SetItem(size_t index, std::string line) {
        items_.at(index) = std::move(line);
        for (auto* l : listeners_)
            l->LineChanged(index);
    }

    void AddListener(Listener* l) { listeners_.push_back(l); }
    void RemoveListener(Listener* l) { std::erase(listeners_, l); }

private:
    std::vector<std::string> items_;
    int itemIndex_ = -1;
    std::vector<Listener*> listeners_;
};

} // namespace window
