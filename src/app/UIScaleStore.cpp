/*
 * Holds the current UI size and keeps it in the user defaults, announcing changes to the views.
 */
#include "app/UIScaleStore.h"

#include <QSettings>

#include <algorithm>
#include <cmath>

UIScaleStore::UIScaleStore(double scale, QObject *parent) : QObject(parent), m_scale(scale)
{
}

double UIScaleStore::storedScale(const QSettings &settings)
{
    bool ok = false;
    const double stored = settings.value(QLatin1String(kKey)).toDouble(&ok);
    // A damaged value (text, NaN, infinity) must not give the window an unusable size.
    if (!ok || stored == 0 || !std::isfinite(stored))
        return 1.0;
    return std::clamp(stored, 1.0, 2.0);
}

double UIScaleStore::steppedScale(double scale, double delta)
{
    // Rounding stops errors from building up over repeated steps: 1.1 + 0.1 is slightly above 1.2
    // in binary, and becomes 1.2 again.
    return std::min(2.0, std::max(1.0, std::round(10 * (scale + delta)) / 10));
}

void UIScaleStore::setScale(double scale)
{
    QSettings().setValue(QLatin1String(kKey), scale);
    if (scale == m_scale)
        return;
    // Set before the signal, so receivers calling scale() read the new value.
    m_scale = scale;
    Q_EMIT scaleChanged(scale);
}
