#pragma once

// One-line texts that give up width when their row is narrow (a large UI size, a narrow pane): the text
// stays whole in the widget and is drawn cut with an ellipsis where it does not fit, with the whole text
// as its tool tip then. They never widen the window nor run under their neighbours.

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace ui
{

// The tool tip of an eliding widget: the whole text while the widget cuts it, else the tool tip the
// widget was given.
class ElisionToolTip
{
public:
    void update(QWidget *widget, const QString &shown, const QString &whole);
    // Called on QEvent::ToolTipChange: a tool tip set from outside is the widget's own.
    void noteChange(const QWidget *widget);

private:
    QString m_own;
    bool m_setting = false;
};

class ElidingLabel : public QLabel
{
public:
    explicit ElidingLabel(QWidget *parent = nullptr);
    explicit ElidingLabel(const QString &text, QWidget *parent = nullptr);

    // The text as drawn now: whole, or cut and ending in "…".
    QString shownText() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void updateToolTip();
    ElisionToolTip m_toolTip;
};

// A picker whose chosen item's text is cut with an ellipsis when the picker is narrower than that text;
// the tool tip then names the whole choice. Its open list shows every item whole.
class ElidingComboBox : public QComboBox
{
public:
    explicit ElidingComboBox(QWidget *parent = nullptr);

    QString shownText() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QRect textRect() const;
    void updateToolTip();
    ElisionToolTip m_toolTip;
};

// A push button whose text is cut with an ellipsis when a narrow pane gives it less than its text needs;
// the tool tip then names the whole action.
class ElidingButton : public QPushButton
{
public:
    explicit ElidingButton(const QString &text, QWidget *parent = nullptr);

    QString shownText() const;
    // The room its text has inside the button.
    int textRoom() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void updateToolTip();
    ElisionToolTip m_toolTip;
};

} // namespace ui
