#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>

// The transcript store of the application: loaded transcripts, progress lines and errors, keyed by a
// recording's file URL. This first version holds no transcripts yet; the service client and the
// transcript cache arrive with the transcript window. GUI thread only.
class TranscriptionService : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    const QHash<QUrl, QString> &progress() const { return m_progress; }
    const QHash<QUrl, QString> &errors() const { return m_errors; }
    bool hasTranscript(const QUrl &recording) const;

    // Reads the transcript cached beside the recording; a missing cache changes nothing.
    void loadTranscript(const QUrl &recording);

Q_SIGNALS:
    void documentsChanged();
    void progressChanged();

private:
    QHash<QUrl, QString> m_progress;
    QHash<QUrl, QString> m_errors;
};
