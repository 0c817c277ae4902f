#pragma once

#include <QString>
#include <QUrl>

// The files kept beside a recording F/take1.wav: the folder F/.quillrun-transcripts, the transcript
// take1.wav.json and the job record take1.wav.vuzirev-job.json in it.
struct TranscriptCachePaths {
    static inline const QString kFolderName = QStringLiteral(".quillrun-transcripts");

    QString folder;
    QString transcriptFile;
    QString jobRecord;

    static TranscriptCachePaths forRecording(const QUrl &recording);
};
