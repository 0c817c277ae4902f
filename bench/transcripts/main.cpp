// Transcript view benchmark: a 4-hour transcript of 40,000 words in which a search finds 10,000
// matches. Measures the GUI-thread cost of one spoken-word step (the playhead moving on to the next
// word) with every match highlighted, beside two peers in the same run: a step that changes nothing
// (the floor) and laying all the highlights again, as each step did before.

#include "transcripts/TranscriptTextView.h"

#include <QApplication>
#include <QTextBrowser>
#include <QTextEdit>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace
{

constexpr int kWords = 40000;
constexpr int kMatchEvery = 4;  // every fourth word is the searched one: 10,000 matches
constexpr qint64 kWordMs = 360; // 40,000 words over 4 hours
constexpr int kSteps = 400;
constexpr double kStepTargetMs = 2.0;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

TranscriptDocument fourHours()
{
    TranscriptDocument document;
    document.id = QStringLiteral("four-hours");
    document.status = kTranscriptStatusCompleted;
    document.audio_duration = kWords * kWordMs / 1000.0;
    QList<TranscriptWord> words;
    for (int i = 0; i < kWords; ++i) {
        TranscriptWord word;
        word.text = i % kMatchEvery == 0 ? QStringLiteral("lantern") : QStringLiteral("word%1").arg(i % 997);
        word.start = i * kWordMs;
        word.end = i * kWordMs + kWordMs - 60;
        word.speaker = QStringLiteral("S%1").arg(i / 40 % 3);
        words.append(word);
    }
    document.words = words;
    return document;
}

struct Figures {
    double mean = 0;
    double worst = 0;
};

Figures summarise(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    Figures figures;
    for (const double sample : samples)
        figures.mean += sample;
    figures.mean /= double(samples.size());
    figures.worst = samples.back();
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);

    TranscriptTextInput input;
    input.document = fourHours();
    input.query = QStringLiteral("lantern");
    input.match = 0;
    input.playhead = 0.1;
    TranscriptTextView view(input);
    view.resize(900, 700);
    view.show();
    app.processEvents();
    std::printf("matches: %lld\n", static_cast<long long>(view.searchRanges().size()));

    // One step per word, spread over the whole recording; the drawing it asks for is included.
    std::vector<double> steps;
    std::vector<double> floors;
    for (int i = 0; i < kSteps; ++i) {
        const int wordIndex = (i * 97) % kWords;
        input.playhead = (wordIndex * kWordMs + 100) / 1000.0;
        auto start = Clock::now();
        view.update(input);
        app.processEvents();
        steps.push_back(msSince(start));
        start = Clock::now();
        view.update(input); // the same word again: nothing to do
        app.processEvents();
        floors.push_back(msSince(start));
    }

    // Peer: every match laid again as a highlight of its own, with the spoken word over them.
    QTextBrowser *text = view.textBrowser();
    QList<QTextEdit::ExtraSelection> all;
    for (const TextRange &range : view.searchRanges()) {
        QTextEdit::ExtraSelection selection;
        selection.cursor = QTextCursor(text->document());
        selection.cursor.setPosition(int(range.location));
        selection.cursor.setPosition(int(range.end()), QTextCursor::KeepAnchor);
        selection.format.setBackground(TranscriptTextView::searchColor());
        all.append(selection);
    }
    std::vector<double> relaid;
    for (int i = 0; i < kSteps / 4; ++i) {
        QList<QTextEdit::ExtraSelection> selections = all;
        QTextEdit::ExtraSelection spoken = all[i];
        spoken.format.setBackground(TranscriptTextView::spokenWordColor());
        selections.append(spoken);
        const auto start = Clock::now();
        text->setExtraSelections(selections);
        app.processEvents();
        relaid.push_back(msSince(start));
    }

    const Figures step = summarise(steps);
    const Figures floor = summarise(floors);
    const Figures peer = summarise(relaid);
    std::printf("spoken-word step, 10,000 matches (mean): %.3f ms (target: <= %.1f)\n", step.mean, kStepTargetMs);
    std::printf("spoken-word step, 10,000 matches (worst): %.3f ms\n", step.worst);
    std::printf("floor, step without change (mean): %.3f ms\n", floor.mean);
    std::printf("peer, all highlights laid again per step (mean): %.3f ms\n", peer.mean);
    const int met = step.mean <= kStepTargetMs ? 1 : 0;
    std::printf("targets met: %d/1\n", met);
    return 0;
}
