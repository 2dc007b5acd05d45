#include "app/randompassword.h"

#include <QRandomGenerator>

namespace settings {
QString randomPassword() {
    // As long as the password dialog and the sender apps allow (10 letters or digits),
    // from lower-case letters and digits without the look-alikes 0/o, 1/l/i: typed
    // from the screen on a phone, 31^10 (about 8e14) choices are still far beyond what
    // the receiver-wide failure budget lets anyone try.
    static const char kAlphabet[] = "23456789abcdefghjkmnpqrstuvwxyz";
    constexpr int kLength = 10;
    QString password;
    for (int i = 0; i < kLength; ++i)
        password +=
            QLatin1Char(kAlphabet[QRandomGenerator::system()->bounded(int(sizeof kAlphabet - 1))]);
    return password;
}
}  // namespace settings
