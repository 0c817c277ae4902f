#pragma once

#include <QString>

#include <optional>

struct AVFormatContext;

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

// Opens a file's container the one way both the scan and the player do, so that what the list shows
// with a length the player opens, and what the player opens the list shows: the format its first
// bytes are signed with (whatever its name says), else the one its extension names (mp3 and raw AAC
// carry no signature), else FFmpeg's guess among the formats of audio files, reading local files
// only. Null unless it holds an audio stream that a decoder exists for, with a known rate and
// channel count. The caller closes it with avformat_close_input.
AVFormatContext *openAudioContainer(const QString &path);
// The stream of `format` that openAudioContainer found playable.
int playableAudioStream(const AVFormatContext *format);
