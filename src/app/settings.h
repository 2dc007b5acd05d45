#pragma once
// The receiver's persistent settings. No settings object is kept: each accessor
// opens the store for its one access, so a change made anywhere (a sender over the
// control protocol, the main window) is seen by the next read everywhere, from any thread.
#include <QString>
#include <QVariant>

namespace settings {
QString deviceName();  // creates "Tavora-NNNN" on the first read
void setDeviceName(const QString& name);
QString devicePassword();  // empty: no password required
void setDevicePassword(const QString& password);
QString saveDirectory();  // creates Documents + "/TavoraServer/" on the first read
void setSaveDirectory(const QString& path);
// Largest file a sender may save; 4 GiB when absent or not a positive number.
qint64 saveFileMaxBytes();
void setSaveFileMaxBytes(qint64 bytes);
void setFullScreenFlag(const QString& flagText);  // stored as "1" only for exactly "1"
QString fullScreenFlag();
bool multiScreenEnabled();
void setMultiScreenEnabled(bool on);
bool penEnabled();
void setPenEnabled(bool on);
// What the desktop portal returned for its last granted screen session, so that the next
// start opens one again without asking; empty when there is none.
QString portalRestoreToken();
void setPortalRestoreToken(const QString& token);
// The figures over each sender's window; off when absent.
bool statsOverlayEnabled();
void setStatsOverlayEnabled(bool on);

// Any other key of the store (read with the system-wide preset as fallback), for
// modules that keep their own keys; an absent key reads as an invalid QVariant.
QVariant value(const QString& key);
void setValue(const QString& key, const QVariant& value);
// The moderator password as stored (a salted digest, see moderation/moderatorpassword.h);
// empty when none is set. Never shown.
QString moderatorPasswordValue();
void setModeratorPasswordValue(const QString& stored);
// New senders wait for the moderator before they show; off when absent.
bool askBeforeShowing();
void setAskBeforeShowing(bool on);

// The full-screen welcome view while nothing is shown; on when absent.
bool welcomeScreenEnabled();
void setWelcomeScreenEnabled(bool on);
// A picture behind the welcome view; empty: a plain colour.
QString welcomeBackground();
// The small join bar in a corner while something is shown; off when absent.
bool joinBarEnabled();
// The sender's name on each tile of the grid; on when absent.
bool tileNamesEnabled();

// Presets of the whole PC: TavoraServer/TavoraServer.ini in the first folder of
// XDG_CONFIG_DIRS (/etc/xdg) gives each key the user's own file lacks, read once per run.
// A key named in its `locked` list (and given there) always has the PC's value, and every change of
// it (a sender's, the main window's) is refused.
bool isLocked(const QString& key);
// Run once at start: the PC's `password_policy` "none" clears the password, "fixed" sets
// the PC's `password`, "random" a new random one; without a policy nothing changes.
void applyPasswordPolicy();
// A name preset's pattern: "%h" stands for this PC's host name, and the result is cut
// to the name rule's 11 characters; a name without "%h" is returned as it is.
QString expandNamePattern(const QString& pattern, const QString& host);

// The default device name for a given monotonic tick count in milliseconds.
QString defaultDeviceName(quint64 tickMs);
// Milliseconds since system start (monotonic clock).
quint64 tickCountMs();
}  // namespace settings
