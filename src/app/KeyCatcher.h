#pragma once

#include <QWidget>

#include <functional>

// The main window's key fallback: a zero-sized widget that lets clicks through and, when it holds
// the focus, maps the keys the key monitor let pass to the transport actions. It ignores modifiers,
// but never the automatic repeats of Space and Return (a held key must not toggle or restart again
// and again); arrows, Home and Escape repeat.
class KeyCatcher : public QWidget
{
    Q_OBJECT
public:
    explicit KeyCatcher(QWidget *parent = nullptr);

    std::function<void()> onSpace = [] {};
    std::function<void()> onReturn = [] {};
    std::function<void()> onLeft = [] {};
    std::function<void()> onRight = [] {};
    std::function<void()> onEscape = [] {};
    std::function<void()> onRecue = [] {};

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
