#pragma once
// The rules of the name and password fields, said while the operator types: a hint that
// shows the rule and the count so far, or what is wrong with the text, so that nothing
// is cut or dropped without a word.
#include <QString>

namespace shell {
struct FieldCheck {
    bool ok = true;
    QString message;  // the rule with the count (ok), or the problem (not ok)
};

// A room name: 1 to 11 characters of any kind.
FieldCheck checkName(const QString& text);
// A password: up to 10 letters (a-z, A-Z) or digits; empty means none.
FieldCheck checkPassword(const QString& text);
}  // namespace shell
