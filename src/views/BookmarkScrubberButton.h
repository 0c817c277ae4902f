#pragma once

#include <QToolButton>

#include <optional>

// A plain button that reports with its click the modifier keys held when it was clicked: those of
// the mouse event, or for a keyboard activation the keyboard's state at that moment. Bookmark marks
// and bookmark rows tell a plain click (seek) from a Ctrl-click (edit) this way.
class BookmarkScrubberButton : public QToolButton
{
    Q_OBJECT
public:
    explicit BookmarkScrubberButton(QWidget *parent = nullptr);

Q_SIGNALS:
    void activated(Qt::KeyboardModifiers modifiers);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void reportClick();

    std::optional<Qt::KeyboardModifiers> m_mouseModifiers;
};
