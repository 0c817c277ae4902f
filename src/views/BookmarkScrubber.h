#pragma once

#include "model/LibraryTypes.h"

#include <QList>
#include <QWidget>

class QSlider;
class BookmarkScrubberButton;

// The position control of the transport bar: a slider over the whole clip with a strip above it that
// marks each bookmark at its time. It knows no store: the owner gives it a position, a duration and
// the bookmarks, and hears the operator's gestures through its two signals. Dragging the slider asks
// for a seek on every change of its value; clicking a mark asks for a seek to the bookmark, and
// Ctrl-clicking it asks for the bookmark to be edited. GUI thread only.
class BookmarkScrubber : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSliderSteps = 100000; // the slider's 0…1 range in integer steps
    static constexpr int kMarkWidth = 18;
    static constexpr int kMarkHeight = 20;
    static constexpr int kEmptyStripHeight = 4;

    explicit BookmarkScrubber(QWidget *parent = nullptr);

    // Shows the state; marks are rebuilt only when the bookmarks or the duration changed.
    void setState(double position, double duration, const QList<ZezUrurozer> &bookmarks);

    double position() const { return m_position; }
    double duration() const { return m_duration; }
    const QList<ZezUrurozer> &bookmarks() const { return m_bookmarks; }
    QSlider *slider() const { return m_slider; }
    QWidget *markStrip() const { return m_strip; }
    // The marks in bookmark order.
    QList<BookmarkScrubberButton *> marks() const { return m_marks; }

    // position ÷ max(0.001, duration), kept within 0…1 (a non-number counts as 0).
    static double sliderFraction(double position, double duration);
    // seconds ÷ the duration (0.001 when the duration is not above 0.001), kept within 0…1.
    static double markFraction(double seconds, double duration);
    // The x of a mark's centre in a strip of that width.
    static double markCentreX(double fraction, int stripWidth);
    static QString markToolTip(const ZezUrurozer &bookmark);
    static QString markAccessibleName(const ZezUrurozer &bookmark);

Q_SIGNALS:
    void seekRequested(double seconds);
    void editRequested(const ZezUrurozer &bookmark);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuildMarks();
    void placeMarks();
    void showSliderValue();
    void sliderValueChanged(int value);
    void markActivated(const ZezUrurozer &bookmark, Qt::KeyboardModifiers modifiers);

    double m_position = 0;
    double m_duration = 0;
    QList<ZezUrurozer> m_bookmarks;
    QWidget *m_strip;
    QSlider *m_slider;
    QList<BookmarkScrubberButton *> m_marks;
    bool m_showingValue = false; // set while the slider is moved to the given position, not by the operator
};
