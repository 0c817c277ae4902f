#include "views/ClickToPositionSlider.h"

#include <QApplication>
#include <QProxyStyle>
#include <QSlider>
#include <QStyleFactory>

namespace
{

class ClickToPositionStyle : public QProxyStyle
{
public:
    // Drawn like the rest of the application: a copy of its style, which the proxy owns.
    ClickToPositionStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == QStyle::SH_Slider_AbsoluteSetButtons)
            return Qt::LeftButton | Qt::MiddleButton;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

void moveToClickedPosition(QSlider *slider)
{
    // The widget does not own a style it is given; the slider deletes it as its child.
    auto *style = new ClickToPositionStyle;
    style->setParent(slider);
    slider->setStyle(style);
}
