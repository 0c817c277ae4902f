#pragma once

#include <QString>

#include <optional>

// What FFmpeg reports of an audio file without decoding it whole.
struct AudioFileInfo {
    double durationSeconds = 0; // frames / sample rate, exact to the frame
    qint64 frames = 0;
    int sampleRate = 0;
    int channels = 0;
};

// Opens the file as audio and measures its playing time; none when it does not open as audio.
// Durations must be right to well within 0.05 s for wav, aiff, mp3 (also without a header frame),
// m4a and aac. Thread-safe; never reads the whole file into memory.
std::optional<AudioFileInfo> probeAudioFile(const QString &path);
