// The main window's composition and actions: the empty screen, the removal confirmation, the key
// actions, the live clip settings, the list header and the media roots, over the real stores.

#include "AppTestSupport.h"

#include "app/AppNotifications.h"
#include "app/KeyCatcher.h"
#include "app/UIScaleStore.h"
#include "model/EditHistory.h"
#include "platform/Notifications.h"
#include "views/BookmarkEditor.h"
#include "views/ClipInspector.h"
#include "views/ClipListView.h"
#include "views/ClipTableModel.h"
#include "views/FolderTreeView.h"
#include "views/RelinkSheet.h"
#include "views/TransportBar.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

// Drives the real main window and stores with synthetic keys, clicks, wheel turns and drops, over
// an audio engine that records its calls and finishes them when told. Most tests build a ShowRig,
// check that it is ready, act through the window or the RootView, and then read the store, the
// playback state or the engine's calls. Effects that arrive through the event loop are awaited
// with the QTRY macros, while plain comparisons expect the effect at once. The declaration here
// lets ClipSort be a column of test data.
Q_DECLARE_METATYPE(ClipSort)

namespace
{

// The type is part of the search: a widget of that name but of another type gives null, just as a
// missing one does.
template <typename T = QWidget> T *child(const AppRig &rig, const QString &identifier)
{
    return rig.window().findChild<T *>(identifier);
}

// The panel's own button of that role (its Add or Cancel).
QAbstractButton *panelButton(const QFileDialog *panel, QDialogButtonBox::ButtonRole role)
{
    // Qt's own file dialog keeps its buttons in a button box. A panel without one gives null here.
    const auto *box = panel->findChild<QDialogButtonBox *>();
    if (!box)
        return nullptr;
    for (QAbstractButton *button : box->buttons()) {
        // The role finds the button whatever its label says, which matters because the panel
        // renames its accept button to "Add".
        if (box->buttonRole(button) == role)
            return button;
    }
    return nullptr;
}

// One notch of the mouse wheel over the middle of the widget, as the window system delivers it.
void wheelOver(QWidget *widget, int notches)
{
    const QPointF at = QRectF(widget->rect()).center();
    // Qt counts wheel angles in eighths of a degree, and 120 is one usual notch of 15 degrees. A
    // notch count of -1 gives -120, a turn towards the user.
    QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    QApplication::sendEvent(widget, &wheel);
}

// What a show-critical control can change: the output, the master volume, each clip's volume and
// position, and the undo history.
QStringList showState(const AppRig &rig)
{
    // The name of the next undo step is part of the state, so an edit that leaves every value as
    // it was but enters the history still shows as a change.
    QStringList state{QString::number(rig.playback().masterVolume()),
                      rig.playback().outputDeviceUID().value_or(QStringLiteral("default")),
                      rig.app->history().manager()->undoActionName()};
    // Walks every playlist and not just the selected one, so a change to another clip is noticed
    // too. A clip without a pause position is written as -1, which keeps it apart from one paused
    // at 0.
    for (const LibraryNode &node : rig.library().allNodes()) {
        for (const ResolvedClip &clip : node.clips)
            state << clip.record.filename + QLatin1Char(' ') + QString::number(clip.record.volume) + QLatin1Char(' ') +
                         QString::number(clip.record.pausePositionSeconds.value_or(-1));
    }
    return state;
}

int controlValue(const QWidget *control)
{
    // A control of any other kind gives -1 before and after, so a test that expects its value to
    // change fails instead of passing by mistake.
    if (const auto *slider = qobject_cast<const QAbstractSlider *>(control))
        return slider->value();
    if (const auto *picker = qobject_cast<const QComboBox *>(control))
        return picker->currentIndex();
    return -1;
}

// Returns file names, not the clips' title fields, in the order of the list. The expected values
// in the tests are therefore names such as "one.wav".
QStringList titles(const QList<ResolvedClip> &clips)
{
    QStringList names;
    for (const ResolvedClip &clip : clips)
        names << clip.record.filename;
    return names;
}

// A rig with the show folder added, the window shown and "Act 1" selected.
struct ShowRig {
    // Declared before the rig, so it is built first and destroyed last: the folder is still there
    // while the rig shuts down.
    ShowFolder show;
    AppRig rig;
    // A QVERIFY inside the constructor would leave only the constructor and let the test run on.
    // The result is kept here instead, and each test has to check it first.
    bool ready = false;
    ShowRig()
    {
        // The root is added before the window is shown, and a failure skips the rest. act() reads
        // the first root, so it may be used only once this has succeeded.
        ready = rig.addRoot(show.root()) && rig.show();
        if (ready)
            rig.library().selectFolder(act(QStringLiteral("Act 1")));
    }
    QString act(const QString &name) const
    {
        // Stands for a playlist of the first root, also after a test has added a second one.
        return uuidString(rig.library().roots().first().id) + QLatin1Char('/') + name;
    }
    // Reads the store anew at each call, so it returns the clip as it is now. An unknown name
    // gives an empty clip instead of a crash, and the comparison that follows then fails.
    ResolvedClip clip(const QString &filename) const { return rig.clipNamed(filename).value_or(ResolvedClip{}); }
    // Selects the clip and plays it; false when it does not start.
    bool play(const ResolvedClip &clip)
    {
        // playSelected takes no clip of its own, so the selection has to be made first.
        rig.select(clip);
        return rig.playSelected();
    }
};

} // namespace

// A function whose name ends in _data fills the rows for the test of the same name, which then
// runs once per row with init() before each.
class RootViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { prepareAppTests(); }
    void init() { resetPrivateState(); }

    void emptyScreenUntilTheFirstRoot();
    void folderChooserAddsTheChosenFoldersInOrder();
    void deleteKeyOpensOneConfirmation();
    void forgettingThePlayingClipStopsItFirst();
    void removalOfAChangedClipIsRefused();
    void deletingThePlayingClipStopsItAndTrashesTheFile();
    void refusedDeleteOfASharedFileKeepsPlaying();
    void relinkSheetFollowsThePromptQueue();
    void dismissedRelinkSheetDropsThePrompt();
    void relinkFileChoiceStartsInTheClipsFolder();
    void escapePausesThePlayingClipWhateverIsSelected_data();
    void escapePausesThePlayingClipWhateverIsSelected();
    void endedNaturallyNeedsAClipID();
    void liveClipSettingsReachTheEngine();
    void listHeaderAndPlaybackOrderNotice();
    void searchKeysLayOutNothingAroundTheTable_data();
    void searchKeysLayOutNothingAroundTheTable();
    void sortingFromTheHeader();
    void useThisOrderForPlayback();
    void allRecordingsListsEachFileOnce();
    void doubleClickInAllRecordingsSelectsThePlaylist();
    void forgettingTheRootOfThePlayingClipStopsIt();
    void titleAndDetailsPane();
    void columnLimitsFollowTheScale();
    void bookmarkEditorSheet();
    void allRemoteHintNeedsEveryClipInTheCloud();
    void listAndTreeRequestsReachTheStore();
    void typingASearchKeepsTheSelectedClip();
    void startingASearchMovesNothing_data();
    void startingASearchMovesNothing();
    void rememberedRootsRememberTheSelectedClip();
    void audioDroppedOnAnEmptyPlaylistIsCopiedIntoIt();
    void windowDropAddsFoldersAndRefusesFiles();
    void everyShownSymbolHasAnIconOfOurOwn();
    void showControlsLeaveTheKeysToTheClipTable_data();
    void showControlsLeaveTheKeysToTheClipTable();
    void wheelAfterAnOutputChoiceChangesNothing();
    void tabWalksTheWindowsParts();
    void titleEditEndsWithTheKeysOnTheTable();
    void clipTableHasTheKeysWhenTheWindowOpens();
    void editingBringsTheTitleFieldIntoView();
    void selectedClipsFileIsPreparedForPlaying();
};

void RootViewTest::emptyScreenUntilTheFirstRoot()
{
    AppRig rig;
    QVERIFY(rig.show());
    auto *choose = child<QPushButton>(rig, QStringLiteral("choose-library-button"));
    auto *message = child<QLabel>(rig, QStringLiteral("empty-library-message"));
    QVERIFY(choose && choose->isVisible());
    QVERIFY(!message->isVisible());
    rig.library().setBanner(QStringLiteral("Could not build sample library."));
    QVERIFY(message->isVisible());
    QCOMPARE(message->text(), QStringLiteral("Could not build sample library."));
    // A message that wraps keeps every line: the label is as high as its text at its width.
    rig.library().setBanner(QStringLiteral("Could not remember access to this folder: No such file or directory. "
                                           "Could not remember access to this folder: No such file or directory."));
    // Makes sure that the text really wraps to more than two lines at this width; otherwise the
    // height check below would pass without testing anything.
    QTRY_VERIFY(message->heightForWidth(message->width()) > 2 * message->fontMetrics().height());
    // Both sides are read again at each try, because the label's width, and with it the height it
    // needs, can still change while the layout settles.
    QTRY_VERIFY2(message->height() >= message->heightForWidth(message->width()),
                 qPrintable(QStringLiteral("%1 px high, its text needs %2 px at %3 px wide")
                                .arg(message->height())
                                .arg(message->heightForWidth(message->width()))
                                .arg(message->width())));

    ShowFolder show;
    QVERIFY(rig.addRoot(show.root()));
    QVERIFY(!choose->isVisible());
    QTRY_VERIFY(child(rig, QStringLiteral("clip-list"))->isVisible());
}

void RootViewTest::folderChooserAddsTheChosenFoldersInOrder()
{
    AppRig rig;
    QVERIFY(rig.show());
    QTemporaryDir base;
    // The names are in reverse alphabetical order, so a result sorted by name cannot be mistaken
    // for one in the order typed.
    const QString first = QDir(base.path()).filePath(QStringLiteral("Zeta"));
    const QString second = QDir(base.path()).filePath(QStringLiteral("Alpha"));
    QVERIFY(QDir().mkpath(first) && QDir().mkpath(second));

    // Ctrl+O on the empty screen opens the panel; cancelling adds nothing.
    QTest::keyClick(rig.window().windowHandle(), Qt::Key_O, Qt::ControlModifier);
    QFileDialog *panel = nullptr;
    // The lookup is repeated inside the wait because the panel may not exist yet when the key has
    // been delivered.
    QTRY_VERIFY((panel = child<QFileDialog>(rig, QStringLiteral("media-folder-panel"))) && panel->isVisible());
    QCOMPARE(panel->labelText(QFileDialog::Accept), QStringLiteral("Add"));
    QTest::mouseClick(panelButton(panel, QDialogButtonBox::RejectRole), Qt::LeftButton);
    // Waits until the lookup finds no panel at all, not just a hidden one. The old pointer must
    // not be used after this.
    QTRY_VERIFY(!child<QFileDialog>(rig, QStringLiteral("media-folder-panel")));
    QVERIFY(rig.library().roots().isEmpty());

    // The panel does not block the window: its keys still reach the show meanwhile.
    rig.app->notifications().post(appnote::chooseLibrary);
    QTRY_VERIFY((panel = child<QFileDialog>(rig, QStringLiteral("media-folder-panel"))) && panel->isVisible());
    // Created after the request that opened the panel, so the count starts at zero and covers only
    // the arrow key.
    QSignalSpy posted(&rig.app->notifications(), &Notifications::posted);
    // The open panel has the activation, so the main window is made active again before a key is
    // sent to it.
    QApplication::setActiveWindow(&rig.window());
    QVERIFY(QTest::qWaitForWindowActive(&rig.window()));
    QTest::keyClick(rig.window().windowHandle(), Qt::Key_Right);
    QCOMPARE(posted.count(), 1);
    QCOMPARE(posted.first().first().toString(), appnote::keyRight);

    // Two folders typed into the panel, then its own Add button: both become roots in that order.
    auto *name = panel->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(name);
    QApplication::setActiveWindow(panel);
    // Qt's file dialog reads several names from one field when each is in quotes and they are
    // separated by spaces.
    QTest::keyClicks(name, QStringLiteral("\"%1\" \"%2\"").arg(first, second));
    QAbstractButton *add = panelButton(panel, QDialogButtonBox::AcceptRole);
    QTRY_VERIFY(add->isEnabled());
    QCOMPARE(add->text(), QStringLiteral("Add"));
    QTest::mouseClick(add, Qt::LeftButton);
    QTRY_COMPARE(rig.library().roots().size(), 2);
    QCOMPARE(QFileInfo(rig.library().roots()[0].url.toLocalFile()).fileName(), QStringLiteral("Zeta"));
    QCOMPARE(QFileInfo(rig.library().roots()[1].url.toLocalFile()).fileName(), QStringLiteral("Alpha"));
    // Folders chosen by the operator are remembered, unlike the roots that the rig adds for the
    // other tests.
    QVERIFY(rig.library().persistsRoots());
}

void RootViewTest::deleteKeyOpensOneConfirmation()
{
    ShowRig s;
    QVERIFY(s.ready);
    AppRig &rig = s.rig;
    auto *table = child(rig, QStringLiteral("clip-list"));
    QTRY_VERIFY(table->isVisible());
    // The key's meaning depends on the focus, so the table gets it explicitly. The check below
    // then fails or passes because of the selection alone.
    table->setFocus();

    // Without a selected clip Delete does nothing.
    rig.library().setSelectedClipID(std::nullopt);
    QTest::keyClick(rig.window().windowHandle(), Qt::Key_Backspace);
    QVERIFY(!rig.root().showingRemoval());

    // With the folder tree focused, Delete is the tree's.
    rig.select(s.clip(QStringLiteral("two.wav")));
    child(rig, QStringLiteral("folder-tree"))->setFocus();
    QTest::keyClick(rig.window().windowHandle(), Qt::Key_Delete);
    QVERIFY(!rig.root().showingRemoval());

    table->setFocus();
    QTest::keyClick(rig.window().windowHandle(), Qt::Key_Delete);
    QVERIFY(rig.root().showingRemoval());
    QMessageBox *box = rig.root().removalConfirmation();
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Remove this media file?"));
    QVERIFY(box->informativeText().startsWith(QStringLiteral("“two.wav”\n\nForget removes the clip")));

    // A second request while it is open keeps the first clip.
    rig.root().requestClipRemoval(s.clip(QStringLiteral("one.wav")).record.id);
    // If the second request replaced the clip, the open box would still name two.wav while its
    // buttons acted on one.wav.
    QCOMPARE(rig.root().clipToRemove()->record.filename, QStringLiteral("two.wav"));
    QCOMPARE(rig.root().removalConfirmation(), box);

    // Left to right: Cancel, Forget, Delete.
    QTRY_VERIFY(box->isVisible());
    // mapTo gives the place within the box, so the three values can be compared even if the
    // buttons have different parents. They mean something only after the box is shown and laid
    // out, hence the wait before.
    auto left = [box](const QString &name) {
        return box->findChild<QAbstractButton *>(name)->mapTo(box, QPoint()).x();
    };
    QVERIFY2(left(QStringLiteral("remove-cancel")) < left(QStringLiteral("remove-forget")) &&
                 left(QStringLiteral("remove-forget")) < left(QStringLiteral("remove-delete")),
             qPrintable(QStringLiteral("Cancel at %1, Forget at %2, Delete at %3")
                            .arg(left(QStringLiteral("remove-cancel")))
                            .arg(left(QStringLiteral("remove-forget")))
                            .arg(left(QStringLiteral("remove-delete")))));
    QTest::mouseClick(box->findChild<QAbstractButton *>(QStringLiteral("remove-cancel")), Qt::LeftButton);
    QTRY_VERIFY(!rig.root().showingRemoval());
    QVERIFY(rig.clipNamed(QStringLiteral("two.wav")));
}

void RootViewTest::forgettingThePlayingClipStopsItFirst()
{
    ShowRig s;
    QVERIFY(s.ready);
    AppRig &rig = s.rig;
    const ResolvedClip one = s.clip(QStringLiteral("one.wav"));
    QVERIFY(s.play(one));
    rig.root().requestClipRemoval(one.record.id);
    // click() presses the button directly, so the test does not depend on the box having been laid
    // out on screen.
    rig.root().removalConfirmation()->findChild<QAbstractButton *>(QStringLiteral("remove-forget"))->click();
    QTRY_VERIFY(!rig.root().showingRemoval());
    QCOMPARE(rig.playback().state(), TransportState::Idle);
    // The state is idle as soon as the box has gone, but the engine's Stop may be called later, so
    // this is awaited.
    QTRY_VERIFY(rig.engine->count(FakeAudioEngine::Op::Stop) >= 1);
    QVERIFY(!rig.library().clip(one.record.id));
    // Forgetting takes away the library's entry only; the audio file has to stay on disk.
    QVERIFY(QFile::exists(one.url.toLocalFile()));
    QTRY_COMPARE(rig.app->history().manager()->undoActionName(), QStringLiteral("Forget Clip"));
}

void RootViewTest::removalOfAChangedClipIsRefused()
{
    ShowRig s;
    QVERIFY(s.ready);
    AppRig &rig = s.rig;
    ResolvedClip one = s.clip(QStringLiteral("one.wav"));
    QVERIFY(s.play(one));
    ResolvedClip changed = one;
    // The same id with another file stands for a clip that was relinked while the confirmation was
    // open. The file on disk is not touched.
    changed.url = QUrl::fromLocalFile(QStringLiteral("/elsewhere/one.wav"));
    rig.root().removeClip(changed, false);
    QCOMPARE(rig.library().banner(),
             std::optional(
                 QStringLiteral("This clip changed while the confirmation was open. Select it again to remove it.")));
    QVERIFY(rig.library().clip(one.record.id));
    // The change has to be noticed before playback is stopped, or a refused removal would still
    // silence the show.
    QCOMPARE(rig.playback().state(), TransportState::Playing);
}

void RootViewTest::deletingThePlayingClipStopsItAndTrashesTheFile()
{
    ShowRig s;
    QVERIFY(s.ready);
    AppRig &rig = s.rig;
    // The copy keeps the file's path, which can no longer be read from the store once the clip is
    // removed.
    const ResolvedClip two = s.clip(QStringLiteral("two.wav"));
    QVERIFY(s.play(two));
    rig.root().requestClipRemoval(two.record.id);
    auto *remove = rig.root().removalConfirmation()->findChild<QAbstractButton *>(QStringLiteral("remove-delete"));
    // Checked first because click() on a disabled button does nothing, and the wait below would
    // then run out without saying why.
    QVERIFY(remove->isEnabled());
    remove->click();
    QTRY_VERIFY(!rig.root().showingRemoval());
    QCOMPARE(rig.playback().state(), TransportState::Idle);
    // The file may go later than the playback state changes, so its disappearance is awaited.
    QTRY_VERIFY(!QFile::exists(two.url.toLocalFile()));
    QVERIFY(!rig.library().clip(two.record.id));
}

void RootViewTest::refusedDeleteOfASharedFileKeepsPlaying()
{
    ShowRig s;
    QVERIFY(s.ready);
    AppRig &rig = s.rig;
    const ResolvedClip two = s.clip(QStringLiteral("two.wav"));
    rig.library().repeatCue(two.record.id); // a second entry playing the same file
    QVERIFY(s.play(two));
    rig.root().requestClipRemoval(two.record.id);
    rig.root().removalConfirmation()->findChild<QAbstractButton *>(QStringLiteral("remove-delete"))->click();
    QTRY_VERIFY(!rig.root().showingRemoval());
    QCOMPARE(rig.library().banner(),
             std::optional(QStringLiteral(
                 "This file is used by another cue. Use Forget to remove this entry and keep the shared audio.")));
    QCOMPARE(rig.playback().state(), TransportState::Playing);
    // The state alone would not tell an uninterrupted sound from one that was stopped and started
    // again; a count of zero Stop calls does.
    QCOMPARE(rig.engine->count(FakeAudioEngine::Op::Stop), 0);
    QVERIFY(rig.library().clip(two.record.id));
    QVERIFY(QFile::exists(two.url.toLocalFile()));
}

void RootViewTest::relinkSheetFollowsThePromptQueue()
{
    AppRig rig({QStringLiteral("--relink-prompt-fixture")}, false);
    QVERIFY(rig.show());
    QTRY_VERIFY_WITH_TIMEOUT(rig.root().relinkSheet() != nullptr, 10000);
    auto *sheet = qobject_cast<RelinkSheet *>(rig.root().relinkSheet());
    QCOMPARE(sheet->prompt().clip.filename, QStringLiteral("sting.wav"));
    QCOMPARE(sheet->prompt().candidates.size(), 2);
    // The main window's keys are not taken while the sheet is open.
    QSignalSpy keys(&rig.app->notifications(), &Notifications::posted);
    QTest::keyClick(rig.window().windowHandle(), Qt::Key_Space);
    QCOMPARE(keys.count(), 0);

    // The candidates' buttons are named after their files, so the name is built from the prompt
    // and not from a fixed file.
    const QString candidate = QStringLiteral("relink-candidate-") + sheet->prompt().candidates.first().filename;
    QTest::mouseClick(sheet->findChild<QPushButton *>(candidate), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(rig.library().pendingRelinks().isEmpty(), 10000);
    QTRY_VERIFY(rig.root().relinkSheet() == nullptr);
    // The clip is looked up by the id it had before: relinking changes the file behind the entry,
    // not the entry itself.
    const std::optional<ResolvedClip> relinked =
        rig.library().clip(QUuid(QStringLiteral("FEEDFEED-FEED-FEED-FEED-FEEDFEEDFEED")));
    QVERIFY(relinked);
    // The prompt is gone before the clip is known to be local, so this state gets its own wait.
    QTRY_COMPARE_WITH_TIMEOUT(rig.library().clip(relinked->record.id)->cloud, CloudState::Local, 10000);
}

void RootViewTest::dismissedRelinkSheetDropsThePrompt()
{
    ShowRig s;
    QVERIFY(s.ready);
    AppRig &rig = s.rig;
    // Two prompts: the one asked for last comes first.
    rig.library().promptRelink(s.clip(QStringLiteral("two.wav")));
    rig.library().promptRelink(s.clip(QStringLiteral("one.wav")));
    QTRY_VERIFY(rig.root().relinkSheet() && rig.root().relinkSheet()->isVisible());
    auto *sheet = qobject_cast<RelinkSheet *>(rig.root().relinkSheet());
    QCOMPARE(sheet->prompt().clip.filename, QStringLiteral("one.wav"));

    // Escape dismisses it: the front prompt is dropped and a sheet shows the next one.
    QTest::keyClick(sheet->windowHandle(), Qt::Key_Escape);
    // Awaited before the sheet is looked at: while both prompts are pending, the old sheet could
    // still satisfy the next line.
    QTRY_COMPARE(rig.library().pendingRelinks().size(), 1);
    QTRY_VERIFY(rig.root().relinkSheet() && rig.root().relinkSheet()->isVisible());
    // The pointer is fetched again because the next prompt may have a sheet of its own, and the
    // dismissed one may be gone.
    sheet = qobject_cast<RelinkSheet *>(rig.root().relinkSheet());
    QCOMPARE(sheet->prompt().clip.filename, QStringLiteral("two.wav"));
    QCOMPARE(sheet->findChild<QLabel *>(QStringLiteral("relink-sheet-title"))->text(),
             QStringLiteral("Relink two.wav"));

    QTest::keyClick(sheet->windowHandle(), Qt::Key_Escape);
    QTRY_VERIFY(rig.library().pendingRelinks().isEmpty());
    QTRY_VERIFY(rig.root().relinkSheet() == nullptr);
    // The entries are still there.
    QVERIFY(rig.clipNamed(QStringLiteral("one.wav")) && rig.clipNamed(QStringLiteral("two.wav")));
}

// Types the path into the open-file dialog that the relink sheet runs and presses Return there; gives
// the folder the dialog started in.
QString chooseInFileDialog(QPushButton *chooseFile, const QString &path)
{
    QString startedIn;
    // The click further down does not return while the dialog is open, so the work on the dialog
    // has to be queued before it. The zero timer fires once the dialog's own event loop runs.
    QTimer::singleShot(0, chooseFile, [&startedIn, path] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Read before anything is typed, since a typed path may move the dialog to another folder.
        startedIn = dialog->directory().absolutePath();
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        // Typed where the dialog's cursor is: its file name field.
        QApplication::setActiveWindow(dialog);
        name->setFocus();
        QTest::keyClicks(name, path);
        // The first Return may only close the completion list.
        for (int i = 0; i < 2 && dialog->isVisible(); ++i)
            QTest::keyClick(name, Qt::Key_Return);
        if (dialog->isVisible())
            dialog->reject(); // never left open behind a failed step
    });
    // Returns when the dialog has closed, and by then the queued step has filled startedIn.
    QTest::mouseClick(chooseFile, Qt::LeftButton);
    return startedIn;
}

void RootViewTest::relinkFileChoiceStartsInTheClipsFolder()
{
    ShowRig s;
    QVERIFY(s.ready);
    AppRig &rig = s.rig;
    // A separate tree that is never added as a root, so its file exists on disk but lies outside
    // the library.
    TempMediaTree outside;
    QVERIFY(outside.addTone(QStringLiteral("stray.wav"), 0.2));
    // Added after the rig's scan and not announced to the store, so this file is chosen by its
    // path and not through a clip already listed.
    QVERIFY(s.show.disk.addTone(QStringLiteral("Act 1/renamed.wav"), 0.2));
    const ResolvedClip one = s.clip(QStringLiteral("one.wav"));
    rig.library().promptRelink(one);
    QTRY_VERIFY(rig.root().relinkSheet() && rig.root().relinkSheet()->isVisible());
    auto *choose = rig.root().relinkSheet()->findChild<QPushButton *>(QStringLiteral("relink-choose-file"));
    QVERIFY(choose);

    // A file outside the library is refused; the prompt stays.
    const QString folder = QFileInfo(one.url.toLocalFile()).absolutePath();
    // The dialog has to start in the folder of the clip being relinked, here "Act 1", even though
    // the path typed afterwards leads elsewhere.
    QCOMPARE(chooseInFileDialog(choose, outside.path(QStringLiteral("stray.wav"))), folder);
    QCOMPARE(rig.library().banner(), std::optional(QStringLiteral("File must be in the library folder.")));
    QCOMPARE(rig.library().pendingRelinks().size(), 1);

    // A file of the library relinks the clip, and the refusal's message goes with the prompt.
    QCOMPARE(chooseInFileDialog(choose, s.show.disk.path(QStringLiteral("Act 1/renamed.wav"))), folder);
    QTRY_VERIFY(rig.library().pendingRelinks().isEmpty());
    QCOMPARE(rig.library().clip(one.record.id)->record.filename, QStringLiteral("renamed.wav"));
    QCOMPARE(rig.library().banner(), std::nullopt);
}

void RootViewTest::escapePausesThePlayingClipWhateverIsSelected_data()
{
    QTest::addColumn<bool>("throughFallback");
    QTest::newRow("key monitor") << false;
    // Meta makes the monitor let the key pass; the fallback view ignores modifiers.
    QTest::newRow("fallback key view") << true;
}

void RootViewTest::escapePausesThePlayingClipWhateverIsSelected()
{
    QFETCH(bool, throughFallback);
    ShowRig s;
    QVERIFY(s.ready);
    AppRig &rig = s.rig;
    const Qt::KeyboardModifiers modifiers = throughFallback ? Qt::MetaModifier : Qt::NoModifier;
    if (throughFallback) {
        // Gives the fallback view the focus, as a key that the monitor lets pass goes to the
        // focused widget.
        rig.root().keyCatcher()->setFocus();
        QTRY_VERIFY(rig.root().keyCatcher()->hasFocus());
    }
    const ResolvedClip one = s.clip(QStringLiteral("one.wav"));
    // An unusual fade length that is looked for in the engine's Pause call below, which proves
    // that the playing clip's own setting was used.
    rig.library().updateClipEndFadeSeconds(one.record.id, std::nullopt, 2.0);
    QVERIFY(s.play(one));
    // Drops the Load made by play(), so the later count of zero Load calls speaks only of what
    // Escape did.
    rig.engine->forgetFinishedCalls();

    // Another clip is selected: Escape still pauses the playing one, with its fade, and loads nothing.
    rig.select(s.clip(QStringLiteral("three.wav")));
    QTest::keyClick(rig.window().windowHandle(), Qt::Key_Escape, modifiers);
    // The engine holds the call open until the test finishes it, which stands for the time the
    // fade takes.
    QTRY_VERIFY(rig.engine->isWaiting(FakeAudioEngine::Op::Pause));
    QCOMPARE(rig.engine->calls(FakeAudioEngine::Op::Pause).first().seconds, 2.0);
    QCOMPARE(rig.engine->count(FakeAudioEngine::Op::Load), 0);
    // The session reports Paused only after the engine has answered, so without this line the wait
    // below would run out.
    rig.engine->finish(FakeAudioEngine::Op::Pause, 0.1);
    QTRY_COMPARE(rig.playback().state(), TransportState::Paused);
    QCOMPARE(rig.playback().currentClipID(), std::optional(one.record.id));

    // Paused: Escape does nothing.
    rig.engine->forgetFinishedCalls();
    QTest::keyClick(rig.window().windowHandle(), Qt::Key_Escape, modifiers);
    // Nothing is expected to happen, so there is no condition to wait for. The fixed pause gives a
    // wrong call time to show itself.
    QTest::qWait(20);
    QCOMPARE(rig.engine->calls().size(), 0);
    QCOMPARE(rig.playback().state(), TransportState::Paused);
}

void RootViewTest::endedNaturallyNeedsAClipID()
{
    ShowRig s;
    QVERIFY(s.ready);
    AppRig &rig = s.rig;
    const ResolvedClip one = s.clip(QStringLiteral("one.wav"));
    QVERIFY(s.play(one));
    // A text and an empty payload are both posted first: neither names a clip, so neither may end
    // the one that is playing.
    rig.app->notifications().post(PlaybackSession::kEndedNaturallyNotification, QStringLiteral("not a clip"));
    rig.app->notifications().post(PlaybackSession::kEndedNaturallyNotification);
    QTest::qWait(20);
    QCOMPARE(rig.playback().state(), TransportState::Playing);
    // The same notification with the id of the playing clip is accepted, which shows that it was
    // the payload that made the first two ineffective.
    rig.app->notifications().post(PlaybackSession::kEndedNaturallyNotification, QVariant::fromValue(one.record.id));
    QTRY_COMPARE(rig.playback().state(), TransportState::StoppedAtEnd);
}

void RootViewTest::liveClipSettingsReachTheEngine()
{
    ShowRig s;
    QVERIFY(s.ready);
    AppRig &rig = s.rig;
    const ResolvedClip one = s.clip(QStringLiteral("one.wav"));
    QVERIFY(s.play(one));
    rig.engine->forgetFinishedCalls();
    rig.library().updateClipVolume(one.record.id, QStringLiteral("Clip Volume"), 0.5);
    QTRY_VERIFY(!rig.engine->calls(FakeAudioEngine::Op::SetClipGain).isEmpty());
    // 0.5 is exact in both double and float, so the value can be compared directly after the
    // conversion.
    QCOMPARE(rig.engine->calls(FakeAudioEngine::Op::SetClipGain).last().value, 0.5f);
    rig.library().updateClipEndAction(one.record.id, QStringLiteral("End Action"), EndAction::Loop);
    // The emptiness is tested first because last() must not be called on an empty list, and the
    // wait tries this before the call has arrived.
    QTRY_VERIFY(!rig.engine->calls(FakeAudioEngine::Op::SetLooping).isEmpty() &&
                rig.engine->calls(FakeAudioEngine::Op::SetLooping).last().flag);
    // Both settings have to reach the clip while it sounds; a new Load would mean that playback
    // was started over.
    QCOMPARE(rig.engine->count(FakeAudioEngine::Op::Load), 0);
}

void RootViewTest::listHeaderAndPlaybackOrderNotice()
{
    ShowRig s;
    QVERIFY(s.ready);
    AppRig &rig = s.rig;
    auto *direction = child<QToolButton>(rig, QStringLiteral("sort-direction"));
    auto *notice = child(rig, QStringLiteral("playback-order-notice"));
    auto *apply = child(rig, QStringLiteral("apply-playlist-sort"));
    auto *count = child<QLabel>(rig, QStringLiteral("clip-count"));
    QTRY_COMPARE(count->text(), QStringLiteral("3"));
    // In manual order there is no direction to turn round, so the button is off until a sort is
    // chosen.
    QVERIFY(!direction->isEnabled());
    QVERIFY(!notice->isVisible());

    auto *sort = child<QComboBox>(rig, QStringLiteral("library-sort"));
    QCOMPARE(sort->count(), 4);
    QCOMPARE(sort->itemText(3), QStringLiteral("Date added"));
    rig.root().setClipSort(ClipSort::Title);
    QVERIFY(direction->isEnabled());
    QCOMPARE(direction->accessibleName(), QStringLiteral("Sort descending"));
    // The list now differs from the order in which the clips play, so the notice appears and
    // offers to take the shown order over.
    QVERIFY(notice->isVisible() && apply->isVisible());
    rig.root().setSearchText(QStringLiteral("o"));
    // A search lists only part of the playlist, so its order cannot stand for the whole one: the
    // notice stays and the button goes.
    QVERIFY(notice->isVisible() && !apply->isVisible());
    rig.root().setSearchText(QStringLiteral("nothing like it"));
    QCOMPARE(count->text(), QStringLiteral("0"));
    auto *empty = child<QLabel>(rig, QStringLiteral("clip-list-empty"));
    QVERIFY(empty->isVisible());
    QCOMPARE(empty->text(), QStringLiteral("No matching recordings"));
    QCOMPARE(empty->property("symbolName").toString(), QStringLiteral("magnifyingglass"));
    child<QToolButton>(rig, QStringLiteral("clear-search"))->click();
    QCOMPARE(rig.root().searchText(), QString());
    rig.root().setBrowseAll(true);
    QVERIFY(notice->isVisible() && !apply->isVisible());
    // All recordings are the three clips of "Act 1" and four.wav from "Act 2". The search was
    // cleared above, so nothing is filtered out.
    QCOMPARE(count->text(), QStringLiteral("4"));
}

// Records the widgets asked to lay out their children again.
class LayoutRequests : public QObject
{
public:
    // Guarded pointers, because a widget may be deleted between its event and the reading of this
    // list; its entry then turns null.
    QList<QPointer<QWidget>> receivers;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The filter sits on the application and sees the events of all objects, so the widget
        // test has to come before the cast.
        if (event->type() == QEvent::LayoutRequest && watched->isWidgetType())
            receivers << static_cast<QWidget *>(watched);
        // Returning false lets the event go on to its receiver, so watching does not change the
        // layout being watched.
        return false;
    }
};

void RootViewTest::searchKeysLayOutNothingAroundTheTable_data()
{
    QTest::addColumn<ClipSort>("sort");
    QTest::newRow("manual order") << ClipSort::Manual;
    QTest::newRow("by title, the direction button enabled") << ClipSort::Title;
}

// Over a large library a window-wide layout at each key costs more than the search itself: the count,
// the clear button and the sort button around the field change their text or their visibility, never
// their place.
void RootViewTest::searchKeysLayOutNothingAroundTheTable()
{
    QFETCH(ClipSort, sort);
    ShowFolder show;
    // Adds "cue 01" to "cue 12" to the three clips already there, which makes 15. The typed words
    // are matched one by one: "cue 1" finds 01, 10, 11 and 12, which is four, whereas the phrase
    // as a whole stands in only three of the names. "cue 12" finds one.
    for (int i = 1; i <= 12; ++i)
        QVERIFY(show.disk.addTone(QStringLiteral("Act 1/cue %1.wav").arg(i, 2, 10, QLatin1Char('0')), 0.05));
    AppRig rig;
    QVERIFY(rig.addRoot(show.root()) && rig.show());
    rig.library().selectFolder(uuidString(rig.library().roots().first().id) + QStringLiteral("/Act 1"));
    rig.root().setClipSort(sort);
    auto *count = child<QLabel>(rig, QStringLiteral("clip-count"));
    auto *search = child<QLineEdit>(rig, QStringLiteral("library-search"));
    auto *clear = child<QToolButton>(rig, QStringLiteral("clear-search"));
    QTRY_COMPARE(count->text(), QStringLiteral("15"));
    QTest::qWait(50); // the window's own first layouts
    const QRect countPlace = count->geometry();
    const QRect fieldPlace = search->geometry();
    search->setFocus();
    QTRY_VERIFY(search->hasFocus());

    LayoutRequests requests;
    // Installed only after the window has settled and the field has the focus, so what is recorded
    // comes from the keys alone.
    qApp->installEventFilter(&requests);
    // Fifteen clips, twelve whose name holds "c", four that hold "1" as well, one "12"; then back.
    const QList<std::pair<int, QString>> keys{
        {Qt::Key_C, QStringLiteral("12")},        {Qt::Key_U, QStringLiteral("12")},
        {Qt::Key_E, QStringLiteral("12")},        {Qt::Key_Space, QStringLiteral("12")},
        {Qt::Key_1, QStringLiteral("4")},         {Qt::Key_2, QStringLiteral("1")},
        {Qt::Key_Backspace, QStringLiteral("4")}, {Qt::Key_Backspace, QStringLiteral("12")}};
    for (const auto &[key, shown] : keys) {
        QTest::keyClick(search, Qt::Key(key));
        QTest::qWait(20);
        QCOMPARE(count->text(), shown);
        QVERIFY(clear->isVisible());
        QCOMPARE(count->geometry(), countPlace);
        // The label keeps its place whatever the number, so its fixed width must have room for the
        // longest count shown.
        QVERIFY(count->contentsRect().width() >= count->fontMetrics().horizontalAdvance(count->text()));
    }
    // Six characters were typed and two taken back, so four presses remove the rest, "cue " with
    // its space.
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(search, Qt::Key_Backspace);
    QTest::qWait(20);
    QCOMPARE(search->text(), QString());
    QCOMPARE(count->text(), QStringLiteral("15"));
    QVERIFY(!clear->isVisible());
    // Recording stops before the results are read, so nothing is added to the list while the loop
    // below walks it.
    qApp->removeEventFilter(&requests);

    QStringList laidOut;
    for (const QPointer<QWidget> &widget : std::as_const(requests.receivers)) {
        // Only the field and the widgets around it count. Other widgets, such as the table with
        // its changing rows, may lay themselves out.
        if (widget && (widget == search || widget->isAncestorOf(search)))
            laidOut << QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(' ') + widget->objectName();
    }
    QVERIFY2(laidOut.isEmpty(), qPrintable(laidOut.join(QStringLiteral(", "))));
    QCOMPARE(search->geometry(), fieldPlace);
    QCOMPARE(count->geometry(), countPlace);
}

void RootViewTest::sortingFromTheHeader()
{
    ShowRig s;
    QVERIFY(s.ready);
    RootView &root = s.rig.root();
    // The first click on a column sorts ascending, the second turns the order round and the third
    // turns it back.
    root.sortFromHeader(ClipSort::Title);
    QVERIFY(root.clipSort() == ClipSort::Title);
    QVERIFY(!root.sortDescending());
    root.sortFromHeader(ClipSort::Title);
    QVERIFY(root.sortDescending());
    QCOMPARE(titles(root.visibleClips()),
             (QStringList{QStringLiteral("two.wav"), QStringLiteral("three.wav"), QStringLiteral("one.wav")}));
    root.sortFromHeader(ClipSort::Title);
    QVERIFY(!root.sortDescending());
    // Leaves the title sort descending, so the next line can show that another column starts
    // ascending and does not take the direction over.
    root.sortFromHeader(ClipSort::Title);
    root.sortFromHeader(ClipSort::Duration);
    QVERIFY(root.clipSort() == ClipSort::Duration);
    QVERIFY(!root.sortDescending());
}

void RootViewTest::useThisOrderForPlayback()
{
    ShowRig s;
    QVERIFY(s.ready);
    RootView &root = s.rig.root();
    root.setClipSort(ClipSort::Title);
    root.setSortDescending(true);
    // Taken before the order is applied, to be compared with the list in manual order afterwards.
    const QStringList shown = titles(root.visibleClips());
    QCOMPARE(shown, (QStringList{QStringLiteral("two.wav"), QStringLiteral("three.wav"), QStringLiteral("one.wav")}));
    s.rig.window().findChild<QPushButton *>(QStringLiteral("apply-playlist-sort"))->click();
    // The sort falls back to manual and yet the list looks the same, which is possible only
    // because the manual order itself was rewritten.
    QVERIFY(root.clipSort() == ClipSort::Manual);
    QCOMPARE(titles(root.visibleClips()), shown);
    QTRY_COMPARE(s.rig.app->history().manager()->undoActionName(), QStringLiteral("Apply Playlist Order"));
}

void RootViewTest::allRecordingsListsEachFileOnce()
{
    ShowRig s;
    QVERIFY(s.ready);
    s.rig.library().repeatCue(s.clip(QStringLiteral("two.wav")).record.id);
    RootView &root = s.rig.root();
    // Three clips and the repeated cue. All recordings below also has four entries, but one of
    // them is from another playlist, so the names are compared and not just the count.
    QCOMPARE(root.visibleClips().size(), 4);
    root.setBrowseAll(true);
    // Playlists are scanned in natural name order; the repeated cue shares two.wav's file.
    QCOMPARE(titles(root.visibleClips()), (QStringList{QStringLiteral("one.wav"), QStringLiteral("three.wav"),
                                                       QStringLiteral("two.wav"), QStringLiteral("four.wav")}));
}

void RootViewTest::doubleClickInAllRecordingsSelectsThePlaylist()
{
    ShowRig s;
    QVERIFY(s.ready);
    AppRig &rig = s.rig;
    rig.root().setBrowseAll(true);
    // Leaves only a clip of "Act 2" in the list while "Act 1" is still the selected playlist, so a
    // change of playlist can be seen.
    rig.root().setSearchText(QStringLiteral("four"));
    const ResolvedClip four = s.clip(QStringLiteral("four.wav"));
    rig.root().editClip(four.record.id);
    // Editing from the list of all recordings leaves the selected playlist alone; playing, further
    // down, moves to the clip's own.
    QCOMPARE(rig.library().selectedFolderRelPath(), std::optional(s.act(QStringLiteral("Act 1"))));
    QVERIFY(rig.root().editingClip());

    rig.root().playClipFromStart(four.record.id);
    QCOMPARE(rig.library().selectedFolderRelPath(), std::optional(s.act(QStringLiteral("Act 2"))));
    QCOMPARE(rig.library().selectedClipID(), std::optional(four.record.id));
    // The engine loads only when told to, so the clip becomes the current one after this step.
    QVERIFY(rig.finishLoad());
    QCOMPARE(rig.playback().currentClipID(), std::optional(four.record.id));
    // A start of 0 shows that the clip plays from its beginning and not from a remembered pause
    // position.
    QCOMPARE(rig.engine->calls(FakeAudioEngine::Op::Load).last().request.startSeconds, 0.0);
    // A double-click leaves editing mode as it was; a root from a launch argument remembers no selection.
    QVERIFY(rig.root().editingClip());
    QVERIFY(!rig.library().persistsRoots());
    QVERIFY(!QSettings().contains(QStringLiteral("lastSelectedClipID")));
}

void RootViewTest::forgettingTheRootOfThePlayingClipStopsIt()
{
    ShowRig s;
    QVERIFY(s.ready);
    AppRig &rig = s.rig;
    ShowFolder other;
    QVERIFY(rig.addRoot(other.root()));
    // Both ids are read before anything is forgotten, as first() and last() mean other roots once
    // the list gets shorter.
    const QUuid firstRoot = rig.library().roots().first().id;
    const QUuid secondRoot = rig.library().roots().last().id;
    // Chosen again so that the test does not depend on what adding the second root left selected.
    rig.library().selectFolder(s.act(QStringLiteral("Act 1")));
    QVERIFY(s.play(s.clip(QStringLiteral("one.wav"))));

    // Forgetting a root that the playing clip does not belong to must leave the sound alone.
    rig.root().forgetRoot(secondRoot);
    QCOMPARE(rig.playback().state(), TransportState::Playing);
    rig.root().forgetRoot(firstRoot);
    QCOMPARE(rig.playback().state(), TransportState::Idle);
    QVERIFY(rig.library().roots().isEmpty());
}

void RootViewTest::titleAndDetailsPane()
{
    ShowRig s;
    QVERIFY(s.ready);
    AppRig &rig = s.rig;
    QCOMPARE(rig.root().title(), QStringLiteral("Act 1"));
    auto *inspector = child(rig, QStringLiteral("clip-inspector"));
    QVERIFY(inspector->isVisible());
    // Hidden first, so that the edit request below has a pane to bring back.
    rig.root().setShowDetails(false);
    QVERIFY(!inspector->isVisible());
    QCOMPARE(QSettings().value(QStringLiteral("showClipDetails")).toBool(), false);
    // The clip list's edit request shows the pane again, in editing mode; a plain selection ends it.
    rig.root().editClip(s.clip(QStringLiteral("two.wav")).record.id);
    QVERIFY(inspector->isVisible());
    QVERIFY(rig.root().editingClip());
    // A plain selection from the list leaves the pane shown but ends editing mode.
    auto *list = child<ClipListView>(rig, QStringLiteral("clip-list"));
    QVERIFY(list);
    // Emits the list's own signal, so only the connection from the list to the window is tested
    // and not the mouse handling.
    Q_EMIT list->clipSelected(s.clip(QStringLiteral("one.wav")).record.id);
    QVERIFY(inspector->isVisible());
    QVERIFY(!rig.root().editingClip());
    QCOMPARE(rig.library().selectedClipID(), std::optional(s.clip(QStringLiteral("one.wav")).record.id));
}

void RootViewTest::columnLimitsFollowTheScale()
{
    ShowRig s;
    QVERIFY(s.ready);
    AppRig &rig = s.rig;
    QCOMPARE(rig.root().minimumSize(), QSize(1180, 720));
    auto *sidebar = rig.window().findChild<FolderTreeView *>();
    auto *inspector = child(rig, QStringLiteral("clip-inspector"));
    auto *listColumn = child(rig, QStringLiteral("clip-list-column"));
    QVERIFY(sidebar && inspector && listColumn);
    QCOMPARE(inspector->maximumWidth(), 400);

    // The inspector's widths grow with the scale; the sidebar's limits and the list's minimum do not.
    rig.app->uiScale().setScale(2.0);
    QCOMPARE(inspector->minimumWidth(), 260);
    QCOMPARE(inspector->maximumWidth(), 800);
    QCOMPARE(sidebar->minimumWidth(), 180);
    QCOMPARE(sidebar->maximumWidth(), 420);
    // The minimum widths still fit the smallest window at 200 %: 180 + 460 + 260 is 900 px, below
    // 1180.
    QCOMPARE(listColumn->minimumWidth(), 460);
    // Going back must give exactly 400 again. Limits computed from the design width do this;
    // limits multiplied onto the current ones would drift.
    rig.app->uiScale().setScale(1.0);
    QCOMPARE(inspector->maximumWidth(), 400);
}

void RootViewTest::audioDroppedOnAnEmptyPlaylistIsCopiedIntoIt()
{
    ShowFolder show;
    // Made before the root is added, so the first scan already finds the empty folder as a
    // playlist.
    QVERIFY(show.disk.mkdir(QStringLiteral("Encore")));
    TempMediaTree elsewhere;
    QVERIFY(elsewhere.addTone(QStringLiteral("bow.wav"), 0.2, 440));
    AppRig rig;
    QVERIFY(rig.addRoot(show.root()));
    QVERIFY(rig.show());
    const QString encore = uuidString(rig.library().roots().first().id) + QStringLiteral("/Encore");
    rig.library().selectFolder(encore);
    auto *empty = child<QLabel>(rig, QStringLiteral("clip-list-empty"));
    QTRY_VERIFY(empty->isVisible());
    QCOMPARE(empty->text(), QStringLiteral("Drop audio files here to add them to this playlist."));
    QCOMPARE(empty->property("symbolName").toString(), QStringLiteral("music.note"));

    // The event keeps only a pointer to the data, so the data must live until the event has been
    // handled.
    QMimeData mime;
    mime.setUrls({elsewhere.url(QStringLiteral("bow.wav"))});
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Straight to the widget: the application routes drops only to the target of a running drag.
    static_cast<QObject *>(empty)->event(&drop);
    // The node is checked first because the lookup can come back empty, and its clips may be read
    // only when it is there.
    QTRY_VERIFY_WITH_TIMEOUT(rig.library().node(encore) && rig.library().node(encore)->clips.size() == 1, 10000);
    QCOMPARE(rig.library().node(encore)->clips.first().record.filename, QStringLiteral("bow.wav"));
    // The dropped file has to be in the playlist's folder on disk; an entry that pointed to its
    // old place would not be enough.
    QVERIFY(show.disk.exists(QStringLiteral("Encore/bow.wav")));
}

void RootViewTest::windowDropAddsFoldersAndRefusesFiles()
{
    AppRig rig;
    QVERIFY(rig.show());
    ShowFolder show;
    // Held as a QObject because event() is public there and protected in QWidget, which lets the
    // test hand events over directly.
    QObject *root = &rig.root();
    QWidget *highlight = child(rig, QStringLiteral("drop-highlight"));
    QVERIFY(!highlight->isVisible());

    QMimeData folder;
    folder.setUrls({QUrl::fromLocalFile(show.root())});
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &folder, Qt::LeftButton, Qt::NoModifier);
    root->event(&enter);
    // A drag whose entry is not accepted gets no drop, so the acceptance matters as much as the
    // highlight.
    QVERIFY(enter.isAccepted());
    QVERIFY(rig.root().folderDropTargeted() && highlight->isVisible());
    // A drag that leaves without a drop has to take the highlight away, or it would stay over the
    // window.
    QDragLeaveEvent leave;
    root->event(&leave);
    QVERIFY(!rig.root().folderDropTargeted() && !highlight->isVisible());

    // Straight to the widget: the application routes drops only to the target of a running drag.
    QDropEvent dropFolder(QPointF(20, 20), Qt::CopyAction, &folder, Qt::LeftButton, Qt::NoModifier);
    root->event(&dropFolder);
    QTRY_COMPARE(rig.library().roots().size(), 1);
    // The temporary folder may be reached through a symbolic link, so both paths are resolved
    // before they are compared.
    QCOMPARE(QFileInfo(rig.library().roots().first().url.toLocalFile()).canonicalFilePath(),
             QFileInfo(show.root()).canonicalFilePath());

    QMimeData file;
    // A file inside the root that was just added is still refused: what counts is that it is not a
    // folder.
    file.setUrls({show.disk.url(QStringLiteral("Act 1/one.wav"))});
    QDropEvent dropFile(QPointF(20, 20), Qt::CopyAction, &file, Qt::LeftButton, Qt::NoModifier);
    root->event(&dropFile);
    QTRY_COMPARE(rig.library().banner(),
                 std::optional(QStringLiteral(
                     "Drop a media folder here. Individual files and app packages are not media folders.")));
    QCOMPARE(rig.library().roots().size(), 1);
    // The new root's first scan works in the show folder, which goes before the rig.
    QVERIFY(waitForStoreScans(rig.library()));
}

void RootViewTest::bookmarkEditorSheet()
{
    ShowRig s;
    QVERIFY(s.ready);
    AppRig &rig = s.rig;
    const ResolvedClip one = s.clip(QStringLiteral("one.wav"));
    // This bookmark is not stored in the clip's record; the sheet knows it only from the request
    // that carries it.
    const ZezUrurozer bookmark{QUuid::createUuid(), QStringLiteral("Door"), 0.1, {}};
    auto *inspector = child<ClipInspector>(rig, QStringLiteral("clip-inspector"));
    QVERIFY(inspector);
    Q_EMIT inspector->editBookmarkRequested(one, bookmark);
    auto *sheet = qobject_cast<BookmarkEditor *>(rig.root().bookmarkSheet());
    QVERIFY(sheet);
    QTRY_VERIFY(sheet->isVisible());
    // The edit holds the clip's id, the bookmark and the clip's length, with 0 standing for a
    // length not yet known.
    QCOMPARE(sheet->edit(), (BookmarkEdit{one.record.id, bookmark, one.record.lastKnownDuration.value_or(0)}));

    // The transport keys are the sheet's while it is open.
    QSignalSpy posted(&rig.app->notifications(), &Notifications::posted);
    QTest::keyClick(rig.window().windowHandle(), Qt::Key_Space);
    QCOMPARE(posted.count(), 0);

    // The transport bar's request edits through the same sheet; dismissing it clears the edit.
    auto *bar = rig.window().findChild<TransportBar *>();
    QVERIFY(bar);
    // Sent while the first sheet is still open, so it also covers a second request during an edit.
    Q_EMIT bar->editBookmarkRequested(one, bookmark);
    sheet = qobject_cast<BookmarkEditor *>(rig.root().bookmarkSheet());
    QVERIFY(sheet);
    sheet->reject();
    QTRY_VERIFY(!rig.root().bookmarkSheet());
    // Counts every editor in the window, so a sheet left behind by the first of the two requests
    // would be found here.
    QCOMPARE(rig.window().findChildren<BookmarkEditor *>().size(), 0);
}

void RootViewTest::allRemoteHintNeedsEveryClipInTheCloud()
{
    TempMediaTree disk;
    // Both files are placeholders, so at first the playlist has no clip that can play without a
    // download.
    QVERIFY(disk.addPlaceholder(QStringLiteral("Cloud/a.wav"), 200000));
    QVERIFY(disk.addPlaceholder(QStringLiteral("Cloud/b.wav"), 200000));
    AppRig rig;
    QVERIFY(rig.addRoot(disk.root()));
    QVERIFY(rig.show());
    const QUuid rootID = rig.library().roots().first().id;
    rig.library().selectFolder(uuidString(rootID) + QStringLiteral("/Cloud"));
    QCOMPARE(rig.library().selectedFolder()->clips.size(), 2);
    auto *hint = child<QLabel>(rig, QStringLiteral("all-remote-hint"));
    QVERIFY(hint);
    QTRY_VERIFY(hint->isVisible());
    QCOMPARE(hint->text(),
             QStringLiteral("These files are in the cloud. Click a cloud badge to download before the show."));

    // One local clip removes the hint.
    QVERIFY(disk.addTone(QStringLiteral("Cloud/c.wav"), 0.2));
    // The spy is set up before the rescan, so a scan that finishes within the call is counted too.
    QSignalSpy installed(&rig.library(), &LibraryStore::scanInstalled);
    rig.library().rescan(rootID);
    QVERIFY(installed.count() > 0 || installed.wait(10000));
    // Two clips in the cloud and a local one: the hint has to go as soon as not every clip is
    // remote.
    QTRY_COMPARE(rig.library().selectedFolder()->clips.size(), 3);
    QTRY_VERIFY(!hint->isVisible());
}

void RootViewTest::listAndTreeRequestsReachTheStore()
{
    ShowRig s;
    QVERIFY(s.ready);
    AppRig &rig = s.rig;
    auto *list = child<ClipListView>(rig, QStringLiteral("clip-list"));
    auto *tree = rig.window().findChild<FolderTreeView *>();
    QVERIFY(list && tree);
    // A playlist that cannot be found gives an empty list, so the comparisons fail with readable
    // values and nothing is read from an absent node.
    const auto clipsOf = [&rig](const QString &relPath) {
        return titles(rig.library().node(relPath).value_or(LibraryNode{}).clips);
    };
    const QString act1 = s.act(QStringLiteral("Act 1"));
    const QString act2 = s.act(QStringLiteral("Act 2"));
    const QStringList before = clipsOf(act1);
    QCOMPARE(before.size(), 3);

    // Rows of the selected playlist move in the manual order.
    Q_EMIT list->reorderRequested({0}, 3);
    QCOMPARE(clipsOf(act1), (QStringList{before[1], before[2], before[0]}));

    // Repeat cue adds a second entry for the same file.
    Q_EMIT list->duplicateRequested(s.clip(QStringLiteral("two.wav")).record.id);
    QCOMPARE(clipsOf(act1).count(QStringLiteral("two.wav")), 2);

    // A clip dropped on another playlist is copied there; an unknown id does nothing.
    Q_EMIT tree->clipDropped(QUuid::createUuid(), act2);
    Q_EMIT tree->clipDropped(s.clip(QStringLiteral("one.wav")).record.id, act2);
    QTRY_COMPARE(clipsOf(act2).size(), 2);
    QVERIFY(clipsOf(act2).contains(QStringLiteral("four.wav")));
    QVERIFY(clipsOf(act2).contains(QStringLiteral("one.wav")));
}

// The rows the table shows, by file name, and the file of its selected row ("" when none is selected).
static QPair<QStringList, QString> shownRows(const ClipListView &list)
{
    QStringList rows;
    for (int row = 0; row < list.clipModel()->clipCount(); ++row)
        rows << list.clipModel()->clipAt(row).record.filename;
    // The selection is read from the table and not from the store, because the two may differ
    // while a search hides the selected clip.
    const QModelIndexList selected = list.selectionModel()->selectedRows();
    return {rows, selected.isEmpty() ? QString() : rows.value(selected.first().row())};
}

void RootViewTest::typingASearchKeepsTheSelectedClip()
{
    ShowRig s;
    QVERIFY(s.ready);
    AppRig &rig = s.rig;
    auto *list = child<ClipListView>(rig, QStringLiteral("clip-list"));
    auto *search = child<QLineEdit>(rig, QStringLiteral("library-search"));
    const QStringList all{QStringLiteral("one.wav"), QStringLiteral("three.wav"), QStringLiteral("two.wav")};
    QTRY_COMPARE(shownRows(*list).first, all);
    // In name order the rows are one, three, two, so row 1 is three.wav.
    const QRect three = list->visualRect(list->model()->index(1, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, three.center());
    QTRY_COMPARE(rig.library().selectedClipID(), s.clip(QStringLiteral("three.wav")).record.id);

    QTest::mouseClick(search, Qt::LeftButton);
    // The keys add up in the field: "t" finds three and two, then "th" finds only three. The
    // selection has to follow the clip from row to row.
    const QList<std::pair<QString, QPair<QStringList, QString>>> steps{
        {QStringLiteral("t"), {{QStringLiteral("three.wav"), QStringLiteral("two.wav")}, QStringLiteral("three.wav")}},
        {QStringLiteral("h"), {{QStringLiteral("three.wav")}, QStringLiteral("three.wav")}},
    };
    for (const auto &[key, expected] : steps) {
        QTest::keyClicks(search, key);
        QTRY_COMPARE(shownRows(*list), expected);
    }
    QTest::keyClick(search, Qt::Key_Backspace);
    QTRY_COMPARE(shownRows(*list),
                 (QPair<QStringList, QString>{{QStringLiteral("three.wav"), QStringLiteral("two.wav")},
                                              QStringLiteral("three.wav")}));
    // A search that hides the selected clip shows no selection and does not choose another clip; the
    // clip is selected again once it is listed.
    QTest::keyClick(search, Qt::Key_Backspace);
    // The backspace before has emptied the field, so this searches for "o" alone, which is in one
    // and two but not in three.
    QTest::keyClicks(search, QStringLiteral("o"));
    QTRY_COMPARE(shownRows(*list),
                 (QPair<QStringList, QString>{{QStringLiteral("one.wav"), QStringLiteral("two.wav")}, QString()}));
    // The table shows no selected row here, yet the store must still hold three.wav, or the clip
    // could not be selected again below.
    QCOMPARE(rig.library().selectedClipID(), s.clip(QStringLiteral("three.wav")).record.id);
    QTest::keyClick(search, Qt::Key_Backspace);
    QTRY_COMPARE(shownRows(*list), (QPair<QStringList, QString>{all, QStringLiteral("three.wav")}));
    QCOMPARE(rig.library().selectedClipID(), s.clip(QStringLiteral("three.wav")).record.id);
}

void RootViewTest::startingASearchMovesNothing_data()
{
    QTest::addColumn<double>("scale");
    QTest::newRow("100 %") << 1.0;
    QTest::newRow("200 %") << 2.0;
}

// The clear button comes with the first key of a search and goes with the last: the row keeps its
// place meanwhile, so the table and the field do not move while the operator types.
void RootViewTest::startingASearchMovesNothing()
{
    QFETCH(double, scale);
    ShowRig s;
    QVERIFY(s.ready);
    AppRig &rig = s.rig;
    rig.app->uiScale().setScale(scale);
    auto *list = child<ClipListView>(rig, QStringLiteral("clip-list"));
    auto *search = child<QLineEdit>(rig, QStringLiteral("library-search"));
    auto *clear = child(rig, QStringLiteral("clear-search"));
    // Runs the posted layout requests before reading, several times over as one pass can post
    // another. Otherwise a move still waiting in the queue would be missed.
    const auto settledPlaces = [&] {
        for (int pass = 0; pass < 3; ++pass)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        return QList<QRect>{QRect(list->mapTo(&rig.window(), QPoint()), list->size()),
                            QRect(search->mapTo(&rig.window(), QPoint()), search->size())};
    };
    QTRY_VERIFY(list->isVisible());
    // Taken before the field is clicked, so a move caused by the focus alone would be caught as
    // well.
    const QList<QRect> before = settledPlaces();
    QTest::mouseClick(search, Qt::LeftButton);
    QTest::keyClicks(search, QStringLiteral("t"));
    // The button has to be there before the places are compared; earlier the comparison could pass
    // only because nothing had happened yet.
    QTRY_VERIFY(clear->isVisible());
    QCOMPARE(settledPlaces(), before);
    QTest::keyClick(search, Qt::Key_Backspace);
    QTRY_VERIFY(!clear->isVisible());
    QCOMPARE(settledPlaces(), before);
}

void RootViewTest::rememberedRootsRememberTheSelectedClip()
{
    ShowFolder show;
    AppRig rig;
    QSignalSpy installed(&rig.library(), &LibraryStore::scanInstalled);
    // Passing true makes the root a remembered one, and the window stores the selected clip only
    // for those.
    rig.library().addRoot(QUrl::fromLocalFile(show.root()), true);
    QVERIFY(installed.count() > 0 || installed.wait(10000));
    QVERIFY(rig.library().persistsRoots());
    QVERIFY(rig.show());
    const ResolvedClip two = *rig.clipNamed(QStringLiteral("two.wav"));
    const ResolvedClip three = *rig.clipNamed(QStringLiteral("three.wav"));
    rig.library().selectFolder(two.folderRelPath);
    auto *list = child<ClipListView>(rig, QStringLiteral("clip-list"));
    Q_EMIT list->clipSelected(two.record.id);
    QCOMPARE(QSettings().value(QStringLiteral("lastSelectedClipID")).toString(), uuidString(two.record.id));
    // An edit request selects the clip too, so it has to be remembered in the same way as a plain
    // selection.
    Q_EMIT list->clipEditRequested(three.record.id);
    QCOMPARE(QSettings().value(QStringLiteral("lastSelectedClipID")).toString(), uuidString(three.record.id));
}

// The offscreen platform and many desktops have no theme icon under these names: a symbol without an
// icon in the project's own set shows as a blank button.
void RootViewTest::everyShownSymbolHasAnIconOfOurOwn()
{
    ShowRig s;
    QVERIFY(s.ready);
    // A clip is playing, so the symbols that belong to the playing state are among those checked.
    QVERIFY(s.play(s.clip(QStringLiteral("one.wav"))));
    QStringList missing;
    int symbols = 0;
    for (QWidget *widget : s.rig.window().findChildren<QWidget *>()) {
        // Reading a property that a widget does not have gives an empty string, so widgets without
        // a symbol drop out here.
        const QString name = widget->property("symbolName").toString();
        if (name.isEmpty())
            continue;
        ++symbols;
        if (!QFile::exists(QStringLiteral(":/icons/%1.svg").arg(name)))
            missing << name;
    }
    // Guards the test itself: if the property were renamed, no symbol would be found and the list
    // of missing icons would be empty.
    QVERIFY(symbols > 5);
    missing.removeDuplicates();
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral(", "))));
}

void RootViewTest::showControlsLeaveTheKeysToTheClipTable_data()
{
    QTest::addColumn<QString>("control");
    // The values are object names, looked up with child(), so they have to match the names set in
    // the window.
    QTest::newRow("master volume") << QStringLiteral("master-volume");
    QTest::newRow("output picker") << QStringLiteral("output-device-picker");
    QTest::newRow("clip volume") << QStringLiteral("clip-volume");
    QTest::newRow("scrubber") << QStringLiteral("scrubber");
}

// A stray key or scroll never changes the output, a volume or the position: the controls give the
// keyboard back to the clip table, whose arrows move the selection, and take the wheel only once
// clicked into.
void RootViewTest::showControlsLeaveTheKeysToTheClipTable()
{
    QFETCH(QString, control);
    ShowRig s;
    QVERIFY(s.ready);
    AppRig &rig = s.rig;
    rig.select(s.clip(QStringLiteral("one.wav")));
    auto *table = child<ClipListView>(rig, QStringLiteral("clip-list"));
    QWidget *widget = child(rig, control);
    QTRY_VERIFY(widget && widget->isVisible() && widget->isEnabled() && table->isVisible());

    const QStringList untouched = showState(rig);
    wheelOver(widget, -1);
    wheelOver(widget, 1);
    QCOMPARE(showState(rig), untouched);

    QTest::mouseClick(widget, Qt::LeftButton);
    // A click on the picker opens its list, which takes the keys. Escape closes it without a
    // choice, so the output stays as it was.
    if (qobject_cast<QComboBox *>(widget)) {
        QTRY_VERIFY(QApplication::activePopupWidget());
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!QApplication::activePopupWidget());
    }
    QTRY_VERIFY(table->hasFocus());
    // A new reference is taken after the click, because clicking a slider may itself change its
    // value. From here on the keys must change nothing.
    const QStringList clicked = showState(rig);
    QWindow *keys = rig.window().windowHandle();
    QTest::keyClick(keys, Qt::Key_Down);
    QCOMPARE(rig.library().selectedClipID(), std::optional(s.clip(QStringLiteral("three.wav")).record.id));
    // With the rows one, three, two and three selected, the keys go to two, back to three, up to
    // one and down to three again. Ending on the same clip shows that the table took all four.
    for (Qt::Key key : {Qt::Key_PageDown, Qt::Key_Up, Qt::Key_PageUp, Qt::Key_Down})
        QTest::keyClick(keys, key);
    QCOMPARE(rig.library().selectedClipID(), std::optional(s.clip(QStringLiteral("three.wav")).record.id));
    QCOMPARE(showState(rig), clicked);

    // Clicked into, a volume takes the wheel (the scrubber shows the position again). The picker's
    // click ended in its list: the wheel over it changes nothing.
    if (control == QLatin1String("scrubber"))
        return;
    const int value = controlValue(widget);
    // The click above counts as going into the control, so this notch may move a volume slider,
    // unlike those sent before the click.
    wheelOver(widget, -1);
    if (qobject_cast<QComboBox *>(widget))
        QCOMPARE(controlValue(widget), value);
    else
        QVERIFY(controlValue(widget) != value);
}

// A choice from the output picker's list ends the picker's interaction (its popup swallowed the
// pointer's leaving): the next wheel over the picker, the volumes or the scrubber changes nothing.
void RootViewTest::wheelAfterAnOutputChoiceChangesNothing()
{
    ShowRig s;
    QVERIFY(s.ready);
    AppRig &rig = s.rig;
    rig.select(s.clip(QStringLiteral("one.wav")));
    auto *picker = child<QComboBox>(rig, QStringLiteral("output-device-picker"));
    // At least two entries are needed, so that the last row can be a different choice from the
    // current one.
    QTRY_VERIFY(picker && picker->isVisible() && picker->count() > 1);
    QTest::mouseClick(picker, Qt::LeftButton);
    QTRY_VERIFY(QApplication::activePopupWidget());
    QAbstractItemView *list = picker->view();
    const int row = picker->count() - 1;
    // The list ignores a release that comes right after it opened (the click that opened it).
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualRect(list->model()->index(row, 0)).center());
    QTRY_VERIFY(!QApplication::activePopupWidget());
    QCOMPARE(picker->currentIndex(), row);

    // Taken after the choice, which has changed the output itself; only what the wheel does from
    // here on is compared.
    const QStringList chosen = showState(rig);
    for (const char *control : {"output-device-picker", "master-volume", "clip-volume", "scrubber"}) {
        wheelOver(child(rig, QString::fromLatin1(control)), -1);
        wheelOver(child(rig, QString::fromLatin1(control)), 1);
    }
    QCOMPARE(showState(rig), chosen);
    QCOMPARE(picker->currentIndex(), row);
}

// Tab moves between the window's parts and never moves the selection that Space plays; the show
// controls take the focus from Tab only.
void RootViewTest::tabWalksTheWindowsParts()
{
    ShowRig s;
    QVERIFY(s.ready);
    AppRig &rig = s.rig;
    const ResolvedClip one = s.clip(QStringLiteral("one.wav"));
    rig.select(one);
    auto *table = child<ClipListView>(rig, QStringLiteral("clip-list"));
    QTRY_VERIFY(table->isVisible() && table->hasFocus());
    QWindow *keys = rig.window().windowHandle();
    // A part counts as focused when any widget inside it has the focus, since the inspector passes
    // it to its own fields. With no focus at all the answer is false.
    const auto focusIsIn = [](const QWidget *part) {
        const QWidget *focus = QApplication::focusWidget();
        return focus && (focus == part || part->isAncestorOf(focus));
    };

    QStringList visited;
    const QList<QPair<QString, QWidget *>> parts{
        {QStringLiteral("sidebar"), child(rig, QStringLiteral("folder-tree"))},
        {QStringLiteral("search"), child(rig, QStringLiteral("library-search"))},
        {QStringLiteral("table"), table},
        {QStringLiteral("inspector"), child(rig, QStringLiteral("clip-inspector"))},
        {QStringLiteral("master volume"), child(rig, QStringLiteral("master-volume"))},
        {QStringLiteral("output picker"), child(rig, QStringLiteral("output-device-picker"))},
        {QStringLiteral("scrubber"), child(rig, QStringLiteral("scrubber"))},
    };
    // Checked before the walk, because focusIsIn calls a method on the part and must not get a
    // null one.
    for (const auto &part : parts)
        QVERIFY2(part.second, qPrintable(part.first));
    // Ends as soon as all seven parts were visited. The limit of 80 steps stops a walk that goes
    // round without ever reaching one of them.
    for (int step = 0; step < 80 && visited.size() < parts.size(); ++step) {
        QTest::keyClick(keys, Qt::Key_Tab);
        for (const auto &part : parts) {
            if (focusIsIn(part.second) && !visited.contains(part.first))
                visited << part.first;
        }
        // Checked after each key and not only at the end, so a selection that moved and came back
        // would be noticed.
        QCOMPARE(rig.library().selectedClipID(), std::optional(one.record.id));
    }
    QCOMPARE(visited.size(), parts.size());
    // The inspector comes right after the table, and Shift+Tab goes back to it.
    table->setFocus();
    QTest::keyClick(keys, Qt::Key_Tab);
    // Index 3 is the inspector in the list above, so the order of that list must stay as it is.
    QVERIFY(focusIsIn(parts[3].second));
    // Shift+Tab reaches a window as the Backtab key with Shift held, so it is sent in that form.
    QTest::keyClick(keys, Qt::Key_Backtab, Qt::ShiftModifier);
    QVERIFY(table->hasFocus());
    QCOMPARE(rig.library().selectedClipID(), std::optional(one.record.id));

    // Clicked, a show control still leaves the keys to the table.
    for (const char *control : {"master-volume", "output-device-picker", "clip-volume", "scrubber"})
        QCOMPARE(child(rig, QString::fromLatin1(control))->focusPolicy(), Qt::TabFocus);
}

// A title edit that ends with a click on another row leaves the keyboard with the clip table: Down
// moves on from the clicked row.
void RootViewTest::titleEditEndsWithTheKeysOnTheTable()
{
    ShowRig s;
    QVERIFY(s.ready);
    AppRig &rig = s.rig;
    auto *table = child<ClipListView>(rig, QStringLiteral("clip-list"));
    QTRY_VERIFY(table->isVisible());
    const auto rowCentre = [table](int row) { return table->visualRect(table->model()->index(row, 0)).center(); };
    // A click with Alt held asks for the clip's title to be edited, where a plain click would only
    // select the row.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::AltModifier, rowCentre(0));
    QTRY_VERIFY(rig.root().editingClip());
    auto *title = child<QLineEdit>(rig, QStringLiteral("clip-title-editor"));
    QTRY_VERIFY(title && title->hasFocus());
    QTest::keyClicks(title, QStringLiteral("Intro"));

    // A plain click on the next row has to end the edit, save the typed title and give the keys
    // back, all without Return.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, rowCentre(1));
    QTRY_VERIFY(!rig.root().editingClip());
    QTRY_VERIFY(table->hasFocus());
    QTest::keyClick(rig.window().windowHandle(), Qt::Key_Down);
    // Down from the clicked row 1, three.wav, leads to two.wav. Had the keys stayed in the title
    // field, the selection would not have moved.
    QCOMPARE(rig.library().selectedClipID(), std::optional(s.clip(QStringLiteral("two.wav")).record.id));
    QCOMPARE(s.clip(QStringLiteral("one.wav")).record.title, QStringLiteral("Intro"));
}

void RootViewTest::clipTableHasTheKeysWhenTheWindowOpens()
{
    {
        // The block closes the first window before the second opens, so the two do not compete for
        // the focus.
        ShowRig s;
        QVERIFY(s.ready);
        auto *table = child<ClipListView>(s.rig, QStringLiteral("clip-list"));
        QTRY_VERIFY(table->hasFocus());
        s.rig.select(s.clip(QStringLiteral("one.wav")));
        QTest::keyClick(s.rig.window().windowHandle(), Qt::Key_Down);
        QCOMPARE(s.rig.library().selectedClipID(), std::optional(s.clip(QStringLiteral("three.wav")).record.id));
    }
    // The first media root arrives after the window opened (as the saved roots do). The playlist lists
    // its clips in name order: one, three, two.
    AppRig rig;
    // Shown with an empty library, so the table is not there to take the focus yet and has to get
    // it when the root arrives.
    QVERIFY(rig.show());
    ShowFolder show;
    QVERIFY(rig.addRoot(show.root()));
    const ResolvedClip one = *rig.clipNamed(QStringLiteral("one.wav"));
    rig.select(one);
    auto *table = child<ClipListView>(rig, QStringLiteral("clip-list"));
    QTRY_VERIFY(table->isVisible() && table->hasFocus());
    QTest::keyClick(rig.window().windowHandle(), Qt::Key_Down);
    QCOMPARE(rig.library().selectedClipID(), std::optional(rig.clipNamed(QStringLiteral("three.wav"))->record.id));
}

// Typed text lands where the operator sees it: an edit request scrolls the clip's title field into view.
void RootViewTest::editingBringsTheTitleFieldIntoView()
{
    ShowRig s;
    QVERIFY(s.ready);
    AppRig &rig = s.rig;
    // The smallest size the window allows, which leaves the inspector too low for its contents, so
    // it has to scroll.
    rig.window().resize(1180, 720);
    auto *inspector = child<QAbstractScrollArea>(rig, QStringLiteral("clip-inspector"));
    auto *table = child<ClipListView>(rig, QStringLiteral("clip-list"));
    // A scroll range above zero is the precondition: if everything fitted, the title would be in
    // view without any scrolling.
    QTRY_VERIFY(table->isVisible() && inspector->verticalScrollBar()->maximum() > 0);
    const auto titleInView = [inspector] {
        // Looked up at each try, as the editor may not exist until the edit has begun.
        auto *field = inspector->findChild<QLineEdit *>(QStringLiteral("clip-title-editor"));
        if (!field || !field->hasFocus() || !field->isVisible())
            return false;
        const QRect shown(field->mapTo(inspector->viewport(), QPoint()), field->size());
        // The rectangle is in viewport coordinates and has to lie inside as a whole, so a field
        // cut at the edge does not count.
        return inspector->viewport()->rect().contains(shown);
    };
    for (const int row : {1, 2}) {
        // Scrolls to the bottom before each edit, away from the title. The second round starts
        // while the first clip is still being edited.
        inspector->verticalScrollBar()->setValue(inspector->verticalScrollBar()->maximum());
        const QPoint at = table->visualRect(table->model()->index(row, 0)).center();
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::AltModifier, at);
        QTRY_VERIFY(rig.root().editingClip());
        QTRY_VERIFY(titleInView());
    }
}

void RootViewTest::selectedClipsFileIsPreparedForPlaying()
{
    // Moving the selection with the keys tells the engine which file may be played next, so that it
    // can learn what it needs of it (where a long file's packets lie) before the GO.
    ShowRig s;
    QVERIFY(s.ready);
    AppRig &rig = s.rig;
    rig.select(s.clip(QStringLiteral("one.wav")));
    auto *table = child<ClipListView>(rig, QStringLiteral("clip-list"));
    QTRY_VERIFY(table->isVisible() && table->hasFocus());
    // Selecting one.wav may already have prepared its file, so the record is emptied and holds
    // only what the key causes.
    rig.engine->prepared.clear();
    QTest::keyClick(rig.window().windowHandle(), Qt::Key_Down);
    const ResolvedClip next = s.clip(QStringLiteral("three.wav"));
    QCOMPARE(rig.library().selectedClipID(), std::optional(next.record.id));
    // Compared as a whole list: exactly one file, that of the newly selected clip, and none of its
    // neighbours.
    QCOMPARE(rig.engine->prepared, QList<QUrl>{next.url});
}

QTEST_MAIN(RootViewTest)
#include "RootViewTest.moc"
