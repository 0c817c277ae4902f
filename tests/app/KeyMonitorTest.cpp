// The key monitor and the key fallback with real key events in the real main window.

#include "AppTestSupport.h"

#include "app/AppNotifications.h"
#include "app/KeyCatcher.h"
#include "platform/Notifications.h"
#include "views/ClipListView.h"

#include <QAbstractButton>
#include <QAction>
#include <QDialog>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace
{

// A key press as the window system delivers it, automatic repeats included.
void pressKey(QWidget &window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool repeat = false)
{
    const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QString();
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text, repeat);
    QApplication::sendEvent(window.windowHandle(), &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text, repeat);
    QApplication::sendEvent(window.windowHandle(), &release);
}

// One key event as the window system delivers it, without its partner.
void sendKey(QWidget &window, QEvent::Type type, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QString();
    QKeyEvent event(type, key, modifiers, text, false);
    QApplication::sendEvent(window.windowHandle(), &event);
}

// Key events in the order X delivers them (with an X key code), written as "P1000 R1040 P1040 …": P a press, R a
// release of the key under test, lower case with Qt's repeat flag set, the number the event's timestamp in
// milliseconds; S and s press and release Shift.
void sendKeys(QWindow *window, Qt::Key key, const QString &events)
{
    for (const QString &token : events.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QChar kind = token.at(0);
        const bool shift = kind.toUpper() == QLatin1Char('S');
        const Qt::Key target = shift ? Qt::Key_Shift : key;
        const QString text = target == Qt::Key_Space ? QStringLiteral(" ") : QString();
        const bool press = kind == QLatin1Char('P') || kind == QLatin1Char('p') || kind == QLatin1Char('S');
        // The X key code of the key (any code of the window system's own; a test's clicks carry none).
        const quint32 scanCode = 36 + quint32(target & 0xff);
        QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, target, Qt::NoModifier, scanCode, 0, 0, text,
                        !shift && kind.isLower());
        event.setTimestamp(token.mid(1).toULong());
        QApplication::sendEvent(window, &event);
    }
}

QStringList keyNames(const QSignalSpy &spy)
{
    QStringList names;
    for (const QList<QVariant> &arguments : spy) {
        const QString name = arguments.at(0).toString();
        if (name.startsWith(QLatin1String("ai.pindrove.bellwick.key.")))
            names << name;
    }
    return names;
}

} // namespace

class KeyMonitorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { prepareAppTests(); }
    void init() { resetPrivateState(); }

    void mainWindowKeys_data();
    void mainWindowKeys();
    void textFieldKeepsItsKeys();
    void otherWindowsAndSheetsKeepTheirKeys();
    void dialogsOfOtherWindowsLeaveTheMainWindowsKeys();
    void ctrlPeriodStopsFromEveryWindow();
    void ctrlPeriodBeforeConfigureReachesTheMenu();
    void fallbackMapsKeysTheMonitorLetPass();
    void heldDeleteAsksOnce();
    void heldKeysActOnceWhateverTheRepeatFlag_data();
    void heldKeysActOnceWhateverTheRepeatFlag();
    void heldKeysReachTheFallbackOnce();
    void repeatsAsXDeliversThem_data();
    void repeatsAsXDeliversThem();
    void keyClosingADialogNeverBlocksTheNextPress_data();
    void keyClosingADialogNeverBlocksTheNextPress();
    void ownDialogsGiveTheKeysBackToTheTable_data();
    void ownDialogsGiveTheKeysBackToTheTable();
};

void KeyMonitorTest::mainWindowKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("repeat");
    QTest::addColumn<QString>("posted");

    const int none = Qt::NoModifier;
    QTest::newRow("space") << int(Qt::Key_Space) << none << false << appnote::keySpace;
    QTest::newRow("shift space") << int(Qt::Key_Space) << int(Qt::ShiftModifier) << false << appnote::keySpace;
    QTest::newRow("ctrl space") << int(Qt::Key_Space) << int(Qt::ControlModifier) << false << QString();
    QTest::newRow("alt space") << int(Qt::Key_Space) << int(Qt::AltModifier) << false << QString();
    QTest::newRow("meta space") << int(Qt::Key_Space) << int(Qt::MetaModifier) << false << QString();
    QTest::newRow("space repeat") << int(Qt::Key_Space) << none << true << QString();
    QTest::newRow("return") << int(Qt::Key_Return) << none << false << appnote::keyReturn;
    QTest::newRow("keypad enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << false << appnote::keyReturn;
    QTest::newRow("return repeat") << int(Qt::Key_Return) << none << true << QString();
    QTest::newRow("left") << int(Qt::Key_Left) << none << false << appnote::keyLeft;
    QTest::newRow("left repeat") << int(Qt::Key_Left) << none << true << appnote::keyLeft;
    QTest::newRow("right repeat") << int(Qt::Key_Right) << none << true << appnote::keyRight;
    QTest::newRow("escape repeat") << int(Qt::Key_Escape) << none << true << appnote::keyEscape;
    QTest::newRow("home") << int(Qt::Key_Home) << none << false << appnote::keyRecue;
    QTest::newRow("delete without the clip table") << int(Qt::Key_Backspace) << none << false << QString();
    QTest::newRow("letter") << int(Qt::Key_X) << none << false << QString();
}

void KeyMonitorTest::mainWindowKeys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, repeat);
    QFETCH(QString, posted);

    AppRig rig;
    QVERIFY(rig.show());
    QSignalSpy spy(&rig.app->notifications(), &Notifications::posted);
    pressKey(rig.window(), Qt::Key(key), Qt::KeyboardModifiers(modifiers), repeat);
    QCOMPARE(keyNames(spy), posted.isEmpty() ? QStringList() : QStringList{posted});
}

void KeyMonitorTest::textFieldKeepsItsKeys()
{
    AppRig rig;
    ShowFolder show;
    QVERIFY(rig.addRoot(show.root()));
    QVERIFY(rig.show());
    auto *search = rig.window().findChild<QLineEdit *>(QStringLiteral("library-search"));
    QVERIFY(search);
    search->setFocus();
    QVERIFY(QTest::qWaitFor([search] { return search->hasFocus(); }));
    QSignalSpy spy(&rig.app->notifications(), &Notifications::posted);
    for (Qt::Key key : {Qt::Key_A, Qt::Key_Space, Qt::Key_B})
        QTest::keyClick(rig.window().windowHandle(), key, Qt::NoModifier);
    pressKey(rig.window(), Qt::Key_Left);
    QCOMPARE(keyNames(spy), QStringList());
    QCOMPARE(search->text(), QStringLiteral("a b"));
}

void KeyMonitorTest::otherWindowsAndSheetsKeepTheirKeys()
{
    AppRig rig;
    QVERIFY(rig.show());
    QSignalSpy spy(&rig.app->notifications(), &Notifications::posted);

    QWidget *transcript = rig.app->transcriptWindow();
    transcript->show();
    QApplication::setActiveWindow(transcript);
    QVERIFY(QTest::qWaitForWindowActive(transcript));
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Left, Qt::Key_Escape})
        pressKey(*transcript, key);
    QCOMPARE(keyNames(spy), QStringList());
    transcript->close();

    // A sheet over the main window: the main window's own keys are not taken while it is open.
    QApplication::setActiveWindow(&rig.window());
    QDialog sheet(&rig.window());
    sheet.setWindowModality(Qt::WindowModal);
    sheet.open();
    pressKey(rig.window(), Qt::Key_Space);
    pressKey(sheet, Qt::Key_Space);
    QCOMPARE(keyNames(spy), QStringList());
    sheet.close();
    pressKey(rig.window(), Qt::Key_Space);
    QCOMPARE(keyNames(spy), QStringList{appnote::keySpace});
}

void KeyMonitorTest::dialogsOfOtherWindowsLeaveTheMainWindowsKeys()
{
    AppRig rig;
    QVERIFY(rig.show());
    QSignalSpy spy(&rig.app->notifications(), &Notifications::posted);

    // The transcript reader's bookmark editor is a sheet of the transcript window only.
    QWidget *transcript = rig.app->transcriptWindow();
    transcript->show();
    QVERIFY(QTest::qWaitForWindowExposed(transcript));
    QDialog editor(transcript);
    editor.setWindowModality(Qt::WindowModal);
    editor.open();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    QApplication::setActiveWindow(&rig.window());
    QVERIFY(QTest::qWaitForWindowActive(&rig.window()));
    pressKey(rig.window(), Qt::Key_Space);
    QCOMPARE(keyNames(spy), QStringList{appnote::keySpace});

    // A panel open beside the main window (not modal) leaves its keys working too.
    QDialog panel(&rig.window());
    panel.setWindowModality(Qt::NonModal);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QApplication::setActiveWindow(&rig.window());
    pressKey(rig.window(), Qt::Key_Right);
    QCOMPARE(keyNames(spy), (QStringList{appnote::keySpace, appnote::keyRight}));
    panel.close();
    editor.close();
    transcript->close();
}

void KeyMonitorTest::ctrlPeriodStopsFromEveryWindow()
{
    AppRig rig;
    ShowFolder show;
    QVERIFY(rig.addRoot(show.root()));
    QVERIFY(rig.show());
    const auto clip = rig.clipNamed(QStringLiteral("one.wav"));
    QVERIFY(clip);
    rig.select(*clip);
    QVERIFY(rig.playSelected());

    // While a text field is being edited: playback stops and the field gets nothing.
    auto *search = rig.window().findChild<QLineEdit *>(QStringLiteral("library-search"));
    search->setFocus();
    QTest::keyClick(rig.window().windowHandle(), Qt::Key_Period, Qt::ControlModifier);
    QCOMPARE(rig.playback().state(), TransportState::Idle);
    QCOMPARE(search->text(), QString());

    // From the transcript window too.
    QVERIFY(rig.playSelected());
    QWidget *transcript = rig.app->transcriptWindow();
    transcript->show();
    QApplication::setActiveWindow(transcript);
    QVERIFY(QTest::qWaitForWindowActive(transcript));
    QTest::keyClick(transcript->windowHandle(), Qt::Key_Period, Qt::ControlModifier);
    QCOMPARE(rig.playback().state(), TransportState::Idle);

    // Ctrl+Shift+Period is not the stop key.
    QApplication::setActiveWindow(&rig.window());
    QVERIFY(rig.playSelected());
    pressKey(rig.window(), Qt::Key_Period, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(rig.playback().state(), TransportState::Playing);
}

void KeyMonitorTest::ctrlPeriodBeforeConfigureReachesTheMenu()
{
    AppRig rig;
    QVERIFY(rig.show());
    rig.app->delegate().setStopImmediately({});
    auto *stop = rig.window().menuBar()->findChild<QAction *>(QStringLiteral("stop-immediately"));
    QVERIFY(stop);
    QSignalSpy triggered(stop, &QAction::triggered);
    QTest::keyClick(rig.window().windowHandle(), Qt::Key_Period, Qt::ControlModifier);
    QCOMPARE(triggered.count(), 1);
}

void KeyMonitorTest::fallbackMapsKeysTheMonitorLetPass()
{
    AppRig rig;
    QVERIFY(rig.show());
    KeyCatcher *catcher = rig.root().keyCatcher();
    QStringList calls;
    catcher->onSpace = [&] { calls << QStringLiteral("space"); };
    catcher->onReturn = [&] { calls << QStringLiteral("return"); };
    catcher->onRecue = [&] { calls << QStringLiteral("recue"); };
    catcher->onLeft = [&] { calls << QStringLiteral("left"); };
    catcher->setFocus();
    QVERIFY(QTest::qWaitFor([catcher] { return catcher->hasFocus(); }));

    // Modifiers are not looked at by the fallback; the repeats of Space and Return are.
    pressKey(rig.window(), Qt::Key_Space, Qt::AltModifier);
    pressKey(rig.window(), Qt::Key_Space, Qt::NoModifier, true);
    pressKey(rig.window(), Qt::Key_Return, Qt::NoModifier, true);
    pressKey(rig.window(), Qt::Key_Left, Qt::MetaModifier);
    QCOMPARE(calls, (QStringList{QStringLiteral("space"), QStringLiteral("left")}));

    // Arrows, Home and Escape keep repeating on the fallback too.
    calls.clear();
    catcher->onRight = [&] { calls << QStringLiteral("right"); };
    catcher->onEscape = [&] { calls << QStringLiteral("escape"); };
    for (Qt::Key key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Home, Qt::Key_Escape})
        pressKey(rig.window(), key, Qt::MetaModifier, true);
    QCOMPARE(calls, (QStringList{QStringLiteral("left"), QStringLiteral("right"), QStringLiteral("recue"),
                                 QStringLiteral("escape")}));

    // Ctrl+Alt+Left recues once, through the Playback menu's shortcut.
    auto *recue = rig.window().menuBar()->findChild<QAction *>(QStringLiteral("recue"));
    QSignalSpy triggered(recue, &QAction::triggered);
    QTest::keyClick(rig.window().windowHandle(), Qt::Key_Left, Qt::ControlModifier | Qt::AltModifier);
    QCOMPARE(triggered.count(), 1);
}

void KeyMonitorTest::heldDeleteAsksOnce()
{
    AppRig rig;
    ShowFolder show;
    QVERIFY(rig.addRoot(show.root()));
    QVERIFY(rig.show());
    const auto clip = rig.clipNamed(QStringLiteral("one.wav"));
    QVERIFY(clip);
    rig.select(*clip);
    QWidget *table = rig.window().findChild<QWidget *>(QStringLiteral("clip-list"));
    QVERIFY(table);
    table->setFocus();
    QVERIFY(QTest::qWaitFor([table] { return table->hasFocus(); }));
    QSignalSpy spy(&rig.app->notifications(), &Notifications::posted);

    // The repeats of a held Delete neither post nor reach the table as a removal request.
    for (Qt::Key key : {Qt::Key_Backspace, Qt::Key_Delete})
        pressKey(rig.window(), key, Qt::NoModifier, true);
    QCOMPARE(keyNames(spy), QStringList());
    QVERIFY(!rig.root().showingRemoval());

    pressKey(rig.window(), Qt::Key_Delete);
    QCOMPARE(keyNames(spy), QStringList{appnote::keyDelete});
    QVERIFY(rig.root().showingRemoval());
    QMessageBox *box = rig.root().removalConfirmation();
    QVERIFY(box);
    for (int i = 0; i < 3; ++i)
        pressKey(rig.window(), Qt::Key_Delete, Qt::NoModifier, true);
    QCOMPARE(keyNames(spy), QStringList{appnote::keyDelete});
    QCOMPARE(rig.root().removalConfirmation(), box);
    QVERIFY(box->isVisible());
    QVERIFY(rig.clipNamed(QStringLiteral("one.wav")));
}

void KeyMonitorTest::heldKeysActOnceWhateverTheRepeatFlag_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("posted");
    QTest::newRow("space") << int(Qt::Key_Space) << appnote::keySpace;
    QTest::newRow("return") << int(Qt::Key_Return) << appnote::keyReturn;
    QTest::newRow("keypad enter") << int(Qt::Key_Enter) << appnote::keyReturn;
    QTest::newRow("delete") << int(Qt::Key_Delete) << appnote::keyDelete;
    QTest::newRow("backspace") << int(Qt::Key_Backspace) << appnote::keyDelete;
}

// The X11 repeat flag is not reliable: a held key can arrive as presses without the flag. A press
// while the key is down is still a repeat; after the release the next press acts again.
void KeyMonitorTest::heldKeysActOnceWhateverTheRepeatFlag()
{
    QFETCH(int, key);
    QFETCH(QString, posted);
    AppRig rig;
    ShowFolder show;
    QVERIFY(rig.addRoot(show.root()));
    QVERIFY(rig.show());
    QWidget *table = rig.window().findChild<QWidget *>(QStringLiteral("clip-list"));
    QVERIFY(table);
    table->setFocus();
    QVERIFY(QTest::qWaitFor([table] { return table->hasFocus(); }));
    QSignalSpy spy(&rig.app->notifications(), &Notifications::posted);

    for (int i = 0; i < 4; ++i)
        sendKey(rig.window(), QEvent::KeyPress, Qt::Key(key));
    QCOMPARE(keyNames(spy), QStringList{posted});
    sendKey(rig.window(), QEvent::KeyRelease, Qt::Key(key));
    if (rig.root().removalConfirmation())
        rig.root().removalConfirmation()->reject();
    QTRY_VERIFY(!rig.root().showingRemoval());
    QApplication::setActiveWindow(&rig.window());
    QVERIFY(QTest::qWaitForWindowActive(&rig.window()));
    table->setFocus();
    sendKey(rig.window(), QEvent::KeyPress, Qt::Key(key));
    sendKey(rig.window(), QEvent::KeyRelease, Qt::Key(key));
    QCOMPARE(keyNames(spy), (QStringList{posted, posted}));
}

void KeyMonitorTest::heldKeysReachTheFallbackOnce()
{
    AppRig rig;
    QVERIFY(rig.show());
    KeyCatcher *catcher = rig.root().keyCatcher();
    QStringList calls;
    catcher->onSpace = [&] { calls << QStringLiteral("space"); };
    catcher->onReturn = [&] { calls << QStringLiteral("return"); };
    catcher->setFocus();
    QVERIFY(QTest::qWaitFor([catcher] { return catcher->hasFocus(); }));
    // Meta makes the monitor let the keys pass to the fallback.
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
        for (int i = 0; i < 3; ++i)
            sendKey(rig.window(), QEvent::KeyPress, key, Qt::MetaModifier);
        sendKey(rig.window(), QEvent::KeyRelease, key, Qt::MetaModifier);
    }
    QCOMPARE(calls, (QStringList{QStringLiteral("space"), QStringLiteral("return")}));
}

void KeyMonitorTest::repeatsAsXDeliversThem_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("events");
    QTest::addColumn<int>("acts");

    // X11 without detectable auto-repeat: after 660 ms a release/press pair every 40 ms, each pair
    // stamped in the same millisecond (or one apart), and Qt's flag only now and then.
    const QString pairs = QStringLiteral("P1000 R1660 P1660 R1700 P1700 R1741 P1741 R1781 P1782 R1790");
    const QString flaggedPairs = QStringLiteral("P1000 r1660 p1660 R1700 P1700 r1740 p1740 R1801");
    // XKB detectable auto-repeat: presses only, then one release.
    const QString pressesOnly = QStringLiteral("P1000 P1660 P1700 P1740 R1790");
    // A new press after a real release acts at once, however quickly a hand (or xdotool, 7 ms) can.
    const QString twoPresses = QStringLiteral("P1000 R1006 P1013 R1019");
    const QString holdThenPress = QStringLiteral("P1000 R1660 P1660 R1700 P1700 R1723 P1900 R1960");
    // A release and a press in the same millisecond with another key between are two presses.
    const QString otherKeyBetween = QStringLiteral("P1000 R1200 S1200 P1200 s1300 R1300");
    struct Key {
        const char *name;
        Qt::Key key;
    };
    for (const Key &key : {Key{"space", Qt::Key_Space}, Key{"return", Qt::Key_Return}, Key{"enter", Qt::Key_Enter}}) {
        const auto row = [&key](const char *shape) { return QByteArray(key.name) + ' ' + shape; };
        QTest::newRow(row("pairs")) << int(key.key) << pairs << 1;
        QTest::newRow(row("flagged pairs")) << int(key.key) << flaggedPairs << 1;
        QTest::newRow(row("presses only")) << int(key.key) << pressesOnly << 1;
        QTest::newRow(row("two presses")) << int(key.key) << twoPresses << 2;
        QTest::newRow(row("hold then press")) << int(key.key) << holdThenPress << 2;
        QTest::newRow(row("other key between")) << int(key.key) << otherKeyBetween << 2;
    }
    // A held Delete asks once; the confirmation it opens takes the keys after that.
    for (const Key &key : {Key{"delete", Qt::Key_Delete}, Key{"backspace", Qt::Key_Backspace}}) {
        QTest::newRow(QByteArray(key.name) + " pairs") << int(key.key) << pairs << 1;
        QTest::newRow(QByteArray(key.name) + " presses only") << int(key.key) << pressesOnly << 1;
    }
}

void KeyMonitorTest::repeatsAsXDeliversThem()
{
    QFETCH(int, key);
    QFETCH(QString, events);
    QFETCH(int, acts);
    AppRig rig;
    ShowFolder show;
    QVERIFY(rig.addRoot(show.root()));
    QVERIFY(rig.show());
    rig.select(*rig.clipNamed(QStringLiteral("one.wav")));
    QWidget *table = rig.window().findChild<QWidget *>(QStringLiteral("clip-list"));
    QVERIFY(table);
    table->setFocus();
    QVERIFY(QTest::qWaitFor([table] { return table->hasFocus(); }));
    QSignalSpy spy(&rig.app->notifications(), &Notifications::posted);

    sendKeys(rig.window().windowHandle(), Qt::Key(key), events);
    const QString name = key == Qt::Key_Space                                ? appnote::keySpace
                         : key == Qt::Key_Delete || key == Qt::Key_Backspace ? appnote::keyDelete
                                                                             : appnote::keyReturn;
    QCOMPARE(keyNames(spy), QStringList(acts, name));
}

void KeyMonitorTest::keyClosingADialogNeverBlocksTheNextPress_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("releaseReachesTheMainWindow");
    QTest::newRow("return, release lost") << int(Qt::Key_Return) << false;
    QTest::newRow("enter, release lost") << int(Qt::Key_Enter) << false;
    QTest::newRow("escape, release lost") << int(Qt::Key_Escape) << false;
    QTest::newRow("return, release in the main window") << int(Qt::Key_Return) << true;
}

// The press that closes a dialog goes to the dialog; its release may go nowhere (the dialog's window
// is gone) or to the main window. The next Return in the main window is a new press either way.
void KeyMonitorTest::keyClosingADialogNeverBlocksTheNextPress()
{
    QFETCH(int, key);
    QFETCH(bool, releaseReachesTheMainWindow);
    AppRig rig;
    QVERIFY(rig.show());
    QSignalSpy spy(&rig.app->notifications(), &Notifications::posted);

    QDialog dialog(&rig.window());
    dialog.setWindowModality(Qt::WindowModal);
    auto *ok = new QPushButton(QStringLiteral("OK"), &dialog);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    dialog.open();
    QApplication::setActiveWindow(&dialog);
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    sendKeys(dialog.windowHandle(), Qt::Key(key), QStringLiteral("P5000"));
    QTRY_VERIFY(!dialog.isVisible());
    QApplication::setActiveWindow(&rig.window());
    QVERIFY(QTest::qWaitForWindowActive(&rig.window()));
    if (releaseReachesTheMainWindow)
        sendKeys(rig.window().windowHandle(), Qt::Key(key), QStringLiteral("R5090"));
    QCOMPARE(keyNames(spy), QStringList());

    sendKeys(rig.window().windowHandle(), Qt::Key_Return, QStringLiteral("P5400 R5460"));
    QCOMPARE(keyNames(spy), QStringList{appnote::keyReturn});
}

enum class OwnDialog { RemovalConfirmation, BookmarkEditor, ClipTitleEditor, Settings };

void KeyMonitorTest::ownDialogsGiveTheKeysBackToTheTable_data()
{
    QTest::addColumn<int>("dialog");
    QTest::addColumn<int>("key"); // 0: closed by the window manager
    const QList<std::tuple<const char *, OwnDialog, QList<int>>> dialogs{
        {"removal confirmation", OwnDialog::RemovalConfirmation, {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape, 0}},
        {"bookmark editor", OwnDialog::BookmarkEditor, {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape, 0}},
        {"clip title editor", OwnDialog::ClipTitleEditor, {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}},
        {"settings", OwnDialog::Settings, {Qt::Key_Escape, 0}},
    };
    for (const auto &[name, dialog, keys] : dialogs) {
        for (int key : keys) {
            const QString how = key == 0 ? QStringLiteral("window manager") : QKeySequence(key).toString();
            QTest::addRow("%s, %s", name, qPrintable(how)) << int(dialog) << key;
        }
    }
}

// Each of the main window's own dialogs, opened the operator's way and closed by a key or by the window
// manager: the clip table has the keyboard again, so Delete asks at once and Return plays.
void KeyMonitorTest::ownDialogsGiveTheKeysBackToTheTable()
{
    QFETCH(int, dialog);
    QFETCH(int, key);
    AppRig rig;
    ShowFolder show;
    QVERIFY(rig.addRoot(show.root()));
    QVERIFY(rig.show());
    const auto clip = rig.clipNamed(QStringLiteral("one.wav"));
    QVERIFY(clip);
    rig.select(*clip);
    auto *table = rig.window().findChild<ClipListView *>(QStringLiteral("clip-list"));
    QVERIFY(table);
    QTRY_VERIFY(table->isVisible());
    table->setFocus();
    QTRY_VERIFY(table->hasFocus());
    const std::optional<QString> titleBefore = clip->record.title;

    QPointer<QWidget> opened;
    const Qt::KeyboardModifiers keypad = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
    switch (OwnDialog(dialog)) {
    case OwnDialog::RemovalConfirmation:
        // Through the window system's path: the release reaches a window the confirmation now blocks,
        // where it is dropped.
        QTest::keyPress(rig.window().windowHandle(), Qt::Key_Delete);
        opened = rig.root().removalConfirmation();
        QTest::keyRelease(rig.window().windowHandle(), Qt::Key_Delete);
        break;
    case OwnDialog::BookmarkEditor: {
        auto *add = rig.window().findChild<QAbstractButton *>(QStringLiteral("add-bookmark-button"));
        QVERIFY(add);
        QTRY_VERIFY(add->isVisible());
        QTest::mouseClick(add, Qt::LeftButton);
        opened = rig.root().bookmarkSheet();
        break;
    }
    case OwnDialog::ClipTitleEditor: {
        QVERIFY(!table->selectionModel()->selectedRows().isEmpty());
        const QModelIndex row = table->selectionModel()->selectedRows().first().siblingAtColumn(1);
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::ControlModifier, table->visualRect(row).center());
        auto *titleEditor = rig.window().findChild<QLineEdit *>(QStringLiteral("clip-title-editor"));
        QVERIFY(titleEditor);
        QTRY_VERIFY(titleEditor->hasFocus());
        QTest::keyClicks(titleEditor, QStringLiteral("Cue"));
        QTRY_COMPARE(rig.clipNamed(QStringLiteral("one.wav"))->record.title, std::optional(QStringLiteral("Cue")));
        break;
    }
    case OwnDialog::Settings:
        QTest::keyClick(rig.window().windowHandle(), Qt::Key_Comma, Qt::ControlModifier);
        opened = rig.app->settingsWindow();
        break;
    }

    if (opened) {
        QTRY_VERIFY(opened->isVisible());
        QApplication::setActiveWindow(opened);
        QVERIFY(QTest::qWaitForWindowActive(opened));
        if (key == 0)
            opened->close(); // as the window manager's close button asks
        else
            QTest::keyClick(opened->windowHandle(), Qt::Key(key), keypad);
        QTRY_VERIFY(!opened || !opened->isVisible());
        // As the window manager gives the keyboard back to the main window.
        rig.window().activateWindow();
        QApplication::setActiveWindow(&rig.window());
        QVERIFY(QTest::qWaitForWindowActive(&rig.window()));
    } else {
        QTest::keyClick(rig.window().windowHandle(), Qt::Key(key), keypad);
        // Escape puts back the title the clip had; Return and Enter keep what was typed.
        const std::optional<QString> kept = key == Qt::Key_Escape ? titleBefore : std::optional(QStringLiteral("Cue"));
        QTRY_COMPARE(rig.clipNamed(QStringLiteral("one.wav"))->record.title, kept);
        QVERIFY(!rig.root().editingClip());
    }
    QTRY_VERIFY2(table->hasFocus(), QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                                                : "no widget has the focus");

    QSignalSpy spy(&rig.app->notifications(), &Notifications::posted);
    sendKeys(rig.window().windowHandle(), Qt::Key_Return, QStringLiteral("P3000 R3050"));
    sendKeys(rig.window().windowHandle(), Qt::Key_Delete, QStringLiteral("P3200 R3250"));
    QCOMPARE(keyNames(spy), (QStringList{appnote::keyReturn, appnote::keyDelete}));
    QVERIFY(rig.root().showingRemoval());
}

QTEST_MAIN(KeyMonitorTest)
#include "KeyMonitorTest.moc"
