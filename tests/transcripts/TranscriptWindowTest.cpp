/*
 * Runs the app with a fake audio engine and temporary recordings, and checks what the transcript
 * window shows and does in answer to clicks, keys, playback, library edits and transcription jobs.
 * Test slots build their own Rig, which scans the recordings into a library; cached transcripts
 * are then written to disk, and a clip is opened through the main window just as a user would. The
 * reader loads its transcript asynchronously, so the checks wait for signals or poll with a time
 * limit. The order matters: the rig must be ready before clips are looked up, a cache must be
 * written before the load meant to find it, and the reader pointer must be fetched again after
 * another clip is sent.
 */
#include "app/AppTestSupport.h"

#include "library/SelectionKeys.h"
#include "model/EditHistory.h"
#include "model/UndoManager.h"
#include "transcripts/TranscriptCachePaths.h"
#include "transcripts/TranscriptReader.h"
#include "transcripts/TranscriptTextView.h"
#include "transcripts/TranscriptWindowContent.h"
#include "transcripts/TranscriptWorkspace.h"
#include "transcripts/TranscriptionService.h"
#include "views/BookmarkEditor.h"
#include "views/ClipInspectorLinkedRows.h"

#include "support/ContrastCheck.h"
#include "support/FakeTranscriptionServer.h"
#include "transcripts/VuZirevAPI.h"
#include "transcripts/VuZirevTranscriptionClient.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSettings>
#include <QTextBrowser>
#include <QToolButton>

#include <cmath>

using Op = FakeAudioEngine::Op;

namespace
{

// Two talks of 20 seconds in one folder, and a short tone in another.
struct Talks {
    TempMediaTree disk;
    Talks()
    {
        // Twenty seconds leave room for the last word of talkDocument, which ends at 12.9 s, so
        // any word clicked in these tests lies inside the recording.
        disk.addTone(QStringLiteral("Talks/morning.wav"), 20.0, 440);
        disk.addTone(QStringLiteral("Talks/evening.wav"), 20.0, 550);
        disk.addTone(QStringLiteral("Other/bell.wav"), 0.5, 880);
    }
};

// Twenty-four words, every other one "cue", one every 0.5 s from 1 s on.
TranscriptDocument talkDocument(const QString &id = QStringLiteral("talk"))
{
    TranscriptDocument document;
    document.id = id;
    document.status = kTranscriptStatusCompleted;
    QList<TranscriptWord> words;
    for (int i = 0; i < 24; ++i) {
        // The even indexes give 12 "cue" words, the odd ones distinct names such as "word5". A
        // search for "cue" therefore has exactly 12 matches, and a bookmark's name shows which
        // words it was taken from.
        const QString text = i % 2 == 0 ? QStringLiteral("cue") : QStringLiteral("word%1").arg(i);
        // Times are in milliseconds. Word i starts at 1000 + 500 * i and lasts 400, leaving a gap
        // of 100 before the next: word 4 runs from 3.0 s to 3.4 s, word 23 from 12.5 s to 12.9 s.
        words.append(TranscriptWord{text, 1000 + i * 500, 1000 + i * 500 + 400, std::nullopt, std::nullopt});
    }
    document.words = words;
    return document;
}

template <typename T = QWidget> T *child(const QWidget &parent, const QString &name)
{
    // Searches the whole tree below the parent by object name, hidden widgets included, and gives
    // null when nothing has that name and type. The object names in these tests are thus part of
    // what the window must keep.
    return parent.findChild<T *>(name);
}

QString labelText(const QWidget &parent, const QString &name)
{
    const QLabel *label = child<QLabel>(parent, name);
    return label ? label->text() : QStringLiteral("<none>");
}

// Shown as far as its own window goes: the widget and every parent up to the reader are not hidden.
bool shown(const QWidget *widget)
{
    // Asks about the widget relative to its window, so the answer can be true although the window
    // itself is not on screen. A null widget counts as not shown, which means that !shown(...)
    // also holds for a name that finds nothing.
    return widget && widget->isVisibleTo(widget->window());
}

} // namespace

// Qt Test runs the private slots one by one. A slot whose name ends in _data fills the table for
// the slot of the same name without that ending, which then runs once for each row.
class TranscriptWindowTest : public QObject
{
    Q_OBJECT

    struct Rig {
        // Declared before the app, so the recordings are created first and removed last: members
        // are destroyed in reverse order, and the app goes away while its folder still exists.
        Talks talks;
        AppRig app;
        // The outcome is kept in a flag because a QVERIFY in the constructor would only leave the
        // constructor, not the test. Tests check the flag before they look up a clip.
        bool ready = false;

        explicit Rig(bool persist = true)
        {
            // The spy has to exist before the folder is added, or a scan that finishes during
            // addRoot would go unnoticed.
            QSignalSpy installed(&app.library(), &LibraryStore::scanInstalled);
            app.library().addRoot(QUrl::fromLocalFile(talks.disk.root()), persist);
            // QSignalSpy::wait only notices signals that arrive after it is called, so the count
            // is asked first. Without that, a scan already finished would cost the full 10 seconds
            // and then be reported as a failure.
            ready = !app.library().roots().isEmpty() && (installed.count() > 0 || installed.wait(10000));
            app.app->rootView(); // the main window connects the undo history to the library
        }
        // The destructor body runs before the members are destroyed. The library is flushed first
        // and the queue drained second, so that writes the flush hands to the queue are waited for
        // as well.
        ~Rig()
        {
            // Pending sidecar writes finish while their folders and the stores still exist.
            app.library().flushNow();
            ioQueue().drain();
        }
        // Takes the clip as the library has it now and returns a copy; later library changes do
        // not show in it. The name must belong to a scanned recording, since the optional is
        // dereferenced directly.
        ResolvedClip clip(const QString &name) const { return *app.clipNamed(name); }
        TranscriptionService &service() const { return app.app->transcripts(); }
        TranscriptWindowContent &window() const
        {
            return *static_cast<TranscriptWindowContent *>(app.app->transcriptWindow());
        }
        // The main window's transcript request, as the inspector's transcript row makes it.
        TranscriptReader *open(const ResolvedClip &clip) const
        {
            // Goes through the main window rather than straight to the transcript window, so the
            // request itself is tested too. The pointer returned is the reader for this clip;
            // sending another clip puts a new reader in its place.
            app.root().openTranscript(clip);
            return window().reader();
        }
        // Writes the transcript cache of the clip, made from the recording as it is now unless told to
        // claim another size.
        void cache(const ResolvedClip &clip, TranscriptDocument document, qint64 sizeOffset = 0) const
        {
            // Name, size and time are read from the file on disk so that the cache matches the
            // recording. A sizeOffset of 1 makes it claim one byte more than the file has, enough
            // for it to count as made from another version.
            const QFileInfo file(clip.url.toLocalFile());
            document.sourceFilename = file.fileName();
            document.sourceSize = file.size() + sizeOffset;
            // Milliseconds become seconds with their fraction: 1500 gives 1.5. Dividing by 1000 as
            // an integer would drop the fraction, and the time would no longer be the file's own.
            document.sourceModified = file.lastModified().toMSecsSinceEpoch() / 1000.0;
            const TranscriptCachePaths paths = TranscriptCachePaths::forRecording(clip.url);
            // QSaveFile does not create folders, so the cache folder has to be there before the
            // file is opened.
            QDir().mkpath(paths.folder);
            // QSaveFile writes to a temporary file and puts it in place at commit(), so a load
            // running at the same time finds either no new transcript or a whole one. Without the
            // commit nothing would appear under the final name.
            QSaveFile out(paths.transcriptFile);
            out.open(QIODevice::WriteOnly);
            out.write(transcriptDocumentJson(document));
            out.commit();
        }
        // Opens the window on the clip and waits for its cached transcript.
        TranscriptReader *openWithTranscript(const ResolvedClip &clip) const
        {
            // Written before the window opens, because opening is what starts the load. The
            // document takes the filename as its id, which lets a test tell whose transcript
            // arrived.
            cache(clip, talkDocument(clip.record.filename));
            TranscriptReader *reader = open(clip);
            // Loading needs the event loop, so the document is not there when open() returns.
            // After 10 seconds without one the result is null, which callers catch with QVERIFY.
            if (!QTest::qWaitFor([reader] { return reader->document().has_value(); }, 10000))
                return nullptr;
            return reader;
        }
    };

private Q_SLOTS:
    void initTestCase() { prepareAppTests(); }
    // Runs before each test and each data row. The rows that count on a missing setting, such as
    // the default text size, depend on nothing being left over from the row before.
    void init() { resetPrivateState(); }

    // The transcript's words and the reader's controls read on the dark scheme. With BELLWICK_SCREENSHOT
    // naming a file, the window is also saved there (scripts/screenshot --transcript uses it).
    void transcriptReadsOnTheDarkScheme()
    {
        Rig rig;
        QVERIFY(rig.ready);
        TranscriptReader *reader = rig.openWithTranscript(rig.clip(QStringLiteral("morning.wav")));
        QVERIFY(reader);
        TranscriptWindowContent &window = rig.window();
        window.resize(860, 720);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *text = child<QTextBrowser>(*reader, QStringLiteral("transcript-reader-text"));
        QVERIFY(text);
        const QColor words = text->palette().color(QPalette::Text);
        // The text colour is held against the browser's own background and, on the next line,
        // against the window's, so it has to be readable on either. 4.5 is the usual minimum
        // contrast for body text.
        QVERIFY(contrastRatio(words, text->palette().color(QPalette::Base)) >= 4.5);
        QVERIFY(contrastRatio(words, window.palette().color(QPalette::Window)) >= 4.5);
        // The viewport is the text area without frame and scroll bars. Its corner is mapped to
        // window coordinates because the picture examined below is of the whole window.
        const QRect textArea(text->viewport()->mapTo(&window, QPoint(0, 0)), text->viewport()->size());
        // The words are laid out once the window has settled at its size.
        QImage drawn;
        // The comma expression takes a new picture at each try and then measures it, so drawn ends
        // up holding the one that passed. The checks that follow use that same picture.
        QTRY_VERIFY_WITH_TIMEOUT((drawn = window.grab().toImage(), inkContrast(drawn, textArea) >= 4.5), 5000);
        // Luminance runs from 0 for black to 1 for white. The contrast checks alone would also
        // pass for dark text on a light window, so this one makes sure that the most frequent
        // colour is a dark one.
        QVERIFY(relativeLuminance(dominantColor(drawn)) < 0.05);
        // An unset variable reads as an empty string, and the picture is then not saved.
        if (const QString path = qEnvironmentVariable("BELLWICK_SCREENSHOT"); !path.isEmpty())
            QVERIFY(drawn.save(path));
    }

    void placeholderUntilAClipIsSent()
    {
        Rig rig;
        QVERIFY(rig.ready);
        TranscriptWindowContent &window = rig.window();
        // The window can be asked for before any clip was sent; it then has no reader, only the
        // placeholder.
        QVERIFY(!window.reader());
        QVERIFY(shown(child(window, QStringLiteral("transcript-placeholder"))));
        QCOMPARE(labelText(window, QStringLiteral("transcript-placeholder-title")),
                 QStringLiteral("Select a transcript"));
        QCOMPARE(labelText(window, QStringLiteral("transcript-placeholder-description")),
                 QStringLiteral("Open a clip\u2019s transcript from the sidebar."));
        QVERIFY(window.minimumWidth() >= 600 && window.minimumHeight() >= 360);

        TranscriptReader *reader = rig.open(rig.clip(QStringLiteral("morning.wav")));
        QVERIFY(reader);
        QVERIFY(!shown(child(window, QStringLiteral("transcript-placeholder"))));
        QVERIFY(window.isVisible()); // the request opened the window
    }

    void readerFollowsTheLibrarysCopyAndStartsAfreshForAnotherClip()
    {
        Rig rig;
        QVERIFY(rig.ready);
        const ResolvedClip morning = rig.clip(QStringLiteral("morning.wav"));
        TranscriptReader *reader = rig.openWithTranscript(morning);
        QVERIFY(reader);
        reader->setQuery(QStringLiteral("cue"));
        reader->setFollowPlayback(true);
        // A plain click on word 3 leaves a proposed bookmark behind. Together with the query and
        // the follow setting this gives the reader three pieces of state, which must survive a
        // rename and be absent after a change of clip.
        reader->textView()->handleWordLinkClick(reader->textView()->displayIndex()->wordRanges[3].location,
                                                Qt::NoModifier);
        QVERIFY(reader->bookmarkTarget());

        // Renamed in the main window: the same reader, with its state, shows the new title at once.
        rig.app.library().updateClipTitle(morning.record.id, QStringLiteral("Clip Title"), QStringLiteral("Dawn talk"));
        // The same pointer shows that the rename updated the reader in place. A rebuilt reader
        // could show the new title too, but would have lost the query and the follow setting.
        QCOMPARE(rig.window().reader(), reader);
        QCOMPARE(labelText(*reader, QStringLiteral("transcript-title")), QStringLiteral("Dawn talk"));
        QCOMPARE(reader->query(), QStringLiteral("cue"));
        QVERIFY(reader->followPlayback());

        // Another clip: a new reader with fresh state, loading that clip's transcript.
        const ResolvedClip evening = rig.clip(QStringLiteral("evening.wav"));
        // In place before the clip is opened, so the load started by opening finds it.
        rig.cache(evening, talkDocument(QStringLiteral("evening")));
        TranscriptReader *next = rig.open(evening);
        // From here on the old pointer is no longer followed; it serves only to show that the
        // window did not reuse the reader.
        QVERIFY(next && next != reader);
        QCOMPARE(next->query(), QString());
        QVERIFY(!next->followPlayback());
        QVERIFY(!next->bookmarkTarget());
        QCOMPARE(child<QLineEdit>(*next, QStringLiteral("transcript-search"))->text(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(next->document().has_value(), 10000);
        // The id tells the two transcripts apart although their words are the same: the first
        // reader's document was called "morning.wav".
        QCOMPARE(next->document()->id, QStringLiteral("evening"));

        // Forgotten from the library, the clip is still shown from the copy that was sent.
        rig.app.library().forgetClip(evening.record.id, false);
        QCOMPARE(rig.window().reader(), next);
        QCOMPARE(next->clip().record.id, evening.record.id);
        // This clip was never given a title, so its filename stands in the title's place, even
        // after the library has dropped it.
        QCOMPARE(labelText(*next, QStringLiteral("transcript-title")), QStringLiteral("evening.wav"));
    }

    void searchCountsAndStepsAroundTheMatches()
    {
        Rig rig;
        QVERIFY(rig.ready);
        TranscriptReader *reader = rig.openWithTranscript(rig.clip(QStringLiteral("morning.wav")));
        QVERIFY(reader);
        auto *field = child<QLineEdit>(*reader, QStringLiteral("transcript-search"));
        auto *previous = child<QToolButton>(*reader, QStringLiteral("transcript-previous-match"));
        auto *next = child<QToolButton>(*reader, QStringLiteral("transcript-next-match"));
        // Looks the label up and reads its text at each call, so a comparison sees the counter as
        // it is after the step just made.
        const auto counter = [reader] { return labelText(*reader, QStringLiteral("transcript-match-counter")); };

        QVERIFY(!shown(previous) && !shown(child(*reader, QStringLiteral("transcript-match-counter"))));
        // Sends one key at a time, so the query passes through "c" and "cu" before the count is
        // checked for "cue".
        QTest::keyClicks(field, QStringLiteral("cue"));
        QCOMPARE(reader->matchCount(), 12);
        QCOMPARE(counter(), QStringLiteral("1 of 12"));
        QVERIFY(shown(previous) && previous->isEnabled() && next->isEnabled());
        // The position counts from 0 while the counter shows it from 1. Going back from 0 wraps to
        // 11, shown as "12 of 12", and the next step forward wraps to 0 again.
        previous->click();
        QCOMPARE(counter(), QStringLiteral("12 of 12"));
        QCOMPARE(reader->textView()->input().match, 11);
        next->click();
        QCOMPARE(counter(), QStringLiteral("1 of 12"));
        // Return in the search field acts like the arrow to the next match, moving from 0 to 1.
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(counter(), QStringLiteral("2 of 12"));
        QCOMPARE(reader->textView()->input().query, QStringLiteral("cue"));

        // Typing goes back to the first match.
        QTest::keyClick(field, Qt::Key_Space);
        // The query is now "cue" with a blank after it and still has 12 matches. The position was
        // 1 before the key, so finding 0 shows that typing resets it rather than leaving it alone.
        QCOMPARE(reader->match(), 0);
        QCOMPARE(counter(), QStringLiteral("1 of 12"));

        // Only blanks: the counter says nothing matches and the arrows are off.
        field->setText(QStringLiteral("   "));
        QCOMPARE(reader->matchCount(), 0);
        QCOMPARE(counter(), QStringLiteral("No matches"));
        QVERIFY(shown(previous) && !previous->isEnabled() && !next->isEnabled());
        // With no matches there is nothing to step to. The position must stay at 0 and not be
        // wrapped around a count of zero.
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(reader->match(), 0);

        field->clear();
        // An empty field hides the arrows, whereas a query without matches leaves them visible but
        // disabled.
        QVERIFY(!shown(previous) && !shown(next));
    }

    void ctrlFFindsAndEscapeCloses()
    {
        Rig rig;
        QVERIFY(rig.ready);
        TranscriptReader *reader = rig.openWithTranscript(rig.clip(QStringLiteral("morning.wav")));
        QVERIFY(reader);
        // Focus and shortcuts work only in the active window, so it is activated, and waited for,
        // before any key is sent.
        QApplication::setActiveWindow(&rig.window());
        QVERIFY(QTest::qWaitForWindowActive(&rig.window()));
        QWidget *text = reader->textView()->textBrowser();
        // The focus starts in the text, so that finding it in the search field afterwards can only
        // come from the shortcut.
        text->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(text->hasFocus(), 5000);
        QTest::keyClick(text, Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(child<QLineEdit>(*reader, QStringLiteral("transcript-search"))->hasFocus(), 5000);
        // Sent to whichever widget has the focus, by now the search field, which shows that Escape
        // closes the window from there and is not swallowed by the field.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.window().isVisible(), 5000);
    }

    void textSizeStepsWithinItsRange_data()
    {
        // The stored column is the setting found on opening, opened the size the reader makes of
        // it, and smaller the size expected after each press of the smaller button.
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<double>("opened");
        QTest::addColumn<QList<double>>("smaller");
        // Steps are 2 points and stop at 12: from 17 to 15, to 13, then to 12 rather than 11, and
        // 12 again once the button is off.
        QTest::newRow("default") << QVariant() << 17.0 << QList<double>{15, 13, 12, 12};
        // Sizes outside 12 to 36 are brought to the nearer end on opening, so 40 opens as 36 and 5
        // as 12.
        QTest::newRow("too large") << QVariant(40.0) << 36.0 << QList<double>{34, 32, 30, 28};
        QTest::newRow("too small") << QVariant(5.0) << 12.0 << QList<double>{12};
        // The text "nan" converts to a number that fails every ordering comparison, so limiting it
        // to the range does not by itself give a usable size. The default of 17 is expected
        // instead.
        QTest::newRow("not a number") << QVariant(QStringLiteral("nan")) << 17.0 << QList<double>{15, 13, 12, 12};
    }

    void textSizeStepsWithinItsRange()
    {
        QFETCH(QVariant, stored);
        QFETCH(double, opened);
        QFETCH(QList<double>, smaller);
        // The setting must be written before the reader is opened. For the default row the variant
        // is invalid and the key stays absent.
        if (stored.isValid())
            QSettings().setValue(TranscriptReader::kFontSizeKey, stored);
        Rig rig;
        QVERIFY(rig.ready);
        TranscriptReader *reader = rig.openWithTranscript(rig.clip(QStringLiteral("morning.wav")));
        QVERIFY(reader);
        auto *down = child<QToolButton>(*reader, QStringLiteral("transcript-font-smaller"));
        auto *up = child<QToolButton>(*reader, QStringLiteral("transcript-font-larger"));
        QCOMPARE(reader->fontSize(), opened);
        // Opening also writes the size back: a stored 40 has become 36, and the default of 17 is
        // stored although nothing was there before.
        QCOMPARE(QSettings().value(TranscriptReader::kFontSizeKey).toDouble(), opened);
        QCOMPARE(up->isEnabled(), opened < 36);
        QCOMPARE(labelText(*reader, QStringLiteral("transcript-font-size")), QStringLiteral("%1 pt").arg(int(opened)));
        for (const double size : smaller) {
            // At 12 the button is off and the loop only checks that the size stays. The default
            // row reaches this in its last round, the "too small" row in its first.
            if (down->isEnabled())
                down->click();
            QCOMPARE(reader->fontSize(), size);
            QCOMPARE(QSettings().value(TranscriptReader::kFontSizeKey).toDouble(), size);
            QCOMPARE(reader->textView()->textBrowser()->font().pointSizeF(), size);
        }
        // The default row ends at 12 with the button off, the "too large" row at 28 with the
        // button still on.
        QCOMPARE(down->isEnabled(), reader->fontSize() > 12);
        QVERIFY(up->isEnabled());
        up->click();
        // The step up starts from the size reached, not from the earlier ones: 12 becomes 14
        // although 13 came before it on the way down.
        QCOMPARE(reader->fontSize(), smaller.last() + 2);
    }

    void clickingAWordCuesTheClip_data()
    {
        QTest::addColumn<bool>("persist");
        QTest::newRow("remembered roots") << true;
        QTest::newRow("root from a launch argument") << false;
    }

    void clickingAWordCuesTheClip()
    {
        QFETCH(bool, persist);
        Rig rig(persist);
        QVERIFY(rig.ready);
        const ResolvedClip bell = rig.clip(QStringLiteral("bell.wav"));
        const ResolvedClip morning = rig.clip(QStringLiteral("morning.wav"));
        // Another clip is selected first, so that the selection of the talk later on can only come
        // from the click on its word.
        rig.app.select(bell);
        // Selecting the bell may have stored it as the last selected clip. With the key removed,
        // finding it later shows that the click on the word wrote it.
        QSettings().remove(kLastSelectedClipKey);
        TranscriptReader *reader = rig.openWithTranscript(morning);
        QVERIFY(reader);
        TranscriptTextView *text = reader->textView();
        const auto clickWord = [text](int i, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
            // The position lies one character inside the word rather than on its first, so the
            // click has to be matched to the word's range and not just to its start.
            text->handleWordLinkClick(text->displayIndex()->wordRanges[i].location + 1, modifiers);
        };

        // Nothing plays: the clip is selected and loaded paused at the word.
        clickWord(4); // 3.0 s
        QCOMPARE(rig.app.library().selectedClipID(), std::optional(morning.record.id));
        // Without a remembered root the selection is made but not stored.
        QCOMPARE(QSettings().contains(kLastSelectedClipKey), persist);
        if (persist)
            QCOMPARE(QSettings().value(kLastSelectedClipKey).toString(), uuidString(morning.record.id));
        // The fake engine leaves the load pending until finish() is called, which gives the test
        // time to read the request before playback becomes Paused.
        QTRY_VERIFY_WITH_TIMEOUT(rig.app.engine->isWaiting(Op::Load), 5000);
        const FakeAudioEngine::Call load = rig.app.engine->calls(Op::Load).last();
        QCOMPARE(load.request.startSeconds, 3.0);
        // The flag is false for this load, which must leave the clip paused, and true for the seek
        // further down, which happens while the clip plays.
        QVERIFY(!load.flag);
        rig.app.engine->finish(Op::Load);
        QTRY_COMPARE_WITH_TIMEOUT(rig.app.playback().state(), TransportState::Paused, 5000);

        // Play from the footer, then a click while this clip plays moves it without stopping.
        auto *playPause = child<QPushButton>(*reader, QStringLiteral("transcript-play-pause"));
        QCOMPARE(playPause->text(), QStringLiteral("Play"));
        // The clip is already loaded and paused, so the button leads to a Resume and not to a
        // second Load.
        playPause->click();
        QTRY_VERIFY_WITH_TIMEOUT(rig.app.engine->isWaiting(Op::Resume), 5000);
        rig.app.engine->finish(Op::Resume);
        QTRY_COMPARE_WITH_TIMEOUT(rig.app.playback().state(), TransportState::Playing, 5000);
        QCOMPARE(playPause->text(), QStringLiteral("Pause"));
        QCOMPARE(playPause->property("symbolName").toString(), QStringLiteral("pause.fill"));
        // Word 10 starts at 1000 + 10 * 500 = 6000 ms. Since this clip is playing, the click
        // becomes a seek within it instead of a load.
        clickWord(10); // 6.0 s
        QTRY_VERIFY_WITH_TIMEOUT(rig.app.engine->isWaiting(Op::Seek), 5000);
        const FakeAudioEngine::Call seek = rig.app.engine->calls(Op::Seek).last();
        QCOMPARE(seek.seconds, 6.0);
        QVERIFY(seek.flag);
        QCOMPARE(rig.app.engine->count(Op::Stop), 0);
    }

    void playheadShowsOnlyWhileTheClipIsCurrent()
    {
        Rig rig;
        QVERIFY(rig.ready);
        const ResolvedClip evening = rig.clip(QStringLiteral("evening.wav"));
        TranscriptReader *reader = rig.openWithTranscript(rig.clip(QStringLiteral("morning.wav")));
        QVERIFY(reader);
        reader->setFollowPlayback(true);
        auto *time = child<QLabel>(*reader, QStringLiteral("transcript-playhead"));
        auto *playPause = child<QPushButton>(*reader, QStringLiteral("transcript-play-pause"));

        // Another clip plays: no time, no spoken word, and the button offers Play.
        rig.app.engine->playhead = 2.1;
        rig.app.select(evening);
        QVERIFY(rig.app.playSelected());
        // Waits until the time has really reached playback. Checked earlier, the reader's empty
        // playhead could merely mean that no time had arrived yet.
        QTRY_COMPARE_WITH_TIMEOUT(rig.app.playback().playhead(), 2.1, 5000);
        QVERIFY(!reader->isCurrent());
        QCOMPARE(reader->playheadForView(), std::nullopt);
        QVERIFY(!shown(time));
        QCOMPARE(playPause->text(), QStringLiteral("Play"));
        QCOMPARE(reader->textView()->input().playhead, std::nullopt);
        QCOMPARE(reader->textView()->spokenWord(), std::nullopt);

        // The play button starts this clip: now the time and the spoken word follow the playhead.
        playPause->click();
        // The playing clip keeps its position before the other one loads.
        QTRY_VERIFY_WITH_TIMEOUT(rig.app.engine->isWaiting(Op::ReadPlayheadForReplacement), 5000);
        rig.app.engine->finish(Op::ReadPlayheadForReplacement);
        QVERIFY(rig.app.finishLoad());
        QTRY_COMPARE_WITH_TIMEOUT(rig.app.playback().currentClipID(), std::optional(reader->clip().record.id), 5000);
        // 3.1 s lies in word 4, from 3.0 s to 3.4 s. Its index is what spokenWord() must report
        // now that the clip is the current one.
        rig.app.engine->playhead = 3.1;
        QTRY_COMPARE_WITH_TIMEOUT(reader->textView()->spokenWord(), std::optional<qsizetype>(4), 5000);
        QVERIFY(shown(time));
        // Compared with the playhead that playback reports, in the same format, rather than with a
        // fixed text.
        QCOMPARE(time->text(), formatTime(rig.app.playback().playhead()));
        QCOMPARE(playPause->text(), QStringLiteral("Pause"));
        QVERIFY(reader->textView()->input().follow);
    }

    // Whether the reader follows the spoken word is seen on the button: filled with the accent while it
    // does, the label still readable on it; the plain face when it does not.
    void followButtonShowsWhetherItIsOn()
    {
        Rig rig;
        QVERIFY(rig.ready);
        TranscriptReader *reader = rig.openWithTranscript(rig.clip(QStringLiteral("morning.wav")));
        QVERIFY(reader);
        TranscriptWindowContent &window = rig.window();
        window.resize(860, 720);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *follow = child<QToolButton>(*reader, QStringLiteral("transcript-follow"));
        QVERIFY(follow);
        // The active group is named explicitly so that the expected colour does not depend on
        // whether the window has the focus at this moment.
        const QColor accent = follow->palette().color(QPalette::Active, QPalette::Highlight);
        // The face, inside the frame's rounded corners.
        const auto face = [follow] {
            const QImage drawn = follow->grab().toImage();
            // Three pixels are cut off each side to keep the border out of the colour count. The
            // picture is returned with the area, so both describe the same drawing.
            return std::pair(drawn, drawn.rect().adjusted(3, 3, -3, -3));
        };

        const auto [offImage, offArea] = face();
        // Off, the face is the plain button: a hue apart from the accent's fill, not only a shade. (The
        // accent is dark enough to carry white text, so lightness alone barely tells the two apart.)
        const QColor off = dominantColor(offImage, offArea);
        // The straight-line distance between the two colours in red, green and blue: 0 for equal
        // colours, about 441 between black and white.
        const double distance =
            std::hypot(off.red() - accent.red(), off.green() - accent.green(), off.blue() - accent.blue());
        QVERIFY2(distance > 100, qPrintable(off.name() + QLatin1String(" against ") + accent.name()));

        QTest::mouseClick(follow, Qt::LeftButton);
        QVERIFY(reader->followPlayback());
        const auto [onImage, onArea] = face();
        // Compared by name, such as "#rrggbb", so a failure prints both colours in readable form.
        QCOMPARE(dominantColor(onImage, onArea).name(), accent.name());
        QVERIFY2(inkContrast(onImage, onArea) >= 3.0, qPrintable(QString::number(inkContrast(onImage, onArea))));

        QTest::mouseClick(follow, Qt::LeftButton);
        QVERIFY(!reader->followPlayback());
        const auto [againImage, againArea] = face();
        // Switching off must restore the very face seen before the first click, not just some
        // colour other than the accent.
        QCOMPARE(dominantColor(againImage, againArea).name(), dominantColor(offImage, offArea).name());
    }

    void bookmarksFromASelectionAndFromAltClick()
    {
        Rig rig;
        QVERIFY(rig.ready);
        const ResolvedClip morning = rig.clip(QStringLiteral("morning.wav"));
        TranscriptReader *reader = rig.openWithTranscript(morning);
        QVERIFY(reader);
        rig.window().show();
        auto *button = child<QPushButton>(*reader, QStringLiteral("transcript-add-bookmark"));
        // With nothing selected and no word clicked there is no proposal, and so nothing to add.
        QVERIFY(!button->isEnabled());

        // A passage from the second word to the eleventh is selected.
        TranscriptTextView *text = reader->textView();
        QTextCursor cursor(text->textBrowser()->document());
        // Setting the position and then moving it with KeepAnchor selects the text in between,
        // here words 1 to 10 counted from 0.
        cursor.setPosition(int(text->displayIndex()->wordRanges[1].location));
        cursor.setPosition(int(text->displayIndex()->wordRanges[10].end()), QTextCursor::KeepAnchor);
        text->textBrowser()->setTextCursor(cursor);
        QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), 5000);
        // The time is the start of the first selected word, 1000 + 500 = 1500 ms. The name takes
        // the first eight of the ten selected words, so the last two, "word9" and "cue", are left
        // out.
        const TranscriptBookmarkTarget target{1.5, QStringLiteral("word1 cue word3 cue word5 cue word7 cue")};
        QCOMPARE(reader->bookmarkTarget(), std::optional(target));

        button->click();
        // Asks the library again at each call, since the clip taken at the start is a copy without
        // the new bookmarks.
        const auto bookmarks = [&rig, &morning] { return rig.clip(morning.record.filename).record.bookmarks; };
        QCOMPARE(bookmarks().size(), 1);
        QCOMPARE(bookmarks()[0].seconds, 1.5);
        QCOMPARE(bookmarks()[0].name, target.name);
        QTRY_COMPARE_WITH_TIMEOUT(rig.app.app->history().manager()->undoActionName(),
                                  QStringLiteral("Add Transcript Bookmark"), 5000);
        auto *editor = qobject_cast<BookmarkEditor *>(reader->bookmarkEditor());
        QVERIFY(editor);
        QCOMPARE(editor->edit().clipID, morning.record.id);
        QCOMPARE(editor->edit().bookmark, bookmarks()[0]);
        QVERIFY(editor->isVisible());
        // Rejecting the editor closes it but does not take the bookmark back: the count below goes
        // from 1 to 2, not from 0 to 1.
        editor->reject();
        QTRY_VERIFY_WITH_TIMEOUT(!reader->bookmarkEditor(), 5000);

        // The proposal stays: pressing again adds a second bookmark at the same time.
        QVERIFY(button->isEnabled());
        button->click();
        QCOMPARE(bookmarks().size(), 2);
        QCOMPARE(bookmarks()[1].seconds, 1.5);
        reader->bookmarkEditor()->close();

        // Alt-click on a word bookmarks it at once, without cueing.
        text->handleWordLinkClick(text->displayIndex()->wordRanges[5].location, Qt::AltModifier);
        // Word 5 starts at 1000 + 5 * 500 = 3500 ms. The bookmark joins the other two without a
        // press of the button, and the proposal changes to this word.
        QCOMPARE(bookmarks().size(), 3);
        QCOMPARE(bookmarks()[2].seconds, 3.5);
        QCOMPARE(bookmarks()[2].name, QStringLiteral("word5"));
        QCOMPARE(reader->bookmarkTarget(), std::optional(TranscriptBookmarkTarget{3.5, QStringLiteral("word5")}));
        // A plain click would have loaded the clip at the word, so the absence of a load shows
        // that the Alt key changes what the click does.
        QCOMPARE(rig.app.engine->count(Op::Load), 0);
        QVERIFY(reader->bookmarkEditor());
    }

    void negativeBookmarkTimeBecomesZero()
    {
        Rig rig;
        QVERIFY(rig.ready);
        const ResolvedClip morning = rig.clip(QStringLiteral("morning.wav"));
        TranscriptReader *reader = rig.openWithTranscript(morning);
        QVERIFY(reader);
        // Called directly because no word in the transcript has such a time. Both calls still add
        // a bookmark: -4 is raised to 0, and the value that is not a number also becomes 0.
        reader->addTranscriptBookmark(-4, QStringLiteral("before"));
        reader->addTranscriptBookmark(std::nan(""), QStringLiteral("nowhere"));
        const QList<ZezUrurozer> bookmarks = rig.clip(morning.record.filename).record.bookmarks;
        QCOMPARE(bookmarks.size(), 2);
        QCOMPARE(bookmarks[0].seconds, 0.0);
        QCOMPARE(bookmarks[1].seconds, 0.0);
    }

    void noBookmarkEditorForAClipTheLibraryLost()
    {
        Rig rig;
        QVERIFY(rig.ready);
        const ResolvedClip morning = rig.clip(QStringLiteral("morning.wav"));
        TranscriptReader *reader = rig.openWithTranscript(morning);
        QVERIFY(reader);
        // The reader keeps its copy of the clip, so words can still be clicked although the
        // library no longer has a record to attach a bookmark to.
        rig.app.library().forgetClip(morning.record.id, false);
        TranscriptTextView *text = reader->textView();
        text->handleWordLinkClick(text->displayIndex()->wordRanges[5].location, Qt::AltModifier);
        QVERIFY(!reader->bookmarkEditor());
        // The failed attempt must not bring the clip back into the library either.
        QVERIFY(!rig.app.clipNamed(QStringLiteral("morning.wav")));
    }

    void emptyStateShowsTheServicesLines()
    {
        Rig rig;
        QVERIFY(rig.ready);
        const ResolvedClip morning = rig.clip(QStringLiteral("morning.wav"));
        // A cache made from another version of the recording: the mismatch line, and Prepare starts afresh.
        rig.cache(morning, talkDocument(), 1);
        TranscriptReader *reader = rig.open(morning);
        QVERIFY(reader);
        auto *error = child<QLabel>(*reader, QStringLiteral("transcript-error"));
        auto *prepare = child<QPushButton>(*reader, QStringLiteral("prepare-transcript"));
        auto *pause = child<QPushButton>(*reader, QStringLiteral("pause-transcript"));
        // The mismatch is found by the load, which finishes some time after the window opened.
        QTRY_COMPARE_WITH_TIMEOUT(error->text(), TranscriptionService::kMismatchText, 10000);
        QVERIFY(shown(child(*reader, QStringLiteral("transcript-empty-state"))));
        QVERIFY(!shown(child(*reader, QStringLiteral("transcript-pane"))));
        QCOMPARE(labelText(*reader, QStringLiteral("transcript-empty-title")),
                 QStringLiteral("Read along with your recording"));
        QVERIFY(shown(error) && shown(prepare) && !shown(pause));
        QCOMPARE(error->palette().color(QPalette::WindowText), QColor(255, 159, 10));
        prepare->click();
        // The outdated transcript is kept aside under another name and a job starts; this computer
        // has no transcription set up, so it ends with that line.
        QTRY_COMPARE_WITH_TIMEOUT(error->text(), TranscriptionService::kNotConfiguredText, 10000);
        // The usual place is free again, so the outdated file will not be found there by the next
        // load.
        QVERIFY(!QFileInfo::exists(TranscriptCachePaths::forRecording(morning.url).transcriptFile));

        // Without the cache a job starts: while its progress line stands the reader shows it with
        // Pause Waiting instead of Prepare; this computer has no transcription set up, so it ends
        // with that line in orange and Prepare again.
        QFile::remove(TranscriptCachePaths::forRecording(morning.url).transcriptFile);
        // The progress line may stand only briefly, and polling could miss it. A slot on the
        // signal notes it at the moment of change, and only if Pause and the indicator are visible
        // and Prepare is not.
        QStringList seen;
        connect(&rig.service(), &TranscriptionService::progressChanged, this, [&] {
            if (rig.service().progress().contains(morning.url) && shown(pause) && !shown(prepare) &&
                shown(child(*reader, QStringLiteral("transcript-progress-indicator"))))
                seen.append(labelText(*reader, QStringLiteral("transcript-progress")));
        });
        // Created before the click so that a job ending quickly is still noticed.
        QSignalSpy finished(&rig.service(), &TranscriptionService::jobFinished);
        prepare->click();
        QVERIFY(finished.wait(10000));
        // value(0) gives an empty string when nothing was noted, so the comparison fails cleanly
        // where an index would go out of range.
        QCOMPARE(seen.value(0), TranscriptionService::kPreparingText);
        QCOMPARE(error->text(), TranscriptionService::kNotConfiguredText);
        QVERIFY(shown(error) && shown(prepare) && !shown(pause));
        QVERIFY(!shown(child(*reader, QStringLiteral("transcript-progress"))));
    }

    void transcriptArrivingSwitchesToTheText()
    {
        Rig rig;
        QVERIFY(rig.ready);
        const ResolvedClip morning = rig.clip(QStringLiteral("morning.wav"));
        TranscriptReader *reader = rig.open(morning);
        QSignalSpy loaded(&rig.service(), &TranscriptionService::loadFinished);
        // There is no cache yet, so the load ends without a document. Waiting for it makes the
        // next two checks speak of the finished load and not of one still running.
        QVERIFY(loaded.wait(10000));
        QVERIFY(!reader->document());
        QVERIFY(!reader->textView());

        TranscriptDocument untimed;
        untimed.id = QStringLiteral("untimed");
        untimed.status = kTranscriptStatusCompleted;
        // The document has text but no words, and so nothing that could be clicked or followed.
        untimed.text = QStringLiteral("Words without times.");
        rig.cache(morning, untimed);
        // The load is requested explicitly after the file was written. The reader already open
        // then has to pick up the result by itself.
        rig.service().loadTranscript(morning.url);
        // The text view exists only once there is a transcript; until then the accessor gives
        // null.
        QTRY_VERIFY_WITH_TIMEOUT(reader->textView() != nullptr, 10000);
        QVERIFY(shown(child(*reader, QStringLiteral("transcript-pane"))));
        QVERIFY(!shown(child(*reader, QStringLiteral("transcript-empty-state"))));
        QCOMPARE(reader->textView()->textBrowser()->toPlainText(), QStringLiteral("Words without times."));
        QCOMPARE(labelText(*reader, QStringLiteral("transcript-hint")),
                 QStringLiteral("No word timings in this transcript."));
    }

    void inspectorRowNamesALoadedTranscript()
    {
        Rig rig;
        QVERIFY(rig.ready);
        const ResolvedClip morning = rig.clip(QStringLiteral("morning.wav"));
        rig.cache(morning, talkDocument());
        auto *rows = rig.app.window().findChild<ClipInspectorLinkedRows *>();
        QVERIFY(rows);
        auto *button = child<QPushButton>(*rows, QStringLiteral("open-transcript"));
        const ResolvedClip evening = rig.clip(QStringLiteral("evening.wav"));
        rig.app.select(evening);
        QCOMPARE(button->text(), QStringLiteral("Transcript\u2026"));

        // A clip relinked to another file is the same record with a new file: that file's cache is read.
        ResolvedClip relinked = evening;
        // The record id stays that of the evening clip and only the file changes. A row that
        // remembered its state by id would keep the old label.
        relinked.url = morning.url;
        rows->showClip(relinked);
        QTRY_COMPARE_WITH_TIMEOUT(button->text(), QStringLiteral("Open Transcript"), 10000);
        rows->showClip(evening);
        // Checked without waiting: going back to a clip without a transcript must change the label
        // at once.
        QCOMPARE(button->text(), QStringLiteral("Transcript\u2026"));

        rig.app.select(morning);
        QTRY_COMPARE_WITH_TIMEOUT(button->text(), QStringLiteral("Open Transcript"), 10000);

        // The row opens the window on its clip.
        button->click();
        QVERIFY(rig.window().reader());
        QCOMPARE(rig.window().reader()->clip().record.id, morning.record.id);
        QCOMPARE(rig.app.app->transcriptWorkspace().clip()->record.id, morning.record.id);
    }

    void preparingFromTheWindowShowsInTheInspectorRow()
    {
        Rig rig;
        QVERIFY(rig.ready);
        FakeTranscriptionServer server;
        // A long run of "processing" answers keeps the job from completing by itself while both
        // windows are examined.
        server.setJobStates(QStringList(1000, QStringLiteral("processing")));
        const auto api = std::make_shared<VuZirevAPI>(VuZirevConfiguration{server.origin(), "production"});
        // Gives the service a client that talks to the local fake server, so a job can run here.
        // The lambda holds its own share of the API object and can create further clients from it.
        rig.service().setClientProvider([api] {
            return std::make_shared<VuZirevTranscriptionClient>(
                api, "tok", "production", VuZirevTranscriptionClient::Options{std::chrono::milliseconds(20)});
        });
        const ResolvedClip morning = rig.clip(QStringLiteral("morning.wav"));
        rig.app.select(morning);
        auto *rows = rig.app.window().findChild<ClipInspectorLinkedRows *>();
        QVERIFY(rows);
        auto *rowButton = child<QPushButton>(*rows, QStringLiteral("open-transcript"));
        auto *rowProgress = child<QLabel>(*rows, QStringLiteral("transcript-progress-line"));
        QVERIFY(!shown(rowProgress));

        // The inspector's row opens the window on the selected clip; Prepare there starts the job.
        rowButton->click();
        TranscriptReader *reader = rig.window().reader();
        QVERIFY(reader);
        QCOMPARE(reader->clip().record.id, morning.record.id);
        QSignalSpy loaded(&rig.service(), &TranscriptionService::loadFinished);
        // The load may have finished before the spy was created or may still be running. Prepare
        // is pressed only after a loadFinished signal has been seen.
        QVERIFY(loaded.count() > 0 || loaded.wait(10000));
        child<QPushButton>(*reader, QStringLiteral("prepare-transcript"))->click();
        const QString processing = VuZirevTranscriptionClient::kProcessingText;
        // The row in the main window must show the progress of a job started in the other window.
        // The reader's line, checked next, shows the same text.
        QTRY_COMPARE_WITH_TIMEOUT(rowProgress->text(), processing, 20000);
        QVERIFY(shown(rowProgress));
        QCOMPARE(labelText(*reader, QStringLiteral("transcript-progress")), processing);
        auto *pause = child<QPushButton>(*reader, QStringLiteral("pause-transcript"));
        QVERIFY(shown(pause));

        // Pausing in the window ends the row's progress line too.
        QSignalSpy finished(&rig.service(), &TranscriptionService::jobFinished);
        pause->click();
        QVERIFY(finished.wait(20000));
        QVERIFY(!shown(rowProgress));
        QCOMPARE(labelText(*reader, QStringLiteral("transcript-error")), TranscriptionService::kPausedText);
        QCOMPARE(rowButton->text(), QStringLiteral("Transcript\u2026"));

        // Preparing again resumes the same job; its transcript reaches the reader and the row.
        server.setJobStates({});
        child<QPushButton>(*reader, QStringLiteral("prepare-transcript"))->click();
        // wait() looks for a new signal, so the jobFinished already recorded for the pause does
        // not satisfy it.
        QVERIFY(finished.wait(20000));
        QTRY_VERIFY_WITH_TIMEOUT(reader->textView() != nullptr, 10000);
        QVERIFY(shown(child(*reader, QStringLiteral("transcript-pane"))));
        QCOMPARE(rowButton->text(), QStringLiteral("Open Transcript"));
        QVERIFY(!shown(rowProgress));
        // One submission for two presses of Prepare: the second continued the paused job instead
        // of sending the recording again.
        QCOMPARE(server.submissions(), 1);
    }

    void reopeningTheWindowReadsTheCacheAgain()
    {
        Rig rig;
        QVERIFY(rig.ready);
        const ResolvedClip morning = rig.clip(QStringLiteral("morning.wav"));
        TranscriptReader *reader = rig.open(morning);
        QVERIFY(reader);
        QSignalSpy loaded(&rig.service(), &TranscriptionService::loadFinished);
        QVERIFY(loaded.wait(10000));
        // The first load ended with nothing. The transcript found after reopening must therefore
        // come from a second read.
        QVERIFY(!reader->document());
        child<QPushButton>(*reader, QStringLiteral("transcript-done"))->click();
        QVERIFY(!rig.window().isVisible());

        // Saved meanwhile (say, prepared on another computer): reopening on the same clip shows it.
        rig.cache(morning, talkDocument());
        rig.app.root().openTranscript(morning);
        QVERIFY(rig.window().isVisible());
        // Fetched again, since reopening is not bound to keep the reader from before.
        TranscriptReader *reopened = rig.window().reader();
        QVERIFY(reopened);
        QTRY_VERIFY_WITH_TIMEOUT(reopened->document().has_value(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(shown(child(*reopened, QStringLiteral("transcript-pane"))), 10000);
        QCOMPARE(reopened->query(), QString());
    }

    void markerIntervalFromTheSettingsWindowAppliesAtOnce()
    {
        Rig rig;
        QVERIFY(rig.ready);
        TranscriptReader *reader = rig.openWithTranscript(rig.clip(QStringLiteral("morning.wav")));
        QVERIFY(reader);
        // At the default interval the talk is too short for a second marker.
        QCOMPARE(reader->textView()->displayIndex()->markers.size(), 1); // words from 1 s to 12.9 s
        child<QToolButton>(rig.window(), QStringLiteral("transcript-settings"))->click();
        auto *field =
            rig.app.app->settingsWindow()->findChild<QLineEdit *>(QStringLiteral("transcript-marker-interval"));
        QVERIFY(field);
        field->setText(QStringLiteral("5"));
        // Setting the text from code does not emit editingFinished, which a user's Return or loss
        // of focus would, so the signal is emitted by hand.
        Q_EMIT field->editingFinished();
        QCOMPARE(reader->markerInterval(), 5);
        // The words end at 12.9 s, so the next marker, at 0:15, is not reached.
        QCOMPARE(reader->textView()->displayIndex()->markers.size(), 3); // 0:00, 0:05, 0:10
    }

    void everySymbolHasAnIcon()
    {
        Rig rig;
        QVERIFY(rig.ready);
        // Buttons without text would show nothing at all without their icon.
        const auto check = [](const QWidget &reader) {
            for (const QAbstractButton *button : reader.findChildren<QAbstractButton *>()) {
                // Only widgets that carry a symbolName property are meant to have a picture;
                // others, such as plain text buttons, are passed over.
                if (button->property("symbolName").isValid() && button->icon().isNull())
                    return button->property("symbolName").toString();
            }
            for (const QLabel *label : reader.findChildren<QLabel *>()) {
                if (label->property("symbolName").isValid() && label->pixmap().isNull())
                    return label->property("symbolName").toString();
            }
            return QString();
        };
        // The reader is checked once without and once with a transcript, since the text view and
        // its controls exist only in the second case.
        TranscriptReader *empty = rig.open(rig.clip(QStringLiteral("morning.wav")));
        QVERIFY(empty);
        QCOMPARE(check(*empty), QString());
        TranscriptReader *reader = rig.openWithTranscript(rig.clip(QStringLiteral("evening.wav")));
        QVERIFY(reader);
        QCOMPARE(check(*reader), QString());
    }

    void settingsAndDoneButtons()
    {
        Rig rig;
        QVERIFY(rig.ready);
        rig.open(rig.clip(QStringLiteral("morning.wav")));
        QVERIFY(rig.window().isVisible());
        child<QToolButton>(rig.window(), QStringLiteral("transcript-settings"))->click();
        QVERIFY(rig.app.app->settingsWindow()->isVisible());
        // Closed again so that the check after the click on the link can succeed only if the link
        // opens it.
        rig.app.app->settingsWindow()->close();
        // "Transcription Settings…" is a link: drawn in the link colour, and a click on it opens the settings.
        auto *link = child<QLabel>(rig.window(), QStringLiteral("transcript-open-settings"));
        QVERIFY(link);
        const QImage drawn = link->grab().toImage();
        // Rich text takes its link colour from the application's palette, which is the dark one here.
        const QColor linkColour = QGuiApplication::palette().color(QPalette::Link);
        int linkPixels = 0;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                const QColor pixel = drawn.pixelColor(x, y);
                // Each matching pixel adds 1. The margin of 24 per channel allows for the softened
                // edges of letters, and mostly transparent pixels are left out because their
                // colour says little.
                linkPixels += pixel.alpha() > 200 && std::abs(pixel.red() - linkColour.red()) < 24 &&
                              std::abs(pixel.green() - linkColour.green()) < 24 &&
                              std::abs(pixel.blue() - linkColour.blue()) < 24;
            }
        }
        QVERIFY2(linkPixels > 0, "the link is not drawn in the link colour");
        // A label reacts to a link only where the link's text lies, so the click goes to the
        // middle of the label's contents.
        QTest::mouseClick(link, Qt::LeftButton, {}, link->contentsRect().center());
        QTRY_VERIFY(rig.app.app->settingsWindow()->isVisible());
        child<QPushButton>(rig.window(), QStringLiteral("transcript-done"))->click();
        QVERIFY(!rig.window().isVisible());
        // The workspace keeps its clip, so reopening shows it again.
        QVERIFY(rig.app.app->transcriptWorkspace().clip());
    }
};

// Provides main() with an application object and runs the slots. The .moc include after it is
// needed because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TranscriptWindowTest)
#include "TranscriptWindowTest.moc"
