#pragma once

#include <QSize>
#include <QWidget>

// A place in a layout for one widget that comes and goes (a button shown only in some states): kept
// at the widget's size whether it is shown or hidden, and the layouts around it hear of the widget
// only when its size really changes. A widget shown or hidden in a layout of its own asks every layout
// up to the window's to be worked out again, which costs the window most when it happens at each key.
class KeptPlace : public QWidget
{
public:
    // Takes the widget as its only child.
    explicit KeptPlace(QWidget *content, QWidget *parent);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void followContent();

    QWidget *m_content;
    mutable QSize m_told; // the size the layouts around were last given
};
