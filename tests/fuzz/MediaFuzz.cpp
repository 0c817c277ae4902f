// Mutates damaged and ordinary media files and sidecars and runs each mutant through what reads
// them in the application: the duration probe, the decoder (open, up to 60 s of reading, five seeks,
// seek points) and the sidecar reader. Built only with -DBELLWICK_SANITIZE=ON, so that AddressSanitizer
// and UBSan turn any memory or arithmetic fault into a report and a non-zero exit.
//
//   bellwick-media-fuzz [--runs N] [--seed S] [--work DIR] CORPUS_DIR
//
// Each mutant is written to DIR/current.<ext> before it is read: after a crash that file is the
// input that caused it. A mutant that takes longer than kHangSeconds is kept as DIR/hang.<ext>.
#include "engine/FfmpegDecoder.h"
#include "engine/SeekIndex.h"
#include "model/SidecarCodec.h"
#include "platform/AudioProbe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <random>
#include <vector>

#include <unistd.h>

namespace
{

constexpr int kHangSeconds = 60;
constexpr int kReadSeconds = 60;

struct Seed {
    QString extension;
    QByteArray bytes;
};

QByteArray g_hangPath;
QByteArray g_currentPath;

void reportHang(int)
{
    const char text[] = "media fuzz: a mutant took too long; kept as hang.*\n";
    (void)!::write(2, text, sizeof text - 1);
    (void)!::rename(g_currentPath.constData(), g_hangPath.constData());
    _exit(3);
}

class Mutator
{
public:
    explicit Mutator(quint64 seed) : m_random(seed) {}

    QByteArray mutate(QByteArray bytes, const QByteArray &other)
    {
        const int steps = 1 + int(pick(8));
        for (int i = 0; i < steps; ++i)
            step(bytes, other);
        return bytes;
    }

    quint64 pick(quint64 below)
    {
        return below == 0 ? 0 : std::uniform_int_distribution<quint64>(0, below - 1)(m_random);
    }

private:
    void step(QByteArray &bytes, const QByteArray &other)
    {
        if (bytes.isEmpty()) {
            bytes.append(char(pick(256)));
            return;
        }
        const qsizetype at = qsizetype(pick(quint64(bytes.size())));
        switch (pick(9)) {
        case 0: // flip a bit
            bytes[at] = char(bytes[at] ^ (1 << pick(8)));
            break;
        case 1: { // a value that headers often hold at their limits
            static const quint8 values[] = {0x00, 0x01, 0x7f, 0x80, 0xff, 0xfe, 0x10, 0x40};
            bytes[at] = char(values[pick(sizeof values)]);
            break;
        }
        case 2: { // a 32-bit field set to an extreme
            static const quint32 values[] = {0, 1, 0x7fffffff, 0x80000000, 0xffffffff, 0xfffffffe, 0x10000};
            const quint32 value = values[pick(sizeof values / sizeof *values)];
            for (int b = 0; b < 4 && at + b < bytes.size(); ++b)
                bytes[at + b] = char(value >> (8 * (pick(2) ? b : 3 - b)));
            break;
        }
        case 3: // cut the file
            bytes.truncate(at);
            break;
        case 4: // drop a stretch
            bytes.remove(at, qsizetype(pick(512)));
            break;
        case 5: { // repeat a stretch
            const QByteArray piece = bytes.mid(at, qsizetype(pick(512)));
            bytes.insert(qsizetype(pick(quint64(bytes.size()))), piece);
            break;
        }
        case 6: // random bytes over a stretch
            for (qsizetype i = at, end = std::min(bytes.size(), at + qsizetype(pick(64))); i < end; ++i)
                bytes[i] = char(pick(256));
            break;
        case 7: // a piece of another file spliced in
            if (!other.isEmpty()) {
                const qsizetype from = qsizetype(pick(quint64(other.size())));
                bytes.insert(at, other.mid(from, qsizetype(pick(2048))));
            }
            break;
        default: // zeros over a stretch (a body overwritten)
            for (qsizetype i = at, end = std::min(bytes.size(), at + qsizetype(pick(4096))); i < end; ++i)
                bytes[i] = 0;
            break;
        }
    }

    std::mt19937_64 m_random;
};

// What the engine does with a file: measure it, open it, read, seek about, read again.
void exerciseMedia(const QString &path, Mutator &random)
{
    const std::optional<AudioFileInfo> info = probeAudioFile(path);
    (void)info;
    const std::atomic<bool> stop{false};
    (void)FfmpegDecoder::readSeekPoints(path, stop);
    for (const int channels : {2, 1}) {
        QString error;
        std::unique_ptr<AudioDecoder> decoder = FfmpegDecoder::open(path, channels, &error);
        if (!decoder)
            continue;
        const int rate = std::max(1, decoder->sampleRate());
        std::vector<float> buffer(std::size_t(4096) * channels);
        qint64 read = 0;
        const qint64 limit = qint64(kReadSeconds) * std::min(rate, 192000);
        while (read < limit) {
            const int got = decoder->read(buffer.data(), 4096);
            if (got <= 0)
                break;
            for (int i = 0; i < got * channels; ++i) {
                if (!std::isfinite(buffer[std::size_t(i)])) {
                    std::fprintf(stderr, "media fuzz: the decoder gave a non-finite sample: %s\n", qPrintable(path));
                    std::abort();
                }
            }
            read += got;
        }
        for (int seek = 0; seek < 5; ++seek) {
            const qint64 target = qint64(random.pick(quint64(std::max<qint64>(1, read + rate))));
            decoder->seekToFrame(seek == 4 ? 0 : target);
            decoder->read(buffer.data(), int(random.pick(4096)) + 1);
        }
    }
}

void exerciseSidecar(const QString &path)
{
    QString error;
    const std::optional<QByteArray> bytes = readSidecarBytes(path, &error);
    if (!bytes)
        return;
    try {
        const SidecarFile sidecar = parseSidecarData(*bytes);
        (void)encodeSidecarObject(sidecar); // written back as the store would
    } catch (const SidecarParseError &) {
    }
}

QList<Seed> readSeeds(const QString &folder)
{
    QList<Seed> seeds;
    for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::Files)) {
        QFile file(entry.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString name = entry.fileName();
        const QString extension =
            name.endsWith(QLatin1String(".quillrun.json")) ? QStringLiteral("quillrun.json") : entry.suffix().toLower();
        seeds.append(Seed{extension, file.readAll()});
    }
    return seeds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    qint64 runs = 10000;
    quint64 seed = 1;
    QString work = QDir::temp().filePath(QStringLiteral("bellwick-media-fuzz"));
    while (args.size() >= 2 && args.first().startsWith(QLatin1String("--"))) {
        const QString option = args.takeFirst();
        const QString value = args.takeFirst();
        if (option == QLatin1String("--runs"))
            runs = value.toLongLong();
        else if (option == QLatin1String("--seed"))
            seed = value.toULongLong();
        else if (option == QLatin1String("--work"))
            work = value;
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: bellwick-media-fuzz [--runs N] [--seed S] [--work DIR] CORPUS_DIR\n");
        return 2;
    }
    const QList<Seed> seeds = readSeeds(args.first());
    if (seeds.isEmpty() || !QDir().mkpath(work)) {
        std::fprintf(stderr, "media fuzz: no seed files in %s, or no work folder\n", qPrintable(args.first()));
        return 2;
    }
    std::signal(SIGALRM, reportHang);
    Mutator random(seed);
    qint64 media = 0;
    qint64 sidecars = 0;
    for (qint64 run = 0; run < runs; ++run) {
        const Seed &base = seeds.at(qsizetype(random.pick(quint64(seeds.size()))));
        const Seed &other = seeds.at(qsizetype(random.pick(quint64(seeds.size()))));
        const QByteArray mutant = random.mutate(base.bytes, other.bytes);
        const QString path = work + QStringLiteral("/current.") + base.extension;
        g_hangPath = QFile::encodeName(work + QStringLiteral("/hang.") + base.extension);
        g_currentPath = QFile::encodeName(path);
        QFile::remove(work + QStringLiteral("/hang.") + base.extension);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(mutant) != mutant.size())
            return 2;
        file.close();
        ::alarm(kHangSeconds);
        if (base.extension == QLatin1String("quillrun.json")) {
            exerciseSidecar(path);
            ++sidecars;
        } else {
            exerciseMedia(path, random);
            ++media;
        }
        ::alarm(0);
        if ((run + 1) % 1000 == 0)
            std::fprintf(stderr, "media fuzz: %lld mutants\n", static_cast<long long>(run + 1));
        QFile::remove(path);
    }
    std::printf("media fuzz: %lld mutants (%lld media, %lld sidecars), seed %llu: no crash, no sanitizer report\n",
                static_cast<long long>(runs), static_cast<long long>(media), static_cast<long long>(sidecars),
                static_cast<unsigned long long>(seed));
    std::fflush(stdout);
    return 0;
}
