#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

// A temporary media folder tree for tests. Paths are relative to the tree's root.
class TempMediaTree {
public:
    TempMediaTree();

    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path(); }
    QUrl rootUrl() const { return QUrl::fromLocalFile(m_dir.path()); }
    QString path(const QString &rel) const;
    QUrl url(const QString &rel) const { return QUrl::fromLocalFile(path(rel)); }

    bool mkdir(const QString &rel) const;
    // Writes a tone WAV (creating parent folders).
    bool addTone(const QString &rel, double seconds = 1.0, double frequency = 440.0) const;
    bool addSilence(const QString &rel, double seconds = 1.0) const;
    // Writes raw bytes (creating parent folders).
    bool addFile(const QString &rel, const QByteArray &bytes) const;
    // A sparse file with a size but no allocated blocks, as a cloud placeholder shows on Linux.
    bool addPlaceholder(const QString &rel, qint64 size) const;
    // Encodes a tone to mp3/m4a/aac/aiff by the extension, through a temporary WAV.
    bool addEncoded(const QString &rel, double seconds = 1.0, const QStringList &ffmpegArgs = {}) const;

    QByteArray read(const QString &rel) const;
    bool exists(const QString &rel) const;
    bool remove(const QString &rel) const;
    bool rename(const QString &fromRel, const QString &toRel) const;

private:
    bool ensureParent(const QString &rel) const;
    QTemporaryDir m_dir;
};

// Points the XDG folders (config, data, cache) of this process at a private temporary tree,
// so tests never touch the user's own files. Call before QStandardPaths is first used.
void usePrivateXdgFolders();
