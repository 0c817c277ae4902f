/*
 * Builds the sheet's content from a RelinkPrompt and turns its button clicks into signals. The
 * dialog and its outer layout last, while the content widget is thrown away and built anew for
 * every prompt, so nothing of the previous entry remains. Choosing a file runs through the
 * replaceable m_chooseFile, whose result is emitted as fileChosen unless it is empty.
 */
#include "views/RelinkSheet.h"

#include "ui/Fonts.h"
#include "ui/Palette.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace
{
QPushButton *plainButton(const QString &text, const QString &identifier, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(identifier);
    // No button is the default one: Return must not relink, skip or remove by accident.
    button->setAutoDefault(false);
    // Buttons in a QDialog are auto-default unless told otherwise, and the focused one would then
    // answer Return.
    button->setDefault(false);
    return button;
}

QLabel *line(const QString &text, const QString &identifier, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(identifier);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

std::optional<QUrl> chooseAudioFile(QWidget *parent, const QUrl &startFolder)
{
    const QUrl url = QFileDialog::getOpenFileUrl(parent, QString(), startFolder, RelinkSheet::audioNameFilter());
    // The dialog returns an empty URL when it is cancelled.
    if (url.isEmpty())
        return std::nullopt;
    return url;
}
} // namespace

QString RelinkSheet::audioNameFilter()
{
    QStringList extensions(supportedAudioExtensions().cbegin(), supportedAudioExtensions().cend());
    // Sorting gives the filter the same text whatever order the extensions arrive in.
    std::sort(extensions.begin(), extensions.end());
    QStringList patterns;
    // Name patterns may be matched case-sensitively, hence both spellings. For mp3 and wav the
    // result is "Audio files (*.mp3 *.MP3 *.wav *.WAV)".
    for (const QString &extension : extensions)
        patterns << QStringLiteral("*.") + extension << QStringLiteral("*.") + extension.toUpper();
    return QStringLiteral("Audio files (%1)").arg(patterns.join(QLatin1Char(' ')));
}

// The default chooser reads m_startFolder when it is called, not here, so a folder set after
// construction still applies.
RelinkSheet::RelinkSheet(const RelinkPrompt &prompt, QWidget *parent)
    : QDialog(parent), m_prompt(prompt),
      m_chooseFile([this](QWidget *owner) { return chooseAudioFile(owner, m_startFolder); })
{
    setObjectName(QStringLiteral("relink-sheet"));
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(420);
    m_outer = new QVBoxLayout(this);
    m_outer->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

void RelinkSheet::setPrompt(const RelinkPrompt &prompt)
{
    m_prompt = prompt;
    rebuild();
}

void RelinkSheet::rebuild()
{
    // Deleting the widget takes its labels, buttons and their connections with it and removes it
    // from the outer layout. On the first call the pointer is null and nothing happens.
    delete m_content;
    m_content = new QWidget(this);
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    column->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    const ClipRecord &clip = m_prompt.clip;
    QLabel *title = line(QStringLiteral("Relink ") + clip.filename, QStringLiteral("relink-sheet-title"), m_content);
    title->setFont(ui::headlineFont());
    column->addWidget(title);
    // Tests whether a duration is known, not its value; the same holds for the size, so a known
    // size of 0 still gets its line.
    if (clip.lastKnownDuration) {
        column->addWidget(line(QStringLiteral("Last duration ") + formatTime(*clip.lastKnownDuration),
                               QStringLiteral("relink-last-duration"), m_content));
    }
    if (clip.lastKnownFileSize) {
        column->addWidget(line(QStringLiteral("Last size %1 bytes").arg(*clip.lastKnownFileSize),
                               QStringLiteral("relink-last-size"), m_content));
    }
    if (!m_prompt.candidates.isEmpty()) {
        QLabel *caption = line(QStringLiteral("Candidates"), QStringLiteral("relink-candidates-caption"), m_content);
        caption->setFont(ui::designFont(11, QFont::DemiBold)); // the subheadline
        column->addWidget(caption);
        for (qsizetype i = 0; i < m_prompt.candidates.size(); ++i) {
            const RelinkCandidate &candidate = m_prompt.candidates[i];
            QPushButton *button = plainButton(candidate.relPath + QLatin1Char('/') + candidate.filename,
                                              QStringLiteral("relink-candidate-") + candidate.filename, m_content);
            // Candidates from different folders can share a file name, and with it the object
            // name; the index tells them apart.
            button->setProperty("candidateIndex", qint64(i));
            // The candidate is captured by copy, because the reference points into m_prompt, which
            // setPrompt replaces.
            connect(button, &QPushButton::clicked, this, [this, candidate] { Q_EMIT candidateChosen(candidate); });
            column->addWidget(button, 0, Qt::AlignLeft);
        }
    }

    // Created without a parent; addLayout below hands it to the column, which then owns it.
    auto *row = new QHBoxLayout;
    QPushButton *choose = plainButton(QStringLiteral("Choose File…"), QStringLiteral("relink-choose-file"), m_content);
    QPushButton *skip = plainButton(QStringLiteral("Skip"), QStringLiteral("relink-skip"), m_content);
    QPushButton *remove =
        plainButton(QStringLiteral("Remove from playlist"), QStringLiteral("relink-remove"), m_content);
    remove->setProperty("destructive", true);
    ui::setTextColor(remove, ui::color::redOnButton());
    connect(choose, &QPushButton::clicked, this, &RelinkSheet::chooseFile);
    connect(skip, &QPushButton::clicked, this, &RelinkSheet::skipRequested);
    connect(remove, &QPushButton::clicked, this, &RelinkSheet::removeRequested);
    row->addWidget(choose);
    row->addWidget(skip);
    row->addWidget(remove);
    // Takes up the remaining width, so the three buttons stay at the left at their natural size.
    row->addStretch(1);
    column->addLayout(row);
    m_outer->addWidget(m_content);
}

void RelinkSheet::chooseFile()
{
    // setFileChooser accepts an empty function, and calling one would throw
    // std::bad_function_call.
    if (!m_chooseFile)
        return;
    // Cancelling leaves the sheet open on the same prompt.
    if (const std::optional<QUrl> url = m_chooseFile(this); url && !url->isEmpty())
        Q_EMIT fileChosen(*url);
}
