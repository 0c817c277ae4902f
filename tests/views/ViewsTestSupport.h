#pragma once

// Shared helpers of the views' tests: a real library store over a real temporary media tree.

#include "library/StoreTestSupport.h"

#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

// Adds the folder of the tree as a media root (not remembered) and waits until its scan is installed.
inline bool addScannedRoot(LibraryStore &store, const TempMediaTree &disk, const QString &rel)
{
    QSignalSpy installed(&store, &LibraryStore::scanInstalled);
    store.addRoot(disk.url(rel), false);
    return installed.count() > 0 || installed.wait(10000);
}

// The clips of the scanned folder with that path below the first root ("" for the root folder).
inline QList<ResolvedClip> clipsOf(const LibraryStore &store, const QString &below = {})
{
    if (store.roots().isEmpty())
        return {};
    const QString root = uuidString(store.roots().first().id);
    const auto node = store.node(below.isEmpty() ? root : root + QLatin1Char('/') + below);
    return node ? node->clips : QList<ResolvedClip>{};
}

inline QUuid idOfFile(const QList<ResolvedClip> &clips, const QString &filename)
{
    for (const ResolvedClip &clip : clips) {
        if (clip.record.filename == filename)
            return clip.record.id;
    }
    return {};
}

// A drop from another program: its URI list arrives as written, unusable entries included (Qt's own
// QMimeData would drop those when it stores the list).
class RawUriList : public QMimeData
{
public:
    explicit RawUriList(QByteArray list) : m_list(std::move(list)) {}
    QStringList formats() const override { return {QStringLiteral("text/uri-list")}; }

protected:
    QVariant retrieveData(const QString &format, QMetaType) const override
    {
        return format == QLatin1String("text/uri-list") ? QVariant(m_list) : QVariant();
    }

private:
    QByteArray m_list;
};
