#pragma once

#include <QLabel>

// A count shown as digits, right-aligned in the width of the largest count it may show. The label's
// size changes only when that largest count gains or loses a digit (or the font changes), never with
// the count itself: a new count repaints the label and lays out nothing around it, which matters when
// the count follows every keystroke of a search.
class CountLabel : public QLabel
{
    Q_OBJECT
public:
    explicit CountLabel(QWidget *parent = nullptr);

    // Shows count; most is the largest count the label may show before the next call that changes it.
    void setCount(qsizetype count, qsizetype most);

protected:
    void changeEvent(QEvent *event) override;

private:
    void fitWidth();

    qsizetype m_most = 0;
};
