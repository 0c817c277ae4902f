/*
 * Shows one clip's transcript with search, text size, playback and bookmark controls, or an offer
 * to prepare one while there is none. The service, the playback session and the stored settings
 * hold the data; store signals lead to refresh or one of its partial forms, which work out labels,
 * visibility and the text view's input anew. User actions change a store, a setting or a member
 * such as m_query or m_match, and the same refreshes then show the result. The text view is
 * created on the first refresh that finds a document and is reused from then on.
 */
#include "transcripts/TranscriptReader.h"

#include "library/LibraryStore.h"
#include "library/SelectionKeys.h"
#include "playback/PlaybackSession.h"
#include "transcripts/TranscriptTextView.h"
#include "transcripts/TranscriptionService.h"
#include "ui/Icons.h"
#include "ui/Style.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace
{

QToolButton *symbolButton(const QString &symbol, const QString &label, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    ui::setSymbol(button, symbol);
    button->setToolTip(label);
    button->setAccessibleName(label);
    button->setAutoRaise(true);
    return button;
}

} // namespace

// The service and the playback session are kept by reference and used for the reader's whole life,
// so they must outlive it. The builders have to run before the first refresh, which touches the
// widgets they create, and makeSearchRow and makeFooter need m_transcriptPane as their parent.
TranscriptReader::TranscriptReader(const ResolvedClip &clip, TranscriptionService &service, PlaybackSession &playback,
                                   LibraryStore &library, TranscriptReaderHooks hooks, QWidget *parent)
    : QWidget(parent), m_clip(clip), m_service(service), m_playback(playback), m_library(library),
      m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("transcript-reader"));
    setMinimumSize(600, 360);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeHeader());
    layout->addWidget(ui::divider(this));

    m_emptyState = makeEmptyState();
    layout->addWidget(m_emptyState, 1);

    m_transcriptPane = new QWidget(this);
    m_transcriptPane->setObjectName(QStringLiteral("transcript-pane"));
    auto *pane = new QVBoxLayout(m_transcriptPane);
    pane->setContentsMargins(0, 0, 0, 0);
    pane->setSpacing(0);
    pane->addWidget(makeSearchRow());
    pane->addWidget(ui::divider(m_transcriptPane));
    // The text view is made when the first transcript arrives; it goes between these dividers.
    pane->addWidget(ui::divider(m_transcriptPane));
    pane->addWidget(makeFooter());
    layout->addWidget(m_transcriptPane, 1);

    // Ctrl+F moves focus to the search field wherever focus is in the reader.
    auto *find = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this);
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, [this] {
        // The field is hidden along with its pane while there is no document; the shortcut then
        // does nothing.
        if (m_search->isVisible())
            m_search->setFocus(Qt::ShortcutFocusReason);
    });

    connect(&m_service, &TranscriptionService::documentsChanged, this, &TranscriptReader::refresh);
    connect(&m_service, &TranscriptionService::progressChanged, this, &TranscriptReader::refresh);
    connect(&m_service, &TranscriptionService::errorsChanged, this, &TranscriptReader::refresh);
    connect(&m_playback, &PlaybackSession::currentClipIDChanged, this, &TranscriptReader::refresh);
    connect(&m_playback, &PlaybackSession::stateChanged, this, &TranscriptReader::refreshFooter);
    // The playhead moves often, so this step updates just the two parts that show it and spares
    // the settings read and the match count of a full refresh.
    connect(&m_playback, &PlaybackSession::playheadChanged, this, [this] {
        refreshFooter();
        refreshTextView();
    });

    // Coming on screen: the stored size is brought into range, then the cached transcript is read.
    readSettings();
    m_fontSize = std::clamp(m_fontSize, kMinFontSize, kMaxFontSize);
    // The clamped size must be stored, because refresh reads the size from the settings again and
    // would otherwise bring the out-of-range value back.
    QSettings().setValue(kFontSizeKey, m_fontSize);
    refresh();
    // Called after the signals are connected, so that a document arriving from it reaches refresh.
    m_service.loadTranscript(m_clip.url);
}

// Lookups go through m_clip, so replacing it moves document, progress, errors and button actions
// to the new clip at once. Search text, match and follow setting carry over.
void TranscriptReader::setClip(const ResolvedClip &clip)
{
    if (clip == m_clip)
        return;
    m_clip = clip;
    refresh();
}

// --- Derived values ---

std::optional<TranscriptDocument> TranscriptReader::document() const
{
    const auto &documents = m_service.documents();
    const auto found = documents.constFind(m_clip.url);
    if (found == documents.cend())
        return std::nullopt;
    return *found;
}

// Counts matches in the text that buildTranscriptTextIndex produces from the document. The cached
// document is compared by value, so a new copy with equal contents doesn't cause a rebuild.
int TranscriptReader::matchCount() const
{
    const std::optional<TranscriptDocument> shown = document();
    if (!shown)
        return 0;
    // The plain text is rebuilt only when the document changes; the search runs for every count.
    if (m_countedDocument != shown) {
        m_countedText = buildTranscriptTextIndex(*shown).text;
        m_countedDocument = shown;
    }
    return int(searchTranscript(m_query, m_countedText).size());
}

bool TranscriptReader::isCurrent() const
{
    const std::optional<QUuid> current = m_playback.currentClipID();
    return current && *current == m_clip.record.id;
}

// Gives no position while another clip is current, because that clip's playhead says nothing about
// the words shown here.
std::optional<double> TranscriptReader::playheadForView() const
{
    if (!isCurrent())
        return std::nullopt;
    return m_playback.playhead();
}

// Fills the members from the stored settings without clamping them; the limits are applied where a
// size is written, in the constructor and in the two size buttons. The defaults stand in for
// missing keys.
void TranscriptReader::readSettings()
{
    const QSettings settings;
    m_fontSize = settings.value(kFontSizeKey, 17.0).toDouble();
    // A hand-edited "nan" would survive clamping and reach the fonts.
    if (std::isnan(m_fontSize))
        m_fontSize = 17;
    m_markerInterval = settings.value(kMarkerIntervalKey, 60).toInt();
}

// --- Search ---

void TranscriptReader::setQuery(const QString &query)
{
    if (m_search->text() != query)
        m_search->setText(query); // comes back here through textChanged
    // When code sets a new query, setText above has already run this method once with it, so the
    // outer call ends here. Typed text finds the field equal and goes on to do the work.
    if (query == m_query)
        return;
    m_query = query;
    // The old index pointed into the previous query's matches, so the new search starts at its
    // first one.
    m_match = 0;
    refreshSearchRow();
    refreshTextView();
}

// Moves by step and wraps at both ends. With 5 matches, stepping -1 from 0 gives (-1 % 5 + 5) % 5
// = 4, and +1 from 4 gives 0. The added count is needed because % keeps the sign of a negative
// left side in C++; the early return keeps it from dividing by zero.
void TranscriptReader::stepMatch(int step)
{
    const int count = matchCount();
    if (count == 0)
        return;
    m_match = ((m_match + step) % count + count) % count;
    refreshSearchRow();
    refreshTextView();
}

// Reached from the button's toggled signal and open to direct calls. setChecked comes back through
// that signal, so the nested call stores the new value and the outer one returns at the second
// check.
void TranscriptReader::setFollowPlayback(bool follow)
{
    if (m_follow->isChecked() != follow)
        m_follow->setChecked(follow);
    if (follow == m_followPlayback)
        return;
    m_followPlayback = follow;
    refreshTextView();
}

// --- Text size ---

void TranscriptReader::makeTextSmaller()
{
    // The stored setting is what changes; m_fontSize follows when refresh reads it back. Near the
    // limit the step is cut short, so a size 1 pt above the minimum goes to the minimum.
    QSettings().setValue(kFontSizeKey, std::max(m_fontSize - 2, kMinFontSize));
    refresh();
}

void TranscriptReader::makeTextLarger()
{
    QSettings().setValue(kFontSizeKey, std::min(m_fontSize + 2, kMaxFontSize));
    refresh();
}

void TranscriptReader::reloadSettings()
{
    refresh();
}

// --- Actions ---

void TranscriptReader::selectClip()
{
    m_library.setSelectedClipID(m_clip.record.id);
    if (m_library.persistsRoots())
        QSettings().setValue(kLastSelectedClipKey, uuidString(m_clip.record.id));
}

void TranscriptReader::cueAt(double seconds)
{
    selectClip();
    m_playback.seek(m_clip, seconds, m_library);
}

void TranscriptReader::togglePlayPause()
{
    selectClip();
    m_playback.togglePlayPause(m_library);
}

void TranscriptReader::addTranscriptBookmark(double seconds, const QString &name)
{
    ZezUrurozer bookmark;
    bookmark.id = QUuid::createUuid();
    bookmark.name = name;
    bookmark.seconds = seconds >= 0 ? seconds : 0; // a negative or not-a-number time becomes 0
    bool added = false;
    // The callback writes to local variables through references, and added is read straight
    // afterwards, so this code counts on updateClip running it before returning.
    m_library.updateClip(m_clip.record.id, QStringLiteral("Add Transcript Bookmark"),
                         [&bookmark, &added](ClipRecord &record) {
                             record.bookmarks.append(bookmark);
                             added = true;
                         });
    // A clip the library no longer holds takes no bookmark; an editor for it would edit nothing.
    if (!added)
        return;
    m_bookmarkEdit = PendingBookmarkEdit{m_clip.record.id, bookmark, m_clip.record.lastKnownDuration.value_or(0)};
    presentBookmarkEditor();
}

// Opens an editor for m_bookmarkEdit and replaces any editor still open. Without the hook, or when
// it returns null, the bookmark stays added and simply has no editor.
void TranscriptReader::presentBookmarkEditor()
{
    if (m_bookmarkEditor) {
        // Disconnecting must precede the close. Otherwise the old dialog's finished handler would
        // still find itself in m_bookmarkEditor and reset m_bookmarkEdit, which by now holds the
        // new bookmark, and the method would return below without opening anything.
        m_bookmarkEditor->disconnect(this);
        m_bookmarkEditor->close();
        m_bookmarkEditor = nullptr;
    }
    if (!m_bookmarkEdit || !m_hooks.makeBookmarkEditor)
        return;
    QDialog *editor =
        m_hooks.makeBookmarkEditor(m_bookmarkEdit->clipID, m_bookmarkEdit->bookmark, m_bookmarkEdit->duration, this);
    if (!editor)
        return;
    // The dialog deletes itself when closed, so the handler below has to clear m_bookmarkEditor
    // before it is used again.
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->setWindowModality(Qt::WindowModal);
    m_bookmarkEditor = editor;
    connect(editor, &QDialog::finished, this, [this, editor] {
        if (m_bookmarkEditor == editor) {
            m_bookmarkEditor = nullptr;
            m_bookmarkEdit.reset();
        }
    });
    // open returns at once instead of running its own event loop, so the end of editing is learned
    // through finished.
    editor->open();
}

// --- Building ---

QWidget *TranscriptReader::makeHeader()
{
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("transcript-header"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(18, 18, 18, 18);

    auto *symbol = new QLabel(header);
    symbol->setObjectName(QStringLiteral("transcript-symbol"));
    ui::setSymbol(symbol, QStringLiteral("text.bubble"), ui::ColorRole::Secondary,
                  QFontMetrics(ui::headlineFont()).height() * 2);
    row->addWidget(symbol);

    auto *titles = new QVBoxLayout;
    titles->setSpacing(3);
    auto *headline = new QLabel(QStringLiteral("Transcript"), header);
    headline->setFont(ui::headlineFont());
    titles->addWidget(headline);
    m_clipTitle = ui::secondaryLabel(QString(), ui::captionFont(), header);
    m_clipTitle->setWordWrap(false); // one line
    m_clipTitle->setObjectName(QStringLiteral("transcript-title"));
    titles->addWidget(m_clipTitle);
    row->addLayout(titles);
    row->addStretch(1);

    auto *sizes = new QHBoxLayout;
    sizes->setSpacing(8);
    m_smaller =
        symbolButton(QStringLiteral("textformat.size.smaller"), QStringLiteral("Smaller transcript text"), header);
    m_smaller->setObjectName(QStringLiteral("transcript-font-smaller"));
    connect(m_smaller, &QToolButton::clicked, this, &TranscriptReader::makeTextSmaller);
    sizes->addWidget(m_smaller);
    m_sizeLabel = new QLabel(header);
    m_sizeLabel->setObjectName(QStringLiteral("transcript-font-size"));
    m_sizeLabel->setFont(ui::digitsFont(11));
    m_sizeLabel->setMinimumWidth(34);
    m_sizeLabel->setAlignment(Qt::AlignCenter);
    sizes->addWidget(m_sizeLabel);
    m_larger = symbolButton(QStringLiteral("textformat.size.larger"), QStringLiteral("Larger transcript text"), header);
    m_larger->setObjectName(QStringLiteral("transcript-font-larger"));
    connect(m_larger, &QToolButton::clicked, this, &TranscriptReader::makeTextLarger);
    sizes->addWidget(m_larger);
    row->addLayout(sizes);

    auto *settings = symbolButton(QStringLiteral("gearshape"), QStringLiteral("Transcript settings"), header);
    settings->setObjectName(QStringLiteral("transcript-settings"));
    connect(settings, &QToolButton::clicked, this, [this] {
        if (m_hooks.openSettings)
            m_hooks.openSettings();
    });
    row->addWidget(settings);

    auto *done = new QPushButton(QStringLiteral("Done"), header);
    done->setObjectName(QStringLiteral("transcript-done"));
    connect(done, &QPushButton::clicked, this, [this] {
        if (m_hooks.close)
            m_hooks.close();
    });
    // Parented to the reader instead of the header, so Escape works with focus in any of the
    // reader's children. It clicks Done and so closes by the same path.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, done, &QPushButton::click);
    row->addWidget(done);
    return header;
}

// Builds the widgets for both situations of a clip without a document, waiting for one and
// offering to prepare one; refreshEmptyState then chooses which are visible.
QWidget *TranscriptReader::makeEmptyState()
{
    auto *empty = new QWidget(this);
    empty->setObjectName(QStringLiteral("transcript-empty-state"));
    auto *outer = new QVBoxLayout(empty);
    outer->setContentsMargins(30, 30, 30, 30);
    outer->addStretch(1);
    auto *column = new QVBoxLayout;
    column->setSpacing(18);
    column->setAlignment(Qt::AlignHCenter);

    auto *symbol = new QLabel(empty);
    ui::setSymbol(symbol, QStringLiteral("waveform.bubble"), ui::ColorRole::Secondary,
                  QFontInfo(ui::designFont(44)).pixelSize());
    column->addWidget(symbol, 0, Qt::AlignHCenter);

    auto *title = new QLabel(QStringLiteral("Read along with your recording"), empty);
    title->setObjectName(QStringLiteral("transcript-empty-title"));
    title->setFont(ui::title2Font());
    column->addWidget(title, 0, Qt::AlignHCenter);

    auto *description = ui::secondaryLabel(
        QStringLiteral("Prepare a transcript with the transcription service, then search and jump to words. "
                       "The saved transcript is available offline."),
        ui::designFont(13), empty);
    description->setObjectName(QStringLiteral("transcript-empty-description"));
    description->setAlignment(Qt::AlignCenter);
    description->setFixedWidth(430); // a centred column gives a wrapping label only its hint's width
    column->addWidget(description, 0, Qt::AlignHCenter);

    m_busy = new QProgressBar(empty);
    m_busy->setObjectName(QStringLiteral("transcript-progress-indicator"));
    // A minimum and maximum of 0 make Qt show a moving busy indicator, which suits a job that
    // reports text but no percentage.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setMaximumWidth(120);
    m_busy->setMaximumHeight(6);
    column->addWidget(m_busy, 0, Qt::AlignHCenter);
    m_progressLine = ui::secondaryLabel(QString(), ui::designFont(13), empty);
    m_progressLine->setObjectName(QStringLiteral("transcript-progress"));
    m_progressLine->setAlignment(Qt::AlignCenter);
    m_progressLine->setFixedWidth(520);
    column->addWidget(m_progressLine, 0, Qt::AlignHCenter);
    m_pauseWaiting = new QPushButton(QStringLiteral("Pause Waiting"), empty);
    m_pauseWaiting->setObjectName(QStringLiteral("pause-transcript"));
    connect(m_pauseWaiting, &QPushButton::clicked, this, [this] { m_service.pauseTranscriptJob(m_clip.url); });
    column->addWidget(m_pauseWaiting, 0, Qt::AlignHCenter);

    m_prepare = new QPushButton(QStringLiteral("Prepare Transcript"), empty);
    m_prepare->setObjectName(QStringLiteral("prepare-transcript"));
    m_prepare->setDefault(true);
    connect(m_prepare, &QPushButton::clicked, this, [this] { m_service.prepareTranscript(m_clip); });
    column->addWidget(m_prepare, 0, Qt::AlignHCenter);
    // A link, not a button: drawn in the palette's link colour, underlined.
    m_settingsLink = new QLabel(QStringLiteral("<a href=\"settings\">Transcription Settings\u2026</a>"), empty);
    m_settingsLink->setObjectName(QStringLiteral("transcript-open-settings"));
    m_settingsLink->setTextFormat(Qt::RichText);
    m_settingsLink->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(m_settingsLink, &QLabel::linkActivated, this, [this] {
        if (m_hooks.openSettings)
            m_hooks.openSettings();
    });
    column->addWidget(m_settingsLink, 0, Qt::AlignHCenter);

    m_errorLine = ui::wrappingLabel(QString(), ui::calloutFont(), empty);
    m_errorLine->setObjectName(QStringLiteral("transcript-error"));
    m_errorLine->setAlignment(Qt::AlignCenter);
    m_errorLine->setFixedWidth(520);
    ui::setTextColor(m_errorLine, ui::color::orange());
    column->addWidget(m_errorLine, 0, Qt::AlignHCenter);

    outer->addLayout(column);
    outer->addStretch(1);
    return empty;
}

QWidget *TranscriptReader::makeSearchRow()
{
    auto *searchRow = new QWidget(m_transcriptPane);
    searchRow->setObjectName(QStringLiteral("transcript-search-row"));
    auto *row = new QHBoxLayout(searchRow);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(10);

    auto *glass = new QLabel(searchRow);
    ui::setSymbol(glass, QStringLiteral("magnifyingglass"), ui::ColorRole::Secondary);
    row->addWidget(glass);
    m_search = new QLineEdit(searchRow);
    m_search->setObjectName(QStringLiteral("transcript-search"));
    m_search->setPlaceholderText(QStringLiteral("Find a phrase"));
    m_search->setFrame(false);
    connect(m_search, &QLineEdit::textChanged, this, &TranscriptReader::setQuery);
    connect(m_search, &QLineEdit::returnPressed, this, [this] { stepMatch(+1); });
    row->addWidget(m_search, 1);

    m_counter = ui::secondaryLabel(QString(), ui::captionFont(), searchRow);
    m_counter->setWordWrap(false);
    m_counter->setObjectName(QStringLiteral("transcript-match-counter"));
    row->addWidget(m_counter);
    m_previous = symbolButton(QStringLiteral("chevron.up"), QStringLiteral("Previous match"), searchRow);
    m_previous->setObjectName(QStringLiteral("transcript-previous-match"));
    connect(m_previous, &QToolButton::clicked, this, [this] { stepMatch(-1); });
    row->addWidget(m_previous);
    m_next = symbolButton(QStringLiteral("chevron.down"), QStringLiteral("Next match"), searchRow);
    m_next->setObjectName(QStringLiteral("transcript-next-match"));
    connect(m_next, &QToolButton::clicked, this, [this] { stepMatch(+1); });
    row->addWidget(m_next);

    m_follow = new QToolButton(searchRow);
    m_follow->setObjectName(QStringLiteral("transcript-follow"));
    m_follow->setText(QStringLiteral("Follow"));
    m_follow->setCheckable(true);
    m_follow->setToolTip(QStringLiteral("Keep the current spoken word in view"));
    // The plain style only darkens a checked button a shade, which nobody sees in a dark room: while the
    // reader follows, the button is filled with the accent.
    m_follow->setStyleSheet(QStringLiteral("QToolButton:checked { background: palette(highlight); "
                                           "color: palette(highlighted-text); border: 1px solid palette(highlight); "
                                           "border-radius: 4px; }"));
    // toggled, unlike clicked, is emitted for setChecked too, so setFollowPlayback sees changes
    // from code as well as from the mouse.
    connect(m_follow, &QToolButton::toggled, this, &TranscriptReader::setFollowPlayback);
    row->addWidget(m_follow);
    return searchRow;
}

// The hint, time and play button start without text, since refreshFooter fills them in; the
// Bookmark button depends on a target that the text view proposes.
QWidget *TranscriptReader::makeFooter()
{
    auto *footer = new QWidget(m_transcriptPane);
    footer->setObjectName(QStringLiteral("transcript-footer"));
    auto *row = new QHBoxLayout(footer);
    row->setContentsMargins(14, 14, 14, 14);

    m_hint = ui::secondaryLabel(QString(), ui::captionFont(), footer);
    m_hint->setWordWrap(false); // one line beside the footer's buttons
    m_hint->setObjectName(QStringLiteral("transcript-hint"));
    row->addWidget(m_hint);
    row->addStretch(1);

    m_addBookmark = new QPushButton(QStringLiteral("Bookmark"), footer);
    m_addBookmark->setObjectName(QStringLiteral("transcript-add-bookmark"));
    ui::setSymbol(m_addBookmark, QStringLiteral("bookmark.badge.plus"));
    m_addBookmark->setToolTip(QStringLiteral("Bookmark the first word of the selected passage"));
    connect(m_addBookmark, &QPushButton::clicked, this, [this] {
        if (m_bookmarkTarget)
            addTranscriptBookmark(m_bookmarkTarget->seconds, m_bookmarkTarget->name);
    });
    row->addWidget(m_addBookmark);

    m_time = new QLabel(footer);
    m_time->setObjectName(QStringLiteral("transcript-playhead"));
    m_time->setFont(ui::digitsFont(13));
    row->addWidget(m_time);

    m_playPause = new QPushButton(footer);
    m_playPause->setObjectName(QStringLiteral("transcript-play-pause"));
    connect(m_playPause, &QPushButton::clicked, this, &TranscriptReader::togglePlayPause);
    row->addWidget(m_playPause);
    return footer;
}

// --- Refreshing from the stores ---

void TranscriptReader::refresh()
{
    // Settings come first because the size label, both size buttons and the text view's input
    // below use the members it fills.
    readSettings();
    m_clipTitle->setText(clipDisplayTitle(m_clip.record));
    const double size = m_fontSize;
    m_sizeLabel->setText(QStringLiteral("%1 pt").arg(int(size)));
    m_smaller->setEnabled(size > kMinFontSize);
    m_larger->setEnabled(size < kMaxFontSize);

    const bool hasDocument = document().has_value();
    m_emptyState->setVisible(!hasDocument);
    m_transcriptPane->setVisible(hasDocument);
    refreshEmptyState();
    refreshSearchRow();
    refreshFooter();
    refreshTextView();
}

// An entry in the progress map means a job is running, and its value is the line to show. The
// error is looked up separately, so it can stand beneath either the progress or the Prepare
// button.
void TranscriptReader::refreshEmptyState()
{
    const auto &progress = m_service.progress();
    const auto line = progress.constFind(m_clip.url);
    const bool running = line != progress.cend();
    m_busy->setVisible(running);
    m_progressLine->setVisible(running);
    m_progressLine->setText(running ? *line : QString());
    m_pauseWaiting->setVisible(running);
    m_prepare->setVisible(!running);
    m_settingsLink->setVisible(!running);

    const auto &errors = m_service.errors();
    const auto error = errors.constFind(m_clip.url);
    m_errorLine->setVisible(error != errors.cend());
    m_errorLine->setText(error != errors.cend() ? *error : QString());
}

void TranscriptReader::refreshSearchRow()
{
    const bool searching = !m_query.isEmpty();
    const int count = searching ? matchCount() : 0;
    m_counter->setVisible(searching);
    m_previous->setVisible(searching);
    m_next->setVisible(searching);
    // The index can outlast its matches when the document or clip changes: with m_match 4 and 2
    // matches left, min(5, 2) shows "2 of 2" instead of "5 of 2". The +1 turns the index, which
    // starts at 0, into a position for people.
    m_counter->setText(count == 0 ? QStringLiteral("No matches")
                                  : QStringLiteral("%1 of %2").arg(std::min(m_match + 1, count)).arg(count));
    m_previous->setEnabled(count > 0);
    m_next->setEnabled(count > 0);
}

void TranscriptReader::refreshFooter()
{
    const std::optional<TranscriptDocument> shown = document();
    const bool timed = shown && shown->words && !shown->words->isEmpty();
    m_hint->setText(timed ? QStringLiteral("Click to cue \u00b7 Ctrl-click to bookmark")
                          : QStringLiteral("No word timings in this transcript."));
    m_addBookmark->setEnabled(m_bookmarkTarget.has_value());
    const bool current = isCurrent();
    // Time and the Pause label belong to this clip alone: while another clip plays, the time is
    // hidden and the button says Play.
    m_time->setVisible(current);
    if (current)
        m_time->setText(formatTime(m_playback.playhead()));
    const bool playing = current && m_playback.state() == TransportState::Playing;
    m_playPause->setText(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
    // Runs on every playhead step: the icon is loaded again only when it changes.
    const QString symbol = playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill");
    // The check relies on the button's symbolName property naming the symbol last set.
    if (m_playPause->property("symbolName").toString() != symbol)
        ui::setSymbol(m_playPause, symbol);
}

// Packs what the view shows into one input value and passes it on just when it differs from the
// view's present one. With no document it returns early, and an existing view keeps its last
// content in the hidden pane.
void TranscriptReader::refreshTextView()
{
    const std::optional<TranscriptDocument> shown = document();
    if (!shown)
        return;
    const TranscriptTextInput input{*shown,           m_query,           m_match,         m_fontSize,
                                    m_markerInterval, playheadForView(), m_followPlayback};
    if (m_textView) {
        // Playhead signals can leave the input the same, for instance while another clip plays and
        // the position stays nullopt; skipping the update then saves the view's work.
        if (!(m_textView->input() == input))
            m_textView->update(input);
        return;
    }
    m_textView = new TranscriptTextView(input, m_transcriptPane);
    connect(m_textView, &TranscriptTextView::seekRequested, this, &TranscriptReader::cueAt);
    connect(m_textView, &TranscriptTextView::selectionProposed, this,
            [this](const std::optional<TranscriptBookmarkTarget> &target) {
                // A selection can also be withdrawn, in which case target is nullopt and the
                // Bookmark button is disabled.
                m_bookmarkTarget = target;
                m_addBookmark->setEnabled(m_bookmarkTarget.has_value());
            });
    connect(m_textView, &TranscriptTextView::bookmarkRequested, this,
            [this](const TranscriptBookmarkTarget &target) { addTranscriptBookmark(target.seconds, target.name); });
    auto *pane = static_cast<QVBoxLayout *>(m_transcriptPane->layout());
    // The pane holds search row 0, divider 1, divider 2 and footer 3, so index 2 puts the view
    // between the dividers. Adding an item above it in the constructor means changing this number;
    // the stretch of 1 gives the view the spare height.
    pane->insertWidget(2, m_textView, 1);
}

// Qt sends ActivationChange when the window loses activation as well as when it gains it;
// isActiveWindow lets just the second through.
void TranscriptReader::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The settings window may have changed the marker interval meanwhile.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        refresh();
}

// Catches up after time spent hidden, since size or interval may have been changed in the settings
// without a signal to this widget.
void TranscriptReader::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refresh();
}
