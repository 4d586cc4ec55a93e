// The activity log as the user saw it being written: each line marked as
// logged ("+", added and selected) or appended (" ", added only), and a line
// changed in place shown with its final text.
#pragma once

#include <string>
#include <vector>

#include "window/controls.h"

namespace testing_support {

class LogRecorder : public window::ListBox::Listener {
public:
    explicit LogRecorder(window::ListBox& log) : log_(log) { log_.AddListener(this); }
    ~LogRecorder() override { log_.RemoveListener(this); }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    void LinesAdded(size_t first, size_t count) override {
        for (size_t i = first; i < first + count; ++i)
            marks_.push_back(' ');
    }
    void LineChanged(size_t) override {}
    void SelectionChanged(int index) override {
        if (index >= 0 && static_cast<size_t>(index) + 1 == log_.Count() && !marks_.empty())
            marks_.back() = '+';
    }

    // The lines written since the recorder was made (or cleared), marked,
    // one a line: a failed comparison shows them as text.
    std::string Lines() const {
        std::string out;
        const size_t skip = log_.Count() - marks_.size();
        for (size_t i = 0; i < marks_.size(); ++i)
            out += std::string(1, marks_[i]) + log_.Items()[skip + i] + "\n";
        return out;
    }
    void Clear() { marks_.clear(); }

    // Expected lines in the form Lines() gives.
    static std::string Of(const std::vector<std::string>& lines) {
        std::string out;
        for (const auto& l : lines)
            out += l + "\n";
        return out;
    }

private:
    window::ListBox& log_;
    std::vector<char> marks_;
};

} // namespace testing_support
