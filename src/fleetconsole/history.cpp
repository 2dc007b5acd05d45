/*
 * Counts started shares in one SQLite table with a row per UTC day and room, and exports it as
 * CSV. open() must succeed first: it registers the named connection that addShare() and csv() look
 * up again.
 */
#include "fleetconsole/history.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace console {
namespace {
// A CSV field that a spreadsheet reads as text, never as a formula.
QString csvField(QString v) {
    // The apostrophe goes in before the quoting below, which would otherwise hide the first
    // character: =1,2 becomes '=1,2 and then "'=1,2".
    if (!v.isEmpty() && QStringLiteral("=+-@\t\r").contains(v.front()))
        v.prepend(QLatin1Char('\''));
    if (v.contains(QLatin1Char(',')) || v.contains(QLatin1Char('"')) ||
        v.contains(QLatin1Char('\n')))
        v = QLatin1Char('"') + v.replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
            QLatin1Char('"');
    return v;
}
}  // namespace

bool History::open(const QString& path) {
    connection_ = QStringLiteral("history");
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    db.setDatabaseName(path);
    if (!db.open()) {
        qWarning("usage history %s: %s", qPrintable(path), qPrintable(db.lastError().text()));
        return false;
    }
    QSqlQuery q(db);
    // Counts from earlier runs are kept, and the primary key is what the ON CONFLICT clause in
    // addShare() relies on.
    return q.exec(
        QStringLiteral("CREATE TABLE IF NOT EXISTS shares (day TEXT NOT NULL, room TEXT NOT NULL, "
                       "count INTEGER NOT NULL, PRIMARY KEY (day, room))"));
}

void History::addShare(const QString& room, qint64 atMs) {
    QSqlQuery q(QSqlDatabase::database(connection_));
    q.prepare(
        QStringLiteral("INSERT INTO shares (day, room, count) VALUES (?, ?, 1) "
                       "ON CONFLICT (day, room) DO UPDATE SET count = count + 1"));
    // The day is taken in UTC: a share at 00:30 in a UTC+2 zone counts for the previous day.
    q.addBindValue(QDateTime::fromMSecsSinceEpoch(atMs).toUTC().date().toString(Qt::ISODate));
    q.addBindValue(room);
    // A failed write is only logged; that share is not counted later.
    if (!q.exec()) qWarning("usage history: %s", qPrintable(q.lastError().text()));
}

QByteArray History::csv() const {
    QString out = QStringLiteral("day,room,shares\n");
    QSqlQuery q(QSqlDatabase::database(connection_));
    // ISO dates sort as text in time order. If the query fails, the loop finds no row and the
    // header line alone is returned.
    q.exec(QStringLiteral("SELECT day, room, count FROM shares ORDER BY day, room"));
    while (q.next())
        out += q.value(0).toString() + QLatin1Char(',') + csvField(q.value(1).toString()) +
               QLatin1Char(',') + QString::number(q.value(2).toLongLong()) + QLatin1Char('\n');
    return out.toUtf8();
}

}  // namespace console
