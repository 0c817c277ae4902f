// The main window at every user interface size, in the window an operator has (1380 × 820): every text
// follows the size and is whole or cut with an ellipsis inside its own area, the columns keep their
// widths while the operator moves between playlists, a restart at the largest size shows the table's
// columns, and a size changed while the window is open lays it out as a start at that size does.

#include "AppTestSupport.h"

#include "app/UIScaleStore.h"
#include "ui/ElidingText.h"
#include "ui/Fonts.h"
#include "views/ClipListView.h"
#include "views/ClipTableModel.h"
#include "views/FolderTreeView.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QToolButton>
#include <QTreeWidget>

namespace
{

// Builds a small media folder, opens the window over it at a given scale and measures the widgets
// against their font metrics. Each check function returns an empty string for a widget that fits
// and a sentence for one that does not; textsThatDoNotFit chooses the check by widget type and
// gathers the sentences, so one failure lists all faults found. startAt has to succeed first, and
// settle has to run after a change before anything is measured. layoutOf and firstDifference
// compare two runs by position in a list, so both runs must show the same widgets in the same
// order.
const QSize kWindow(1380, 820);
// Used both as a folder name on disk and as the last part of a playlist path, so it must not
// contain a slash.
const QString kLongPlaylist = QStringLiteral("Harbour Lights Overture and Finale Cues for the Second Act");
const QString kLongTitle = QStringLiteral("Thunder over the harbour while the lighthouse keeper sings the ballad");

// A show with a short and a long playlist name, a clip with a bookmark, and an empty playlist.
struct SizedShow {
    // The tests declare the show before the rig, so the rig is destroyed first and never outlives
    // this tree.
    TempMediaTree disk;
    SizedShow()
    {
        // These two tones are the rows that the restart test counts: a third file in "Act 1" would
        // change its expected 2.
        disk.addTone(QStringLiteral("Act 1/one.wav"), 0.2, 440);
        disk.addTone(QStringLiteral("Act 1/two.wav"), 0.2, 550);
        disk.addTone(kLongPlaylist + QStringLiteral("/three.wav"), 0.2, 660);
        disk.mkdir(QStringLiteral("Empty"));
    }
};

QString playlist(const AppRig &rig, const QString &name)
{
    // A playlist is addressed by its root's id, a slash and the folder name. first() needs a root
    // in the library, so this may be called only after one was added.
    return uuidString(rig.library().roots().first().id) + QLatin1Char('/') + name;
}

// Starts the application at that size in the operator's window, with the show added and "Act 1" chosen.
bool startAt(AppRig &rig, const SizedShow &show, double scale)
{
    // The scale is set before the window is shown, so this run is the "fresh start" that the live
    // change is compared with.
    rig.app->uiScale().setScale(scale);
    // The size is asked for before the window is shown and again afterwards, so the wait below
    // starts from kWindow whatever adding the root and showing the window did to it.
    rig.window().resize(kWindow);
    if (!rig.addRoot(show.disk.root()) || !rig.show())
        return false;
    rig.window().resize(kWindow);
    rig.library().selectFolder(playlist(rig, QStringLiteral("Act 1")));
    // A window whose minimum size at this scale is larger than kWindow never gets there: the wait
    // ends after 5 s with false and the caller's QVERIFY fails.
    return QTest::qWaitFor([&] { return rig.window().size() == kWindow; }, 5000);
}

// What to look at after a change: the layout's deferred passes have run.
void settle()
{
    // One layout pass can post requests for another, for instance when a label's height depends on
    // its new width, so a single round is not enough. The short wait also lets timers and other
    // queued events run.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QTest::qWait(20);
    }
}

bool shownOnScreen(const QWidget *widget)
{
    // isVisible() is also true for a widget squeezed to no width or no height. Such a widget draws
    // no text, so it is left out of the checks and of the layout lists.
    return widget->isVisible() && widget->width() > 0 && widget->height() > 0;
}

QString describe(const QWidget *widget, const QString &text)
{
    return QStringLiteral("%1 \"%2\" (%3 px wide)")
        .arg(widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                            : widget->objectName(),
             text)
        .arg(widget->width());
}

// Whole or ending in "…", and no wider than the room it has; a cut text names the whole in its tool tip.
QString checkEliding(const QWidget *widget, const QString &whole, const QString &shown, int room)
{
    // Only U+2026 at the very end counts as an ellipsis: "Thunder ov…" passes, while three full
    // stops or a text shortened in its middle are reported.
    if (shown != whole && !shown.endsWith(QChar(0x2026)))
        return describe(widget, shown) + QStringLiteral(" is cut without an ellipsis");
    // Measures the text as drawn, not the whole one, and without the one pixel of tolerance that
    // plain labels get below.
    if (widget->fontMetrics().horizontalAdvance(shown) > room)
        return describe(widget, shown) + QStringLiteral(" runs past its edge");
    if (shown != whole && !widget->toolTip().contains(whole))
        return describe(widget, shown) + QStringLiteral(" is cut and its tool tip does not name it whole");
    return {};
}

QString checkLabel(const QLabel *label)
{
    const QString text = label->text();
    // text() returns rich text with its tags, whose width says nothing about what is drawn, so
    // labels set to that format are left out.
    if (text.isEmpty() || label->textFormat() == Qt::RichText)
        return {};
    // Tried before the plain rules, because an eliding label may well be narrower than its full
    // text and the width test at the end would report it.
    if (const auto *eliding = dynamic_cast<const ui::ElidingLabel *>(label))
        return checkEliding(label, text, eliding->shownText(), label->contentsRect().width());
    const QRect room = label->contentsRect();
    if (label->wordWrap()) {
        // Lines break between words, so a single word is what can be too wide. With a room of 120
        // px a word of 121 px still passes and one of 122 px is reported.
        for (const QString &word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
            if (label->fontMetrics().horizontalAdvance(word) > room.width() + 1)
                return describe(label, word) + QStringLiteral(" is wider than its wrapping label");
        }
        // Each word may fit while the lines together do not: a text that needs 54 px of height at
        // this width is reported in a label 36 px high.
        if (label->heightForWidth(label->width()) > label->height() + 1)
            return describe(label, text) + QStringLiteral(" loses its last lines");
        return {};
    }
    const int widest = label->fontMetrics().horizontalAdvance(text);
    if (widest > room.width() + 1)
        return describe(label, text) + QStringLiteral(" is cut (needs %1 px)").arg(widest);
    return {};
}

QString checkButton(const QAbstractButton *button)
{
    // The ampersand marks the shortcut letter and is not drawn, so "&Add" has to be measured as
    // "Add".
    const QString text = button->text().remove(QLatin1Char('&'));
    if (text.isEmpty())
        return {};
    if (const auto *eliding = dynamic_cast<const ui::ElidingButton *>(button))
        return checkEliding(button, text, eliding->shownText(), eliding->textRoom());
    // A push button's size hint includes the style's padding around the text, so it is held to the
    // full hint. Other buttons are held only to the bare width of their text.
    if (qobject_cast<const QPushButton *>(button) && button->width() < button->sizeHint().width())
        return describe(button, text) +
               QStringLiteral(" is narrower than its text (%1 px)").arg(button->sizeHint().width());
    if (button->fontMetrics().horizontalAdvance(text) > button->width())
        return describe(button, text) + QStringLiteral(" is cut");
    return {};
}

QString checkPicker(const QComboBox *picker)
{
    if (const auto *eliding = dynamic_cast<const ui::ElidingComboBox *>(picker)) {
        // The text is drawn in the edit field, not across the whole picker, as the frame and the
        // arrow take their part. The style works out that field from an option filled with the
        // widget's own rectangle and state.
        QStyleOptionComboBox option;
        option.initFrom(picker);
        const QRect field =
            picker->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, picker);
        return checkEliding(picker, picker->currentText(), eliding->shownText(), field.width());
    }
    if (picker->width() < picker->sizeHint().width())
        return describe(picker, picker->currentText()) + QStringLiteral(" is narrower than its text");
    return {};
}

// Every column of the table in view, at least as wide as its title and its widest usual text need.
QString checkColumns(const ClipListView *table)
{
    const QHeaderView *header = table->horizontalHeader();
    // The index is the logical column number, which also indexes clipColumns(), so both must list
    // the columns in the same order.
    for (int i = 0; i < header->count(); ++i) {
        if (header->isSectionHidden(i))
            continue;
        const QString title = clipColumns()[i].title;
        // The right edge in viewport coordinates: a column that starts at 700 and is 120 px wide
        // ends at 820 and fails in a viewport of 800 px.
        const int right = header->sectionViewportPosition(i) + header->sectionSize(i);
        if (right > table->viewport()->width())
            return QStringLiteral("column \"%1\" ends at %2, past the table's %3 px")
                .arg(title)
                .arg(right)
                .arg(table->viewport()->width());
        // Catches the opposite fault: columns squeezed until they all end inside the viewport pass
        // the test above but are too narrow for their text.
        if (header->sectionSize(i) < table->columnMinimumWidth(i))
            return QStringLiteral("column \"%1\" is %2 px, below its %3 px")
                .arg(title)
                .arg(header->sectionSize(i))
                .arg(table->columnMinimumWidth(i));
    }
    return {};
}

// Everything the window shows that does not read whole or cut with an ellipsis.
QStringList textsThatDoNotFit(const AppRig &rig)
{
    QStringList faults;
    for (const QWidget *widget : rig.window().findChildren<QWidget *>()) {
        if (!shownOnScreen(widget))
            continue;
        QString fault;
        // The four types exclude one another, so at most one check runs for a widget. Widgets of
        // other types pass unchecked; a new kind of text widget needs its own branch here.
        if (const auto *label = qobject_cast<const QLabel *>(widget))
            fault = checkLabel(label);
        else if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
            fault = checkButton(button);
        else if (const auto *picker = qobject_cast<const QComboBox *>(widget))
            fault = checkPicker(picker);
        else if (const auto *table = qobject_cast<const ClipListView *>(widget))
            fault = checkColumns(table);
        if (!fault.isEmpty())
            faults << fault;
    }
    return faults;
}

// Where each shown widget of the main window sits, by its place among the window's widgets.
QList<QRect> layoutOf(const AppRig &rig)
{
    QList<QRect> rects;
    for (const QWidget *widget : rig.window().findChildren<QWidget *>()) {
        // Positions are taken relative to the main window, so they do not depend on where it
        // stands on the screen. Widgets that are windows themselves have a place on the screen
        // instead and are skipped.
        if (shownOnScreen(widget) && !widget->isWindow())
            rects << QRect(widget->mapTo(&rig.window(), QPoint()), widget->size());
    }
    return rects;
}

// The first widgets that sit elsewhere in one layout than in the other.
QString firstDifference(const AppRig &rig, const QList<QRect> &live, const QList<QRect> &fresh)
{
    // With different counts the same index would stand for different widgets in the two lists, so
    // they are not compared pair by pair.
    if (live.size() != fresh.size())
        return QStringLiteral("%1 widgets shown after the change, %2 at a fresh start")
            .arg(live.size())
            .arg(fresh.size());
    QList<const QWidget *> shown;
    // Must filter exactly as layoutOf does, so that shown[i] is the widget behind live[i]. For the
    // same reason the rig must not have changed since live was taken.
    for (const QWidget *widget : rig.window().findChildren<QWidget *>()) {
        if (shownOnScreen(widget) && !widget->isWindow())
            shown << widget;
    }
    QStringList differences;
    // Stops after six differences: one widget that moved usually shifts its neighbours, and a full
    // list would hide the first cause.
    for (qsizetype i = 0; i < live.size() && differences.size() < 6; ++i) {
        if (live[i] != fresh[i]) {
            const QWidget *widget = shown.value(i);
            QString name = widget ? widget->objectName() : QString();
            if (widget && name.isEmpty()) {
                name = QString::fromLatin1(widget->metaObject()->className());
                if (const auto *label = qobject_cast<const QLabel *>(widget))
                    name += QStringLiteral(" \"") + label->text() + QLatin1Char('"');
            }
            QString where;
            QDebug(&where) << live[i] << "after the change," << fresh[i] << "at a fresh start";
            differences << name + QLatin1Char(' ') + where;
        }
    }
    return differences.join(QLatin1Char('\n'));
}

} // namespace

// Qt Test calls init() before each test function and again before each of its data rows, so one
// row does not start from what the row before it left.
class MainWindowSizesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { prepareAppTests(); }
    void init() { resetPrivateState(); }

    void everyTextFollowsTheSizeAndFits_data();
    void everyTextFollowsTheSizeAndFits();
    void columnsKeepTheirWidthsBetweenPlaylists();
    void restartAtTheLargestSizeShowsEveryColumn();
    void sizeChangedLiveLaysOutAsAFreshStart_data();
    void sizeChangedLiveLaysOutAsAFreshStart();
};

void MainWindowSizesTest::everyTextFollowsTheSizeAndFits_data()
{
    QTest::addColumn<double>("scale");
    QTest::newRow("100 %") << 1.0;
    QTest::newRow("150 %") << 1.5;
    QTest::newRow("200 %") << 2.0;
}

void MainWindowSizesTest::everyTextFollowsTheSizeAndFits()
{
    QFETCH(double, scale);
    SizedShow show;
    AppRig rig;
    QVERIFY(startAt(rig, show, scale));
    // The states with the longest texts: a chosen output that is gone, a long playlist title, a bookmark
    // with a long name on a clip with a long title, and a message in the transport.
    rig.playback().selectOutputDevice(QStringLiteral("bellwick_gone"), nullptr);
    rig.library().selectFolder(playlist(rig, kLongPlaylist));
    // A copy taken before the edits: its id stays good for the calls below, but its record does
    // not show the new title or the bookmark.
    const ResolvedClip clip = *rig.clipNamed(QStringLiteral("three.wav"));
    rig.library().updateClipTitle(clip.record.id, std::nullopt, kLongTitle);
    rig.library().updateClip(clip.record.id, std::nullopt, [](ClipRecord &record) {
        record.bookmarks.append({QUuid::createUuid(), QStringLiteral("Thunder hit ") + kLongTitle, 0.1, {}});
        record.volume = 1.0;
    });
    rig.library().setSelectedClipID(clip.record.id);
    rig.library().setBanner(QStringLiteral("Could not open this clip: the file ended before its first sound "
                                           "could be read, so it cannot be played here"));
    settle();
    const QStringList faults = textsThatDoNotFit(rig);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));

    // The texts that stayed at the normal size among larger ones: each at its design size times the scale.
    auto pointSize = [&](const QString &name) {
        const QWidget *widget = rig.window().findChild<QWidget *>(name);
        // A missing widget gives -1, which equals no expected size, so the comparison fails
        // instead of reading through a null pointer.
        return widget ? widget->font().pointSizeF() : -1.0;
    };
    // QCOMPARE compares doubles with a small tolerance, so the rounding in the multiplication does
    // not matter.
    QCOMPARE(pointSize(QStringLiteral("open-transcript")), ui::designPoints(13) * scale);
    QCOMPARE(pointSize(QStringLiteral("transport-message")), ui::designPoints(11) * scale);
    QCOMPARE(pointSize(QStringLiteral("show-playing-clip")), ui::designPoints(11) * scale);
    QCOMPARE(pointSize(QStringLiteral("output-header-title")), ui::designPoints(17) * scale);
    auto *picker = rig.window().findChild<QComboBox *>(QStringLiteral("output-device-picker"));
    // Also confirms that the missing output was in force while the texts above were measured.
    QCOMPARE(picker->currentText(), QStringLiteral("Selected Output Unavailable"));

    // The empty playlist's invitation.
    rig.library().selectFolder(playlist(rig, QStringLiteral("Empty")));
    settle();
    auto *invitation = rig.window().findChild<QLabel *>(QStringLiteral("clip-list-empty"));
    QVERIFY(invitation && invitation->isVisible());
    QVERIFY(invitation->text().startsWith(QStringLiteral("Drop audio files here")));
    // The application font serves as the unscaled base, so this holds only while the scale is
    // applied to widgets and not to that font.
    QCOMPARE(invitation->font().pointSizeF(), QApplication::font().pointSizeF() * scale);
    // A second pass is needed because the first skipped the invitation, which was hidden while the
    // playlist had clips.
    const QStringList emptyFaults = textsThatDoNotFit(rig);
    QVERIFY2(emptyFaults.isEmpty(), qPrintable(emptyFaults.join(QLatin1Char('\n'))));
}

void MainWindowSizesTest::columnsKeepTheirWidthsBetweenPlaylists()
{
    SizedShow show;
    AppRig rig;
    QVERIFY(startAt(rig, show, 2.0));
    settle();
    auto *split = rig.window().findChild<QSplitter *>(QStringLiteral("main-split"));
    auto *listSplit = rig.window().findChild<QSplitter *>(QStringLiteral("list-and-inspector"));
    auto *tree = rig.window().findChild<QTreeWidget *>(QStringLiteral("folder-tree"));
    QVERIFY(split && listSplit && tree);
    // These sizes are the reference for every step below. Comparing with them and not with the
    // previous step also catches a drift of one pixel per click.
    const QList<int> sizes = split->sizes();
    const QList<int> listSizes = listSplit->sizes();
    // The operator clicks each playlist in the sidebar in turn, and back.
    for (const QString &name :
         {kLongPlaylist, QStringLiteral("Empty"), QStringLiteral("Act 1"), kLongPlaylist, QStringLiteral("Act 1")}) {
        const QList<QTreeWidgetItem *> items = tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
        QVERIFY2(items.size() == 1, qPrintable(name));
        // The click is aimed in viewport coordinates, so the row has to be scrolled into the
        // viewport first or the click would miss it.
        tree->scrollToItem(items.first());
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(items.first()).center());
        QTRY_COMPARE(rig.library().selectedFolderRelPath().value_or(QString()), playlist(rig, name));
        settle();
        QCOMPARE(split->sizes(), sizes);
        QCOMPARE(listSplit->sizes(), listSizes);
    }
}

void MainWindowSizesTest::restartAtTheLargestSizeShowsEveryColumn()
{
    SizedShow show;
    {
        // The first run remembers the show and its playlist at the largest size.
        AppRig first({}, false);
        // The spy exists before the root is added: a scan that finishes inside the call is
        // counted, while wait() alone would miss it.
        QSignalSpy installed(&first.library(), &LibraryStore::scanInstalled);
        // Added on the store itself with true, unlike in startAt: the second run adds no root and
        // has to find this one by itself.
        first.library().addRoot(QUrl::fromLocalFile(show.disk.root()), true);
        QVERIFY(installed.count() > 0 || installed.wait(10000));
        first.library().selectFolder(playlist(first, QStringLiteral("Act 1")));
        first.app->uiScale().setScale(2.0);
        first.library().flushNow();
    }
    // Checks the precondition of the second run, which would otherwise open at another size and
    // prove nothing about the largest one.
    QCOMPARE(UIScaleStore::storedScale(QSettings()), 2.0);
    AppRig rig({}, false);
    rig.window().resize(kWindow);
    QVERIFY(rig.show());
    rig.window().resize(kWindow);
    auto *table = rig.window().findChild<ClipListView *>(QStringLiteral("clip-list"));
    QVERIFY(table);
    // The two clips of "Act 1" appear only when the remembered root and playlist are back, so the
    // columns are not measured over an empty table.
    QTRY_COMPARE(table->clipModel()->rowCount(), 2);
    settle();
    const QString columns = checkColumns(table);
    QVERIFY2(columns.isEmpty(), qPrintable(columns));
    auto *sidebar = rig.window().findChild<FolderTreeView *>();
    // 420 px is the sidebar's upper limit at every scale, so a smaller width means that its long
    // names did not push it to the limit.
    QVERIFY(sidebar->width() < 420);
    const QStringList faults = textsThatDoNotFit(rig);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

void MainWindowSizesTest::sizeChangedLiveLaysOutAsAFreshStart_data()
{
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    // Both directions are needed: a width kept from the larger size shows only on the way down,
    // one that failed to grow only on the way up.
    QTest::newRow("200 % down to 100 %") << 2.0 << 1.0;
    QTest::newRow("100 % up to 200 %") << 1.0 << 2.0;
    QTest::newRow("200 % down to 150 %") << 2.0 << 1.5;
}

void MainWindowSizesTest::sizeChangedLiveLaysOutAsAFreshStart()
{
    QFETCH(double, from);
    QFETCH(double, to);
    SizedShow show;
    QList<QRect> fresh;
    {
        AppRig rig;
        QVERIFY(startAt(rig, show, to));
        // The same clip is selected in both runs, so that whatever depends on the selection shows
        // the same widgets and the two lists can be compared.
        rig.library().setSelectedClipID(rig.clipNamed(QStringLiteral("two.wav"))->record.id);
        settle();
        fresh = layoutOf(rig);
    }
    // Without this the second run could start from the size and state that the first one saved,
    // and not from the "from" size.
    resetPrivateState();
    AppRig rig;
    QVERIFY(startAt(rig, show, from));
    rig.library().setSelectedClipID(rig.clipNamed(QStringLiteral("two.wav"))->record.id);
    settle();
    rig.app->uiScale().setScale(to);
    settle();
    const QList<QRect> live = layoutOf(rig);
    // Compared while the window is still in the state that live was taken from, since
    // firstDifference looks the widgets up again to name them.
    const QString difference = firstDifference(rig, live, fresh);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

QTEST_MAIN(MainWindowSizesTest)
#include "MainWindowSizesTest.moc"
