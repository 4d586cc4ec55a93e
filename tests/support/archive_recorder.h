// What a test sees of an unpacking run: every event in order, and scripted
// answers to the component's questions.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/archiver.h"

namespace testing_support {

// The password Unpack hands the archiver when a test passes none of its own.
inline const std::string kPassword = "Q7mZ2xR9kL4pW8nB3vT6yH1cJ5dF0gSa";

// Records every event of a run in order, answers questions from a script.
struct Recorder : platform::ArchiverDialogs {
    // Holds each extracted name, each file's start and end, and the overall start and end, as
    // strings in call order, so a test can compare a whole run as one list.
    std::vector<std::string> events;
    // Every overall progress value, including the ppProcess steps that events leaves out.
    std::vector<double> overall;
    std::vector<std::string> failures;
    std::vector<std::string> passwordPrompts;
    std::deque<platform::FailureAction> failureAnswers;     // empty: Abort
    std::deque<std::optional<std::string>> passwordAnswers; // empty: cancel

    void Attach(platform::Archiver& a) {
        a.SetDialogs(this);
        // Only the name is recorded; the size and the path the callback also receives are ignored.
        a.OnExtractFile = [this](std::string& name, uint32_t&, const std::string&) {
            events.push_back("extract " + name);
        };
        // Percentages are cut to whole numbers, and a file's ppProcess steps are not recorded at
        // all.
        a.OnFileProgress = [this](const std::string& name, double p, platform::ProcessOperation,
                                  platform::ProgressPhase phase, bool&) {
            if (phase == platform::ProgressPhase::ppStart)
                events.push_back("start " + std::to_string(static_cast<int>(p)));
            else if (phase == platform::ProgressPhase::ppEnd)
                events.push_back("end " + name + " " + std::to_string(static_cast<int>(p)));
        };
        a.OnOverallProgress = [this](double p, platform::ProcessOperation, platform::ProgressPhase phase,
                                     bool&) {
            overall.push_back(p);
            if (phase != platform::ProgressPhase::ppProcess)
                events.push_back("overall " + std::to_string(static_cast<int>(p)));
        };
    }
    // Each failure is recorded first, then answered by the next scripted answer, which is used up;
    // once the script is empty every further failure aborts.
    platform::FailureAction AskFailure(const std::string& name, const std::string& error) override {
        failures.push_back(name + ": " + error);
        if (failureAnswers.empty())
            return platform::FailureAction::Abort;
        auto a = failureAnswers.front();
        failureAnswers.pop_front();
        return a;
    }
    // Works as AskFailure does; std::nullopt stands for the user cancelling the prompt.
    std::optional<std::string> AskPassword(const std::string& name) override {
        passwordPrompts.push_back(name);
        if (passwordAnswers.empty())
            return std::nullopt;
        auto a = passwordAnswers.front();
        passwordAnswers.pop_front();
        return a;
    }
};

// Extracts entries of every kind from archive into target, with rec attached before the archive is
// opened; result receives what ExtractFiles reports, and the archive is closed afterwards.
inline void Unpack(const std::string& archive, const std::string& target, Recorder& rec,
                   platform::ExtractResult& result, const std::string& password = kPassword) {
    platform::Archiver a;
    rec.Attach(a);
    a.FileName = archive;
    a.Password = password;
    a.OpenArchive();
    a.BaseDir = target;
    result = a.ExtractFiles("*.*", platform::attr::kAnyEntry, "");
    a.CloseArchive();
}

} // namespace testing_support
