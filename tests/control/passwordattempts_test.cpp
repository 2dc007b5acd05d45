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

// Hopping between addresses of one IPv6 /64, or between networks, does not escape.
TEST(PasswordAttempts, RotationIsCountedPerNetworkAndReceiverWide) {
    struct Case {
        const char* name;
        const char* pattern;  // %1 is the attempt's number
        int refusedAfter;     // failures before every further check is refused
    };
    const Case cases[] = {
        {"one /64", "fd77::1:%1", PasswordAttempts::kNetworkFailuresBeforeLockout},
        {"IPv4-compatible forms", "::10.77.%1.5", PasswordAttempts::kNetworkFailuresBeforeLockout},
        {"link-local", "fe80::%1%eth0", PasswordAttempts::kNetworkFailuresBeforeLockout},
        {"many /64s", "fd77:0:0:%1::9", PasswordAttempts::kBudgetFailures},
        {"many IPv4 hosts", "10.77.%1.9", PasswordAttempts::kBudgetFailures},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qint64 now = 5000;
        PasswordAttempts attempts([&now] { return now; });
        auto peer = [&](int i) { return QString::fromLatin1(c.pattern).arg(i + 1); };
        int failures = 0;
        while (failures < 200 && attempts.lockedForMs(peer(failures)) == 0) {
            attempts.recordFailure(peer(failures));
            ++failures;
            now += 100;
        }
        EXPECT_EQ(failures, c.refusedAfter);
        EXPECT_GT(attempts.lockedForSeconds(peer(failures + 7)), 0);
        // The PC's own loopback is never held by the others' guessing.
        EXPECT_EQ(attempts.lockedForMs(QStringLiteral("127.0.0.1")), 0);
        EXPECT_EQ(attempts.lockedForMs(QStringLiteral("::1")), 0);
    }
}

TEST(PasswordAttempts, ReceiverWideBudgetSlidesAndTellsTheSecondsLeft) {
    qint64 now = 0;
    PasswordAttempts attempts([&now] { return now; });
    auto peer = [](int i) { return QStringLiteral("10.1.%1.%2").arg(i / 200).arg(i % 200 + 1); };
    for (int i = 0; i < PasswordAttempts::kBudgetFailures; ++i) {
        EXPECT_EQ(attempts.lockedForMs(peer(i)), 0) << i;
        attempts.recordFailure(peer(i));
        now += 1000;
    }
    // The first failure was at 0: the window frees a slot at 600 s.
    const QString fresh = QStringLiteral("10.9.9.9");
    EXPECT_EQ(attempts.lockedForMs(fresh), PasswordAttempts::kBudgetWindowMs - now);
    EXPECT_EQ(attempts.lockedForSeconds(fresh),
              int((PasswordAttempts::kBudgetWindowMs - now) / 1000));
    now = PasswordAttempts::kBudgetWindowMs - 1;
    EXPECT_EQ(attempts.lockedForSeconds(fresh), 1);  // rounded up
    now += 1;
    EXPECT_EQ(attempts.lockedForMs(fresh), 0);
    attempts.recordFailure(fresh);
    EXPECT_GT(attempts.lockedForMs(QStringLiteral("10.9.9.10")), 0);  // one slot, one try
    // Loopback failures neither spend the budget nor wait for it.
    for (int i = 0; i < 3; ++i)
        attempts.recordFailure(QStringLiteral("127.0.0.1"));
    EXPECT_EQ(attempts.lockedForMs(QStringLiteral("127.0.0.1")), 0);
}

TEST(PasswordAttempts, MappedAndCompatibleFormsAreKeptApart) {
    qint64 now = 0;
    PasswordAttempts attempts([&now] { return now; });
    for (int i = 0; i < PasswordAttempts::kFailuresBeforeLockout; ++i)
        attempts.recordFailure(QStringLiteral("::10.77.0.5"));
    EXPECT_GT(attempts.lockedForMs(QStringLiteral("::10.77.0.5")), 0);
    EXPECT_EQ(attempts.lockedForMs(QStringLiteral("10.77.0.5")), 0);
    for (int i = 0; i < PasswordAttempts::kFailuresBeforeLockout; ++i)
        attempts.recordFailure(QStringLiteral("::ffff:10.77.0.6"));
    EXPECT_GT(attempts.lockedForMs(QStringLiteral("10.77.0.6")), 0);
}

TEST(PasswordAttempts, SameSecret) {
    EXPECT_TRUE(control::sameSecret(QStringLiteral("1234"), QStringLiteral("1234")));
    EXPECT_FALSE(control::sameSecret(QStringLiteral("1234"), QStringLiteral("1235")));
    EXPECT_FALSE(control::sameSecret(QStringLiteral("1234"), QStringLiteral("12345")));
    EXPECT_FALSE(control::sameSecret(QString(), QStringLiteral("0")));
    EXPECT_TRUE(control::sameSecret(QString(), QString()));
}
}  // namespace
