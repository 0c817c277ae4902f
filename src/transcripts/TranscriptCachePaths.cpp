/*
 * Derives the cache paths by string work alone and creates no folder. The recording's full name is
 * kept, so take1.wav and take1.mp3 in one folder get separate transcripts.
 */
#include "transcripts/TranscriptCachePaths.h"

#include <QDir>
#include <QFileInfo>

TranscriptCachePaths TranscriptCachePaths::forRecording(const QUrl &recording)
{
    const QFileInfo file(recording.toLocalFile());
    TranscriptCachePaths paths;
    paths.folder = QDir(file.absolutePath()).filePath(kFolderName);
    const QString transcriptName = file.fileName() + QStringLiteral(".json");
    paths.transcriptFile = QDir(paths.folder).filePath(transcriptName);
    // The ".json" extension replaced by "vuzirev-job.json".
    paths.jobRecord = QDir(paths.folder).filePath(file.fileName() + QStringLiteral(".vuzirev-job.json"));
    return paths;
}
