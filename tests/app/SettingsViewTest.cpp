// The settings window: transcript marker interval, UI size slider, version line, playlist backups.

#include "AppTestSupport.h"

#include "app/AppInfo.h"
#include "app/SettingsView.h"
#include "app/UIScaleStore.h"
#include "hub/HubTrackingStore.h"
#include "platform/AppPaths.h"
#include "support/UrlCatcher.h"

#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSlider>

namespace
{

// Writes the JSON to info.json inside the caller's folder and parses it back through
// AppInfo::load, so the tests go through the real file path. A second call with the same folder
// replaces the first file, because WriteOnly truncates.
AppInfo infoFile(const QTemporaryDir &dir, const QByteArray &json)
{
    const QString path = dir.filePath(QStringLiteral("info.json"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(json);
    // QFile buffers its writes. Without the close, the load below could read an empty or cut-off
    // file.
    file.close();
    return AppInfo::load(path);
}

} // namespace

// Each test builds its own stores and view, then reaches the widgets by object name, so renaming
// an object in the view breaks these lookups. The stores are declared before the view and
// therefore outlive it.
class SettingsViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { prepareAppTests(); }
    // Qt Test runs this before each data row as well as each test. The interval rows rely on it:
    // each expects 60 in the field although the row before may have stored another number.
    void init() { resetPrivateState(); }

    void formTexts();
    void markerInterval_data();
    void markerInterval();
    void sliderEnds();
    void versionLine_data();
    void versionLine();
    void playlistBackupsFolderIsCreatedAndOpened();
};

// The stored value is limited to 0 through 3600 seconds, and text that isn't a number changes
// nothing.
void SettingsViewTest::markerInterval_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("stored");
    QTest::newRow("negative hides") << "-5" << 0;
    // 4000 is pulled down to the limit of 3600 rather than refused, unlike the text in the last
    // row.
    QTest::newRow("above an hour") << "4000" << 3600;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("one") << "1" << 1;
    QTest::newRow("five minutes") << "300" << 300;
    QTest::newRow("not a number keeps the old value") << "soon" << 60;
}

void SettingsViewTest::markerInterval()
{
    QFETCH(QString, typed);
    QFETCH(int, stored);
    UIScaleStore scale;
    HubTrackingStore hub;
    SettingsView view(scale, hub, AppInfo());
    auto *field = view.findChild<QLineEdit *>(QStringLiteral("transcript-marker-interval"));
    QVERIFY(field);
    QCOMPARE(field->text(), QStringLiteral("60"));
    QCOMPARE(field->accessibleName(), QStringLiteral("Transcript marker interval in seconds"));
    field->setText(typed);
    // setText alone doesn't emit editingFinished, so the test sends the signal that makes the view
    // take over the typed text.
    Q_EMIT field->editingFinished();
    // Read through the static function, which shows that the value was stored outside this view.
    QCOMPARE(SettingsView::markerInterval(), stored);
    // The field is rewritten after the edit: "-5" becomes "0" and "soon" goes back to "60". It
    // uses the locale's number format, so 3600 may carry a group separator.
    QCOMPARE(field->text(), QLocale().toString(stored));
}

// Checks both directions: moving the slider changes the store, the label and the saved setting,
// and changing the store moves the slider and label.
void SettingsViewTest::sliderEnds()
{
    UIScaleStore scale;
    HubTrackingStore hub;
    SettingsView view(scale, hub, AppInfo());
    auto *slider = view.findChild<QSlider *>(QStringLiteral("ui-scale-slider"));
    auto *percent = view.findChild<QLabel *>(QStringLiteral("ui-scale-percent"));
    QCOMPARE(percent->text(), QStringLiteral("100%"));
    slider->setValue(slider->maximum());
    QCOMPARE(scale.scale(), 2.0);
    QCOMPARE(percent->text(), QStringLiteral("200%"));
    // A fresh QSettings object shows that the scale is saved as soon as the slider moves, with no
    // separate apply step.
    QCOMPARE(QSettings().value(QStringLiteral("uiScale")).toDouble(), 2.0);
    slider->setValue(slider->minimum());
    QCOMPARE(scale.scale(), 1.0);
    QCOMPARE(percent->text(), QStringLiteral("100%"));
    // The View menu's steps show in the form.
    scale.setScale(1.5);
    // The slider holds whole numbers in tenths of the scale, so 1.5 sits at 15.
    QCOMPARE(slider->value(), 15);
    QCOMPARE(percent->text(), QStringLiteral("150%"));
    // The text isn't tied to the slider's tenths: 1.37 gives 137%, not 140%.
    QCOMPARE(SettingsView::percentText(1.37), QStringLiteral("137%"));
}

// A missing or unusable value becomes empty text while the words and brackets around it stay. With
// both gone, "Version  ()" keeps two spaces.
void SettingsViewTest::versionLine_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("line");
    QTest::newRow("both") << QByteArray(R"({"CFBundleShortVersionString": "1.4", "CFBundleVersion": "212"})")
                          << "Version 1.4 (212)";
    QTest::newRow("no build number") << QByteArray(R"({"CFBundleShortVersionString": "1.4"})") << "Version 1.4 ()";
    // The number 2 is not turned into "2"; a value counts only if it is a JSON string.
    QTest::newRow("not strings") << QByteArray(R"({"CFBundleShortVersionString": 2, "CFBundleVersion": null})")
                                 << "Version  ()";
    QTest::newRow("damaged file") << QByteArray("{not json") << "Version  ()";
}

void SettingsViewTest::versionLine()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, line);
    QTemporaryDir dir;
    const AppInfo info = infoFile(dir, json);
    QCOMPARE(SettingsView::versionLine(info), line);
    UIScaleStore scale;
    HubTrackingStore hub;
    SettingsView view(scale, hub, info);
    // The label must show the same text as the static formatter checked above, for damaged input
    // too.
    QCOMPARE(view.findChild<QLabel *>(QStringLiteral("version-line"))->text(), line);
    QCOMPARE(view.findChild<QLabel *>(QStringLiteral("distribution-channel"))->text(), QStringLiteral("In-House"));
    QVERIFY(!view.findChild<QPushButton *>(QStringLiteral("check-for-updates"))->isEnabled());
}

void SettingsViewTest::playlistBackupsFolderIsCreatedAndOpened()
{
    UrlCatcher catcher;
    // Sends file URLs to the catcher's open slot, so the click is recorded and no file manager
    // starts.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    UIScaleStore scale;
    HubTrackingStore hub;
    SettingsView view(scale, hub, AppInfo());
    const QString folder = QDir(appSupportDirectory()).filePath(QStringLiteral("Playlist Backups"));
    // Building the view must not create the folder. This makes the later check prove that the
    // click did.
    QVERIFY(!QFileInfo::exists(folder));
    view.findChild<QPushButton *>(QStringLiteral("show-playlist-backups"))->click();
    // Unregistered before the remaining checks, since a failing one returns at once. The URL must
    // therefore arrive during the click itself; an open put off to the event loop would be missed.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QVERIFY(QFileInfo(folder).isDir());
    QVERIFY(QDir(folder).isEmpty());
    // Comparing the whole list also fails if the folder is opened twice.
    QCOMPARE(catcher.opened, QList<QUrl>{QUrl::fromLocalFile(folder)});
}

// Pools label texts and group titles and looks for each expected string among them. Order,
// position and additional texts don't matter, but any change of wording fails.
void SettingsViewTest::formTexts()
{
    UIScaleStore scale;
    HubTrackingStore hub;
    SettingsView view(scale, hub, AppInfo());
    QStringList texts;
    for (const QLabel *label : view.findChildren<QLabel *>())
        texts << label->text();
    for (const QGroupBox *box : view.findChildren<QGroupBox *>())
        texts << box->title();
    const QStringList expected{
        QStringLiteral("Playlist recovery"),
        QStringLiteral("The previous 40 metadata versions per folder are kept on this computer. Audio files need "
                       "their own backup."),
        QStringLiteral("Distribution"),
        QStringLiteral("Appearance"),
        QStringLiteral("User interface size"),
        QStringLiteral("Transcript time markers"),
        QStringLiteral("Interval"),
        QStringLiteral("Seconds"),
        QStringLiteral("60 = every minute · 300 = every five minutes · 0 = hidden"),
    };
    for (const QString &text : expected)
        QVERIFY2(texts.contains(text), qPrintable(text));
    auto *field = view.findChild<QLineEdit *>(QStringLiteral("transcript-marker-interval"));
    QVERIFY(field);
    QCOMPARE(field->accessibleName(), QStringLiteral("Transcript marker interval in seconds"));
    QCOMPARE(field->text(), QStringLiteral("60"));
    QCOMPARE(view.findChild<QPushButton *>(QStringLiteral("show-playlist-backups"))->text(),
             QStringLiteral("Show Playlist Backups"));
}

// The class with Q_OBJECT lives in a .cpp file, so its generated moc code has to be included
// below.
QTEST_MAIN(SettingsViewTest)
#include "SettingsViewTest.moc"
