/*
 * Checks the listener subscriptions of the control models. A listener runs on each change until
 * its Subscription ends by End, by reset or by leaving scope, and moving a Subscription keeps it
 * live. A listener may end subscriptions while a notification is running, and a Subscription may
 * outlive its model.
 */
#include <gtest/gtest.h>

#include <optional>

#include "window/controls.h"

namespace {

TEST(Subscription, ListenersAreCalledUntilTheirSubscriptionEnds) {
    window::Label label;
    int a = 0, b = 0, c = 0;
    std::optional<window::Subscription> first(label.Subscribe([&] { ++a; }));
    window::Subscription second = label.Subscribe([&] { ++b; });
    {
        const auto third = label.Subscribe([&] { ++c; });
        label.SetCaption("1");
    }
    label.SetCaption("2"); // the third one went out of scope
    first.reset();
    label.SetCaption("3");
    window::Subscription moved = std::move(second); // moving keeps it
    label.SetCaption("4");
    moved.End();
    label.SetCaption("5");
    // a sees captions 1 and 2, b sees 1 to 4 before End on the moved handle, and c sees only 1.
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 4);
    EXPECT_EQ(c, 1);
}

TEST(Subscription, AListenerMayEndSubscriptionsWhileItIsCalled) {
    window::Button button;
    int calls = 0, laterCalls = 0;
    window::Subscription later;
    window::Subscription self = button.Subscribe([&] {
        ++calls;
        self.End();
        later.End();
    });
    later = button.Subscribe([&] { ++laterCalls; });
    button.SetEnabled(false);
    button.SetEnabled(true);
    // Ending later inside the first call keeps it from running even in that same notification,
    // which is why laterCalls stays 0.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(laterCalls, 0);
}

TEST(Subscription, MayOutliveItsModelAndCopiesOfAModelHaveNoListeners) {
    int calls = 0;
    window::Subscription s;
    {
        auto model = std::make_unique<window::ProgressBar>();
        s = model->Subscribe([&] { ++calls; });
        window::ProgressBar copy = *model;
        copy.SetPosition(5);
        EXPECT_EQ(calls, 0);
        model->SetPosition(3);
    }
    s.End(); // the model is gone: nothing to do, nothing touched
    EXPECT_EQ(calls, 1);
}

} // namespace
