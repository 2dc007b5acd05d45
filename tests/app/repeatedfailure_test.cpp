/*
 * Feeds sequences of failed and successful attempts to one RepeatedFailure and checks after which
 * of them it returns a line to log. An empty line means nothing is due. State carries over from
 * step to step, so the order within a sequence matters.
 */
#include "app/repeatedfailure.h"

#include <gtest/gtest.h>

namespace {
// One attempt after another: a failure's reason, or "" for a success, and whether a
// line is due for it.
struct Step {
    const char* failure;  // nullptr: the attempt succeeded
    bool logged;
    // Part of the expected line; nullptr leaves the wording unchecked.
    const char* contains;
};

void play(const std::vector<Step>& steps) {
    tavora::RepeatedFailure outcome(QStringLiteral("presence: broadcast"));
    int index = 0;
    for (const Step& step : steps) {
        const QString line =
            step.failure ? outcome.failed(QString::fromUtf8(step.failure)) : outcome.succeeded();
        EXPECT_EQ(!line.isEmpty(), step.logged) << "step " << index << ": " << line.toStdString();
        if (step.contains) {
            EXPECT_TRUE(line.contains(QString::fromUtf8(step.contains)))
                << "step " << index << ": " << line.toStdString();
        }
        ++index;
    }
}
}  // namespace

TEST(RepeatedFailure, OneLineForAFailureThatKeepsComingBack) {
    std::vector<Step> steps{
        {"Network unreachable", true, "presence: broadcast failed: Network unreachable"}};
    for (int i = 0; i < 500; ++i)
        steps.push_back({"Network unreachable", false, nullptr});
    // The count includes the first, logged failure: 1 + 500 = 501. This success also resets the
    // state, so the same reason is logged again below.
    steps.push_back({nullptr, true, "works again after 501 failed attempts"});
    steps.push_back({nullptr, false, nullptr});
    steps.push_back({"Network unreachable", true, "failed: Network unreachable"});
    play(steps);
}

// The line for the new reason also closes the old one, counting its logged and its silent failure:
// 2 times.
TEST(RepeatedFailure, AChangedReasonIsLoggedWithTheCountOfTheOldOne) {
    play({{"Network unreachable", true, nullptr},
          {"Network unreachable", false, nullptr},
          {"Permission denied", true, "before: Network unreachable, 2 times"},
          {"Permission denied", false, nullptr}});
}

TEST(RepeatedFailure, SuccessesAloneSayNothing) {
    play({{nullptr, false, nullptr}, {nullptr, false, nullptr}});
}
