// Control models of the windows. They hold the state the operations read and
// change (texts, enabled flags, the log and its selection, the bar); a view
// listens for changes and draws them. No behaviour lives in the view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace window {

class Observable;

// One listener's place with a model, held by whoever subscribed: it ends the
// subscription when it goes, so a listener never outlives what it uses. It
// may outlive the model itself (it then does nothing).
class [[nodiscard]] Subscription {
public:
    Subscription() = default;
    Subscription(Subscription&& o) noexcept : state_(std::move(o.state_)), id_(o.id_) { o.state_.reset(); }
    Subscription& operator=(Subscription&& o) noexcept {
        if (this != &o) {
            End();
            state_ = std::move(o.state_);
            id_ = o.id_;
            o.state_.reset();
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { End(); }

    // Ends it now; the listener is not called again.
    void End();

private:
    friend class Observable;
    struct State;
    Subscription(std::weak_ptr<State> state, uint64_t id) : state_(std::move(state)), id_(id) {}

    std::weak_ptr<State> state_;
    uint64_t id_ = 0;
};

struct Subscription::State {
    uint64_t lastId = 0;
    std::vector<std::pair<uint64_t, std::function<void()>>> listeners;
};

// Listeners are called synchronously after each change, for as long as their
// subscription lives.
class Observable {
public:
    using Listener = std::function<void()>;
    Observable() = default;
    // A copy of a model starts without listeners: they subscribed to the original.
    Observable(const Observable&) : Observable() {}
    Observable& operator=(const Observable&) { return *this; }

    Subscription Subscribe(Listener l) {
        const uint64_t id = ++state_->lastId;
        state_->listeners.emplace_back(id, std::move(l));
        return Subscription(state_, id);
    }

protected:
    void Notify() {
        // A listener may end its own or another subscription while it runs.
        const auto listeners = state_->listeners;
        for (const auto& [id, l] : listeners)
            if (Subscribed(id))
                l();
    }

private:
    friend class Subscription;
    bool Subscribed(uint64_t id) const {
        for (const auto& entry : state_->listeners)
            if (entry.first == id)
                return true;
        return false;
    }

    std::shared_ptr<Subscription::State> state_ = std::make_shared<Subscription::State>();
};

inline void Subscription::End() {
    if (auto state = state_.lock())
        std::erase_if(state->listeners, [this](const auto& entry) { return entry.first == id_; });
    state_.reset();
}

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
