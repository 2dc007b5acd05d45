#pragma once
// One order from the console, as it arrives on a command topic:
//
//   {"id": "c-17", "expires": 1767500000000,          // ms since the epoch, required
//    "action": "message", "text": "...", "level": "info|warning|emergency",
//    "duration": 60}                                   // seconds
//   {"id", "expires", "action": "withdraw"}            // ends the message on screen
//   {"id", "expires", "action": "stop_all"}
//   {"id", "expires", "action": "set", "settings": {"name": "...", "password": "..." |
//        {"random": true}, "multi_screen": true, "moderator_password": "<hash>",
//        "ask_before_showing": true, "welcome_screen": true}}
//   {"id", "expires", "action": "check_update" | "restart" | "screenshot"}
//
// Everything is checked here, before any of it reaches the GUI thread: size, types,
// lengths, the expiry window, the known keys.
#include <QByteArray>
#include <QString>
#include <QVariantMap>

namespace fleet {

enum class Action { None, Message, Withdraw, StopAll, Set, CheckUpdate, Restart, Screenshot };
enum class Level { Info, Warning, Emergency };

struct Command {
    QString id;  // empty when the payload had none we could read
    qint64 expiresMs = 0;
    Action action = Action::None;
    // message
    QString text;
    Level level = Level::Info;
    int durationSeconds = 0;
    // set: key -> value, only known keys; "password" with an invalid value means "random"
    QVariantMap settings;
    bool randomPassword = false;
    QString error;  // why it is refused; empty when it may be carried out
    bool ok() const { return error.isEmpty(); }
};

constexpr int kMaxCommandBytes = 8192;
constexpr int kMaxTextChars = 500;
constexpr int kMaxIdChars = 64;
constexpr int kMaxDurationSeconds = 24 * 3600;
// How far in the future an expiry may lie: a command kept longer is a replay risk.
constexpr qint64 kMaxExpiryAheadMs = 24LL * 3600 * 1000;

Command parseCommand(const QByteArray& payload, qint64 nowMs);
const char* actionName(Action action);
const char* levelName(Level level);

}  // namespace fleet
