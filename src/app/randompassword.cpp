/*
 * Adds 1000 to a draw of 0 to 8999, avoiding leading zeros.
 */
#include "app/randompassword.h"

#include <QRandomGenerator>

namespace settings {
QString randomPassword() {
    return QString::number(1000 + QRandomGenerator::system()->bounded(9000));
}
}  // namespace settings
