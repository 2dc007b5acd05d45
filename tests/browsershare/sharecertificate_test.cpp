// The share port's own certificate: names, renewal, storage.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QSettings>
#include <QSslCertificateExtension>
#include <QTemporaryDir>

#include "browsershare/sharecertificate.h"

using namespace share;

namespace {
// Two names and two addresses. The renewal test replaces index 3, so the order matters.
const QStringList kNames{QStringLiteral("localhost"), QStringLiteral("127.0.0.1"),
                         QStringLiteral("room-pc"), QStringLiteral("192.168.5.7")};
// A fixed time keeps the validity checks independent of the day the tests run.
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-06-01T12:00:00Z"), Qt::ISODate);
}  // namespace

TEST(ShareCertificate, NamesEveryAddressAndTheHost) {
    const Identity id = createIdentity(kNames, kNow);
    ASSERT_FALSE(id.isNull());
    EXPECT_EQ(id.key.algorithm(), QSsl::Ec);
    EXPECT_EQ(id.key.length(), 256);
    const auto alt = id.certificate.subjectAlternativeNames();
    // Addresses must be IP entries and names DNS entries, because a client that connects to a
    // numeric address looks for it among the IP entries.
    EXPECT_TRUE(alt.values(QSsl::IpAddressEntry).contains(QStringLiteral("192.168.5.7")));
    EXPECT_TRUE(alt.values(QSsl::IpAddressEntry).contains(QStringLiteral("127.0.0.1")));
    EXPECT_TRUE(alt.values(QSsl::DnsEntry).contains(QStringLiteral("room-pc")));
    EXPECT_FALSE(needsRenewal(id.certificate, kNames, kNow));
}

TEST(ShareCertificate, RenewedBeforeExpiryAndWhenAnAddressChanges) {
    const Identity id = createIdentity(kNames, kNow);
    // Renewal falls due kRenewDays before the certificate ends. The two dates lie a little before
    // and a little after that point, so the test does not depend on the exact hour.
    EXPECT_FALSE(needsRenewal(id.certificate, kNames, kNow.addDays(kValidDays - kRenewDays - 2)));
    EXPECT_TRUE(needsRenewal(id.certificate, kNames, kNow.addDays(kValidDays - kRenewDays + 1)));
    QStringList moved = kNames;
    // The certificate is still well within its dates here; the address it does not name is the
    // sole reason to renew.
    moved.replace(3, QStringLiteral("10.0.0.9"));
    EXPECT_TRUE(needsRenewal(id.certificate, moved, kNow));
}

TEST(ShareCertificate, FingerprintIsTheSha256OfTheCertificate) {
    const Identity id = createIdentity(kNames, kNow);
    QString fp = fingerprint(id.certificate);
    // 32 bytes of two hex digits with 31 colons between them make 95 characters.
    EXPECT_EQ(fp.size(), 32 * 3 - 1);
    // remove() changes fp itself, so the lines below ask for the fingerprint again.
    EXPECT_EQ(fp.remove(QLatin1Char(':')).toLatin1(),
              id.certificate.digest(QCryptographicHash::Sha256).toHex().toUpper());
    // Shown in four lines of eight bytes, nothing lost.
    const QString lines = fingerprintLines(fingerprint(id.certificate));
    const QStringList split = lines.split(QLatin1Char('\n'));
    ASSERT_EQ(split.size(), 4);
    for (const QString& line : split)
        EXPECT_EQ(line.size(), 8 * 3 - 1) << line.toStdString();
    // Each line break takes the place of one colon, so putting the colons back must give the
    // original text.
    EXPECT_EQ(QString(lines).replace(QLatin1Char('\n'), QLatin1Char(':')),
              fingerprint(id.certificate));
}

TEST(ShareCertificate, KeptPrivateAndReusedAcrossStarts) {
    QTemporaryDir home;
    // Points the settings and the stored identity at this test's own directory, so it starts
    // without a certificate.
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    const Identity first = loadOrCreateIdentity();
    ASSERT_FALSE(first.isNull());
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(keyPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Equality shows that the pair was read back, since a new one would have a different key.
    EXPECT_EQ(loadOrCreateIdentity().certificate, first.certificate);
    // A key that is not the certificate's own makes a new pair.
    QFile key(keyPath());
    ASSERT_TRUE(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The replacement is a well-formed key made for the current names and time, so only its
    // mismatch with the stored certificate can cause a new pair.
    key.write(createIdentity(currentNames(), QDateTime::currentDateTimeUtc()).key.toPem());
    key.close();
    const Identity again = loadOrCreateIdentity();
    EXPECT_FALSE(again.isNull());
    EXPECT_NE(again.certificate, first.certificate);
}

TEST(ShareCertificate, TheOperatorsCertificateWins) {
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    const Identity room =
        createIdentity({QStringLiteral("room.example")}, QDateTime::currentDateTimeUtc());
    const QString certFile = home.filePath(QStringLiteral("room.pem"));
    const QString keyFile = home.filePath(QStringLiteral("room.key"));
    QFile c(certFile), k(keyFile);
    ASSERT_TRUE(c.open(QIODevice::WriteOnly) && k.open(QIODevice::WriteOnly));
    c.write(room.certificate.toPem());
    k.write(room.key.toPem());
    // Closing flushes both files before they are loaded.
    c.close();
    k.close();
    {
        QSettings s(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("TavoraServer"),
                    QStringLiteral("TavoraServer"));
        s.setValue(QStringLiteral("share/certificate"), certFile);
        s.setValue(QStringLiteral("share/key"), keyFile);
    }
    // This certificate names just room.example and not the machine's own addresses, yet it is used
    // as it stands.
    EXPECT_EQ(loadOrCreateIdentity().certificate, room.certificate);
}
