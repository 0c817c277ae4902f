// The application's one dark scheme, seen as the operator sees it: every window kind takes it, every
// symbol is drawn so that it stands out from what it sits on, clip titles read on their rows, and the
// scale leaves the operator's column dividers where they were.

#include "app/AppTestSupport.h"
#include "app/UIScaleStore.h"
#include "support/ContrastCheck.h"
#include "ui/Palette.h"
#include "views/ClipListView.h"
#include "views/ClipTableModel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QSplitterHandle>
#include <QStyle>
#include <QToolTip>

namespace
{

constexpr double kTextContrast = 4.5;
constexpr double kSymbolContrast = 3.0;

struct ShowRig {
    ShowFolder show;
    AppRig rig;
    bool ready = false;
    ShowRig()
    {
        ready = rig.addRoot(show.root()) && rig.show();
        if (ready)
            rig.select(clip(QStringLiteral("one.wav")));
    }
    ResolvedClip clip(const QString &filename) const { return rig.clipNamed(filename).value_or(ResolvedClip{}); }
};

// What the symbol alone looks like where it sits: a button's text would give contrast of its own, so it
// is taken away for the picture.
QImage grabSymbol(QWidget *widget)
{
    auto *button = qobject_cast<QAbstractButton *>(widget);
    const QString text = button ? button->text() : QString();
    if (button)
        button->setText(QString());
    // Grabbed from the window, so the backgrounds behind the widget are in the picture too.
    QWidget *window = widget->window();
    const QRect shown = widget->visibleRegion().boundingRect();
    const QImage image = window->grab(shown.translated(widget->mapTo(window, QPoint(0, 0)))).toImage();
    if (button)
        button->setText(text);
    return image;
}

bool drawsItsSymbol(QWidget *widget)
{
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        return !button->icon().isNull();
    if (auto *label = qobject_cast<QLabel *>(widget))
        return !label->pixmap().isNull();
    return false;
}

QStringList faintSymbols(QWidget &window)
{
    QStringList faint;
    for (QWidget *widget : window.findChildren<QWidget *>()) {
        // A widget scrolled out of its pane is looked at where the operator scrolls to it.
        if (!widget->isVisible() || widget->visibleRegion().isEmpty() || !drawsItsSymbol(widget) ||
            widget->property("symbolName").toString().isEmpty())
            continue;
        const QImage image = grabSymbol(widget);
        const double contrast = inkContrast(image);
        if (contrast < kSymbolContrast) {
            faint << QStringLiteral("%1 (%2) %3:1")
                         .arg(widget->objectName(), widget->property("symbolName").toString())
                         .arg(contrast, 0, 'f', 2);
        }
    }
    return faint;
}

} // namespace

class ReadabilityTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { prepareAppTests(); }
    void init() { resetPrivateState(); }

    // Dialogs, menus and tool tips are made by Qt, not by a window of ours: they follow the scheme only
    // when it is the application's.
    void everyWindowKindTakesTheDarkScheme()
    {
        AppRig rig;
        QCOMPARE(QApplication::style()->name(), QStringLiteral("fusion"));
        QMessageBox confirmation(QMessageBox::Warning, QStringLiteral("Remove this media file?"),
                                 QStringLiteral("Forget or delete"));
        QMenu menu;
        QDialog dialog;
        for (const QPalette &palette : {confirmation.palette(), menu.palette(), dialog.palette(), QToolTip::palette(),
                                        rig.app->settingsWindow()->palette()}) {
            QVERIFY(relativeLuminance(palette.color(QPalette::Window)) < 0.05);
            QVERIFY(contrastRatio(palette.color(QPalette::WindowText), palette.color(QPalette::Window)) >=
                    kTextContrast);
        }
        QVERIFY(contrastRatio(QToolTip::palette().color(QPalette::ToolTipText),
                              QToolTip::palette().color(QPalette::ToolTipBase)) >= kTextContrast);
        confirmation.show();
        QVERIFY(QTest::qWaitForWindowExposed(&confirmation));
        const QImage drawn = confirmation.grab().toImage();
        QVERIFY(relativeLuminance(dominantColor(drawn)) < 0.05);
        QVERIFY(inkContrast(drawn) >= kTextContrast);
    }

    // The secondary text, the named colours and the accent read on every background of the scheme.
    void schemeColoursReadOnTheirBackgrounds()
    {
        const QPalette palette = ui::darkPalette();
        for (QPalette::ColorRole background :
             {QPalette::Window, QPalette::Base, QPalette::AlternateBase, QPalette::Button}) {
            const QColor behind = palette.color(background);
            QVERIFY(contrastRatio(palette.color(QPalette::Text), behind) >= kTextContrast);
            QVERIFY(contrastRatio(palette.color(QPalette::PlaceholderText), behind) >= kTextContrast);
            for (const QColor &named : {ui::color::red(), ui::color::orange(), ui::color::yellow(), ui::color::green(),
                                        ui::color::blue(), ui::color::purple(), ui::color::pink()})
                QVERIFY2(contrastRatio(named, behind) >= kTextContrast, qPrintable(named.name()));
        }
        QVERIFY(contrastRatio(palette.color(QPalette::HighlightedText), palette.color(QPalette::Highlight)) >=
                kSymbolContrast);
    }

    // A control that cannot be used now still says what it is: its dimmed text reads on what it is drawn
    // on (the settings window's update button, a menu's unavailable command, a dimmed label).
    void disabledTextStaysReadable()
    {
        AppRig rig;
        QWidget *settings = rig.app->settingsWindow();
        settings->show();
        QVERIFY(QTest::qWaitForWindowExposed(settings));
        auto *update = settings->findChild<QPushButton *>(QStringLiteral("check-for-updates"));
        QVERIFY(update);
        QVERIFY(!update->isEnabled());
        QMenu menu;
        menu.addAction(QStringLiteral("Settings…"));
        QAction *unavailable = menu.addAction(QStringLiteral("Check for Updates…"));
        unavailable->setEnabled(false);
        menu.popup(QPoint(20, 20));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        QLabel label(QStringLiteral("Seconds"));
        label.setEnabled(false);
        label.show();
        QVERIFY(QTest::qWaitForWindowExposed(&label));

        const struct {
            const char *what;
            QImage drawn;
        } cases[] = {
            // Inside the button's frame: its face and its text.
            {"update button", update->grab(update->rect().adjusted(3, 3, -3, -3)).toImage()},
            {"menu command", menu.grab(menu.actionGeometry(unavailable)).toImage()},
            {"label", label.grab().toImage()},
        };
        QStringList faint;
        for (const auto &drawn : cases) {
            const double contrast = inkContrast(drawn.drawn);
            if (contrast < kTextContrast)
                faint << QStringLiteral("%1 %2:1").arg(QLatin1String(drawn.what)).arg(contrast, 0, 'f', 2);
        }
        QVERIFY2(faint.isEmpty(), qPrintable(faint.join(QStringLiteral(", "))));
        // Still told apart from a control that can be used.
        const QPalette palette = ui::darkPalette();
        QVERIFY(contrastRatio(palette.color(QPalette::Active, QPalette::ButtonText),
                              palette.color(QPalette::Disabled, QPalette::ButtonText)) >= 1.5);
    }

    // The empty search field says what it searches, readable on the field's own tint.
    void searchPromptReads()
    {
        ShowRig s;
        QVERIFY(s.ready);
        auto *search = s.rig.window().findChild<QLineEdit *>(QStringLiteral("library-search"));
        QVERIFY(search && search->text().isEmpty() && !search->placeholderText().isEmpty());
        // From the window, so that the tinted row behind the transparent field is in the picture.
        QWidget *window = search->window();
        const QImage drawn = window->grab(QRect(search->mapTo(window, QPoint(0, 0)), search->size())).toImage();
        const double contrast = inkContrast(drawn);
        QVERIFY2(contrast >= kTextContrast, qPrintable(QStringLiteral("%1:1").arg(contrast, 0, 'f', 2)));
    }

    // Every icon of the main window, with a clip selected and playing, stands out from its background.
    void everySymbolOfTheMainWindowStandsOut()
    {
        ShowRig s;
        QVERIFY(s.ready);
        QVERIFY(s.rig.playSelected());
        QStringList faint = faintSymbols(s.rig.window());
        // Then the inspector scrolled through to its end, where the transcript row is.
        auto *inspector = s.rig.window().findChild<QScrollArea *>();
        QVERIFY(inspector);
        inspector->verticalScrollBar()->setValue(inspector->verticalScrollBar()->maximum());
        QVERIFY(!inspector->findChild<QWidget *>(QStringLiteral("open-transcript"))->visibleRegion().isEmpty());
        faint += faintSymbols(s.rig.window());
        QVERIFY2(faint.isEmpty(), qPrintable(faint.join(QStringLiteral(", "))));
    }

    void everySymbolOfTheTranscriptWindowStandsOut()
    {
        ShowRig s;
        QVERIFY(s.ready);
        s.rig.root().openTranscript(s.clip(QStringLiteral("one.wav")));
        QWidget *window = s.rig.app->transcriptWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const QStringList faint = faintSymbols(*window);
        QVERIFY2(faint.isEmpty(), qPrintable(faint.join(QStringLiteral(", "))));
    }

    // The loop symbol is blue; on the blue selected row it takes the on-selection colour instead.
    void selectedRowKeepsItsSymbolsVisible()
    {
        ShowRig s;
        QVERIFY(s.ready);
        const ResolvedClip one = s.clip(QStringLiteral("one.wav"));
        s.rig.library().updateClipEndAction(one.record.id, QStringLiteral("End Action"), EndAction::Loop);
        auto *list = s.rig.window().findChild<ClipListView *>(QStringLiteral("clip-list"));
        QVERIFY(list);
        QTRY_VERIFY(list->selectionModel()->isRowSelected(0, {}));
        QCOMPARE(list->model()->index(0, 0).data(ClipTableModel::ClipIDRole).value<QUuid>(), one.record.id);
        const int end = clipColumnIndex(QStringLiteral("end"));
        const int badge = clipColumnIndex(QStringLiteral("badge"));
        const QImage drawn = list->viewport()->grab().toImage();
        for (int row : {0, 1}) {
            for (int column : {0, end, badge}) {
                QRect cell = list->visualRect(list->model()->index(row, column));
                if (column == 0)
                    cell.setWidth(qRound(6 + 25 * s.rig.app->uiScale().scale())); // the status symbol only
                QVERIFY2(inkContrast(drawn, cell) >= kSymbolContrast,
                         qPrintable(QStringLiteral("row %1 column %2").arg(row).arg(column)));
            }
        }
    }

    // A title colour reads on plain and alternate rows; the default is white.
    void clipTitleColoursReadOnTheirRows_data()
    {
        QTest::addColumn<ClipTitleColor>("color");
        for (ClipTitleColor color : allClipTitleColors())
            QTest::newRow(qPrintable(toString(color))) << color;
    }
    void clipTitleColoursReadOnTheirRows()
    {
        QFETCH(ClipTitleColor, color);
        ShowRig s;
        QVERIFY(s.ready);
        const ResolvedClip one = s.clip(QStringLiteral("one.wav"));
        s.rig.library().updateClip(one.record.id, QStringLiteral("Title Color"),
                                   [color](ClipRecord &record) { record.titleColor = color; });
        auto *list = s.rig.window().findChild<ClipListView *>(QStringLiteral("clip-list"));
        QTRY_COMPARE(list->model()->index(0, 0).data(Qt::ForegroundRole).value<QColor>(), titleColor(color));
        if (color == ClipTitleColor::Default)
            QCOMPARE(titleColor(color), QColor(Qt::white));
        for (QPalette::ColorRole row : {QPalette::Base, QPalette::AlternateBase})
            QVERIFY(contrastRatio(titleColor(color), list->palette().color(row)) >= kTextContrast);
    }

    // Where the operator drags a divider is kept through a change of the UI scale: the sidebar grows
    // with the scale from where the operator left it, and a change back gives the same layout again.
    void scaleChangeKeepsTheDividers()
    {
        ShowRig s;
        QVERIFY(s.ready);
        auto *split = s.rig.window().findChild<QSplitter *>(QStringLiteral("main-split"));
        auto *listSplit = s.rig.window().findChild<QSplitter *>(QStringLiteral("list-and-inspector"));
        QVERIFY(split && listSplit);
        QSplitterHandle *handle = split->handle(1);
        QVERIFY(handle && handle->isVisible());
        const int before = split->sizes().first();
        const QPoint grip = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, grip);
        QTest::mouseMove(handle, grip + QPoint(40, 0));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(40, 0));
        const QList<int> main = split->sizes();
        QCOMPARE(main.first(), before + 40);
        const QList<int> list = listSplit->sizes();

        s.rig.app->uiScale().setScale(1.2);
        QCoreApplication::processEvents();
        QCOMPARE(split->sizes().first(), int(std::lround(main.first() * 1.2)));

        s.rig.app->uiScale().setScale(1.0);
        QCoreApplication::processEvents();
        QCOMPARE(split->sizes(), main);
        QCOMPARE(listSplit->sizes(), list);
    }
};

QTEST_MAIN(ReadabilityTest)
#include "ReadabilityTest.moc"
