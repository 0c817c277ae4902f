/*
 * Drives FolderTreeView against a real LibraryStore and reads the outcome back from tree items,
 * signals and the store. Every test starts from a fresh store and a shown view; one that needs
 * folders calls buildLibrary or sets up roots of its own. Rows are keyed by a path that begins
 * with the root's id, so the fixture's helpers turn a short folder name into that key. Scans, file
 * copies and some signals arrive after the call that caused them, so checks wait or poll instead
 * of reading once. Afterwards the view goes before the store, and the I/O queue is drained last.
 */
#include "ViewsTestSupport.h"

#include "views/FolderTreeView.h"

#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

namespace
{
// Keeps the menu's order, so comparing with a list checks both which commands are offered and
// where they stand.
QStringList actionTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts << action->text();
    return texts;
}

// Matches the whole text, ellipsis included, and returns null when nothing fits. Callers use the
// result unchecked, so first compare the full list of texts: a failed QCOMPARE leaves the test
// before the lookup.
QAction *actionNamed(const QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}
} // namespace

// The folder sidebar over a real library: rows, symbols, markers, selection, menus and drops.
class FolderTreeTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempMediaTree> m_disk;
    // Members are destroyed in reverse order, so the view, which is built on a reference to the
    // store, goes before the store, and the store before the disk tree it scans. Keep this order
    // of declaration.
    std::unique_ptr<LibraryStore> m_store;
    std::unique_ptr<FolderTreeView> m_view;

    // Key of a row: the bare root id for the root itself, or "<id>/Act 1" for a folder below it.
    // At least one root must exist, because first() may not be called on an empty list. With
    // several roots the first one is meant.
    QString rel(const QString &below = {}) const
    {
        const QString root = uuidString(m_store->roots().first().id);
        return below.isEmpty() ? root : root + QLatin1Char('/') + below;
    }
    // Looks the row up on each call. Rescans and saved edits rebuild the rows, so a pointer kept
    // across one of them may no longer point to a live item.
    QTreeWidgetItem *item(const QString &below = {}) const { return m_view->itemFor(rel(below)); }
    // The rectangle is in viewport coordinates, which is why clicks and drag events go to the
    // viewport and not to the tree widget.
    QPoint centreOf(QTreeWidgetItem *row) const { return m_view->tree()->visualItemRect(row).center(); }

    // "Show": a.wav; "Show/Act 1": b.wav listed, x.wav ignored, display name "Opening", sub-folder "Deep";
    // "Show/Empty": no audio; "Show/Cloud": one file still in the cloud.
    void buildLibrary()
    {
        // Releases the tree of an earlier test, which stays on disk until now; cleanup has already
        // ended that test's store and drained the queue.
        m_disk = std::make_unique<TempMediaTree>();
        QVERIFY(m_disk->addTone(QStringLiteral("Show/a.wav"), 0.1));
        QVERIFY(m_disk->addTone(QStringLiteral("Show/Act 1/b.wav"), 0.1));
        QVERIFY(m_disk->addTone(QStringLiteral("Show/Act 1/x.wav"), 0.1));
        QVERIFY(m_disk->mkdir(QStringLiteral("Show/Act 1/Deep")));
        QVERIFY(m_disk->mkdir(QStringLiteral("Show/Empty")));
        QVERIFY(m_disk->addPlaceholder(QStringLiteral("Show/Cloud/c.wav"), 100000));
        // The sidecar supplies what the bare files cannot: a display name that differs from the
        // folder's name, and an ignored file that the menu test can put back.
        SidecarFile sidecar;
        sidecar.displayName = QStringLiteral("Opening");
        sidecar.items = {ClipRecord::newRecord(QStringLiteral("b.wav"))};
        sidecar.ignoredFilenames = {QStringLiteral("x.wav")};
        sidecar.childFolders = {QStringLiteral("Deep")};
        // Has to follow the assignment of the items and precede the encoding, so that the
        // numbering covers the final list and reaches the written JSON.
        sidecar.renumberItemSlots();
        QVERIFY(m_disk->addFile(QStringLiteral("Show/Act 1/") + kSidecarFileName,
                                QJsonDocument(encodeSidecarObject(sidecar)).toJson()));
        // Comes last because the scan reads the disk: files, folders and sidecar must all be in
        // place by then.
        QVERIFY(addScannedRoot(*m_store, *m_disk, QStringLiteral("Show")));
    }

private Q_SLOTS:
    void initTestCase() { prepareStoreTests(); }
    void init()
    {
        resetPrivateState();
        m_store = std::make_unique<LibraryStore>();
        m_view = std::make_unique<FolderTreeView>(*m_store);
        m_view->resize(300, 600);
        m_view->show();
        // Row rectangles, visibility and scroll ranges depend on a window that is really on
        // screen, so no test starts before it is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    }
    void cleanup()
    {
        // The view refers to the store and is therefore released first. The drain follows both, so
        // that work they queued does not run on into the next test.
        m_view.reset();
        m_store.reset();
        ioQueue().drain();
    }

    void emptyLibraryKeepsHeaderAndHint()
    {
        QCOMPARE(m_view->tree()->topLevelItemCount(), 0);
        auto *add = m_view->findChild<QToolButton *>(QStringLiteral("add-media-root"));
        QVERIFY(add);
        // The button publishes its icon's name as a property, which lets the test compare a string
        // instead of pixels.
        QCOMPARE(add->property("symbolName").toString(), QStringLiteral("folder.badge.plus"));
        QCOMPARE(add->toolTip(), QStringLiteral("Add media root…"));
        auto *hint = m_view->findChild<QLabel *>(QStringLiteral("folder-drop-hint"));
        QVERIFY(hint && hint->isVisible());
        QCOMPARE(hint->text(), QStringLiteral("Drop media folders here"));
        // A spy records only what is emitted after its construction, so it has to exist before the
        // click.
        QSignalSpy added(m_view.get(), &FolderTreeView::addRequested);
        QTest::mouseClick(add, Qt::LeftButton);
        QCOMPARE(added.count(), 1);
    }

    // At the largest size the hint is wider than the sidebar the operator left at its usual width: it wraps
    // rather than losing its end at the sidebar's edge.
    void dropHintShowsWholeAtTheLargestSize()
    {
        m_view->setFixedWidth(260); // where the main window's divider holds it
        m_view->setScale(2.0);
        auto *hint = m_view->findChild<QLabel *>(QStringLiteral("folder-drop-hint"));
        QVERIFY(hint);
        QTRY_VERIFY(hint->isVisible());
        // Measures the text as the label lays it out, passing the wrap flag only if the label
        // wraps. Without wrapping the result is one long line, which sticks out of a narrow label.
        // It is a lambda so that each poll measures the current font and size.
        auto needed = [hint] {
            const int flags = int(hint->alignment()) | (hint->wordWrap() ? Qt::TextWordWrap : 0);
            return QFontMetrics(hint->font()).boundingRect(hint->contentsRect(), flags, hint->text());
        };
        // Both directions count: a text needing 240×60 in a label of 250×40 fits in width but
        // still fails, since its last line would be cut off.
        QTRY_VERIFY2(hint->contentsRect().contains(needed()),
                     qPrintable(QStringLiteral("the text needs %1×%2, the label shows %3×%4")
                                    .arg(needed().width())
                                    .arg(needed().height())
                                    .arg(hint->contentsRect().width())
                                    .arg(hint->contentsRect().height())));
    }

    void rowsMirrorTheScannedTree()
    {
        buildLibrary();
        QTreeWidgetItem *root = item();
        QVERIFY(root);
        QCOMPARE(root->text(0), QStringLiteral("Show"));
        QCOMPARE(root->data(0, FolderTreeView::SymbolNameRole).toString(), QStringLiteral("music.note.list"));
        QCOMPARE(root->toolTip(0), m_disk->path(QStringLiteral("Show")));
        QStringList children;
        for (int i = 0; i < root->childCount(); ++i)
            children << root->child(i)->data(0, FolderTreeView::RelPathRole).toString();
        // The keys use the folder names on disk, and so does the order: "Act 1" comes first
        // although its row reads "Opening", which would sort after "Empty".
        QCOMPARE(children, (QStringList{rel("Act 1"), rel("Cloud"), rel("Empty")}));
        QCOMPARE(item("Act 1")->text(0), QStringLiteral("Opening")); // the display name
        QCOMPARE(item("Empty")->text(0), QStringLiteral("Empty"));
        QCOMPARE(item("Empty")->data(0, FolderTreeView::SymbolNameRole).toString(), QStringLiteral("folder"));
        QCOMPARE(item("Empty")->childCount(), 0); // no disclosure control
        QCOMPARE(item("Act 1")->child(0)->data(0, FolderTreeView::RelPathRole).toString(), rel("Act 1/Deep"));
        // Only the placeholder file separates these two folders here; the audio in "Act 1" is
        // really on disk.
        QVERIFY(item("Cloud")->data(0, FolderTreeView::CloudFlagRole).toBool());
        QVERIFY(!item("Act 1")->data(0, FolderTreeView::CloudFlagRole).toBool());
        // An item under a collapsed parent has an empty rectangle of height 0, so this also
        // requires the root row to be expanded.
        QVERIFY(m_view->tree()->visualItemRect(item("Empty")).height() >= 28);
    }

    void unscannedRootsShowTheirState_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("tip");
        // An empty error stands for a root that is still waiting for its scan. In the other row
        // the error text itself is expected as the tooltip.
        QTest::newRow("reading") << QString() << "hourglass"
                                 << "Reading folder…";
        QTest::newRow("unavailable") << "Folder unavailable. Add it again to restore access."
                                     << "folder.badge.questionmark"
                                     << "Folder unavailable. Add it again to restore access.";
    }
    void unscannedRootsShowTheirState()
    {
        QFETCH(QString, error);
        QFETCH(QString, symbol);
        QFETCH(QString, tip);
        const QUuid id = QUuid::createUuid();
        // The path ends in a slash, yet the row must read "Gone", so the name cannot simply be
        // whatever follows the last slash. An empty error column becomes nullopt, meaning no error
        // at all.
        MediaRoot root{id, QUrl::fromLocalFile(QStringLiteral("/media/Gone/")), std::nullopt, std::nullopt,
                       error.isEmpty() ? std::nullopt : std::optional<QString>(error)};
        // Goes straight into the store without addScannedRoot, so the row has to be drawn from the
        // root entry alone.
        m_store->setRoots({root});
        QTreeWidgetItem *row = m_view->itemFor(uuidString(id));
        QVERIFY(row);
        QCOMPARE(row->text(0), QStringLiteral("Gone"));
        QCOMPARE(row->data(0, FolderTreeView::SymbolNameRole).toString(), symbol);
        QCOMPARE(row->toolTip(0), tip);
        QVERIFY(!(row->flags() & Qt::ItemIsSelectable));
        QMenu *menu = m_view->buildContextMenu(row);
        QCOMPARE(actionTexts(menu), QStringList{"Forget Media Root"});
        QSignalSpy forget(m_view.get(), &FolderTreeView::forgetRequested);
        menu->actions().first()->trigger();
        QCOMPARE(forget.first().first().value<QUuid>(), id);
        QVERIFY(!m_view->dropOnFolder(uuidString(id), nullptr));
    }

    // Renames the folder behind the store's back and back again. Nothing asks for a rescan, so the
    // store has to notice both changes by itself, which explains the long timeouts.
    void rootWhoseFolderWentAwayShowsItsError()
    {
        buildLibrary();
        const QString show = QDir(m_disk->root()).filePath(QStringLiteral("Show"));
        const QString away = show + QStringLiteral(" (moved aside)");
        // Fixes the starting point, so that the symbol seen later is known to be a change.
        QCOMPARE(item()->data(0, FolderTreeView::SymbolNameRole).toString(), QStringLiteral("music.note.list"));
        QVERIFY(QDir().rename(show, away));
        QTRY_VERIFY_WITH_TIMEOUT(m_store->unavailableRoots().contains(m_store->roots().first().id), 10000);
        // Its tree stays, and its own row says that the folder is not there.
        QTRY_COMPARE(item()->data(0, FolderTreeView::SymbolNameRole).toString(),
                     QStringLiteral("folder.badge.questionmark"));
        QVERIFY2(item()->toolTip(0).startsWith(QStringLiteral("Media folder unavailable")),
                 qPrintable(item()->toolTip(0)));
        QVERIFY(item(QStringLiteral("Act 1")));
        // Back under its name: the row is an ordinary folder again.
        QVERIFY(QDir().rename(away, show));
        QTRY_VERIFY_WITH_TIMEOUT(m_store->unavailableRoots().isEmpty(), 10000);
        QTRY_COMPARE(item()->data(0, FolderTreeView::SymbolNameRole).toString(), QStringLiteral("music.note.list"));
        QVERIFY(!item()->toolTip(0).startsWith(QStringLiteral("Media folder unavailable")));
    }
    void selectionFollowsTheStoreBothWays()
    {
        buildLibrary();
        // Selecting a folder in the tree also selects a clip in the store. That clip is b.wav, the
        // one listed file; x.wav in the same folder is ignored.
        QTest::mouseClick(m_view->tree()->viewport(), Qt::LeftButton, {}, centreOf(item("Act 1")));
        QCOMPARE(m_store->selectedFolderRelPath(), std::optional<QString>(rel("Act 1")));
        QCOMPARE(m_store->selectedClipID(), std::optional<QUuid>(idOfFile(clipsOf(*m_store, "Act 1"), "b.wav")));
        // Empty space keeps the folder.
        QTest::mouseClick(m_view->tree()->viewport(), Qt::LeftButton, {}, QPoint(20, m_view->tree()->height() - 5));
        QCOMPARE(m_store->selectedFolderRelPath(), std::optional<QString>(rel("Act 1")));
        QCOMPARE(m_view->tree()->currentItem(), item("Act 1"));
        // The other direction: the store changes first and the highlight must follow without a
        // click.
        m_store->selectFolder(rel("Empty"));
        QCOMPARE(m_view->tree()->selectedItems(), QList<QTreeWidgetItem *>{item("Empty")});
        // A rescan rebuilds the rows and keeps the highlight.
        QSignalSpy installed(m_store.get(), &LibraryStore::scanInstalled);
        m_store->rescan(m_store->roots().first().id);
        // Waits for the signal rather than polling the highlight, which was already right before
        // the rescan and would pass at once. The row is then looked up again.
        QVERIFY(installed.wait(10000));
        QCOMPARE(m_view->tree()->selectedItems(), QList<QTreeWidgetItem *>{item("Empty")});
    }

    void rebuildsKeepTheScrollPosition()
    {
        m_disk = std::make_unique<TempMediaTree>();
        // Sixty rows of at least 28 pixels come to 1680 or more, well beyond the view's height of
        // 600, so there is something to scroll. Numbers are padded to two digits, as in "Folder
        // 07".
        for (int i = 0; i < 60; ++i)
            QVERIFY(m_disk->addTone(QStringLiteral("Many/Folder %1/a.wav").arg(i, 2, 10, QLatin1Char('0')), 0.05));
        QVERIFY(addScannedRoot(*m_store, *m_disk, QStringLiteral("Many")));
        QScrollBar *bar = m_view->tree()->verticalScrollBar();
        // The range stays 0 until the new rows have been laid out.
        QTRY_VERIFY(bar->maximum() > 0);
        // Half-way down, so that a jump to the top or to the end shows up as a different value.
        bar->setValue(bar->maximum() / 2);
        const int place = bar->value();
        QVERIFY(place > 0);
        // A saved edit reports the roots as changed, which rebuilds the rows.
        const ResolvedClip clip = clipsOf(*m_store, QStringLiteral("Folder 30")).first();
        m_store->updateClipPausePosition(clip.record.id, 1.5);
        // A polling compare would succeed immediately on the unmoved bar. The fixed wait gives a
        // deferred rebuild time to happen first.
        QTest::qWait(50);
        QCOMPARE(bar->value(), place);
    }

    void nowPlayingMarksOneFolder()
    {
        buildLibrary();
        m_view->setCurrentFolderRelPath(rel("Act 1"));
        // Counts over all five rows, so a marker that spreads to the parent "Show" or the child
        // "Deep" is caught as well as a missing one.
        int marked = 0;
        for (const QString &below : {QString(), QStringLiteral("Act 1"), QStringLiteral("Act 1/Deep"),
                                     QStringLiteral("Empty"), QStringLiteral("Cloud")})
            marked += item(below)->data(0, FolderTreeView::NowPlayingRole).toBool() ? 1 : 0;
        QCOMPARE(marked, 1);
        QVERIFY(item("Act 1")->data(0, FolderTreeView::NowPlayingRole).toBool());
        m_store->rescan(m_store->roots().first().id); // rebuilt rows keep the marker
        // The null check turns a moment without the row into another try instead of a crash.
        QTRY_VERIFY(item("Act 1") && item("Act 1")->data(0, FolderTreeView::NowPlayingRole).toBool());
        m_view->setCurrentFolderRelPath(std::nullopt);
        QVERIFY(!item("Act 1")->data(0, FolderTreeView::NowPlayingRole).toBool());
    }

    void menusOfferTheFolderCommands()
    {
        buildLibrary();
        QMenu *rootMenu = m_view->buildContextMenu(item());
        // Only the root offers to be forgotten. It has no "Add to Playlist…" entry, as no file
        // directly in "Show" is ignored.
        QCOMPARE(actionTexts(rootMenu), (QStringList{"Add Media Root…", "Forget Media Root", "Show in File Manager"}));
        QCOMPARE(actionNamed(rootMenu, "Forget Media Root")->toolTip(),
                 QStringLiteral("Remove from this app; audio, notes, bookmarks and transcripts stay on disk."));
        QSignalSpy forget(m_view.get(), &FolderTreeView::forgetRequested);
        actionNamed(rootMenu, "Forget Media Root")->trigger();
        // The view merely reports the request with the root's id. The root is still in the store,
        // and the rest of the test goes on using it.
        QCOMPARE(forget.first().first().value<QUuid>(), m_store->roots().first().id);

        QMenu *subMenu = m_view->buildContextMenu(item("Act 1"));
        QCOMPARE(actionTexts(subMenu), (QStringList{"Add Media Root…", "Show in File Manager", "Add to Playlist…"}));
        QSignalSpy reveal(m_view.get(), &FolderTreeView::revealRequested);
        actionNamed(subMenu, "Show in File Manager")->trigger();
        QCOMPARE(reveal.first().first().toUrl().toLocalFile(), m_disk->path(QStringLiteral("Show/Act 1")));
        QSignalSpy add(m_view.get(), &FolderTreeView::addRequested);
        actionNamed(subMenu, "Add Media Root…")->trigger();
        QCOMPARE(add.count(), 1);

        // Putting an ignored file back into the playlist.
        QMenu *putBack = actionNamed(subMenu, "Add to Playlist…")->menu();
        QCOMPARE(actionTexts(putBack), QStringList{"x.wav"});
        putBack->actions().first()->trigger();
        QVERIFY(!idOfFile(clipsOf(*m_store, "Act 1"), "x.wav").isNull());
        // The menu is built anew from the store: x.wav was the only ignored file, so the whole
        // submenu is gone once it is back.
        QCOMPARE(actionTexts(m_view->buildContextMenu(item("Act 1"))),
                 (QStringList{"Add Media Root…", "Show in File Manager"}));
    }

    void droppedClipIDsReachTheWindow()
    {
        buildLibrary();
        QSignalSpy clips(m_view.get(), &FolderTreeView::clipDropped);
        // Without a folder argument clipsOf reads the root's own playlist, where a.wav lies.
        const QUuid clip = idOfFile(clipsOf(*m_store), "a.wav");
        QMimeData text;
        // A dragged clip travels as plain text holding its id.
        text.setText(uuidString(clip));
        QVERIFY(m_view->dropOnFolder(rel("Empty"), &text));
        QCOMPARE(clips.count(), 0); // delivered on a later pass
        QTRY_COMPARE(clips.count(), 1);
        QCOMPARE(clips.first().at(0).value<QUuid>(), clip);
        QCOMPARE(clips.first().at(1).toString(), rel("Empty"));

        // Any text is accepted at the time of the drop; whether it is an id decides only if a
        // signal follows. A mime object without text or files is refused outright.
        QMimeData words;
        words.setText(QStringLiteral("not a clip"));
        QVERIFY(m_view->dropOnFolder(rel("Empty"), &words)); // taken, then nothing
        QMimeData nothing;
        QVERIFY(!m_view->dropOnFolder(rel("Empty"), &nothing));
        // Shows that nothing more arrives, which needs real time to pass. The count stays at 1
        // from the first drop, and no banner complains.
        QTest::qWait(50);
        QCOMPARE(clips.count(), 1);
        QVERIFY(!m_store->banner());
    }

    void droppedFilesGoToTheFolder()
    {
        buildLibrary();
        QVERIFY(m_disk->addTone(QStringLiteral("Inbox/new.wav"), 0.1));
        QVERIFY(m_disk->mkdir(QStringLiteral("Elsewhere")));
        QSignalSpy clips(m_view.get(), &FolderTreeView::clipDropped);
        // Carries files and a well-formed id together. Were the text read as well, clipDropped
        // would fire, so a count of 0 proves that the files take precedence.
        QMimeData both;
        both.setUrls({m_disk->url(QStringLiteral("Inbox/new.wav")), m_disk->url(QStringLiteral("Elsewhere"))});
        both.setText(uuidString(QUuid::createUuid()));
        // Through the tree as the operator drops it on "Empty".
        const QPoint at = centreOf(item("Empty"));
        // Enter comes before drop, as in a real drag. sendEvent returns after the handler has run,
        // so acceptance can be read straight away.
        QDragEnterEvent enter(at, Qt::CopyAction, &both, Qt::LeftButton, {});
        QApplication::sendEvent(m_view->tree()->viewport(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, &both, Qt::LeftButton, {});
        QApplication::sendEvent(m_view->tree()->viewport(), &drop);
        QVERIFY(drop.isAccepted());
        // The audio file is copied into the folder's playlist, the folder becomes a media root.
        QTRY_VERIFY_WITH_TIMEOUT(!idOfFile(clipsOf(*m_store, "Empty"), "new.wav").isNull(), 10000);
        QVERIFY(m_disk->exists(QStringLiteral("Show/Empty/new.wav")));
        QTRY_COMPARE(m_store->roots().size(), 2);
        // The new root is appended, so first() is still "Show" and the helpers' keys remain valid.
        QCOMPARE(m_store->roots().last().url.toLocalFile(), m_disk->path(QStringLiteral("Elsewhere")));
        QTest::qWait(50);
        QCOMPARE(clips.count(), 0); // the text is not read
    }

    void unreadableEntriesSetTheBanner()
    {
        buildLibrary();
        QVERIFY(m_disk->addTone(QStringLiteral("Inbox/new.wav"), 0.1));
        // One entry that does not form a usable file URL: one failure, the other entry still arrives.
        RawUriList broken("file://[bad/name.wav\r\n" + m_disk->url(QStringLiteral("Inbox/new.wav")).toEncoded() +
                          "\r\n");
        // The drop counts as taken although one entry is bad; that failure is reported later
        // through the banner.
        QVERIFY(m_view->dropOnFolder(rel("Act 1"), &broken));
        QTRY_VERIFY_WITH_TIMEOUT(!idOfFile(clipsOf(*m_store, "Act 1"), "new.wav").isNull(), 10000);
        QTRY_COMPARE(m_store->banner(), std::optional<QString>(QStringLiteral("Could not read the dropped item.")));
    }
};

// Supplies main() with the application object that widgets need. The moc output is included below
// because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(FolderTreeTest)
#include "FolderTreeTest.moc"
