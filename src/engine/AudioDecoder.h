#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

// Reads one audio file as interleaved float frames at the file's own sample rate, in `channels`
// channels (mono is copied to every channel, more channels are mixed down). Thread: one thread at a
// time; never used on the audio thread.
class AudioDecoder {
public:
    virtual ~AudioDecoder() = default;

    virtual int sampleRate() const = 0;
    // Positions at the file's frame `frame` exactly: the next read starts with that frame.
    virtual bool seekToFrame(qint64 frame) = 0;
    // Up to maxFrames frames into out; 0 at the end of the file or after an unrecoverable error.
    virtual int read(float *out, int maxFrames) = 0;
    // The last error, for the log; empty when none.
    virtual QString errorString() const = 0;
};

// Opens a decoder for a file, giving frames in `channels` channels; null (and an error text) when
// the file does not open as audio.
using AudioDecoderFactory =
    std::function<std::unique_ptr<AudioDecoder>(const QString &path, int channels, QString *error)>;
