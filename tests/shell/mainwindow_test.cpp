// The main window on the test X server: values a sender changes over the real control
// protocol, the edit dialogs' validators under real key presses (xdotool), Random,
// auto-start, the tray menu and which window the tray shows and hides.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/settings.h"
#include "app/tavoramanager.h"
#include "control/TavoraMessageHandler.h"
#include "control/TavoraTCPServer.h"
#include "shell/autostart.h"
#include "shell/custommessagebox.h"
#include "shell/shellmetrics.h"
#include "shell/switchwidget/switchwidget.h"
#include "shell/tavoramain.h"
#include "shell/wizardwindow.h"
#include "shelltest.h"
#include "stats/overlayswitch.h"

namespace {
QString labelText(TavoraMain& main, const char* name) {
    auto* label = main.findChild<QLabel*>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
}

SwitchWidget* switchIn(TavoraMain& main, const char* container) {
    auto* widget = main.findChild<QWidget*>(QLatin1String(container));
    return widget ? widget->findChild<SwitchWidget*>() : nullptr;
}

int freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// One command over the control protocol, as a sender sends it.
void sendCommand(int port, const QByteArray& command) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write(command);
    ASSERT_TRUE(socket.waitForBytesWritten(5000));
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState) socket.waitForDisconnected(2000);
}

void clickSwitch(SwitchWidget* sw) {
    QTest::mouseClick(sw, Qt::LeftButton, Qt::NoModifier, sw->rect().center());
    ASSERT_TRUE(waitFor([&] { return !sw->isAnimating(); }));
}
}  // namespace

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings::setDevicePassword(QString());
        settings::setMultiScreenEnabled(false);
        settings::setPenEnabled(false);
        settings::setStatsOverlayEnabled(false);
        stats::OverlaySwitch::instance()->reload();
    }
};

// The main window's switch, the tray entry and the stored setting are one: a change in
// any of them shows in the others (a change of the file within the 2 s re-read).
TEST_F(MainWindowTest, StatisticsSwitchTrayEntryAndSettingMoveTogether) {
    TavoraMain main;
    main.show();
    SwitchWidget* sw = switchIn(main, "widget_stats");
    ASSERT_TRUE(sw);
    QAction* entry = nullptr;
    for (QAction* action : main.trayIcon()->contextMenu()->actions())
        if (action->text() == QStringLiteral("Statistics on screen")) entry = action;
    ASSERT_TRUE(entry);
    ASSERT_TRUE(entry->isCheckable());
    ASSERT_TRUE(waitFor([&] { return !sw->isAnimating(); }));
    EXPECT_FALSE(sw->isChecked());  // off by default
    EXPECT_FALSE(entry->isChecked());

    clickSwitch(sw);
    EXPECT_TRUE(settings::statsOverlayEnabled());
    EXPECT_TRUE(entry->isChecked());
    EXPECT_TRUE(stats::OverlaySwitch::instance()->enabled());

    entry->trigger();  // the tray entry, unchecked
    EXPECT_FALSE(settings::statsOverlayEnabled());
    ASSERT_TRUE(waitFor([&] { return !sw->isAnimating(); }));
    EXPECT_FALSE(sw->isChecked());

    settings::setStatsOverlayEnabled(true);  // written elsewhere
    ASSERT_TRUE(waitFor([&] { return sw->isChecked() && entry->isChecked(); }, 3000));
}

TEST_F(MainWindowTest, SenderChangesShowWithinTwoSecondsAndPenStaysPut) {
    TavoraMessageHandler handler;
    TavoraTCPServer server(&handler);
    const int port = freePort();
    ASSERT_TRUE(server.startServer(port));
    TavoraMain main;
    main.show();
    SwitchWidget* multi = switchIn(main, "widget_multi");
    SwitchWidget* pen = switchIn(main, "widget_pen");
    ASSERT_TRUE(multi && pen);
    ASSERT_TRUE(waitFor([&] { return !multi->isAnimating() && !pen->isAnimating(); }));
    ASSERT_FALSE(multi->isChecked());

    // Multi-screen set by a sender moves its switch; the pen setting written
    // elsewhere never moves the pen switch.
    settings::setPenEnabled(true);
    QElapsedTimer clock;
    clock.start();
    sendCommand(port, "setMultiScreenMode 1");
    ASSERT_TRUE(waitFor([&] { return multi->isChecked(); }, 2000));
    EXPECT_LT(clock.elapsed(), 2000);
    emit tavoramanager::instance()->notify_updateUI();
    EXPECT_FALSE(pen->isChecked());

    // The gate lets a sender change the password while none is set.
    clock.restart();
    sendCommand(port, "setServerPassword 4321");
    ASSERT_TRUE(
        waitFor([&] { return labelText(main, "label_password") == QStringLiteral("4321"); }, 2000))
        << "password label: " << labelText(main, "label_password").toStdString();
    EXPECT_LT(clock.elapsed(), 2000);

    // A value written without notice (another process) shows at the next refresh.
    settings::setDevicePassword(QStringLiteral("7777"));
    clock.restart();
    ASSERT_TRUE(
        waitFor([&] { return labelText(main, "label_password") == QStringLiteral("7777"); }, 4000));
    EXPECT_LE(clock.elapsed(), 2200);

    // The password dialog starts from the stored value.
    QString initial;
    QTimer::singleShot(0, &main, [&] {
        auto* dialog = main.findChild<CustomMessagebox*>();
        if (!dialog) return;
        initial = dialog->text();
        dialog->reject();
    });
    main.changePassword();
    EXPECT_EQ(initial, QStringLiteral("7777"));
}

namespace {
// Types into the dialog's line edit with real key presses once it has the keyboard
// focus, then presses OK or Cancel. Runs inside the dialog's modal loop.
struct Typist {
    Typist(QStringList typed, bool ok) : texts(std::move(typed)), accept(ok) {}
    QStringList texts;  // typed one after the other, the field cleared before the first
    bool accept = true;
    QString seen;  // the field's text after typing
    QString rule;  // the rule line under it then
    bool okEnabled = false;
    bool focused = false;
    bool selectedAtStart = true, caretAtEnd = false;

    void run(TavoraMain& main) {
        QTimer::singleShot(0, &main, [this, &main] {
            auto* dialog = main.findChild<CustomMessagebox*>();
            if (!dialog) return;
            QLineEdit* edit = dialog->lineEditWidget();
            focused = waitFor(
                [&] { return dialog->isActiveWindow() && QApplication::focusWidget() == edit; });
            spin(50);
            selectedAtStart = edit->hasSelectedText();
            caretAtEnd = edit->cursorPosition() == edit->text().size();
            edit->clear();
            for (const QString& text : texts) {
                QProcess::execute(QStringLiteral("xdotool"),
                                  {QStringLiteral("type"), QStringLiteral("--delay"),
                                   QStringLiteral("15"), text});
                // Wait until the X server's key events have been read and applied.
                QString last;
                QElapsedTimer quiet;
                quiet.start();
                waitFor([&] {
                    if (edit->text() != last) {
                        last = edit->text();
                        quiet.restart();
                    }
                    return quiet.elapsed() > 300;
                });
            }
            seen = edit->text();
            if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("label_rule")))
                rule = label->text();
            okEnabled = dialog->findChild<QPushButton*>(QStringLiteral("btn_ok"))->isEnabled();
            // A disabled OK would leave the dialog open: then Cancel ends it, and the
            // test's check of okEnabled reports the refusal.
            QTest::mouseClick(
                dialog->findChild<QPushButton*>(accept && okEnabled ? QStringLiteral("btn_ok")
                                                                    : QStringLiteral("btn_cancel")),
                Qt::LeftButton);
        });
    }
};
}  // namespace

TEST_F(MainWindowTest, NameValidatorUnderRealKeyPresses) {
    settings::setDeviceName(QStringLiteral("Tavora-1234"));
    TavoraMain main;
    main.show();
    {
        Typist typist({QStringLiteral("ABCDEFGHIJKL")}, false);
        typist.run(main);
        main.changeComputerName();
        ASSERT_TRUE(typist.focused) << "the edit dialog never got the keyboard";
        EXPECT_FALSE(typist.selectedAtStart) << "the stored name starts selected";
        EXPECT_TRUE(typist.caretAtEnd);
        // Nothing is cut without a word: the twelfth character stays, the rule line says
        // what is wrong and OK waits until it is right.
        EXPECT_EQ(typist.seen, QStringLiteral("ABCDEFGHIJKL"));
        EXPECT_TRUE(typist.rule.contains(QStringLiteral("Too long: 12 of at most 11")))
            << typist.rule.toStdString();
        EXPECT_FALSE(typist.okEnabled);
        EXPECT_EQ(settings::deviceName(), QStringLiteral("Tavora-1234")) << "Cancel changed it";
    }
    {
        // Spaces and punctuation count like any character.
        Typist typist({QStringLiteral("a b,c.d!e?f")}, true);
        typist.run(main);
        main.changeComputerName();
        EXPECT_EQ(typist.seen, QStringLiteral("a b,c.d!e?f"));
        EXPECT_EQ(typist.rule, QStringLiteral("11 of 11 characters"));
        EXPECT_TRUE(typist.okEnabled);
        EXPECT_EQ(settings::deviceName(), QStringLiteral("a b,c.d!e?f"));
        EXPECT_EQ(labelText(main, "label_name"), QStringLiteral("a b,c.d!e?f"));
    }
    {
        // An empty name is never stored: refused, with the reason.
        Typist typist({}, true);
        typist.run(main);
        main.changeComputerName();
        EXPECT_FALSE(typist.okEnabled);
        EXPECT_TRUE(typist.rule.contains(QStringLiteral("at least 1 character")))
            << typist.rule.toStdString();
        EXPECT_EQ(settings::deviceName(), QStringLiteral("a b,c.d!e?f"));
    }
}

TEST_F(MainWindowTest, PasswordValidatorRandomAndEmptyPassword) {
    TavoraMain main;
    main.show();
    {
        // A space and an 11th character stay visible, each refused with its reason.
        const struct {
            const char* typed;
            const char* rule;
        } refused[] = {{"ab c1", "is not allowed"}, {"abc123456789", "Too long: 12 of at most 10"}};
        for (const auto& row : refused) {
            Typist typist({QString::fromLatin1(row.typed)}, false);
            typist.run(main);
            main.changePassword();
            EXPECT_EQ(typist.seen, QString::fromLatin1(row.typed));
            EXPECT_TRUE(typist.rule.contains(QLatin1String(row.rule))) << typist.rule.toStdString();
            EXPECT_FALSE(typist.okEnabled) << row.typed;
        }
    }
    {
        Typist typist({QStringLiteral("abc1"), QStringLiteral("234567")}, true);
        typist.run(main);
        main.changePassword();
        EXPECT_EQ(typist.seen, QStringLiteral("abc1234567"));
        EXPECT_EQ(typist.rule, QStringLiteral("10 of at most 10 letters or digits"));
        EXPECT_EQ(settings::devicePassword(), QStringLiteral("abc1234567"));
        EXPECT_EQ(labelText(main, "label_password"), QStringLiteral("abc1234567"));
    }
    for (int i = 0; i < 5; ++i) {
        QTest::mouseClick(main.findChild<QPushButton*>(QStringLiteral("btn_rodam")),
                          Qt::LeftButton);
        const QString shown = labelText(main, "label_password");
        // The longest the password dialog allows, of letters and digits easy to read.
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^[2-9a-hjkmnp-z]{10}$")).match(shown).hasMatch())
            << shown.toStdString();
        EXPECT_EQ(settings::devicePassword(), shown);
    }
    // Not guessable from the clock: a generator seeded with the time of day (milliseconds
    // plus 1000 x seconds) would give exactly the password of the moment it was made.
    int predictable = 0;
    for (int i = 0; i < 5; ++i) {
        const QTime before = QTime::currentTime();
        QTest::mouseClick(main.findChild<QPushButton*>(QStringLiteral("btn_rodam")),
                          Qt::LeftButton);
        const QTime after = QTime::currentTime();
        const QString shown = labelText(main, "label_password");
        for (QTime t = before.addMSecs(-2); t <= after.addMSecs(2); t = t.addMSecs(1)) {
            QRandomGenerator clockSeeded(quint32(t.msec() + 1000 * t.second()));
            if (QString::number(1000 + clockSeeded.generate() % 9000) == shown) {
                ++predictable;
                break;
            }
        }
    }
    EXPECT_LE(predictable, 1) << "passwords follow the clock";
    {
        // Emptied and accepted: senders then need no password.
        Typist typist({}, true);
        typist.run(main);
        main.changePassword();
        EXPECT_EQ(settings::devicePassword(), QString());
        EXPECT_EQ(labelText(main, "label_password"), QString());
    }
}

TEST_F(MainWindowTest, AutoStartEntryWrittenRemovedAndReadAfterRestart) {
    const QString entry = autostart::entryPath();
    QFile::remove(entry);
    auto read = [&] {
        QFile file(entry);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    {
        TavoraMain main;
        SwitchWidget* sw = switchIn(main, "widget_auto");
        ASSERT_TRUE(sw);
        ASSERT_TRUE(waitFor([&] { return !sw->isAnimating(); }));
        EXPECT_FALSE(sw->isChecked()) << "no entry: off";
        main.show();
        clickSwitch(sw);
        EXPECT_TRUE(read().contains(QStringLiteral("\nExec=") +
                                    QCoreApplication::applicationFilePath() + QLatin1Char('\n')))
            << read().toStdString();
        EXPECT_TRUE(read().contains(QStringLiteral("\nHidden=false\n")));
    }
    {
        TavoraMain restarted;
        SwitchWidget* sw = switchIn(restarted, "widget_auto");
        EXPECT_TRUE(sw->isChecked()) << "the stored state after a restart";
        restarted.show();
        clickSwitch(sw);
        EXPECT_FALSE(QFile::exists(entry)) << "off removes the entry: " << read().toStdString();
    }
    {
        TavoraMain again;
        EXPECT_FALSE(switchIn(again, "widget_auto")->isChecked());
    }
}

// Entries found at the per-user path read on only when they start this program and are
// not switched off; switching off removes whatever is there.
TEST_F(MainWindowTest, AutoStartReadsOnlyOurOwnLiveEntry) {
    const QString entry = autostart::entryPath();
    const QByteArray ours = QCoreApplication::applicationFilePath().toUtf8();
    const struct {
        QByteArray text;
        bool on;
    } rows[] = {
        {"[Desktop Entry]\nType=Application\nExec=" + ours + "\n", true},
        {"[Desktop Entry]\nType=Application\nExec=" + ours + "\nHidden=false\n", true},
        // An earlier version switched off by keeping the entry hidden.
        {"[Desktop Entry]\nType=Application\nExec=\nHidden=true\n", false},
        {"[Desktop Entry]\nType=Application\nExec=" + ours + "\nHidden=true\n", false},
        {"[Desktop Entry]\nType=Application\nExec=" + ours + "\nX-GNOME-Autostart-enabled=false\n",
         false},
        {"[Desktop Entry]\nType=Application\nExec=/usr/bin/something-else\n", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        QDir().mkpath(QFileInfo(entry).absolutePath());
        {
            QFile file(entry);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(row.text);
        }
        TavoraMain main;
        SwitchWidget* sw = switchIn(main, "widget_auto");
        ASSERT_TRUE(waitFor([&] { return !sw->isAnimating(); }));
        EXPECT_EQ(sw->isChecked(), row.on);
        main.show();
        if (!row.on) clickSwitch(sw);  // on: it rewrites the entry for this program
        clickSwitch(sw);
        EXPECT_FALSE(sw->isChecked());
        EXPECT_FALSE(QFile::exists(entry)) << "switched off, the entry is gone";
    }
}

// The desktop's own autostart (dex, which follows the XDG rules) still runs the
// machine-wide entry after the per-user switch went on and off again.
TEST_F(MainWindowTest, AutoStartOffLeavesTheMachineWideEntryInForce) {
    QTemporaryDir machine;
    ASSERT_TRUE(QDir().mkpath(machine.filePath(QStringLiteral("autostart"))));
    const QString machineEntry = machine.filePath(QStringLiteral("autostart/TavoraServer.desktop"));
    {
        QFile file(machineEntry);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            "[Desktop Entry]\nType=Application\nName=TavoraServer\n"
            "Exec=/opt/machine-wide/TavoraServer\n");
    }
    auto autostarted = [&] {
        QProcess dex;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), machine.path());
        dex.setProcessEnvironment(env);
        dex.setProcessChannelMode(QProcess::MergedChannels);
        dex.start(QStringLiteral("dex"),
                  {QStringLiteral("--autostart"), QStringLiteral("--dry-run"),
                   QStringLiteral("--verbose")});
        EXPECT_TRUE(dex.waitForFinished(30000));
        return QString::fromUtf8(dex.readAll());
    };
    QFile::remove(autostart::entryPath());
    TavoraMain main;
    main.show();
    SwitchWidget* sw = switchIn(main, "widget_auto");
    ASSERT_TRUE(waitFor([&] { return !sw->isAnimating(); }));
    ASSERT_FALSE(sw->isChecked());
    clickSwitch(sw);
    const QString on = autostarted();
    EXPECT_TRUE(on.contains(QStringLiteral("Executing command: ") +
                            QCoreApplication::applicationFilePath()))
        << on.toStdString();
    clickSwitch(sw);
    const QString off = autostarted();
    EXPECT_TRUE(off.contains(QStringLiteral("Autostart file: ") + machineEntry))
        << off.toStdString();
    EXPECT_TRUE(off.contains(QStringLiteral("Executing command: /opt/machine-wide/TavoraServer")))
        << off.toStdString();
}

TEST_F(MainWindowTest, TrayMenuAndTheWindowItShows) {
    TavoraMain main;
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    QStringList entries;
    for (QAction* action : main.trayIcon()->contextMenu()->actions())
        entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(entries, (QStringList{QStringLiteral("Open"), QStringLiteral("Statistics on screen"),
                                    QStringLiteral("-"), QStringLiteral("About"),
                                    QStringLiteral("-"), QStringLiteral("Check for updates"),
                                    QStringLiteral("-"), QStringLiteral("Exit")}));
    EXPECT_EQ(main.trayIcon()->toolTip(), QStringLiteral("TavoraServer"));

    // Single click hides and shows the current window; double click only shows.
    EXPECT_EQ(main.currentWindow(), &main);
    main.systemTrayIconActivated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(main.isVisible());
    main.systemTrayIconActivated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(main.isVisible());
    main.systemTrayIconActivated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(main.isVisible());
    main.systemTrayIconActivated(QSystemTrayIcon::Context);
    EXPECT_TRUE(main.isVisible());

    // With the user guide open the tray works on the guide.
    QTest::mouseClick(main.findChild<QPushButton*>(QStringLiteral("btn_wizard")), Qt::LeftButton);
    WizardWindow* wizard = main.wizardWindow();
    EXPECT_FALSE(main.isVisible());
    EXPECT_TRUE(wizard->isVisible());
    EXPECT_EQ(main.currentWindow(), wizard);
    main.systemTrayIconActivated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(wizard->isVisible());
    EXPECT_FALSE(main.isVisible());
    main.showWindow();  // tray "Open"
    EXPECT_TRUE(wizard->isVisible());
    // A close request of the window system only hides the guide.
    wizard->close();
    EXPECT_FALSE(wizard->isVisible());
    EXPECT_FALSE(main.isVisible());
    EXPECT_EQ(main.currentWindow(), wizard);
    main.systemTrayIconActivated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(wizard->isVisible());
    // Its close button brings the main window back.
    QTest::mouseClick(wizard->findChild<QPushButton*>(QStringLiteral("btn_close")), Qt::LeftButton);
    EXPECT_FALSE(wizard->isVisible());
    EXPECT_TRUE(main.isVisible());
    EXPECT_EQ(main.currentWindow(), &main);
}

TEST_F(MainWindowTest, WizardShowsNameAndNetworkAsLastRefreshed) {
    settings::setDeviceName(QStringLiteral("Room-A"));
    TavoraMain main;
    main.show();
    QTest::mouseClick(main.findChild<QPushButton*>(QStringLiteral("btn_wizard")), Qt::LeftButton);
    WizardWindow* wizard = main.wizardWindow();
    auto text = [&](const char* name) {
        return wizard->findChild<QLabel*>(QLatin1String(name))->text();
    };
    EXPECT_EQ(text("label_computer_name"), QStringLiteral("Room-A"));
    // Only loopback in the test's network namespace.
    EXPECT_EQ(text("label_network"), QStringLiteral("Not Connected"));
    EXPECT_EQ(text("label_tip"), QString());
    EXPECT_EQ(text("label_QRcodeAdress"), shell::downloadHost());
    // A name changed while the guide is open shows after it was closed and reopened.
    settings::setDeviceName(QStringLiteral("Room-B"));
    emit tavoramanager::instance()->notify_updateUI();
    EXPECT_EQ(text("label_computer_name"), QStringLiteral("Room-A"));
    QTest::mouseClick(wizard->findChild<QPushButton*>(QStringLiteral("btn_exit")), Qt::LeftButton);
    QTest::mouseClick(main.findChild<QPushButton*>(QStringLiteral("btn_wizard")), Qt::LeftButton);
    EXPECT_EQ(text("label_computer_name"), QStringLiteral("Room-B"));
    EXPECT_EQ(labelText(main, "label_network_ssid"), QStringLiteral("Not Connected"));
}
