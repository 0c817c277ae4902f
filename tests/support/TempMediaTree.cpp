/*
 * Creates, reads and changes files under one temporary root, with path() turning each relative
 * name into an absolute one. Calls that create a file or move one make the missing parent folders
 * first through ensureParent(), and they report failure as false so that the test can assert on
 * it. QTemporaryDir deletes the tree when the object is destroyed. The free function at the end
 * touches no tree: it redirects the process environment.
 */
#include "support/TempMediaTree.h"

#include "support/WavWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <unistd.h>

TempMediaTree::TempMediaTree() : m_dir(QDir::tempPath() + QStringLiteral("/bellwick-media-XXXXXX")) {}

QString TempMediaTree::path(const QString &rel) const
{
    return rel.isEmpty() ? m_dir.path() : m_dir.path() + QLatin1Char('/') + rel;
}

bool TempMediaTree::mkdir(const QString &rel) const
{
    // An existing folder also counts as success, so calling this twice is harmless.
    return QDir().mkpath(path(rel));
}

bool TempMediaTree::ensureParent(const QString &rel) const
{
    return QDir().mkpath(QFileInfo(path(rel)).absolutePath());
}

bool TempMediaTree::addTone(const QString &rel, double seconds, double frequency) const
{
    return ensureParent(rel) && writeTone(path(rel), seconds, frequency);
}

bool TempMediaTree::addSilence(const QString &rel, double seconds) const
{
    return ensureParent(rel) && writeSilence(path(rel), seconds);
}

bool TempMediaTree::addFile(const QString &rel, const QByteArray &bytes) const
{
    if (!ensureParent(rel))
        return false;
    QFile f(path(rel));
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

bool TempMediaTree::addPlaceholder(const QString &rel, qint64 size) const
{
    if (!ensureParent(rel))
        return false;
    const QByteArray native = QFile::encodeName(path(rel));
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    // Growing an empty file this way writes no data, which leaves a hole of `size` bytes on file
    // systems that support sparse files.
    const bool ok = ::ftruncate(fd, size) == 0;
    ::close(fd);
    return ok;
}

bool TempMediaTree::addEncoded(const QString &rel, double seconds, const QStringList &ffmpegArgs) const
{
    if (!ensureParent(rel))
        return false;
    const QString wav = path(rel) + QStringLiteral(".source.wav");
    const bool ok = writeTone(wav, seconds) && encodeWithFfmpeg(wav, path(rel), ffmpegArgs);
    // The source WAV sits beside the target, so it goes even when encoding failed; otherwise a
    // folder scan would find it.
    QFile::remove(wav);
    return ok;
}

QByteArray TempMediaTree::read(const QString &rel) const
{
    QFile f(path(rel));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool TempMediaTree::exists(const QString &rel) const
{
    return QFileInfo::exists(path(rel));
}

bool TempMediaTree::remove(const QString &rel) const
{
    return QFile::remove(path(rel));
}

bool TempMediaTree::rename(const QString &fromRel, const QString &toRel) const
{
    return ensureParent(toRel) && QFile::rename(path(fromRel), path(toRel));
}

void usePrivateXdgFolders()
{
    // Being static, it gives repeated calls the same folder; never being deleted, it outlasts code
    // that still writes during exit.
    static QTemporaryDir *home = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/bellwick-xdg-XXXXXX"));
    const QString base = home->path();
    for (const char *sub : {"config", "data", "cache"})
        QDir().mkpath(base + QLatin1Char('/') + QLatin1String(sub));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(base + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(base + QStringLiteral("/data")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(base + QStringLiteral("/cache")));
    // In test mode QStandardPaths uses its own test folders and ignores the XDG variables set
    // above.
    QStandardPaths::setTestModeEnabled(false);
}
