/*
 * Builds small, repeatable audio libraries on disk for automated runs. Each builder clears its own
 * root, creates the folders, and writes generated tones through writeWaveFile; the relink builder
 * then adds a sidecar describing a clip that its folder lacks. Failures surface as FileError, so a
 * returned path means that the builder ran to its end.
 */
#include "app/TestRunFixtures.h"

#include "app/WaveFile.h"
#include "model/SidecarCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace
{

constexpr qint32 kRate = 44100;

void makeFolder(const QString &path)
{
    if (!QDir().mkpath(path))
        throw FileError(QStringLiteral("%1: could not create the folder").arg(path).toStdString());
}

// Deletes everything below the named folder, including files that no builder wrote, and returns
// the path without creating it. The caller makes the folders afterwards.
QString freshRoot(const QString &baseFolder, const QString &name)
{
    const QString root = QDir(baseFolder).filePath(name);
    QDir(root).removeRecursively(); // a tree that is not there is fine
    return root;
}

SidecarFile missingStingSidecar(qint64 fileSize)
{
    ClipRecord record;
    record.id = QUuid(QStringLiteral("FEEDFEED-FEED-FEED-FEED-FEEDFEEDFEED"));
    record.filename = QStringLiteral("sting.wav");
    record.lastKnownDuration = 0.5;
    record.lastKnownFileSize = fileSize;
    SidecarFile sidecar;
    sidecar.items = {record};
    // The slot refers to the record by its index in items, so 0 needs the single record set just
    // above.
    sidecar.itemSlots = {SidecarFile::ItemSlot::known(0)};
    return sidecar;
}

} // namespace

QString sampleLibraryFolder(const QString &baseFolder)
{
    return QDir(baseFolder).filePath(QStringLiteral("BellwickSample"));
}

QString buildSampleLibraryFixture(const QString &baseFolder)
{
    // The name is taken from sampleLibraryFolder, so the path announced there and the one built
    // here cannot drift apart.
    const QString root = freshRoot(baseFolder, QFileInfo(sampleLibraryFolder(baseFolder)).fileName());
    const QDir dir(root);
    makeFolder(root);
    makeFolder(dir.filePath(QStringLiteral("Event/Session 1")));
    makeFolder(dir.filePath(QStringLiteral("Event/Session 2")));
    struct Tone {
        const char *path;
        double seconds;
        double frequency;
    };
    const Tone tones[] = {
        {"Event/Session 1/intro.wav", 3.0, 440},
        {"Event/Session 1/bed.wav", 8.0, 330},
        {"Event/Session 2/sting.wav", 1.5, 660},
        {"Event/Session 2/outro.wav", 2.5, 220},
        {"walk-on.wav", 2.0, 523.25},
    };
    for (const Tone &tone : tones)
        writeWaveFile(dir.filePath(QLatin1String(tone.path)), toneSamples(tone.seconds, tone.frequency, kRate), kRate);
    return root;
}

QString buildRelinkPromptFixture(const QString &baseFolder)
{
    const QString root = freshRoot(baseFolder, QStringLiteral("BellwickRelinkPrompt"));
    const QDir dir(root);
    // SessionA has to be made here because QFile does not create missing folders; writeWaveFile
    // would create the other two itself.
    for (const char *folder : {"SessionA", "SessionB", "SessionC"})
        makeFolder(dir.filePath(QLatin1String(folder)));
    const QList<qint16> sting = toneSamples(0.5, 440, kRate);
    const QString copyB = dir.filePath(QStringLiteral("SessionB/sting.wav"));
    writeWaveFile(copyB, sting, kRate);
    writeWaveFile(dir.filePath(QStringLiteral("SessionC/sting.wav")), sting, kRate);

    // The size is read from the written file, not calculated. Half a second at 44100 Hz is 22050
    // samples, so it comes to 44 + 44100 = 44144 bytes.
    const QFileInfo info(copyB);
    if (!info.exists())
        throw FileError(QStringLiteral("%1: could not read its size").arg(copyB).toStdString());
    const QByteArray json =
        QJsonDocument(encodeSidecarObject(missingStingSidecar(info.size()))).toJson(QJsonDocument::Indented);
    const QString sidecarPath = dir.filePath(QStringLiteral("SessionA/") + kSidecarFileName);
    QFile file(sidecarPath);
    // A short write counts as a failure too, as the number of bytes written must equal the whole
    // text.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(json) != json.size())
        throw FileError(QStringLiteral("%1: %2").arg(sidecarPath, file.errorString()).toStdString());
    return root;
}
