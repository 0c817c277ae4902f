/*
 * Drives the output header with slider moves, clicks and keys, then checks the session, the undo
 * manager and the widget. Input travels from a control through the header into the
 * PlaybackSession, and an edit is also recorded in the UndoManager. Device changes travel the
 * other way, from a hand-edited list through refreshDevices() to the picker's rows. Controls are
 * looked up by object name, so renaming one breaks the tests. An undo group stays open until the
 * event loop has run, so the loop must turn before a test looks at undo. The session, undo manager
 * and header are rebuilt for each test.
 */
#include "ViewsTestSupport.h"

#include "model/UndoManager.h"
#include "platform/Notifications.h"
#include "platform/SleepInhibitor.h"
#include "playback/PlaybackSession.h"
#include "support/ContrastCheck.h"
#include "support/FakeAudioEngine.h"
#include "ui/Palette.h"
#include "views/OutputHeader.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QtTest>

#include <cmath>
#include <limits>

namespace
{
// A device list the test changes by hand, as devices come and go.
class TestOutputDevices final : public OutputDeviceDirectory
{
public:
    QList<OutputDeviceInfo> list{{QStringLiteral("bellwick_a"), QStringLiteral("Desk A"), 1},
                                 {QStringLiteral("bellwick_b"), QStringLiteral("Desk B"), 2}};
    // Hands out a copy of the list, so an edit made by a test reaches the session at its next
    // refreshDevices().
    QList<OutputDeviceInfo> outputDevices() override { return list; }
    // The default stays Desk A even while a test has taken Desk A out of the list.
    std::optional<QString> defaultOutputUID() override { return QStringLiteral("bellwick_a"); }
};

// The visible texts from top to bottom. Comparing the whole list checks the order and the number
// of rows as well as their names.
QStringList pickerRows(const QComboBox *picker)
{
    QStringList rows;
    for (int i = 0; i < picker->count(); ++i)
        rows << picker->itemText(i);
    return rows;
}
} // namespace

// The output header over a real playback session (fake engine, a device list of the test's own).
class OutputHeaderTest : public QObject
{
    Q_OBJECT

    FakeAudioEngine m_engine;
    Notifications m_notifications;
    // The session reaches this object through the pointer in its Parts, so it is declared before
    // m_session and outlives it.
    TestOutputDevices m_devices;
    std::unique_ptr<PlaybackSession> m_session;
    std::unique_ptr<UndoManager> m_undo;
    // Built on *m_session and the raw pointer from m_undo, both of which must live longer than the
    // header.
    std::unique_ptr<OutputHeader> m_header;

    // Null when no child has both this type and this exact object name.
    template <typename T> T *child(const char *name) const
    {
        return m_header->findChild<T *>(QString::fromLatin1(name));
    }
    // The slider counts in thousandths of full volume: 0.8 stands at 800.
    QSlider *slider() const { return child<QSlider>("master-volume"); }
    QComboBox *picker() const { return child<QComboBox>("output-device-picker"); }
    // Ends the event-loop pass, which closes the open undo group.
    void endPass() { QTest::qWait(0); }
    // Opens the list with a click on the picker; it takes a click on a row only once the double-click
    // interval since it opened has passed, as for a person.
    QAbstractItemView *openList()
    {
        QTest::mouseClick(picker(), Qt::LeftButton);
        QAbstractItemView *list = picker()->view();
        // A null return means the popup never came up; callers check for it before they use the
        // list.
        if (!QTest::qWaitForWindowExposed(list->window()))
            return nullptr;
        QTest::qWait(QApplication::doubleClickInterval() + 100);
        return list;
    }
    // The row's rectangle in the view's viewport, which is also where clickRow() sends its events.
    // An unknown text gives a null rectangle, and isValid() is then false.
    QRect rowRect(QAbstractItemView *list, const QString &row) const
    {
        const int index = picker()->findText(row);
        return index < 0 ? QRect() : list->visualRect(list->model()->index(index, picker()->modelColumn()));
    }
    // Takes a rectangle and not a row name, so a test can aim first, change the devices and then
    // click the same spot. A failed check in here returns from this helper alone; the calling test
    // runs on with the failure recorded.
    void clickRow(QAbstractItemView *list, const QRect &rect)
    {
        // The pointer goes over the row before it is pressed, as a hand would move it, so the list
        // can make that row current.
        QTest::mouseMove(list->viewport(), rect.center());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        QTRY_VERIFY(!list->window()->isVisible());
        // Closes the undo group of the choice, so the caller can look at the undo manager straight
        // away.
        endPass();
    }
    // Chooses a row the way the operator does: the list opened and the row clicked.
    void choose(const QString &row)
    {
        QAbstractItemView *list = openList();
        QVERIFY(list);
        const QRect rect = rowRect(list, row);
        QVERIFY2(rect.isValid(), qPrintable(row));
        clickRow(list, rect);
    }

private Q_SLOTS:
    void initTestCase() { prepareStoreTests(); }
    // QtTest calls this before each test function and before each row of a data-driven one, so no
    // row sees the volume, device choice or undo steps of the row before it.
    void init()
    {
        resetPrivateState();
        // m_devices lives as long as the test object, and some tests add or remove devices, so the
        // two desks are put back here.
        m_devices.list = {{QStringLiteral("bellwick_a"), QStringLiteral("Desk A"), 1},
                          {QStringLiteral("bellwick_b"), QStringLiteral("Desk B"), 2}};
        PlaybackSession::Parts parts;
        parts.devices = &m_devices;
        // Gives the session a null inhibitor, so playback in a test does not keep the machine
        // awake.
        parts.beginActivity = [](const QString &) { return std::unique_ptr<SleepInhibitor>(); };
        m_session = std::make_unique<PlaybackSession>(m_engine, m_notifications, parts);
        // Loads the devices before the header exists, so the header is built over a session that
        // already knows both desks.
        m_session->refreshDevices();
        m_undo = std::make_unique<UndoManager>();
        m_header = std::make_unique<OutputHeader>(*m_session, m_undo.get());
        m_header->show();
        // Clicks, focus and the popup need a window that is really on screen. If it is not exposed
        // in time, the test body is not run.
        QVERIFY(QTest::qWaitForWindowExposed(m_header.get()));
    }
    // Reverse order of creation: the header refers to the session and the undo manager, so it has
    // to go first. QtTest calls this after a failed test too.
    void cleanup()
    {
        m_header.reset();
        m_undo.reset();
        m_session.reset();
    }

    void aDragIsOneUndoStep()
    {
        // Set on the session directly, not through the slider. This registers no undo step, which
        // the canUndo() check further down depends on.
        m_session->setMasterVolume(0.8f);
        QCOMPARE(slider()->value(), 800);
        slider()->setSliderDown(true); // the drag begins
        // The slider is already down, so these values count as one movement. Each must reach the
        // session within its own pass: 550 has to be heard as 0.55 before 420 is set.
        for (const int value : {700, 550, 420, 300}) {
            slider()->setValue(value);
            endPass(); // every value of the drag is heard at once, with no undo step of its own
            QCOMPARE(m_session->masterVolume(), value / 1000.0f);
        }
        QVERIFY(!m_undo->canUndo());
        // Letting go is what registers the step, from the volume at the start of the drag (0.8) to
        // the last one (0.3).
        slider()->setSliderDown(false);
        endPass();
        QCOMPARE(m_undo->undoActionName(), QStringLiteral("Master Volume"));
        m_undo->undo();
        // One undo goes all the way back to 0.8 and not to 0.42, the value before the last move.
        // The canUndo() check after it shows that no in-between step was left.
        QCOMPARE(m_session->masterVolume(), 0.8f);
        QCOMPARE(slider()->value(), 800);
        QVERIFY(!m_undo->canUndo());
        m_undo->redo();
        QCOMPARE(m_session->masterVolume(), 0.3f);
        // The label follows a redo as well: 0.3 of full volume reads 30%.
        QCOMPARE(child<QLabel>("master-volume-percent")->text(), QStringLiteral("30%"));
    }

    void aDragBackToItsStartRegistersNothing()
    {
        m_session->setMasterVolume(0.5f);
        slider()->setSliderDown(true);
        slider()->setValue(900);
        // Back at 500, where the drag began. What counts is the start against the end, so the trip
        // to 900 leaves no step that would undo to the same volume.
        slider()->setValue(500);
        slider()->setSliderDown(false);
        endPass();
        QVERIFY(!m_undo->canUndo());
    }

    void aKeyboardChangeIsItsOwnStep()
    {
        m_session->setMasterVolume(0.5f);
        slider()->setFocus();
        QTest::keyClick(slider(), Qt::Key_Right);
        endPass();
        // One arrow press moves the slider by 10 of its 1000 steps, so 0.5 becomes 0.51. No drag
        // surrounds the change, and it becomes a step of its own as soon as the pass ends.
        QCOMPARE(m_session->masterVolume(), 0.51f);
        QCOMPARE(m_undo->undoActionName(), QStringLiteral("Master Volume"));
        m_undo->undo();
        QCOMPARE(m_session->masterVolume(), 0.5f);
    }

    void percentages_data()
    {
        QTest::addColumn<double>("volume");
        QTest::addColumn<QString>("text");
        QTest::newRow("full") << 1.0 << "100%";
        QTest::newRow("silent") << 0.0 << "0%";
        // 0.125 is 12.5 percent and has an exact binary form, so the row tests the rounding rule
        // itself: halves go up to 13, where rounding to even would give 12.
        QTest::newRow("half a percent rounds up") << 0.125 << "13%";
        // The text reports the stored value as it is, while the slider has to stop at its own end.
        QTest::newRow("damaged large value") << 7.5 << "750%";
        // A value that is not finite has no percentage, so a dash stands in for the number.
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "—";
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "—";
    }
    void percentages()
    {
        QFETCH(double, volume);
        QFETCH(QString, text);
        QCOMPARE(OutputHeader::percentText(volume), text);
        // The widget shows any stored value without failing, the slider within its range.
        m_session->setMasterVolume(float(volume));
        // The volume went through a float on its way to the label. The finite volumes used here
        // are exact as floats, so the label has to match percentText() of the double.
        QCOMPARE(child<QLabel>("master-volume-percent")->text(), text);
        QVERIFY(slider()->value() >= 0 && slider()->value() <= OutputHeader::kSliderSteps);
        // The width is the same for "0%", "750%" and the dash, so the controls beside the label do
        // not shift while the volume changes.
        QCOMPARE(child<QLabel>("master-volume-percent")->width(), 40);
    }

    // At every scale the percentage is as wide as its digits: at 2.0 "100%" must not lose its first digit.
    void percentageFitsAtEveryScale_data()
    {
        QTest::addColumn<double>("scale");
        QTest::newRow("normal") << 1.0;
        QTest::newRow("double") << 2.0;
    }
    void percentageFitsAtEveryScale()
    {
        QFETCH(double, scale);
        m_header->setScale(scale);
        m_session->setMasterVolume(1.0f);
        auto *percent = child<QLabel>("master-volume-percent");
        QCOMPARE(percent->text(), QStringLiteral("100%"));
        // Compares the space left inside the label's margins with the width of the text in the
        // label's current font, so a font that grows faster than the label fails here.
        QVERIFY(percent->contentsRect().width() >= percent->fontMetrics().horizontalAdvance(percent->text()));
        m_header->setScale(1.0);
    }

    void choosingADeviceIsUndoable()
    {
        QCOMPARE(pickerRows(picker()), (QStringList{"System Default", "Desk A", "Desk B"}));
        // Row 0 is System Default, which the session holds as no UID at all. That is why the undo
        // below is compared with nullopt.
        QCOMPARE(picker()->currentIndex(), 0);
        choose(QStringLiteral("Desk B"));
        QCOMPARE(m_session->outputDeviceUID(), std::optional<QString>(QStringLiteral("bellwick_b")));
        QCOMPARE(m_undo->undoActionName(), QStringLiteral("Audio Output"));
        choose(QStringLiteral("Desk B")); // already selected: no further step
        // If the second pick of Desk B had registered a step, this undo would leave Desk B chosen
        // and another step waiting.
        m_undo->undo();
        QCOMPARE(m_session->outputDeviceUID(), std::nullopt);
        QVERIFY(!m_undo->canUndo());
        QCOMPARE(picker()->currentText(), QStringLiteral("System Default"));
    }

    void aVanishedDeviceStaysChosen()
    {
        auto *availability = child<QLabel>("output-availability");
        QCOMPARE(availability->property("symbolName").toString(), QStringLiteral("checkmark.circle.fill"));
        // With System Default chosen, the tooltip names the device that the default resolves to,
        // here bellwick_a, which is Desk A.
        QCOMPARE(availability->toolTip(), QStringLiteral("Audio output available: Desk A"));
        choose(QStringLiteral("Desk B"));
        QCOMPARE(availability->toolTip(), QStringLiteral("Audio output available: Desk B"));

        m_devices.list.removeLast(); // Desk B is unplugged
        m_session->refreshDevices();
        QCOMPARE(pickerRows(picker()), (QStringList{"System Default", "Selected Output Unavailable", "Desk A"}));
        QCOMPARE(picker()->currentText(), QStringLiteral("Selected Output Unavailable"));
        QCOMPARE(availability->property("symbolName").toString(), QStringLiteral("exclamationmark.triangle.fill"));
        QCOMPARE(availability->toolTip(), QStringLiteral("Selected audio output unavailable"));
        QCOMPARE(availability->accessibleName(), QStringLiteral("Selected audio output unavailable"));

        m_devices.list.append({QStringLiteral("bellwick_b"), QStringLiteral("Desk B"), 3}); // back again
        m_session->refreshDevices();
        QCOMPARE(pickerRows(picker()), (QStringList{"System Default", "Desk A", "Desk B"}));
        QCOMPARE(picker()->currentText(), QStringLiteral("Desk B"));
        QCOMPARE(availability->property("symbolName").toString(), QStringLiteral("checkmark.circle.fill"));
    }

    // A device that arrives or leaves while the list is open does not move the rows under the pointer:
    // the click lands on the device the operator aimed at, and the list shows the change once closed.
    void rowsHoldStillWhileTheListIsOpen()
    {
        QAbstractItemView *list = openList();
        QVERIFY(list);
        // Measured before the devices change; this is the spot the operator has already aimed at.
        const QRect aimedAt = rowRect(list, QStringLiteral("Desk B"));
        QVERIFY(aimedAt.isValid());

        m_devices.list.prepend({QStringLiteral("bellwick_0"), QStringLiteral("Desk 0"), 0}); // plugged in
        // After the prepend, index 1 is Desk A, so the list now holds Desk 0 and Desk B.
        m_devices.list.removeOne(m_devices.list.at(1));                                      // Desk A unplugged
        m_session->refreshDevices();
        // Gives a delayed update of the picker time to arrive, so the checks below would notice
        // rows that change a little late.
        QTest::qWait(50);
        QVERIFY2(list->window()->isVisible(), "the list closed when the devices changed");
        QCOMPARE(pickerRows(picker()), (QStringList{"System Default", "Desk A", "Desk B"}));

        clickRow(list, aimedAt);
        QCOMPARE(m_session->outputDeviceUID(), std::optional<QString>(QStringLiteral("bellwick_b")));
        // With the list closed, the held-back change appears: Desk 0 is in, Desk A is out, and the
        // choice just made is still current.
        QCOMPARE(pickerRows(picker()), (QStringList{"System Default", "Desk 0", "Desk B"}));
        QCOMPARE(picker()->currentText(), QStringLiteral("Desk B"));
    }

    // A list closed without a choice (Escape) shows what changed while it was open.
    void changesShowOnceTheListClosesWithoutAChoice()
    {
        QAbstractItemView *list = openList();
        QVERIFY(list);
        m_devices.list.append({QStringLiteral("bellwick_c"), QStringLiteral("Desk C"), 3});
        m_session->refreshDevices();
        QCOMPARE(pickerRows(picker()), (QStringList{"System Default", "Desk A", "Desk B"}));
        QTest::keyClick(list, Qt::Key_Escape);
        QTRY_VERIFY(!list->window()->isVisible());
        // Polled, because the rows may catch up in a later event-loop pass than the one that hides
        // the list.
        QTRY_COMPARE(pickerRows(picker()), (QStringList{"System Default", "Desk A", "Desk B", "Desk C"}));
        QCOMPARE(picker()->currentText(), QStringLiteral("System Default"));
        // Neither Escape nor the late refill of the rows may count as a choice.
        QCOMPARE(m_session->outputDeviceUID(), std::nullopt);
    }

    void detailsToggleAsksTheWindow()
    {
        auto *toggle = child<QPushButton>("toggle-clip-details");
        QSignalSpy requests(m_header.get(), &OutputHeader::showDetailsChangeRequested);
        QCOMPARE(toggle->text(), QStringLiteral("Hide Details"));
        QCOMPARE(toggle->property("accessibilityValue").toString(), QStringLiteral("Visible"));
        QCOMPARE(toggle->property("symbolName").toString(), QStringLiteral("sidebar.right"));
        QTest::mouseClick(toggle, Qt::LeftButton);
        QCOMPARE(requests.count(), 1);
        // Details are visible, so the click asks for false. The header only sends the wish and
        // does not change its own state.
        QCOMPARE(requests.first().first().toBool(), false);
        // The test plays the window's part and grants the request. This also makes the next
        // request the opposite one, true.
        m_header->setShowDetails(false);
        QCOMPARE(toggle->property("accessibilityValue").toString(), QStringLiteral("Hidden"));
        QCOMPARE(toggle->text(), QStringLiteral("Show Details"));

        // Ctrl+Shift+I does the same.
        QApplication::setActiveWindow(m_header.get());
        // Qt matches a shortcut against the active window, so the key must wait until the header
        // is active.
        QVERIFY(QTest::qWaitForWindowActive(m_header.get()));
        QTest::keyClick(m_header.get(), Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(requests.count(), 2);
        QCOMPARE(requests.last().first().toBool(), true);
    }

    // Reached by Tab, the picker changes the output on no navigation key nor a typed letter, which
    // Qt's picker would take as a choice.
    void aFocusedPickerTakesNoNavigationKey_data()
    {
        QTest::addColumn<int>("key");
        for (const auto &[name, key] :
             std::initializer_list<std::pair<const char *, int>>{{"down", Qt::Key_Down},
                                                                 {"up", Qt::Key_Up},
                                                                 {"page down", Qt::Key_PageDown},
                                                                 {"page up", Qt::Key_PageUp},
                                                                 {"home", Qt::Key_Home},
                                                                 {"end", Qt::Key_End},
                                                                 {"letter", Qt::Key_D}})
            QTest::newRow(name) << key;
    }
    void aFocusedPickerTakesNoNavigationKey()
    {
        QFETCH(int, key);
        // Desk A is the middle one of three rows, so a key moving either up or down would have
        // another row to land on and would show.
        choose(QStringLiteral("Desk A"));
        picker()->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(picker()->hasFocus());
        const QString text = key == Qt::Key_D ? QStringLiteral("d") : QString();
        // Pressed twice, so a key that took effect only on a repeat would be noticed too.
        for (int press = 0; press < 2; ++press)
            QTest::keyClick(picker(), Qt::Key(key), Qt::NoModifier);
        endPass();
        QCOMPARE(m_session->outputDeviceUID(), std::optional<QString>(QStringLiteral("bellwick_a")));
        QCOMPARE(picker()->currentText(), QStringLiteral("Desk A"));
        // These keys must not open the list either; that is left to Space and Return.
        QVERIFY(!picker()->view()->window()->isVisible());
    }

    // Space or Return opens the focused picker's list; the open list takes the arrows and Return chooses.
    void spaceOrReturnOpensTheFocusedPickersList_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("space") << int(Qt::Key_Space);
        QTest::newRow("return") << int(Qt::Key_Return);
    }
    void spaceOrReturnOpensTheFocusedPickersList()
    {
        QFETCH(int, key);
        picker()->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(picker()->hasFocus());
        QTest::keyClick(picker(), Qt::Key(key));
        QAbstractItemView *list = picker()->view();
        QTRY_VERIFY(list->window()->isVisible());
        // Opening the list chooses nothing yet; the output is still System Default.
        QCOMPARE(m_session->outputDeviceUID(), std::nullopt);
        // Sent to the open list, not to the picker, which takes no arrows. From System Default one
        // step down is Desk A, and Return takes it.
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_VERIFY(!list->window()->isVisible());
        endPass();
        QCOMPARE(m_session->outputDeviceUID(), std::optional<QString>(QStringLiteral("bellwick_a")));
    }

    // The ring of a focused show control stands out from the window at least 3:1 in the application's
    // colours; without the focus there is none.
    void aFocusedShowControlShowsAClearRing_data()
    {
        QTest::addColumn<QString>("control");
        QTest::newRow("output picker") << QStringLiteral("output-device-picker");
        QTest::newRow("master volume") << QStringLiteral("master-volume");
    }
    void aFocusedShowControlShowsAClearRing()
    {
        QFETCH(QString, control);
        // The contrast is measured in the application's own dark colours, whatever palette the
        // desktop running the test has.
        m_header->setPalette(ui::darkPalette());
        auto *widget = m_header->findChild<QWidget *>(control);
        QVERIFY(widget);
        auto *ring = widget->findChild<QWidget *>(QStringLiteral("focus-ring"));
        QVERIFY(ring);
        // Showing the window may already have given a control the focus, so the test starts from a
        // known state without it.
        widget->clearFocus();
        QTRY_VERIFY(!ring->isVisible());
        widget->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(ring->isVisible());
        // The ring is a child of the control, so its geometry is in the control's coordinates and
        // has to cover it exactly.
        QCOMPARE(ring->geometry(), widget->rect());
        const QImage shot = m_header->grab().toImage();
        // The picture is of the whole header, so the control's position is mapped into the header
        // before pixels are read.
        const QRect edge = QRect(widget->mapTo(m_header.get(), QPoint(0, 0)), widget->size());
        // The ring's colour: the brightest colour down the middle of its left edge.
        QColor ringColour(Qt::black);
        // Looks at three pixels inward and keeps the brightest, since the ring's outermost pixels
        // may be blended with what lies behind. Black is the darkest start, so a lighter pixel
        // replaces it.
        for (int x = edge.left(); x < edge.left() + 3; ++x) {
            const QColor c = shot.pixelColor(x, edge.center().y());
            if (relativeLuminance(c) > relativeLuminance(ringColour))
                ringColour = c;
        }
        const QColor window = m_header->palette().color(QPalette::Window);
        QVERIFY2(contrastRatio(ringColour, window) >= 3.0,
                 qPrintable(QStringLiteral("%1 on %2: %3")
                                .arg(ringColour.name(), window.name())
                                .arg(contrastRatio(ringColour, window), 0, 'f', 2)));
        widget->clearFocus();
        QTRY_VERIFY(!ring->isVisible());
    }

    void titleAndSettings()
    {
        QCOMPARE(m_header->title(), QStringLiteral("Bellwick"));
        m_header->setTitle(QStringLiteral("Act One"));
        // The title is read from the label, so setTitle() has to update the widget and not just
        // the stored value.
        QCOMPARE(child<QLabel>("output-header-title")->text(), QStringLiteral("Act One"));
        auto *settings = child<QToolButton>("open-settings");
        QCOMPARE(settings->property("symbolName").toString(), QStringLiteral("gearshape"));
        QCOMPARE(settings->accessibleName(), QStringLiteral("Settings"));
        QSignalSpy opened(m_header.get(), &OutputHeader::settingsRequested);
        QTest::mouseClick(settings, Qt::LeftButton);
        QCOMPARE(opened.count(), 1);
        m_header->setScale(2.0);
        // The slider has a set width that follows the scale: 200 at scale 2.0.
        QCOMPARE(slider()->width(), 200);
    }
};

// Creates the QApplication that widgets need and runs the private slots. The moc file has to be
// included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(OutputHeaderTest)
#include "OutputHeaderTest.moc"
