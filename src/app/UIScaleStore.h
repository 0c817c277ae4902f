#pragma once

#include <QObject>

class QSettings;

// The user-interface size factor (1.0 normal, up to 2.0) by which the main window's views multiply
// their base sizes; kept in the user defaults under "uiScale". GUI thread only.
class UIScaleStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double scale READ scale WRITE setScale NOTIFY scaleChanged)
public:
    static inline const char *kKey = "uiScale";

    // The value is taken as it is; nothing is written to the user defaults.
    explicit UIScaleStore(double scale = 1.0, QObject *parent = nullptr);

    // The scale the application starts with: a stored 0, a missing or non-numeric value gives 1.0;
    // anything else is kept within [1.0, 2.0].
    static double storedScale(const QSettings &settings);
    // One step of the View menu: rounded to tenths (halves away from zero), kept within [1.0, 2.0].
    static double steppedScale(double scale, double delta);

    double scale() const { return m_scale; }
    // Always writes the value to the user defaults; notifies only when it changed.
    void setScale(double scale);
    void step(double delta) { setScale(steppedScale(m_scale, delta)); }

Q_SIGNALS:
    void scaleChanged(double scale);

private:
    double m_scale;
};
