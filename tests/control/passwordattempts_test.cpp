// Lock-outs of repeated password failures, with a clock the test moves.
#include <gtest/gtest.h>

#include "control/passwordattempts.h"

namespace {
TEST(PasswordAttempts, FiveFailuresLockOutFor30sDoublingUntilASuccess) {
    qint64 now = 1000;
    PasswordAttempts attempts([&now] { return now; });
    const QString a = QStringLiteral("127.0.0.2"), b = QStringLiteral("127.0.0.3");
    const qint64 lengths[] = {30000, 60000, 120000};
    for (qint64 expected : lengths) {
        for (int i = 1; i < 5; ++i)
            EXPECT_EQ(attempts.recordFailure(a), 0) << i;
        EXPECT_EQ(attempts.lockedForMs(a), 0);
        EXPECT_EQ(attempts.recordFailure(a), expected);
        EXPECT_EQ(attempts.lockedForMs(a), expected);
        EXPECT_EQ(attempts.lockedForMs(b), 0);  // per address
        now += expected - 1;
        EXPECT_EQ(attempts.lockedForMs(a), 1);
        now += 1;
        EXPECT_EQ(attempts.lockedForMs(a), 0);
    }
    attempts.recordSuccess(a);
    for (int i = 1; i < 5; ++i)
        attempts.recordFailure(a);
    EXPECT_EQ(attempts.recordFailure(a), 30000);  // a success starts again at 30 s
}

TEST(PasswordAttempts, LockOutsGrowNoFurtherThanAnHour) {
    qint64 now = 0;
    PasswordAttempts attempts([&now] { return now; });
    qint64 last = 0;
    for (int round = 0; round < 12; ++round) {
        for (int i = 0; i < 5; ++i)
            last = attempts.recordFailure(QStringLiteral("10.0.0.1"));
        now += last;
    }
    EXPECT_EQ(last, PasswordAttempts::kLongestLockoutMs);
}

TEST(PasswordAttempts, SameSecret) {
    EXPECT_TRUE(control::sameSecret(QStringLiteral("1234"), QStringLiteral("1234")));
    EXPECT_FALSE(control::sameSecret(QStringLiteral("1234"), QStringLiteral("1235")));
    EXPECT_FALSE(control::sameSecret(QStringLiteral("1234"), QStringLiteral("12345")));
    EXPECT_FALSE(control::sameSecret(QString(), QStringLiteral("0")));
    EXPECT_TRUE(control::sameSecret(QString(), QString()));
}
}  // namespace
