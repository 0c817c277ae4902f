// The engine's file work: opening ahead on the file the operator selected, and opening the clip a
// load plays (on the file work queue, while the engine queue waits for it) or the clip that is to
// follow the sounding one (on the prepare queue).
#include "engine/AudioEngineController.h"

#include "engine/SegmentPlayer.h"
#include "platform/LogCategories.h"
#include "platform/SerialQueue.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <cerrno>
#include <cmath>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace
{

// Whether the file (or a folder on its way) refuses this user: the operator then needs to hear that
// the file cannot be read, not that it is not audio.
bool readingIsRefused(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == EACCES || errno == EPERM;
}

// Whether the audio from `start` decodes: a file whose headers read well but whose body does not (an
// unknown format tag, a damaged body) would otherwise sound as silence. The frames read stay in the
// decoder's hands, so that playing from `start` next costs no second trip through the file.
bool decodesFrom(AudioDecoder &decoder, qint64 start, int channels)
{
    constexpr int kCheckFrames = 256;
    std::vector<float> check(std::size_t(kCheckFrames) * std::max(1, channels));
    return decoder.seekToFrame(start) && decoder.read(check.data(), kCheckFrames) > 0;
}

// The file opened and its audio decoded from `start` (see decodesFrom); none where either fails.
std::unique_ptr<AudioDecoder> openDecodingFrom(const AudioDecoderFactory &decoders, const QString &path, int channels,
                                               qint64 start)
{
    QString error;
    std::unique_ptr<AudioDecoder> decoder = decoders(path, channels, &error);
    if (!decoder || !decodesFrom(*decoder, start, channels))
        return nullptr;
    return decoder;
}

// The library's length of the clip, unless the file is no longer the size it was when that was
// measured: a file rewritten since (a longer take copied over it, a copy that was still running at
// the scan) is measured again, or it would end where the old one did.
std::optional<double> lengthStillKnown(const QString &path, const ScheduleRequest &request)
{
    const std::optional<double> &known = request.knownDurationSeconds;
    if (!known || !std::isfinite(*known) || *known <= 0)
        return std::nullopt;
    if (request.knownFileSize && QFileInfo(path).size() != *request.knownFileSize)
        return std::nullopt;
    return known;
}

} // namespace

void AudioEngineController::prepareToPlay(const QUrl &file)
{
    if (!file.isLocalFile())
        return;
    const QString path = file.toLocalFile();
    // The file opened (an hour-long m4a's index takes milliseconds); opening a long mp3 or raw AAC
    // stream also has its seek points read, so that a GO into its middle does not read its way there.
    const int channels = m_outputChannels.load();
    m_prepareQueue->post([this, path, channels] { openAhead(path, channels); });
}

void AudioEngineController::openAhead(const QString &path, int channels)
{
    const std::optional<FileStamp> stamp = fileStampOf(path);
    if (!stamp)
        return;
    const auto same = [&](const PreparedDecoder &prepared) {
        return prepared.path == path && prepared.channels == channels && prepared.stamp == *stamp;
    };
    {
        std::lock_guard lock(m_preparedMutex);
        if (std::any_of(m_prepared.begin(), m_prepared.end(), same))
            return;
    }
    // Its first frames are decoded here too (the decoder's set-up and the first read from the file
    // take the better part of a millisecond), so that a GO from the start has them at once.
    std::unique_ptr<AudioDecoder> decoder = openDecodingFrom(m_parts.decoders, path, channels, 0);
    if (!decoder)
        return; // the load reports it, if the operator plays it
    std::lock_guard lock(m_preparedMutex);
    std::erase_if(m_prepared, [&](const PreparedDecoder &prepared) { return prepared.path == path; });
    m_prepared.push_back(PreparedDecoder{path, channels, *stamp, std::move(decoder)});
    // The selected clip's and the next one's: an older one is let go.
    while (m_prepared.size() > kPreparedDecoders)
        m_prepared.pop_front();
}

std::unique_ptr<AudioDecoder> AudioEngineController::takePreparedDecoder(const QString &path, int channels)
{
    std::lock_guard lock(m_preparedMutex);
    const auto found = std::find_if(m_prepared.begin(), m_prepared.end(), [&](const PreparedDecoder &prepared) {
        return prepared.path == path && prepared.channels == channels;
    });
    if (found == m_prepared.end())
        return nullptr;
    // A file rewritten since it was opened is opened again.
    const bool current = fileStampOf(path) == std::optional<FileStamp>(found->stamp);
    std::unique_ptr<AudioDecoder> decoder = std::move(found->decoder);
    m_prepared.erase(found);
    return current ? std::move(decoder) : nullptr;
}

bool AudioEngineController::waitUntilPrepared(int timeoutMs)
{
    return m_prepareQueue->drain(timeoutMs);
}

std::future<AudioEngineController::OpenedFile> AudioEngineController::startReopeningAt(double seconds)
{
    if (!m_file)
        return {};
    const QString path = m_file->path;
    const int channels = m_player->outputFormat().channels;
    const qint64 start = segmentStartFrame(seconds, m_file->info.sampleRate, m_file->info.frames);
    // One that does not open or decode is left to the player, which opens the clip itself and says why.
    return m_files.start([this, path, channels, start] {
        return OpenedFile{openDecodingFrom(m_parts.decoders, path, channels, start), channels, {}};
    });
}

void AudioEngineController::keepSpareOfCurrent()
{
    if (!m_file || !m_openingAhead)
        return;
    const QString path = m_file->path;
    const int channels = m_player->outputFormat().channels;
    const quint64 serial = replaceSpare(path, channels);
    m_prepareQueue->post([this, path, channels, serial] {
        std::unique_ptr<AudioDecoder> decoder = openDecodingFrom(m_parts.decoders, path, channels, 0);
        std::lock_guard lock(m_preparedMutex);
        if (m_spare.serial == serial) // else another clip started meanwhile, or none plays
            m_spare.decoder = std::move(decoder);
    });
}

quint64 AudioEngineController::replaceSpare(const QString &path, int channels)
{
    std::unique_ptr<AudioDecoder> previous; // closed once the lock is let go
    std::lock_guard lock(m_preparedMutex);
    previous = std::move(m_spare.decoder);
    m_spare = SpareDecoder{path, channels, m_spare.serial + 1, nullptr};
    return m_spare.serial;
}

std::unique_ptr<AudioDecoder> AudioEngineController::takeSpareOfCurrent(int channels)
{
    std::lock_guard lock(m_preparedMutex);
    if (!m_file || m_spare.path != m_file->path || m_spare.channels != channels)
        return nullptr;
    return std::exchange(m_spare.decoder, nullptr);
}

void AudioEngineController::provideReopened(std::future<OpenedFile> reopened)
{
    if (!reopened.valid() || !m_file)
        return;
    try {
        OpenedFile opened = reopened.get();
        if (opened.decoder)
            m_player->provideDecoder(m_file->path, opened.channels, std::move(opened.decoder));
    } catch (const std::exception &error) {
        qCWarning(lcAudio) << "the clip was not opened again ahead:" << error.what();
    }
}

AudioEngineController::OpenedFile AudioEngineController::openClipFile(const QString &path, int channels,
                                                                      const ScheduleRequest &request)
{
    const QString name = QFileInfo(path).fileName();
    OpenedFile opened;
    opened.channels = channels;
    QString error;
    if (!path.isEmpty())
        opened.decoder = takePreparedDecoder(path, opened.channels);
    if (!path.isEmpty() && !opened.decoder)
        opened.decoder = m_parts.decoders(path, opened.channels, &error);
    if (!opened.decoder) {
        qCWarning(lcAudio) << "audio open failed" << name << error;
        if (readingIsRefused(path))
            throw AudioEngineError(AudioEngineError::Domain::File, EACCES,
                                   QStringLiteral("The file “%1” cannot be read.").arg(name));
        throw AudioEngineError(AudioEngineError::Domain::File, 0,
                               QStringLiteral("The file “%1” could not be opened as audio.").arg(name));
    }
    AudioFileInfo &info = opened.info;
    info.sampleRate = opened.decoder->sampleRate();
    const std::optional<double> knownDuration = lengthStillKnown(path, request);
    if (knownDuration && info.sampleRate > 0) {
        // The scan's figure is frames / rate: it gives back the frame count exactly.
        info.frames = std::llround(*knownDuration * info.sampleRate);
    } else {
        const std::optional<AudioFileInfo> measured = measuredLength(path);
        if (!measured || measured->sampleRate <= 0 || measured->frames < 0) {
            throw AudioEngineError(AudioEngineError::Domain::File, 0,
                                   QStringLiteral("The file “%1” could not be opened as audio.").arg(name));
        }
        info = *measured;
        // The decoder plays at the rate the stream starts with; a measure taken at another rate (a
        // stream that changes rate) is counted again in the decoder's frames.
        const int decoderRate = opened.decoder->sampleRate();
        if (decoderRate > 0 && info.sampleRate != decoderRate) {
            info.frames = std::llround(double(info.frames) * decoderRate / info.sampleRate);
            info.sampleRate = decoderRate;
        }
    }
    info.durationSeconds = info.sampleRate > 0 ? double(info.frames) / info.sampleRate : 0.0;
    // A file whose headers read well but whose audio does not decode (an unknown format tag, a damaged
    // body) must fail here, not sound as silence behind a transport that shows it playing.
    const qint64 start = segmentStartFrame(clampedStartSeconds(request.startSeconds, info.durationSeconds),
                                           info.sampleRate, info.frames);
    if (start < info.frames) {
        if (!decodesFrom(*opened.decoder, start, opened.channels)) {
            qCWarning(lcAudio) << "audio decode failed" << name << opened.decoder->errorString();
            throw AudioEngineError(AudioEngineError::Domain::File, 0,
                                   QStringLiteral("The audio in “%1” could not be decoded.").arg(name));
        }
    }
    return opened;
}

std::optional<AudioFileInfo> AudioEngineController::measuredLength(const QString &path)
{
    // Measuring may read the whole file (an mp3 without a header frame, a raw AAC stream): once per
    // file version, not at every GO.
    const FileStamp stamp = fileStampOf(path).value_or(FileStamp{});
    {
        std::lock_guard lock(m_probedMutex);
        const auto cached = m_probed.constFind(path);
        if (cached != m_probed.constEnd() && stamp.size >= 0 && cached->stamp == stamp)
            return cached->info;
    }
    const std::optional<AudioFileInfo> info = m_parts.probe(path);
    if (info && stamp.size >= 0) {
        std::lock_guard lock(m_probedMutex);
        m_probed.insert(path, ProbedFile{stamp, *info});
    }
    return info;
}
