/*
 * Drives a ClipListView with simulated clicks, keys, drags and state updates, and checks the
 * signals it emits, the model data behind its cells and the pixels it paints. The library is
 * scanned once into a list of three clips that all tests share, while the window and the table are
 * rebuilt for each test and each data row. A test normally copies the view's current state,
 * changes a few fields and hands it back through apply(), so fields it leaves alone carry over.
 * User input is expected to come back out as signals, while applied states are expected to change
 * the display silently. Picture tests compare the table as it paints itself with the same table
 * painted by Qt's plain delegate or the application's style.
 */
#include "ViewsTestSupport.h"

#include "ui/Palette.h"
#include "views/ClipListView.h"
#include "views/ClipTableModel.h"

#include <QAccessible>
#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QWheelEvent>
#include <QtTest>

// QSignalSpy keeps signal arguments as QVariant values, and headerClicksAskForSorts reads the sort
// back with value<ClipSort>(). This declaration makes the type known to QVariant.
Q_DECLARE_METATYPE(ClipSort)

namespace
{
// Records the keys that the table passes on to its window.
class KeyRecorder : public QWidget
{
public:
    // Holds the keys in the order they arrived. It starts empty in each test because init() builds
    // a new window.
    QList<int> keys;

protected:
    // Qt passes a key press that the focused child ignores on to its parent. The table is a child
    // of this widget, so a key lands here only when the table has not consumed it.
    void keyPressEvent(QKeyEvent *event) override { keys.append(event->key()); }
};

// Takes the clip by value, so the change touches a copy and the shared fixture clips stay as
// scanned. Returning the copy lets a data row be written as a single expression.
ResolvedClip withRecord(ResolvedClip clip, const std::function<void(ClipRecord &)> &change)
{
    change(clip.record);
    return clip;
}
} // namespace

// The clip table over a real library: columns, cells, identifiers, selection, clicks, menus and drops.
class ClipTableTest : public QObject
{
    Q_OBJECT

    TempMediaTree m_disk;
    // Declared after m_disk and therefore destroyed before it, so the store is gone by the time
    // the temporary tree is taken down.
    std::unique_ptr<LibraryStore> m_store;
    // Filled once in initTestCase() and shared by all tests. Tests change copies of it, because a
    // change made here would carry over into the tests that run later.
    QList<ResolvedClip> m_clips; // "a.wav", "b.wav", "c.wav" of the folder "Show/Act"
    std::unique_ptr<KeyRecorder> m_window;
    // Owned by m_window through the Qt parent relation, so it is valid only from init() to
    // cleanup() and must not be deleted on its own.
    ClipListView *m_view = nullptr;

    QUuid id(const QString &file) const { return idOfFile(m_clips, file); }
    int column(const QString &identifier) const { return clipColumnIndex(identifier); }
    // The result is in viewport coordinates. Mouse and drag events for it must therefore be sent
    // to m_view->viewport(), not to the view, whose origin also covers the headers.
    QPoint cellCentre(int row, const QString &identifier = QStringLiteral("name")) const
    {
        return m_view->visualRect(m_view->model()->index(row, column(identifier))).center();
    }
    // Counts rows by m_clips, so the point is right only while the table lists as many clips as
    // the fixture. With three rows of 44 pixels the rows end near y = 132 and the point lies near
    // y = 162, well inside the 600-pixel table.
    QPoint belowLastRow() const
    {
        const QRect last = m_view->visualRect(m_view->model()->index(m_clips.size() - 1, 0));
        return QPoint(last.center().x(), last.bottom() + 30);
    }
    // Starts from the view's current state, so the scale, the selection and the transport fields
    // survive. Reordering does not: a call without the second argument switches it back on even if
    // an earlier call had turned it off.
    void applyClips(const QList<ResolvedClip> &clips, bool allowsReordering = true)
    {
        ClipListState state = m_view->state();
        state.clips = clips;
        state.allowsReordering = allowsReordering;
        m_view->apply(state);
    }
    // A right-click at that point of the table, through its window as the window system delivers it.
    void rightClick(const QPoint &inViewport)
    {
        // The click goes to the native window handle, so Qt derives the context menu event from it
        // as it does for real input. A click sent straight to the widget delivers only the press
        // and release, and no menu would open. The handle expects window coordinates, hence the
        // mapping.
        const QPoint inWindow = m_view->viewport()->mapTo(m_window.get(), inViewport);
        QTest::mouseClick(m_window->windowHandle(), Qt::RightButton, {}, inWindow);
    }
    QModelIndex cell(int row, const QString &identifier) const
    {
        return m_view->model()->index(row, column(identifier));
    }
    // Sends a drag over the point and then a drop there; returns whether the drag was accepted.
    bool dragAndDrop(QMimeData *mime, const QPoint &at, bool drop = true)
    {
        // Qt delivers drag moves and drops to the widget that accepted the preceding enter event,
        // so the enter has to be sent first. The mime data stays owned by the caller and must
        // outlive this call.
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_view->viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_view->viewport(), &move);
        // Acceptance is read from the move because it depends on the position: the same row drag
        // is refused over a row and accepted between two rows. The drop follows only an accepted
        // move, as in a real drag. With drop set to false the drag stays pending, so a test can
        // look at the drop indicator.
        const bool accepted = move.isAccepted();
        if (drop && accepted) {
            QDropEvent dropEvent(QPointF(at), Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(m_view->viewport(), &dropEvent);
        }
        return accepted;
    }

    // The table as it shows now, and as Qt's own delegate would draw its text columns in the same state
    // (the symbol-only columns keep their own drawing): the table keeps laid-out texts between
    // repaints, and what it draws from them must never differ from what the style draws afresh.
    QImage shown() const { return m_view->viewport()->grab().toImage(); }
    // Swaps delegates on the live view rather than building a second table, so selection, focus,
    // scroll position and widths are the same in both pictures. Take the picture of the table's
    // own drawing separately, before or after this call.
    QImage shownByTheStyle() const
    {
        QStyledItemDelegate plain;
        QList<int> textColumns;
        for (int i = 0; i < clipColumns().size(); ++i) {
            if (i != column("end") && i != column("badge"))
                textColumns << i;
        }
        // A delegate set for a column takes precedence over the one set for the whole view. The
        // view does not take ownership of it, and this one lives on the stack, so it must be
        // removed again before the function returns.
        for (int i : textColumns)
            m_view->setItemDelegateForColumn(i, &plain);
        const QImage image = shown();
        // A null column delegate lets the view-wide delegate apply again. This would not bring
        // back a delegate that had been set for a single column, so a text column that gains one
        // needs to have it saved and restored here.
        for (int i : textColumns)
            m_view->setItemDelegateForColumn(i, nullptr);
        return image;
    }
    // Long titles that are cut in the middle at the usual widths, and short ones that are not.
    QList<ResolvedClip> clipsWithTitles() const
    {
        QList<ResolvedClip> clips = m_clips;
        clips[0].record.title = QStringLiteral("Overture from the second act, the long version with the choir and "
                                               "the brass band, take 4");
        clips[1].record.title = QStringLiteral("Thunder");
        // The coloured title sits in row 1, the row that textCellsLookAsTheStyleDrawsThem selects,
        // so that comparison covers a title colour on top of the selection background.
        clips[1].record.titleColor = ClipTitleColor::Red;
        clips[2].record.tags = {QStringLiteral("storm"), QStringLiteral("act 2"), QStringLiteral("loud"),
                                QStringLiteral("very long tag for the tags column")};
        return clips;
    }
    // Drags the right edge of a column's header by that many pixels, as the operator sizes a column.
    void dragColumnEdge(int section, int by)
    {
        QHeaderView *header = m_view->horizontalHeader();
        // Position plus size minus one is the last pixel that still belongs to the section. A
        // press there grabs the resize handle instead of clicking the header.
        const int edge = header->sectionViewportPosition(section) + header->sectionSize(section) - 1;
        const int y = header->height() / 2;
        QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(edge, y));
        // Both moves are measured from the edge as it was at the press, not from each other. For a
        // drag of 120 pixels the pointer goes to 60 and then to 120, and the release repeats the
        // last position.
        QTest::mouseMove(header->viewport(), QPoint(edge + by / 2, y));
        QTest::mouseMove(header->viewport(), QPoint(edge + by, y));
        QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(edge + by, y));
    }

private Q_SLOTS:
    // Runs once before all tests, and a failure here stops the rest from running. The audio files
    // must exist before the folder is scanned, and the scan must finish before the clips are read
    // from the store.
    void initTestCase()
    {
        prepareStoreTests();
        for (const char *file : {"Show/Act/a.wav", "Show/Act/b.wav", "Show/Act/c.wav"})
            QVERIFY(m_disk.addTone(QString::fromLatin1(file), 0.2));
        m_store = std::make_unique<LibraryStore>();
        QVERIFY(addScannedRoot(*m_store, m_disk, QStringLiteral("Show")));
        // The order matters as well as the count: tests address a.wav, b.wav and c.wav as rows 0,
        // 1 and 2 without looking them up.
        m_clips = clipsOf(*m_store, QStringLiteral("Act"));
        QCOMPARE(m_clips.size(), 3);
    }
    // Runs before each test and before each row of a data-driven test, so no selection, scale or
    // scroll position leaks between them. The wait for exposure comes before the clips are
    // applied, because pictures, visibility checks and clicks through the window handle need a
    // window that is really on screen.
    void init()
    {
        m_window = std::make_unique<KeyRecorder>();
        m_window->resize(1200, 600);
        m_view = new ClipListView(m_window.get());
        m_view->resize(1200, 600);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        applyClips(m_clips);
    }
    // Deletes the window and with it the table. That also ends the connections tests made from the
    // table to lambdas that hold references to their local variables.
    void cleanup() { m_window.reset(); }

    // Checks the defaults at normal scale: header texts by position, the width of Tags, the row
    // height and the hidden folder column. The folder column appears only when the state asks for
    // it, and its cell then shows the name of the clip's folder.
    void columnsFollowTheTable()
    {
        QCOMPARE(m_view->objectName(), QStringLiteral("clip-list"));
        const QStringList titles{"Clip", "Time", "End", "Vol", "", "Tags", "Added", "Playlist"};
        for (int i = 0; i < titles.size(); ++i)
            QCOMPARE(m_view->model()->headerData(i, Qt::Horizontal).toString(), titles[i]);
        QCOMPARE(m_view->horizontalHeader()->sectionSize(column("tags")), 150);
        QCOMPARE(m_view->verticalHeader()->defaultSectionSize(), 44);
        QVERIFY(m_view->isColumnHidden(column("folder")));
        ClipListState state = m_view->state();
        state.showsFolder = true;
        m_view->apply(state);
        QVERIFY(!m_view->isColumnHidden(column("folder")));
        QCOMPARE(m_view->model()->data(cell(0, "folder")).toString(), QStringLiteral("Act"));
    }

    // Qt Test calls a data function before init(), when there is no table yet. Rows may be built
    // from m_clips, which initTestCase() has filled, but must not touch m_view.
    void cellTexts_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<ResolvedClip>("clip");
        QTest::addColumn<QString>("text");
        const ResolvedClip base = m_clips.first();
        // A title of three spaces is empty once trimmed, so the cell has to fall back to the file
        // name instead of showing a seemingly empty row.
        QTest::newRow("blank title shows the file name")
            << "name" << withRecord(base, [](ClipRecord &r) { r.title = QStringLiteral("   "); }) << "a.wav";
        QTest::newRow("title trimmed") << "name"
                                       << withRecord(base, [](ClipRecord &r) { r.title = QStringLiteral(" Intro\n"); })
                                       << "Intro";
        QTest::newRow("unknown duration")
            << "duration" << withRecord(base, [](ClipRecord &r) { r.lastKnownDuration.reset(); }) << "—";
        // 3725.9 seconds are 3600 + 2 × 60 + 5.9, shown as 1:02:05. The fraction is dropped, not
        // rounded, otherwise the text would end in 06.
        QTest::newRow("duration") << "duration" << withRecord(base, [](ClipRecord &r) { r.lastKnownDuration = 3725.9; })
                                  << "1:02:05";
        QTest::newRow("half volume") << "vol" << withRecord(base, [](ClipRecord &r) { r.volume = 0.5; }) << "50%";
        // 0.125 is exact in binary, so 12.5 is a true tie. Rounding half to even or cutting off
        // the fraction would both give 12%.
        QTest::newRow("volume halves round up")
            << "vol" << withRecord(base, [](ClipRecord &r) { r.volume = 0.125; }) << "13%";
        QTest::newRow("tags") << "tags" << withRecord(base, [](ClipRecord &r) {
            r.tags = {"Act 1", "sting"};
        }) << "Act 1, sting";
        QTest::newRow("no added date") << "added" << withRecord(base, [](ClipRecord &r) { r.addedAt.reset(); }) << "—";
        // Noon UTC on 14 November 2023: the same day in every time zone of the test machines.
        QTest::newRow("added date") << "added" << withRecord(base, [](ClipRecord &r) { r.addedAt = 1699963200.0; })
                                    << QLocale().toString(QDate(2023, 11, 14), QLocale::ShortFormat);
        // A damaged sidecar's date far outside any calendar reads as none rather than as garbage.
        QTest::newRow("absurd added date")
            << "added" << withRecord(base, [](ClipRecord &r) { r.addedAt = 1e300; }) << "—";
        // A value of this size does not fit a 64-bit integer in either direction, and converting
        // it to one is undefined in C++. The limit must be tested on the double, on the negative
        // side as well as the positive.
        QTest::newRow("absurd past added date")
            << "added" << withRecord(base, [](ClipRecord &r) { r.addedAt = -1e300; }) << "—";
        // Columns that show a symbol must return empty display text, or the text would be drawn
        // beside the icon.
        QTest::newRow("end is an icon") << "end" << base << "";
        QTest::newRow("badge is an icon") << "badge" << base << "";
        QTest::newRow("folder") << "folder" << base << "Act";
    }
    // The table holds just the one changed clip, so row 0 is always the clip under test.
    void cellTexts()
    {
        QFETCH(QString, identifier);
        QFETCH(ResolvedClip, clip);
        QFETCH(QString, text);
        applyClips({clip});
        QCOMPARE(m_view->model()->data(cell(0, identifier)).toString(), text);
    }

    // The identifiers are built from the file name, with one prefix for the row, one per text
    // column and one for the icon. Anything that finds a row or cell by these strings breaks when
    // a prefix changes, so they are compared literally.
    void identifiersNameTheFile()
    {
        QAbstractItemModel *model = m_view->model();
        QCOMPARE(model->data(cell(1, "name"), ClipTableModel::RowIdentifierRole).toString(),
                 QStringLiteral("clip-row-b.wav"));
        QCOMPARE(model->data(cell(1, "tags"), ClipTableModel::IdentifierRole).toString(),
                 QStringLiteral("clip-tags-b.wav"));
        QCOMPARE(model->data(cell(1, "name"), Qt::ToolTipRole).toString(),
                 QStringLiteral("b.wav · Ctrl-click to edit"));
        QCOMPARE(model->data(cell(1, "badge"), ClipTableModel::IconIdentifierRole).toString(),
                 QStringLiteral("clip-availability-b.wav"));
        QCOMPARE(model->data(cell(1, "badge"), ClipTableModel::SymbolNameRole).toString(),
                 QStringLiteral("checkmark.circle.fill"));
        QCOMPARE(model->data(cell(1, "badge"), Qt::ToolTipRole).toString(), QStringLiteral("File available"));
    }

    // The remote state has its own identifier prefix, "cloud-badge-", while missing and unreadable
    // files share "clip-availability-" with local ones and differ only in the tooltip. The state
    // travels as an int and is cast back in the test, which avoids registering the enum as a
    // column type.
    void badgesFollowTheFileState_data()
    {
        QTest::addColumn<int>("cloud");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("tip");
        QTest::newRow("remote") << int(CloudState::Remote) << "cloud-badge-a.wav"
                                << "icloud.and.arrow.down"
                                << "File requires download";
        QTest::newRow("missing") << int(CloudState::Missing) << "clip-availability-a.wav"
                                 << "exclamationmark.triangle.fill"
                                 << "File not found";
        QTest::newRow("unreadable") << int(CloudState::Unreadable) << "clip-availability-a.wav"
                                    << "exclamationmark.triangle.fill"
                                    << "File cannot be read";
    }
    void badgesFollowTheFileState()
    {
        QFETCH(int, cloud);
        QFETCH(QString, identifier);
        QFETCH(QString, symbol);
        QFETCH(QString, tip);
        ResolvedClip clip = m_clips.first();
        clip.cloud = CloudState(cloud);
        applyClips({clip});
        const QModelIndex badge = cell(0, "badge");
        QCOMPARE(badge.data(ClipTableModel::IconIdentifierRole).toString(), identifier);
        QCOMPARE(badge.data(ClipTableModel::SymbolNameRole).toString(), symbol);
        QCOMPARE(badge.data(Qt::ToolTipRole).toString(), tip);
        // The symbol name is only a string in the model. This check shows that an actual icon came
        // out of it.
        QVERIFY(!badge.data(Qt::DecorationRole).value<QIcon>().isNull());
    }

    // Only the badge of a remote clip acts as a button. The test clicks it, then a local clip's
    // badge, and then double-clicks both, to show that the badge takes over clicks in the first
    // case and leaves them to the row in the second.
    void clickingTheCloudBadgeAsksForTheDownload()
    {
        QList<ResolvedClip> clips = m_clips;
        clips[1].cloud = CloudState::Remote;
        applyClips(clips);
        QSignalSpy hydrate(m_view, &ClipListView::hydrateRequested);
        QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, cellCentre(1, "badge"));
        QCOMPARE(hydrate.count(), 1);
        QCOMPARE(hydrate.first().first().value<QUuid>(), id("b.wav"));
        QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, cellCentre(0, "badge"));
        QCOMPARE(hydrate.count(), 1); // a local file's badge is only an icon

        // A double-click on the button presses it twice and never plays the file that is not there yet.
        QSignalSpy doubleClicked(m_view, &ClipListView::clipDoubleClicked);
        QTest::mouseDClick(m_view->viewport(), Qt::LeftButton, {}, cellCentre(1, "badge"));
        QCOMPARE(doubleClicked.count(), 0);
        // One request was already counted before the double-click, so this asks for at least one
        // more without depending on how many presses QTest sends.
        QVERIFY(hydrate.count() >= 2);
        // The counter-check: over a local clip's badge a double-click still plays, so the button
        // behaviour depends on the clip's state and not on the column.
        QTest::mouseDClick(m_view->viewport(), Qt::LeftButton, {}, cellCentre(0, "badge"));
        QCOMPARE(doubleClicked.count(), 1);
    }

    // For the current clip the transport state decides and a saved pause is ignored, as the idle
    // row with a saved pause shows. For any other clip the transport state is ignored and only a
    // saved pause matters. The plain "pause" symbol marks a resume point, and "pause.fill" a clip
    // that is paused now.
    void statusIconsFollowTheTransport_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("current");
        QTest::addColumn<bool>("savedPause");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("symbol");
        QTest::newRow("current playing") << int(TransportState::Playing) << true << false << "Playing"
                                         << "play.fill";
        QTest::newRow("current paused") << int(TransportState::Paused) << true << false << "Paused"
                                        << "pause.fill";
        QTest::newRow("current idle with a saved pause") << int(TransportState::Idle) << true << true << "Stopped"
                                                         << "play.fill";
        QTest::newRow("current ended") << int(TransportState::StoppedAtEnd) << true << false << "Stopped"
                                       << "play.fill";
        QTest::newRow("other clip with a saved pause")
            << int(TransportState::Playing) << false << true << "Resume point"
            << "pause";
        QTest::newRow("other clip") << int(TransportState::Playing) << false << false << "Stopped"
                                    << "play.fill";
    }
    void statusIconsFollowTheTransport()
    {
        QFETCH(int, state);
        QFETCH(bool, current);
        QFETCH(bool, savedPause);
        QFETCH(QString, description);
        QFETCH(QString, symbol);
        QList<ResolvedClip> clips = m_clips;
        if (savedPause)
            clips[0].record.pausePositionSeconds = 0.1;
        ClipListState view = m_view->state();
        view.clips = clips;
        // When the clip under test is not the current one, c.wav takes that role. Row 0 is then
        // checked while another clip has the transport state.
        view.currentID = current ? id("a.wav") : id("c.wav");
        view.transportState = TransportState(state);
        m_view->apply(view);
        QCOMPARE(cell(0, "name").data(ClipTableModel::IconDescriptionRole).toString(), description);
        QCOMPARE(cell(0, "name").data(ClipTableModel::SymbolNameRole).toString(), symbol);
        // Compares two booleans, so it fails in both directions. The semibold weight follows being
        // the current clip, not playing: the idle and ended rows expect it too.
        QCOMPARE(cell(0, "name").data(Qt::FontRole).value<QFont>().weight() == QFont::DemiBold, current);
    }

    void statusSymbolsReadOnTheSelection()
    {
        // The application's own scheme, as the operator sees it.
        m_window->setPalette(ui::darkPalette());
        QList<ResolvedClip> clips = m_clips;
        clips[1].record.pausePositionSeconds = 2.0; // resumes where it was left
        ClipListState state = m_view->state();
        state.clips = clips;
        state.currentID = id("a.wav");
        state.transportState = TransportState::Playing;
        m_view->apply(state);
        QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, cellCentre(0));
        QVERIFY(m_view->selectionModel()->isRowSelected(0));
        // The status symbol sits at the leading edge of the name cell.
        auto symbolPixels = [this](int row, const QColor &colour) {
            const QImage shown = m_view->viewport()->grab().toImage();
            const QRect cellRect = m_view->visualRect(cell(row, "name"));
            // The strip is 6 + 25 × scale pixels wide, 31 at normal scale. It covers the symbol
            // and leaves out the rest of the row, where other coloured pixels could be counted by
            // mistake.
            const QRect area(cellRect.left(), cellRect.top(), 6 + qRound(25 * m_view->state().scale),
                             cellRect.height());
            int count = 0;
            for (int y = area.top(); y <= area.bottom(); ++y) {
                for (int x = area.left(); x <= area.right(); ++x) {
                    // The picture is in device pixels while the rectangle is in logical ones, so
                    // the coordinates are multiplied. One device pixel is sampled for each logical
                    // pixel, which keeps the counts comparable on screens of different density.
                    const QColor pixel = shown.pixelColor(x * shown.devicePixelRatio(), y * shown.devicePixelRatio());
                    // The sums bind tighter than the comparison, so each pixel adds 1 or 0. A
                    // pixel that is off by 19 in each channel sums to 57 and counts, while one off
                    // by 20 in each reaches 60 and does not. The tolerance lets in the softened
                    // edges of the symbol.
                    count += qAbs(pixel.red() - colour.red()) + qAbs(pixel.green() - colour.green()) +
                                 qAbs(pixel.blue() - colour.blue()) <
                             60;
                }
            }
            return count;
        };
        // Playing and selected: green on the selection.
        QVERIFY2(symbolPixels(0, ui::color::green()) > 20, "the playing clip's symbol is not green on the selection");

        // Paused now, selected: the filled yellow symbol; the clip with a saved position beside it shows
        // an outline, so the two are told apart.
        state.transportState = TransportState::Paused;
        // This state was read before the click, so it does not carry the selection the click made.
        // The next check confirms that applying it leaves the clicked row highlighted.
        m_view->apply(state);
        QVERIFY(m_view->selectionModel()->isRowSelected(0));
        const int pausedNow = symbolPixels(0, ui::color::yellow());
        const int resumePoint = symbolPixels(1, ui::color::yellow());
        // Must come before the ratio below: if no yellow outline were drawn at all, the count
        // would be 0 and almost any paused symbol would pass the comparison.
        QVERIFY2(resumePoint > 10, qPrintable(QString::number(resumePoint)));
        // Asks for over a quarter more yellow pixels, in integer arithmetic. With 40 pixels for
        // the resume point the limit is 50, so the filled symbol needs at least 51.
        QVERIFY2(
            pausedNow > resumePoint * 5 / 4,
            qPrintable(QStringLiteral("paused now %1 yellow pixels, resume point %2").arg(pausedNow).arg(resumePoint)));
        // The stopped clip's symbol is neither.
        QCOMPARE(symbolPixels(2, ui::color::yellow()) + symbolPixels(2, ui::color::green()), 0);
    }

    void endActionIcons_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("tip");
        QTest::newRow("stop") << int(EndAction::Stop) << "stop.fill"
                              << "Stop";
        QTest::newRow("loop") << int(EndAction::Loop) << "repeat"
                              << "Loop";
        QTest::newRow("next") << int(EndAction::Next) << "arrow.right"
                              << "Next";
    }
    void endActionIcons()
    {
        QFETCH(int, action);
        QFETCH(QString, symbol);
        QFETCH(QString, tip);
        applyClips({withRecord(m_clips.first(), [&](ClipRecord &r) { r.endAction = EndAction(action); })});
        QCOMPARE(cell(0, "end").data(ClipTableModel::SymbolNameRole).toString(), symbol);
        QCOMPARE(cell(0, "end").data(Qt::ToolTipRole).toString(), tip);
        // The description of an end action is its tooltip in lower case, so the two texts have to
        // be changed together.
        QCOMPARE(cell(0, "end").data(ClipTableModel::IconDescriptionRole).toString(), tip.toLower());
    }

    // Selecting through apply() moves the highlight but must not emit clipSelected. If it did, a
    // window that answers the signal by applying a new state would be reacting to its own update.
    void updatesSelectWithoutReporting()
    {
        QSignalSpy selected(m_view, &ClipListView::clipSelected);
        ClipListState state = m_view->state();
        state.selectedID = id("b.wav");
        m_view->apply(state);
        QCOMPARE(m_view->selectionModel()->selectedRows().first().row(), 1);
        state.selectedID = QUuid::createUuid(); // not listed: the highlight stays
        m_view->apply(state);
        QCOMPARE(m_view->selectionModel()->selectedRows().first().row(), 1);
        state.clips = QList<ResolvedClip>{m_clips[2], m_clips[1]}; // a new order keeps the same clip highlighted
        m_view->apply(state);
        QCOMPARE(m_view->selectionModel()->selectedRows().first().row(), 1);
        // Covers all three updates above: a new selection, an unknown one and a changed order.
        QCOMPARE(selected.count(), 0);
    }

    void reloadsKeepTheScrollPosition()
    {
        QList<ResolvedClip> many;
        for (int i = 0; i < 200; ++i) {
            // Three clips are repeated to fill the list, so each copy needs a fresh id. Rows are
            // told apart by it, and duplicates would make the selection ambiguous.
            ResolvedClip clip = m_clips[i % 3];
            clip.record.id = QUuid::createUuid();
            clip.record.filename = QStringLiteral("clip %1.wav").arg(i);
            many.append(clip);
        }
        applyClips(many);
        // The scroll range is set by a layout that item views may postpone, so the check retries.
        // At 44 pixels each, 200 rows take 8800 pixels in a table 600 pixels high.
        QTRY_VERIFY(m_view->verticalScrollBar()->maximum() > 0);
        m_view->verticalScrollBar()->setValue(m_view->verticalScrollBar()->maximum() / 2);
        const int place = m_view->verticalScrollBar()->value();
        QVERIFY(place > 0);
        // The list is shared with the state applied before, so writing through the index operator
        // first detaches this copy. The view still holds the old record and sees the difference
        // only on the next apply().
        many[150].record.pausePositionSeconds = 2.5; // a saved pause position changes one row
        applyClips(many);
        QCOMPARE(m_view->verticalScrollBar()->value(), place);
        QTest::qWait(50); // after the delayed layout too
        QCOMPARE(m_view->verticalScrollBar()->value(), place);
    }

    // A search hands the table other rows of the same clips: the rows move without a reset and the
    // selected clip stays selected wherever its row now is, without being reported again.
    void rowsOfTheSameClipsMoveWithTheirSelection()
    {
        QList<ResolvedClip> many;
        for (int i = 0; i < 200; ++i) {
            ResolvedClip clip = m_clips[i % 3];
            clip.record.id = QUuid::createUuid();
            clip.record.filename = QStringLiteral("clip %1.wav").arg(i);
            many.append(clip);
        }
        const QUuid chosen = many[150].record.id; // read before the list is shared: [] would copy it
        // Picks rows from..to-1 of the one shared list, leaving out a single position if asked.
        // For example, rows(100, 200, 150) gives 99 rows. The clips stay the same list throughout
        // and only the positions differ, which is the case that is expected to work without a
        // model reset.
        auto rows = [&many](int from, int to, int without = -1) {
            QList<int> positions;
            for (int i = from; i < to; ++i) {
                if (i != without)
                    positions << i;
            }
            return ClipRows{many, positions};
        };
        QSignalSpy selected(m_view, &ClipListView::clipSelected);
        QSignalSpy resets(m_view->model(), &QAbstractItemModel::modelReset);
        ClipListState state = m_view->state();
        state.clips = rows(0, 200);
        state.selectedID = chosen;
        m_view->apply(state);
        QCOMPARE(m_view->selectionModel()->selectedRows().first().row(), 150);
        // The first apply brings in a new list of clips and may reset the model, so the baseline
        // is taken only after it.
        const int resetsBefore = int(resets.count());

        // Position 150 of the full list becomes row 150 - 100 = 50. The current index has to move
        // along with the selection, because keyboard navigation starts from it.
        state.clips = rows(100, 200);
        m_view->apply(state);
        QCOMPARE(m_view->model()->rowCount(), 100);
        QCOMPARE(m_view->selectionModel()->selectedRows().first().row(), 50);
        QCOMPARE(m_view->currentIndex().row(), 50);
        // The chosen clip is left out, so nothing may stay selected. In particular the highlight
        // must not slip to the row that took its place.
        state.clips = rows(100, 200, 150);
        m_view->apply(state);
        QVERIFY(!m_view->selectionModel()->hasSelection());
        // The state still names the chosen clip in selectedID, so the clip is selected again once
        // it is listed, back at row 150.
        state.clips = rows(0, 200);
        m_view->apply(state);
        QCOMPARE(m_view->selectionModel()->selectedRows().first().row(), 150);
        QCOMPARE(m_view->clipModel()->clipAt(150).record.id, chosen);
        QCOMPARE(resets.count(), resetsBefore);
        QCOMPARE(selected.count(), 0);
    }

    // The selected clip is at the top while the view is scrolled halfway down. An update that
    // repeats the same selectedID must not scroll back to it. Only a selectedID that differs from
    // the previous one moves the view, as the last step shows.
    void reloadsKeepTheScrollPositionOfTheSelection()
    {
        QList<ResolvedClip> many;
        for (int i = 0; i < 200; ++i) {
            ResolvedClip clip = m_clips[i % 3];
            clip.record.id = QUuid::createUuid();
            clip.record.filename = QStringLiteral("clip %1.wav").arg(i);
            many.append(clip);
        }
        ClipListState state = m_view->state();
        state.clips = many;
        state.selectedID = many[0].record.id;
        m_view->apply(state);
        QScrollBar *bar = m_view->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), 0);
        bar->setValue(bar->maximum() / 2);
        const int place = bar->value();

        // The transport starts the selected clip, then a row changes: the operator's place stays.
        state.currentID = many[0].record.id;
        state.transportState = TransportState::Playing;
        m_view->apply(state);
        QCOMPARE(bar->value(), place);
        many[150].record.pausePositionSeconds = 2.5;
        state.clips = many;
        m_view->apply(state);
        QCOMPARE(bar->value(), place);
        QTest::qWait(50); // after the delayed layout too
        QCOMPARE(bar->value(), place);
        QCOMPARE(m_view->selectionModel()->selectedRows().first().row(), 0);

        // A new selection is brought into view.
        state.selectedID = many[199].record.id;
        m_view->apply(state);
        // Intersecting is enough here: the row has to be visible, but need not be visible in full.
        QVERIFY(m_view->viewport()->rect().intersects(m_view->visualRect(cell(199, "name"))));
    }

    void clicksReportSelection()
    {
        QSignalSpy selected(m_view, &ClipListView::clipSelected);
        QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, cellCentre(2));
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.first().first().value<QUuid>(), id("c.wav"));
        QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, belowLastRow());
        QCOMPARE(selected.count(), 1); // an empty selection reports nothing
    }

    void doubleClickSelectsThenPlays()
    {
        QList<QString> calls;
        connect(m_view, &ClipListView::clipSelected, this, [&](const QUuid &) { calls << "select"; });
        connect(m_view, &ClipListView::clipDoubleClicked, this, [&](const QUuid &clip) {
            // QCOMPARE returns from the lambda, not from the test. On a wrong clip "double" is
            // never appended, so the checks after the double-click fail as well.
            QCOMPARE(clip, id("b.wav"));
            calls << "double";
        });
        QTest::mouseDClick(m_view->viewport(), Qt::LeftButton, {}, cellCentre(1));
        QCOMPARE(calls.last(), QStringLiteral("double"));
        // Looks only at the last two calls. A double-click contains more than one press, so
        // earlier selections are allowed as long as one comes directly before the play request.
        QCOMPARE(calls.at(calls.size() - 2), QStringLiteral("select"));
        calls.clear();
        QTest::mouseDClick(m_view->viewport(), Qt::LeftButton, {}, belowLastRow());
        QVERIFY(!calls.contains("double"));
    }

    void ctrlOrAltClickEdits_data()
    {
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::newRow("ctrl") << Qt::KeyboardModifiers(Qt::ControlModifier);
        QTest::newRow("alt") << Qt::KeyboardModifiers(Qt::AltModifier);
    }

    // A click with either modifier selects the clip first and then asks to edit it, so a receiver
    // of the edit request already knows the selection. The same click below the rows must do
    // nothing at all, not even report a selection.
    void ctrlOrAltClickEdits()
    {
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QList<QString> calls;
        connect(m_view, &ClipListView::clipSelected, this, [&](const QUuid &) { calls << "select"; });
        connect(m_view, &ClipListView::clipEditRequested, this, [&](const QUuid &) { calls << "edit"; });
        connect(m_view, &ClipListView::clipDoubleClicked, this, [&](const QUuid &) { calls << "double"; });
        QTest::mouseClick(m_view->viewport(), Qt::LeftButton, modifiers, belowLastRow());
        QVERIFY(calls.isEmpty());
        QTest::mouseClick(m_view->viewport(), Qt::LeftButton, modifiers, cellCentre(0));
        QCOMPARE(calls, (QList<QString>{"select", "edit"}));
        calls.clear();
        QTest::mouseDClick(m_view->viewport(), Qt::LeftButton, modifiers, cellCentre(0));
        QVERIFY(!calls.contains("double"));
        // The number of presses in a double-click is left open. What must hold is that each
        // reported selection comes with an edit request and that none of the clicks plays the
        // clip.
        QCOMPARE(calls.count("edit"), calls.count("select"));
        QVERIFY(calls.count("edit") >= 1);

        // With the right button it opens the menu as usual: it edits nothing.
        calls.clear();
        QTest::mouseClick(m_view->viewport(), Qt::RightButton, modifiers, cellCentre(1));
        QVERIFY(!calls.contains("edit"));
    }

    void headerClicksAskForSorts()
    {
        QSignalSpy sorts(m_view, &ClipListView::sortRequested);
        QHeaderView *header = m_view->horizontalHeader();
        for (const char *identifier : {"name", "duration", "added", "tags", "vol"}) {
            const int section = column(QString::fromLatin1(identifier));
            // Aims at the middle of the section, since a press near its edge would start a resize
            // instead of a sort request.
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                                     header->height() / 2));
        }
        // Five headers are clicked but only three ask for a sort: Tags and Vol are clicked last
        // and must stay silent.
        QCOMPARE(sorts.count(), 3);
        QCOMPARE(int(sorts.at(0).first().value<ClipSort>()), int(ClipSort::Title));
        QCOMPARE(int(sorts.at(1).first().value<ClipSort>()), int(ClipSort::Duration));
        QCOMPARE(int(sorts.at(2).first().value<ClipSort>()), int(ClipSort::Added));
        // The table only asks for a sort and leaves the ordering to its owner. An arrow set by the
        // header itself would announce an order that may not have been applied.
        QVERIFY(!header->isSortIndicatorShown());
    }

    void columnWidthsFollowTheScale()
    {
        const int tags = column("tags");
        QHeaderView *header = m_view->horizontalHeader();
        ClipListState state = m_view->state();
        state.scale = 1.5;
        m_view->apply(state);
        // Sizes are the normal ones times the scale: 150 × 1.5 = 225 for the width of Tags, 44 ×
        // 1.5 = 66 for its minimum and likewise for the row height.
        QCOMPARE(header->sectionSize(tags), 225);
        QCOMPARE(m_view->columnMinimumWidth(tags), 66);
        QCOMPARE(m_view->columnMinimumWidth(0), 240);
        QCOMPARE(m_view->verticalHeader()->defaultSectionSize(), 66);
        state.scale = 1.0;
        m_view->apply(state);
        QCOMPARE(header->sectionSize(tags), 150);
        QCOMPARE(m_view->columnMinimumWidth(tags), 44);
        // An operator's width survives in proportion.
        header->resizeSection(tags, 200);
        // The width of 200 was set at scale 1.0, so it becomes a preferred width of 400 at scale
        // 2.0. The preferred width is kept apart from the width on screen, which may be smaller
        // when space runs out.
        state.scale = 2.0;
        m_view->apply(state);
        QCOMPARE(m_view->columnPreferredWidth(tags), 400);
        // The table is too narrow for every column at those widths: they give way down to their minimums
        // rather than leaving Tags and Added behind a scroll bar.
        int shown = 0;
        for (int i = 0; i < header->count(); ++i) {
            if (!header->isSectionHidden(i)) {
                QVERIFY2(header->sectionSize(i) >= m_view->columnMinimumWidth(i), qPrintable(QString::number(i)));
                shown += header->sectionSize(i);
            }
        }
        // The visible sections fill the viewport exactly: a larger sum would call for a horizontal
        // scroll bar, a smaller one would leave a gap at the right.
        QCOMPARE(shown, m_view->viewport()->width());
        QVERIFY(!m_view->horizontalScrollBar()->isVisible());
        QVERIFY(header->sectionSize(tags) < 400);
        // Back at the normal size every column has its width again.
        state.scale = 1.0;
        m_view->apply(state);
        // Tags was squeezed below 400 at the large scale. Returning to 200 shows that the squeezed
        // width was not stored as the operator's choice.
        QCOMPARE(header->sectionSize(tags), 200);
        QCOMPARE(header->sectionSize(column("added")), 100);
    }

    // At any size a column at its minimum still shows its widest usual text whole, in the semibold of the
    // playing row: a short date cut to "13…26" cannot be read.
    void cellTextsFitAtTheirMinimumWidths_data()
    {
        QTest::addColumn<double>("scale");
        QTest::newRow("100 %") << 1.0;
        QTest::newRow("150 %") << 1.5;
        QTest::newRow("200 %") << 2.0;
    }
    void cellTextsFitAtTheirMinimumWidths()
    {
        QFETCH(double, scale);
        QList<ResolvedClip> clips = m_clips;
        for (ResolvedClip &clip : clips) {
            // Picks wide values for the three columns: a date whose day and month both have two
            // digits, a duration of 59 × 60 + 59 = 3599 seconds, shown as 59:59, and a volume of
            // 100%.
            clip.record.addedAt = QDateTime(QDate(2026, 12, 13), QTime(12, 0)).toSecsSinceEpoch();
            clip.record.lastKnownDuration = 59 * 60 + 59;
            clip.record.volume = 1.0;
        }
        applyClips(clips);
        ClipListState state = m_view->state();
        state.scale = scale;
        // Makes row 0 the current clip, so the cells measured below use the semibold font, which
        // needs more width than the regular one.
        state.currentID = id("a.wav");
        state.transportState = TransportState::Playing;
        m_view->apply(state);
        // Narrow enough that every column gives way to its minimum.
        m_view->resize(320, 600);
        QTRY_COMPARE(m_view->horizontalHeader()->sectionSize(column("added")),
                     m_view->columnMinimumWidth(column("added")));
        // Item views leave the focus frame margin plus one pixel on each side of a text. With a
        // margin of 2 that makes 2 × (2 + 1) = 6 pixels, which have to fit in the column along
        // with the text.
        const int margin = 2 * (m_view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_view) + 1);
        for (const char *identifier : {"duration", "vol", "added"}) {
            const QModelIndex shown = cell(0, QString::fromLatin1(identifier));
            // The font comes from the cell, so it already has the scale and the semibold weight.
            // Measuring with the widget's font could come out too narrow.
            const QFontMetrics metrics(shown.data(Qt::FontRole).value<QFont>());
            const QString text = shown.data(Qt::DisplayRole).toString();
            const int need = metrics.horizontalAdvance(text) + margin;
            QVERIFY2(need <= m_view->horizontalHeader()->sectionSize(column(identifier)),
                     qPrintable(QStringLiteral("%1 \"%2\" needs %3 px, has %4")
                                    .arg(identifier, text)
                                    .arg(need)
                                    .arg(m_view->horizontalHeader()->sectionSize(column(identifier)))));
        }
    }

    void textCellsLookAsTheStyleDrawsThem_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("playing");
        QTest::addColumn<bool>("focused");
        QTest::newRow("100 %") << 1.0 << false << false;
        QTest::newRow("200 %") << 2.0 << false << false;
        QTest::newRow("playing row in semibold") << 1.0 << true << false;
        QTest::newRow("table with the keyboard focus") << 1.0 << false << true;
        QTest::newRow("150 %, playing, focused") << 1.5 << true << true;
    }
    void textCellsLookAsTheStyleDrawsThem()
    {
        QFETCH(double, scale);
        QFETCH(bool, playing);
        QFETCH(bool, focused);
        m_window->setPalette(ui::darkPalette());
        ClipListState state = m_view->state();
        state.clips = clipsWithTitles();
        state.scale = scale;
        state.selectedID = id("b.wav");
        if (playing) {
            state.currentID = id("a.wav");
            state.transportState = TransportState::Playing;
        }
        m_view->apply(state);
        // The style may draw a selected row differently when the table has the focus. Activating a
        // window takes effect only after some events have been processed, hence the retry.
        if (focused) {
            m_window->activateWindow();
            m_view->setFocus();
            QTRY_VERIFY(m_view->hasFocus());
        }
        // Twice: the second picture is drawn from what the first one laid out.
        const QImage first = shown();
        // Both pictures must be taken before shownByTheStyle(), because changing delegates there
        // could disturb what the table has kept from its first drawing.
        QCOMPARE(shown(), first);
        QCOMPARE(first, shownByTheStyle());
    }

    // Goes through the changes that can make a kept text layout outdated: the title, the font
    // weight, the column width and the scale. After each one the picture must match a fresh
    // drawing. The checks for inequality make sure that the change was visible at all, so that the
    // match means something.
    void drawnTextsFollowTitlesSizesAndWidths()
    {
        m_window->setPalette(ui::darkPalette());
        applyClips(clipsWithTitles());
        const QImage before = shown();
        QCOMPARE(before, shownByTheStyle());

        // A title edited elsewhere arrives as a new state of the same rows.
        QList<ResolvedClip> edited = clipsWithTitles();
        edited[1].record.title = QStringLiteral("Thunder, closer");
        applyClips(edited);
        const QImage retitled = shown();
        QVERIFY(retitled != before);
        QCOMPARE(retitled, shownByTheStyle());

        // The clip that starts playing turns semibold, in the same cells.
        ClipListState playing = m_view->state();
        playing.currentID = id("c.wav");
        playing.transportState = TransportState::Playing;
        m_view->apply(playing);
        QCOMPARE(shown(), shownByTheStyle());
        // Undoing the playback has to restore the earlier picture exactly, so no semibold text may
        // remain in the cells of c.wav.
        playing.currentID.reset();
        playing.transportState = TransportState::Idle;
        m_view->apply(playing);
        QCOMPARE(shown(), retitled);

        // The operator widens Tags: the name column gives up the width, so the long title is cut shorter.
        const int nameWidth = m_view->horizontalHeader()->sectionSize(0);
        // The name column is watched although Tags is the one being dragged, because the columns
        // share the width of the viewport and one must shrink for the other to grow.
        dragColumnEdge(column("tags"), 120);
        QTRY_VERIFY(m_view->horizontalHeader()->sectionSize(0) < nameWidth);
        const QImage resized = shown();
        QVERIFY(resized != retitled);
        QCOMPARE(resized, shownByTheStyle());

        // The UI size changes the fonts; back at the normal size the texts are as they were.
        ClipListState state = m_view->state();
        state.scale = 1.5;
        m_view->apply(state);
        const QImage larger = shown();
        QVERIFY(larger != resized);
        QCOMPARE(larger, shownByTheStyle());
        state.scale = 1.0;
        m_view->apply(state);
        // Compared with the picture taken after the drag, not with the first one, so this also
        // shows that the operator's width for Tags survived the change of scale.
        QCOMPARE(shown(), resized);
    }

    // A search that shows fewer rows than the table holds takes the vertical scroll bar away, and the next
    // key brings it back: the columns make room for it at once, without a horizontal scroll bar coming
    // and going under the operator's eyes (and the table being laid out and drawn twice for one key).
    void rowCountsThatTakeTheScrollBarAwayNeverShowTheHorizontalOne()
    {
        QList<ResolvedClip> many;
        for (int i = 0; i < 60; ++i) {
            ResolvedClip clip = m_clips[i % m_clips.size()];
            clip.record.id = QUuid::createUuid();
            clip.record.filename = QStringLiteral("cue %1.wav").arg(i);
            many << clip;
        }
        const ClipRows all(many);
        // Takes the first rows of one shared clip list, as a search does when it narrows the same
        // library. Only the positions change from state to state.
        const auto rowsOf = [&](int count) {
            QList<int> positions;
            for (int i = 0; i < count; ++i)
                positions << i;
            return ClipRows(all.clips, positions);
        };
        QScrollBar *horizontal = m_view->horizontalScrollBar();
        int shown = 0;
        // Listens to the range instead of only looking at the bar later. A range that opens and
        // closes again within one update would be missed by the visibility check below, which runs
        // after the layout has settled.
        QObject::connect(horizontal, &QScrollBar::rangeChanged, m_view, [&](int, int max) { shown += max > 0; });
        ClipListState state = m_view->state();
        // Switches between counts that overflow the table and counts that fit. 60 rows take 2640
        // pixels and 40 take 1760, while 3 rows need only 132 of the 600. Returning to 60 from
        // different small counts repeats the critical step in which the vertical bar comes back.
        for (int count : {60, 3, 60, 2, 40, 1, 60}) {
            state.clips = rowsOf(count);
            m_view->apply(state);
            // The limit of 10 merely separates the two groups of counts: 40 and 60 need the bar,
            // and 1 to 3 do not.
            QTRY_COMPARE(m_view->verticalScrollBar()->isVisible(), count > 10);
            QTest::qWait(20);
            QVERIFY2(!horizontal->isVisible(), qPrintable(QString::number(count)));
        }
        QCOMPARE(shown, 0);
    }

    // The table's scroll bars keep their groove as a picture between repaints: what they show must be
    // what the application's style draws afresh, wherever the slider is and whatever the bar's size.
    void scrollBarLooksAsTheStyleDrawsIt()
    {
        m_window->setPalette(ui::darkPalette());
        QList<ResolvedClip> many;
        for (int i = 0; i < 200; ++i) {
            ResolvedClip clip = m_clips[i % m_clips.size()];
            clip.record.id = QUuid::createUuid();
            clip.record.filename = QStringLiteral("cue %1.wav").arg(i);
            many << clip;
        }
        applyClips(many);
        QScrollBar *bar = m_view->verticalScrollBar();
        QTRY_VERIFY(bar->isVisible());
        // Draws the same bar in the same state with the application's style and then puts its own
        // style back. setStyle() does not take ownership, so the saved pointer stays usable.
        // Leaving out the restore would make later checks compare the application's style with
        // itself.
        const auto byTheStyle = [bar] {
            QStyle *own = bar->style();
            bar->setStyle(QApplication::style());
            const QImage image = bar->grab().toImage();
            bar->setStyle(own);
            return image;
        };
        // One notch of a usual mouse wheel is 120 units, and negative values scroll towards the
        // end. The event goes to the viewport, where a real wheel event over the rows would
        // arrive.
        const auto wheel = [this](int notches) {
            QWidget *viewport = m_view->viewport();
            const QPointF at = QRectF(viewport->rect()).center();
            QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(viewport, &event);
        };
        QList<QImage> seen;
        // A failing QVERIFY2 leaves only the lambda. The test is then marked as failed but carries
        // on, and that picture is missing from the list compared at the end.
        const auto check = [&](const char *where) {
            const QImage shown = bar->grab().toImage();
            QVERIFY2(shown == byTheStyle(), where);
            // The same picture again, now from what the first drawing kept.
            QVERIFY2(bar->grab().toImage() == shown, where);
            seen << shown;
        };
        check("top");
        wheel(-3);
        QTRY_VERIFY(bar->value() > 0);
        check("after three wheel steps");
        bar->setValue(bar->maximum());
        check("at the end");
        const int height = bar->height();
        // The table is not in a layout, so it does not follow its window and has to be resized
        // separately. The retry below waits until the bar has taken on its new height.
        m_window->resize(1000, 420);
        m_view->resize(1000, 420);
        QTRY_VERIFY(bar->height() < height);
        check("in a smaller window");
        m_view->setEnabled(false);
        check("disabled");
        // Neighbouring pictures must differ, which proves that each step really changed the bar.
        // Otherwise the checks could have compared the same state five times.
        for (int i = 1; i < seen.size(); ++i)
            QVERIFY2(seen[i] != seen[i - 1], qPrintable(QString::number(i)));
    }

    void contextMenuOffersTheClipCommands()
    {
        QList<ResolvedClip> clips = m_clips;
        clips[1].cloud = CloudState::Remote;
        applyClips(clips);
        auto titles = [](QMenu *menu) {
            QStringList texts;
            for (QAction *action : menu->actions())
                texts << action->text();
            return texts;
        };
        // A clip whose file is present gets five commands. The positions matter further down,
        // where the fourth action is fetched by index.
        QCOMPARE(titles(m_view->buildClipContextMenu(0)),
                 (QStringList{"Edit Clip…", "Repeat Vaz (Reuse Audio)", "Relink…", "Forget or Delete…",
                              "Show in File Manager"}));
        QCOMPARE(titles(m_view->buildClipContextMenu(1)).first(), QStringLiteral("Download"));
        // Row 3 is one past the last of three clips. Rows outside the list give an empty menu
        // rather than a null pointer, so callers can use the result without a check.
        QVERIFY(m_view->buildClipContextMenu(3)->isEmpty());
        QVERIFY(m_view->buildClipContextMenu(-1)->isEmpty());

        // A right-click below the rows opens nothing.
        rightClick(belowLastRow());
        QMenu *menu = m_view->findChild<QMenu *>(QStringLiteral("clip-context-menu"));
        QVERIFY(menu && menu->isEmpty() && !menu->isVisible());

        // A right-click on a row opens its menu; each command names the row's clip.
        rightClick(cellCentre(2));
        // The lookup is repeated inside the retry because the menu for this click may be a
        // different object from the one found above, and it may appear only after some events have
        // been processed.
        QTRY_VERIFY((menu = m_view->findChild<QMenu *>(QStringLiteral("clip-context-menu"))) && menu->isVisible());
        QSignalSpy remove(m_view, &ClipListView::removeRequested);
        QSignalSpy duplicate(m_view, &ClipListView::duplicateRequested);
        QSignalSpy relink(m_view, &ClipListView::relinkRequested);
        QSignalSpy reveal(m_view, &ClipListView::revealRequested);
        QSignalSpy edit(m_view, &ClipListView::clipEditRequested);
        // All commands are triggered through their actions while the menu is open on row 2, so
        // each signal must fire exactly once and carry the id of c.wav.
        for (QAction *action : menu->actions())
            action->trigger();
        for (QSignalSpy *spy : {&remove, &duplicate, &relink, &reveal, &edit}) {
            QCOMPARE(spy->count(), 1);
            QCOMPARE(spy->first().first().value<QUuid>(), id("c.wav"));
        }
        // Rows reordered while the menu was open: the commands still name the clip it was opened for, never
        // the clip that took its row; once that clip is no longer listed they do nothing.
        applyClips({m_clips[2], m_clips[0], m_clips[1]});
        // After the reorder c.wav is at row 0 and b.wav is at row 2, where the menu was opened. A
        // command that remembered the row instead of the id would now name b.wav. The text is
        // checked first because the action is picked by position.
        QAction *forget = menu->actions().at(3);
        QCOMPARE(forget->text(), QStringLiteral("Forget or Delete…"));
        forget->trigger();
        QCOMPARE(remove.count(), 2);
        QCOMPARE(remove.last().first().value<QUuid>(), id("c.wav"));
        // The list no longer holds c.wav, so both commands must do nothing: the counts stay at 2
        // removals and 1 edit.
        applyClips({m_clips[0], m_clips[1]});
        forget->trigger();
        menu->actions().first()->trigger();
        QCOMPARE(remove.count(), 2);
        QCOMPARE(edit.count(), 1);
    }

    // The next Space plays the selected clip: a right-click, whose menu acts on its own row, never
    // changes the selection.
    void rightClickLeavesTheSelection()
    {
        // Selects a.wav through the state, which reports nothing, so any signal counted below can
        // only come from the right-click or the menu.
        ClipListState state = m_view->state();
        state.selectedID = id("a.wav");
        m_view->apply(state);
        QSignalSpy selected(m_view, &ClipListView::clipSelected);
        QSignalSpy removals(m_view, &ClipListView::removeRequested);
        rightClick(cellCentre(2));
        QMenu *menu = nullptr;
        QTRY_VERIFY((menu = m_view->findChild<QMenu *>(QStringLiteral("clip-context-menu"))) && menu->isVisible());
        QCOMPARE(selected.count(), 0);
        QCOMPARE(m_view->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(m_view->selectionModel()->selectedRows().first().row(), 0);

        // Each menu action is expected to carry its text as its object name as well, so renaming
        // the command also changes how it is found here.
        QAction *forget = menu->findChild<QAction *>(QStringLiteral("Forget or Delete…"));
        QVERIFY(forget);
        // Clicks the entry on the menu itself instead of calling trigger(), so the whole path of
        // mouse events runs and would show any effect it has on the table's selection.
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(forget).center());
        QCOMPARE(removals.count(), 1);
        QCOMPARE(removals.first().first().value<QUuid>(), id("c.wav"));
        QCOMPARE(selected.count(), 0);
        QCOMPARE(m_view->selectionModel()->selectedRows().first().row(), 0);
    }

    void transportKeysGoToTheWindow()
    {
        m_view->setFocus();
        // Table views normally use Home, Left and Right to move within the table. Here they are
        // left to the window together with Space, Return, Enter and Escape, and must arrive once
        // each and in this order.
        for (const int key :
             {Qt::Key_Space, Qt::Key_Return, Qt::Key_Escape, Qt::Key_Enter, Qt::Key_Home, Qt::Key_Left, Qt::Key_Right})
            QTest::keyClick(m_view, Qt::Key(key));
        QCOMPARE(m_window->keys, (QList<int>{Qt::Key_Space, Qt::Key_Return, Qt::Key_Escape, Qt::Key_Enter, Qt::Key_Home,
                                             Qt::Key_Left, Qt::Key_Right}));
        QSignalSpy selected(m_view, &ClipListView::clipSelected);
        // Down moves relative to the current row, so a.wav is selected first through the state.
        // The step to b.wav is a user action and is therefore reported, unlike the applied
        // selection before it, and the key must not reach the window as well.
        ClipListState state = m_view->state();
        state.selectedID = id("a.wav");
        m_view->apply(state);
        QTest::keyClick(m_view, Qt::Key_Down);
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.first().first().value<QUuid>(), id("b.wav"));
        QVERIFY(!m_window->keys.contains(Qt::Key_Down));
    }

    void rowsDragTheirClipID()
    {
        // mimeData() returns a new object that belongs to the caller, so the pointer takes
        // ownership.
        std::unique_ptr<QMimeData> mime(m_view->model()->mimeData({cell(1, "name")}));
        QVERIFY(mime);
        QCOMPARE(mime->text(), id("b.wav").toString(QUuid::WithoutBraces).toUpper());
        // Row 7 does not exist in a table of three clips. With no valid row there is nothing to
        // drag, and the result is null rather than an empty object.
        QVERIFY(!m_view->model()->mimeData({m_view->model()->index(7, 0)}));
    }

    void rowMovesBetweenRows()
    {
        QSignalSpy reorder(m_view, &ClipListView::reorderRequested);
        auto rowDrag = [&](const QString &text) {
            auto *mime = new QMimeData;
            mime->setText(text);
            return std::unique_ptr<QMimeData>(mime);
        };
        const QRect first = m_view->visualRect(cell(0, "name"));
        // A point just inside the lower edge of row 0 counts as the gap below it, whereas the
        // centre of a row counts as the row itself.
        const QPoint between(first.center().x(), first.bottom() - 1); // between rows 0 and 1
        auto mime = rowDrag(uuidString(id("c.wav")));
        QVERIFY(!dragAndDrop(mime.get(), cellCentre(1))); // on a row: refused
        QVERIFY(dragAndDrop(mime.get(), between));
        QCOMPARE(reorder.count(), 1);
        // The signal carries the source rows and then the target row, both counted before the
        // move. c.wav at row 2 is dropped in the gap above row 1, giving {2} and 1.
        QCOMPARE(reorder.first().at(0).value<QList<int>>(), QList<int>{2});
        QCOMPARE(reorder.first().at(1).toInt(), 1);
        QVERIFY(dragAndDrop(mime.get(), belowLastRow()));
        // Below the last row the target is 3, the number of clips, which means append.
        QCOMPARE(reorder.last().at(1).toInt(), 3);

        // A well-formed id is not enough: it has to belong to a clip in the list. Text that is no
        // id at all is refused in the same way.
        auto stranger = rowDrag(uuidString(QUuid::createUuid()));
        QVERIFY(!dragAndDrop(stranger.get(), between));
        auto words = rowDrag(QStringLiteral("not a clip"));
        QVERIFY(!dragAndDrop(words.get(), between));
        applyClips(m_clips, false);
        QVERIFY(!dragAndDrop(mime.get(), between));
        // Just the two accepted drops were reported. The refused drags left no signal behind.
        QCOMPARE(reorder.count(), 2);
    }

    void rowPressSelectsAndFocusesTheTable()
    {
        QSignalSpy selected(m_view, &ClipListView::clipSelected);
        // Moves the focus away first. Without this the table might already have it, and the later
        // check would prove nothing about pressRow().
        auto *other = new QWidget(m_window.get());
        other->setFocusPolicy(Qt::StrongFocus);
        other->show();
        other->setFocus();
        QTRY_VERIFY(other->hasFocus());
        m_view->pressRow(1);
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.first().first().toUuid(), id("b.wav"));
        QTRY_VERIFY(m_view->hasFocus());
        // The rows 3 and -1 lie just outside the list on either side and must be ignored without a
        // signal.
        m_view->pressRow(int(m_clips.size()));
        m_view->pressRow(-1);
        QCOMPARE(selected.count(), 1);

        // What assistive technology sees of a row: the clip's title as its name, the file in its identifier.
        QAccessibleInterface *table = QAccessible::queryAccessibleInterface(m_view);
        // Cells are reached through the table interface by row and column, the way a screen reader
        // does it. A view without that interface would fail here instead of crashing on the next
        // line.
        QVERIFY(table && table->tableInterface());
        QAccessibleInterface *nameCell = table->tableInterface()->cellAt(1, column("name"));
        QVERIFY(nameCell);
        QCOMPARE(nameCell->text(QAccessible::Name), clipDisplayTitle(m_clips[1].record));
        QCOMPARE(cell(1, "name").data(ClipTableModel::RowIdentifierRole).toString(), QStringLiteral("clip-row-b.wav"));
    }

    void rowDragShowsWhereTheRowLands()
    {
        // A negative row means that no line is shown. Otherwise the value is the row above which
        // the dragged row would land, and the number of clips stands for the end of the list.
        QVERIFY(m_view->dropIndicatorRow() < 0);
        auto *mime = new QMimeData;
        mime->setText(uuidString(id("c.wav")));
        std::unique_ptr<QMimeData> owned(mime);
        const QRect first = m_view->visualRect(cell(0, "name"));
        const QPoint between(first.center().x(), first.bottom() - 1);
        QVERIFY(dragAndDrop(mime, between, false));
        QCOMPARE(m_view->dropIndicatorRow(), 1);
        // The line is drawn in the accent colour at the top of the row it lands above.
        const QImage shown = m_view->viewport()->grab().toImage();
        // Row 1 starts at this height, so a line in the gap between rows 0 and 1 has to show at
        // this pixel.
        const int y = m_view->rowViewportPosition(1);
        const QColor highlight = ui::roleColor(m_view->palette(), ui::ColorRole::Accent);
        QCOMPARE(shown.pixelColor(first.center().x(), y).rgb(), highlight.rgb());
        QVERIFY(dragAndDrop(mime, belowLastRow(), false));
        QCOMPARE(m_view->dropIndicatorRow(), int(m_clips.size()));
        // On a row (refused) there is no line, nor after the drag left or dropped.
        QVERIFY(!dragAndDrop(mime, cellCentre(1), false));
        QCOMPARE(m_view->dropIndicatorRow(), -1);
        QVERIFY(dragAndDrop(mime, between, false));
        QDragLeaveEvent leave;
        QApplication::sendEvent(m_view->viewport(), &leave);
        QCOMPARE(m_view->dropIndicatorRow(), -1);
        QVERIFY(dragAndDrop(mime, between));
        QCOMPARE(m_view->dropIndicatorRow(), -1);
        // Files never show a row line.
        QMimeData files;
        files.setUrls({m_clips[0].url});
        QVERIFY(dragAndDrop(&files, between, false));
        // The drag was accepted at a point between two rows, yet the indicator stays off, because
        // files are not inserted at a row.
        QCOMPARE(m_view->dropIndicatorRow(), -1);
    }

    void fileDropsGoOutAsFoldersThenFiles()
    {
        QVERIFY(m_disk.addTone(QStringLiteral("Inbox/one.wav"), 0.1));
        QVERIFY(m_disk.addTone(QStringLiteral("Inbox/TWO.WAV"), 0.1));
        QVERIFY(m_disk.addFile(QStringLiteral("Inbox/readme.txt"), "text"));
        QVERIFY(m_disk.mkdir(QStringLiteral("New Show")));
        QList<QString> order;
        QSignalSpy folders(m_view, &ClipListView::foldersDropped);
        QSignalSpy files(m_view, &ClipListView::filesDropped);
        // Two separate spies cannot tell which signal came first, so these connections write both
        // into one list.
        connect(m_view, &ClipListView::foldersDropped, this, [&] { order << "folders"; });
        connect(m_view, &ClipListView::filesDropped, this, [&] { order << "files"; });
        QMimeData mime;
        // Folder, audio files and a text file are mixed on purpose. The folder goes out on its
        // own, the two audio files keep their relative order, the upper-case extension is
        // recognised and the text file is left out.
        mime.setUrls({m_disk.url("Inbox/one.wav"), m_disk.url("New Show"), m_disk.url("Inbox/readme.txt"),
                      m_disk.url("Inbox/TWO.WAV")});
        // The point is the centre of a row, where a dragged clip would be refused. Files may be
        // dropped there because their position does not matter.
        QVERIFY(dragAndDrop(&mime, cellCentre(1)));
        QCOMPARE(order, (QList<QString>{"folders", "files"}));
        QCOMPARE(folders.first().first().value<QList<QUrl>>(), QList<QUrl>{m_disk.url("New Show")});
        QCOMPARE(files.first().first().value<QList<QUrl>>(),
                 (QList<QUrl>{m_disk.url("Inbox/one.wav"), m_disk.url("Inbox/TWO.WAV")}));

        // With nothing usable among the files the drag is refused as a whole, while in the mixed
        // drop above the same text file was merely skipped.
        QMimeData textOnly;
        textOnly.setUrls({m_disk.url("Inbox/readme.txt")});
        QVERIFY(!dragAndDrop(&textOnly, cellCentre(1)));
        // A file drop is taken even where row moves are not allowed.
        applyClips(m_clips, false);
        QVERIFY(dragAndDrop(&mime, cellCentre(1)));
        QCOMPARE(files.count(), 2);
    }
};

// Generates a main() that creates the application and runs the private slots as tests. The include
// after it is needed because the Q_OBJECT class is defined in a .cpp file, so its generated code
// has to be compiled together with it.
QTEST_MAIN(ClipTableTest)
#include "ClipTableTest.moc"
