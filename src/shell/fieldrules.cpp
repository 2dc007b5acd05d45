/*
 * Checks a whole text on each call, changes nothing in it and returns the verdict together with a
 * translated message for the operator.
 */
#include "shell/fieldrules.h"

#include <QCoreApplication>

namespace shell {
namespace {
constexpr int kNameLength = 11;
constexpr int kPasswordLength = 10;

QString text(const char* key) { return QCoreApplication::translate("FieldRules", key); }

// Only the ASCII ranges count, so a letter such as é is refused, which QChar::isLetterOrNumber
// would let through.
bool letterOrDigit(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}
}  // namespace

FieldCheck checkName(const QString& name) {
    const int length = int(name.size());
    if (length == 0) return {false, text("str_rule_name_empty")};
    // Twelve characters give a message with 12 and 11 filled in.
    if (length > kNameLength)
        return {false, text("str_rule_too_long").arg(length).arg(kNameLength)};
    return {true, text("str_rule_name").arg(length).arg(kNameLength)};
}

FieldCheck checkPassword(const QString& password) {
    // Characters are checked before the length, so the first forbidden one is reported even in a
    // text that is also too long.
    for (const QChar c : password)
        if (!letterOrDigit(c)) return {false, text("str_rule_password_char").arg(c)};
    const int length = int(password.size());
    if (length > kPasswordLength)
        return {false, text("str_rule_too_long").arg(length).arg(kPasswordLength)};
    if (length == 0) return {true, text("str_rule_password_none")};
    return {true, text("str_rule_password").arg(length).arg(kPasswordLength)};
}
}  // namespace shell
