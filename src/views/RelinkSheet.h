#pragma once

#include "model/RelinkPass.h"

#include <QDialog>
#include <QUrl>

#include <functional>
#include <optional>

class QVBoxLayout;

// The sheet in which the operator decides about one playlist entry whose file is missing: pick a
// listed candidate, choose a file, skip, or remove the entry. It shows the prompt and reports the
// choice; it changes nothing and never closes itself (the window advances or closes it; a dismissal
// any other way ends as rejected()).
class RelinkSheet : public QDialog
{
    Q_OBJECT
public:
    // Runs the file choice; none when the operator cancels.
    using FileChooser = std::function<std::optional<QUrl>(QWidget *parent)>;

    explicit RelinkSheet(const RelinkPrompt &prompt, QWidget *parent = nullptr);

    const RelinkPrompt &prompt() const { return m_prompt; }
    // Shows another prompt in the same sheet (the next one of the queue).
    void setPrompt(const RelinkPrompt &prompt);
    // Replaces the open panel (tests); the default is a modal file dialog limited to audio files.
    void setFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }
    // Where the open panel starts: the folder the missing file was in.
    void setStartFolder(const QUrl &folder) { m_startFolder = folder; }
    QUrl startFolder() const { return m_startFolder; }

    // The file dialog's audio filter: every supported extension, in lower and upper case.
    static QString audioNameFilter();

Q_SIGNALS:
    void candidateChosen(const RelinkCandidate &candidate);
    void fileChosen(const QUrl &file);
    void removeRequested();
    void skipRequested();

private:
    void rebuild();
    void chooseFile();

    RelinkPrompt m_prompt;
    FileChooser m_chooseFile;
    QUrl m_startFolder;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_outer = nullptr;
};
