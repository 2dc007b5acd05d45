/*
 * Turns the JSON payload of a command topic into a Command that is either complete or carries an
 * error. parseCommand checks size, JSON form and id, then check() tests the expiry window and the
 * fields its action needs, handing settings to takeSetting one by one. The first failure ends the
 * work, and its text becomes the refusal. No state is kept between calls, so the same payload can
 * be parsed again later against a newer time.
 */
#include "fleet/fleetcommand.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace fleet {
namespace {
struct Named {
    const char* name;
    Action action;
};
// Read in both directions: check() looks up the action by name, actionName() the name by action.
// Action::None has no entry, so an unknown name leaves the command at None and is refused.
constexpr Named kActions[] = {{"message", Action::Message},          {"withdraw", Action::Withdraw},
                              {"stop_all", Action::StopAll},         {"set", Action::Set},
                              {"check_update", Action::CheckUpdate}, {"restart", Action::Restart},
                              {"screenshot", Action::Screenshot}};

// JSON numbers arrive as doubles. 60 survives the trip through qint64 and is taken, 60.5 comes
// back as 60 and is not; a missing value or the text "60" fails at isDouble().
bool isWholeNumber(const QJsonValue& v) {
    return v.isDouble() && v.toDouble() == double(qint64(v.toDouble()));
}

// One settings value; empty error when it is taken.
QString takeSetting(Command& c, const QString& key, const QJsonValue& v) {
    // Stores the value under its own key when it is text of at most `maxChars` UTF-16 units;
    // otherwise returns the reason and stores nothing.
    auto textOf = [&](int maxChars) -> QString {
        if (!v.isString()) return key + QStringLiteral(" must be text");
        if (v.toString().size() > maxChars) return key + QStringLiteral(" too long");
        c.settings.insert(key, v.toString());
        return {};
    };
    if (key == QLatin1String("name")) {
        // Only a name made of nothing but white space is stopped here. A value that is not text
        // falls through to textOf, which words that error; an accepted name is stored untrimmed.
        if (v.isString() && v.toString().trimmed().isEmpty())
            return QStringLiteral("name must not be empty");
        return textOf(64);
    }
    if (key == QLatin1String("password")) {
        // The random request is kept as a flag and puts no "password" entry into `settings`.
        // {"random": false} does not match and is then refused by textOf, since an object is not
        // text.
        if (v.isObject() && v.toObject().value(QStringLiteral("random")).toBool()) {
            c.randomPassword = true;
            return {};
        }
        return textOf(64);  // "" removes the password
    }
    if (key == QLatin1String("moderator_password")) return textOf(256);
    // Switches. welcome_screen is one too: stored as text, any word but "false" or "0"
    // would have turned the room's welcome view on.
    if (key == QLatin1String("multi_screen") || key == QLatin1String("ask_before_showing") ||
        key == QLatin1String("welcome_screen")) {
        if (!v.isBool()) return key + QStringLiteral(" must be true or false");
        c.settings.insert(key, v.toBool());
        return {};
    }
    // The key comes from the sender and ends up in the log and the reply, hence the cut to 40
    // characters.
    return QStringLiteral("unknown setting ") + key.left(40);
}

// Fills `c` while it checks, so after an error the command may be half filled; parseCommand then
// resets what could be acted on.
QString check(Command& c, const QJsonObject& o, qint64 nowMs) {
    const QJsonValue expires = o.value(QStringLiteral("expires"));
    if (!isWholeNumber(expires)) return QStringLiteral("no expiry");
    c.expiresMs = qint64(expires.toDouble());
    if (c.expiresMs <= nowMs) return QStringLiteral("expired");
    // With nowMs = 1000000, an expiry of 1000000 is already expired, 1000001 to 87400000 is taken
    // and 87400001 is too far ahead.
    if (c.expiresMs - nowMs > kMaxExpiryAheadMs) return QStringLiteral("expiry too far ahead");
    const QString action = o.value(QStringLiteral("action")).toString();
    for (const Named& n : kActions)
        if (action == QLatin1String(n.name)) c.action = n.action;
    switch (c.action) {
        case Action::None:
            return QStringLiteral("unknown action");
        case Action::Message: {
            const QJsonValue text = o.value(QStringLiteral("text"));
            if (!text.isString() || text.toString().trimmed().isEmpty())
                return QStringLiteral("no text");
            if (text.toString().size() > kMaxTextChars) return QStringLiteral("text too long");
            c.text = text.toString();
            // A missing level, or one that is not text, counts as "info"; only an unknown word is
            // refused.
            const QString level = o.value(QStringLiteral("level")).toString(QStringLiteral("info"));
            if (level == QLatin1String("info"))
                c.level = Level::Info;
            else if (level == QLatin1String("warning"))
                c.level = Level::Warning;
            else if (level == QLatin1String("emergency"))
                c.level = Level::Emergency;
            else
                return QStringLiteral("unknown level");
            const QJsonValue duration = o.value(QStringLiteral("duration"));
            // A message without a duration is refused, there is no default. The range check also
            // makes sure that the value fits the int below.
            if (!isWholeNumber(duration) || duration.toDouble() < 1 ||
                duration.toDouble() > kMaxDurationSeconds)
                return QStringLiteral("duration must be 1 to 86400 seconds");
            c.durationSeconds = int(duration.toDouble());
            return {};
        }
        case Action::Set: {
            const QJsonValue s = o.value(QStringLiteral("settings"));
            if (!s.isObject() || s.toObject().isEmpty()) return QStringLiteral("no settings");
            const QJsonObject settings = s.toObject();
            if (settings.size() > 16) return QStringLiteral("too many settings");
            for (auto it = settings.begin(); it != settings.end(); ++it) {
                // One bad setting refuses the whole order: entries already taken are cleared by
                // parseCommand, so a set is never applied in part.
                const QString error = takeSetting(c, it.key(), it.value());
                if (!error.isEmpty()) return error;
            }
            return {};
        }
        // The remaining actions need nothing beyond the id and the expiry.
        default:
            return {};
    }
}
}  // namespace

Command parseCommand(const QByteArray& payload, qint64 nowMs) {
    Command c;
    if (payload.size() > kMaxCommandBytes) {
        c.error = QStringLiteral("too large");
        return c;
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        c.error = QStringLiteral("not a JSON object");
        return c;
    }
    const QJsonObject o = doc.object();
    const QJsonValue id = o.value(QStringLiteral("id"));
    // The id is read before the other fields so that a later refusal can name the command it
    // answers. An id over 64 characters counts as none, and the refusal then carries an empty id.
    if (id.isString() && !id.toString().isEmpty() && id.toString().size() <= kMaxIdChars)
        c.id = id.toString();
    else {
        c.error = QStringLiteral("no id");
        return c;
    }
    c.error = check(c, o, nowMs);
    // A caller that overlooks `error` finds no action and no settings to carry out. The id stays,
    // for the reply.
    if (!c.ok()) {
        c.action = Action::None;
        c.settings.clear();
        c.randomPassword = false;
    }
    return c;
}

const char* actionName(Action action) {
    for (const Named& n : kActions)
        if (n.action == action) return n.name;
    return "none";
}

const char* levelName(Level level) {
    switch (level) {
        case Level::Warning:
            return "warning";
        case Level::Emergency:
            return "emergency";
        default:
            return "info";
    }
}

}  // namespace fleet
