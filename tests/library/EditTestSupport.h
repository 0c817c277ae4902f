#pragma once

// A library of one media root for the tests of the store's edits: real folders and WAV files on disk,
// an undo manager attached, and the tree either installed by hand (no scan runs) or scanned.

#include "StoreTestSupport.h"

#include "model/SidecarWriter.h"
#include "model/UndoManager.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

struct EditLibrary {
    TempMediaTree disk;
    QUuid id = QUuid::createUuid();
    LibraryStore store;
    UndoManager undo;

    EditLibrary() { store.setUndoManager(&undo); }
    // A sidecar write or scan still on the file queue would work in the folder while it is removed
    // (leaving a fresh sidecar behind): the queue finishes first.
    ~EditLibrary() { ioQueue().drain(); }
    EditLibrary(const EditLibrary &) = delete;
    EditLibrary &operator=(const EditLibrary &) = delete;

    // Writes each file as a short tone and installs the tree by hand: the root folder holds the
    // files named with an empty folder, every other folder is a child of the root.
    void install(const QList<std::pair<QString, QStringList>> &folders)
    {
        LibraryNode tree = makeFolder(disk.rootUrl(), path());
        for (const auto &[folder, files] : folders) {
            for (const QString &file : files)
                disk.addTone(folder.isEmpty() ? file : folder + QLatin1Char('/') + file, 0.05);
            if (folder.isEmpty()) {
                tree = makeFolder(disk.rootUrl(), path(), files, tree.children);
            } else {
                disk.mkdir(folder);
                tree.children.append(makeFolder(disk.url(folder), path(folder), files));
            }
        }
        store.setRoots({MediaRoot{id, disk.rootUrl(), tree, std::nullopt, std::nullopt}});
    }

    // Adds the disk folder as a real media root and waits for its first scan. Without persist, the
    // store runs as with a root from a launch argument: it writes no user defaults.
    bool addScannedRoot(bool persist = true)
    {
        QSignalSpy installed(&store, &LibraryStore::scanInstalled);
        store.addRoot(disk.rootUrl(), persist);
        if (store.roots().isEmpty())
            return false;
        id = store.roots().first().id;
        return installed.count() > 0 || installed.wait(10000);
    }

    // Waits until every scan asked for so far has been installed and nothing is queued any more.
    bool waitForScans() { return waitForStoreScans(store); }

    QString path(const QString &rest = {}) const
    {
        return rest.isEmpty() ? uuidString(id) : uuidString(id) + QLatin1Char('/') + rest;
    }
    LibraryNode folder(const QString &rest = {}) const { return store.node(path(rest)).value_or(LibraryNode{}); }
    QUuid clipID(const QString &folderRest, qsizetype index) const
    {
        return folder(folderRest).sidecar.items.value(index).id;
    }
    ClipRecord record(const QUuid &clip) const
    {
        const auto found = store.clip(clip);
        return found ? found->record : ClipRecord{};
    }
    QStringList filenames(const QString &folderRest = {}) const
    {
        QStringList names;
        for (const ClipRecord &item : folder(folderRest).sidecar.items)
            names.append(item.filename);
        return names;
    }

    // Closes the undo group of this event-loop pass, as the next pass of a running application would.
    static void settleUndoGroup() { QCoreApplication::processEvents(); }
};

// The sidecar entries and the resolved clips of a folder name the same records in the same order.
inline bool clipsMatchSidecar(const LibraryNode &node)
{
    if (node.clips.size() != node.sidecar.items.size())
        return false;
    for (qsizetype i = 0; i < node.clips.size(); ++i) {
        if (node.clips[i].record != node.sidecar.items[i])
            return false;
    }
    return true;
}

// The names of the folder's child folders, in playlist order.
inline QStringList childNames(const LibraryNode &node)
{
    QStringList names;
    for (const LibraryNode &child : node.children)
        names.append(child.name);
    return names;
}

// A playlist the operator arranged in the folder "Show": b.wav before a.wav, c.wav forgotten, the
// folder Act 2 before Act 1 (each with one file).
inline bool writeArrangedShow(const TempMediaTree &disk)
{
    for (const QString &file : {QStringLiteral("a.wav"), QStringLiteral("b.wav"), QStringLiteral("c.wav"),
                                QStringLiteral("Act 1/x.wav"), QStringLiteral("Act 2/y.wav")}) {
        if (!disk.addTone(QStringLiteral("Show/") + file, 0.05))
            return false;
    }
    SidecarFile sidecar;
    sidecar.items = {ClipRecord::newRecord(QStringLiteral("b.wav")), ClipRecord::newRecord(QStringLiteral("a.wav"))};
    sidecar.ignoredFilenames = {QStringLiteral("c.wav")};
    sidecar.childFolders = {QStringLiteral("Act 2"), QStringLiteral("Act 1")};
    sidecar.renumberItemSlots();
    try {
        writeSidecarFile(sidecar, disk.url(QStringLiteral("Show")));
    } catch (const std::exception &) {
        return false;
    }
    return true;
}
