// The pictures on a screen of twice the pixels (run with QT_SCALE_FACTOR=2): each one comes
// from the artwork drawn at 200 %, pixel for pixel, and takes its designed size on the page;
// none is the 100 % bitmap enlarged.
#include "wizard/core/ArtworkScales.h"
#include "wizard/core/DialogTemplates.h"
#include "wizard/qt/CButtonST.h"
#include "wizard/qt/Controls.h"
#include "wizard/qt/Pages.h"
#include "wizard/qt/ResourceFormats.h"
#include "wizard/qt/Resources.h"

#include <QLabel>
#include <QtTest>

using namespace dormane::res;

namespace {

constexpr int kBitmaps[] = {IDB_SPEAKERS,
                            IDB_PANEL_LIGHT,
                            IDB_PANEL_POWER,
                            IDB_WARNING,
                            IDB_CLOSE,
                            IDB_LOGO,
                            IDB_BRAND,
                            225,
                            227,
                            2012,
                            2013};

// The bitmap resource of that number as it is stored.
QImage Stored(int id) {
    return res::DecodeDib(res::Data(QStringLiteral("BITMAP"), id))
        .convertToFormat(QImage::Format_RGB32);
}

// Whether every 2 x 2 block of the image is of one colour: what a picture enlarged from
// half its pixels looks like.
bool PixelDoubled(const QImage& image) {
    for (int y = 0; y + 1 < image.height(); y += 2)
        for (int x = 0; x + 1 < image.width(); x += 2) {
            const QRgb c = image.pixel(x, y);
            if (image.pixel(x + 1, y) != c || image.pixel(x, y + 1) != c ||
                image.pixel(x + 1, y + 1) != c)
                return false;
        }
    return true;
}

// The first pixel where two images of one size differ, or an empty string.
QString FirstDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size())
        return QStringLiteral("sizes %1x%2 and %3x%4")
            .arg(a.width())
            .arg(a.height())
            .arg(b.width())
            .arg(b.height());
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if ((a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF))
                return QStringLiteral("at %1,%2: %3 and %4")
                    .arg(x)
                    .arg(y)
                    .arg(a.pixel(x, y) & 0xFFFFFF, 6, 16)
                    .arg(b.pixel(x, y) & 0xFFFFFF, 6, 16);
    return {};
}

} // namespace

class TestArtworkScales : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void everyBitmapAtEveryScale();
    void screenRatioPicksTheScale_data();
    void screenRatioPicksTheScale();
    void pagePictureIsTheSharpArtwork();
    void imageButtonIsTheSharpArtwork();
};

void TestArtworkScales::initTestCase() {
    if (qGuiApp->devicePixelRatio() != 2.0)
        QFAIL("run with QT_SCALE_FACTOR=2");
}

// Each scale is its own drawing of the designed picture: its size is the designed size at
// that scale, and the larger ones carry detail of their own instead of enlarged pixels.
void TestArtworkScales::everyBitmapAtEveryScale() {
    for (int id : kBitmaps) {
        const QImage designed = Stored(id);
        QVERIFY2(!designed.isNull(), qPrintable(QString::number(id)));
        for (int percent : {150, 200}) {
            const QImage scaled = Stored(ScaledBitmapId(id, percent));
            const QString what = QStringLiteral("%1 at %2 %").arg(id).arg(percent);
            QCOMPARE(scaled.size(), QSize(ScaledLength(designed.width(), percent),
                                          ScaledLength(designed.height(), percent)));
            QVERIFY2(!PixelDoubled(scaled), qPrintable(what));
        }
    }
    // The close cross keeps its key colour in the corners at every scale, so the title
    // strip shows around it; the mode pictures keep having none.
    for (int percent : kArtworkPercents) {
        const QImage cross = Stored(ScaledBitmapId(IDB_CLOSE, percent));
        QCOMPARE(cross.pixel(0, cross.height() / 2) & 0xFFFFFF, 0u);
        QVERIFY((cross.pixel(cross.width() / 2, cross.height() / 2) & 0xFFFFFF) != 0);
    }
}

void TestArtworkScales::screenRatioPicksTheScale_data() {
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<int>("percent");
    QTest::newRow("100 %") << 1.0 << 100;
    QTest::newRow("125 % takes 150 % made smaller") << 1.25 << 150;
    QTest::newRow("150 %") << 1.5 << 150;
    QTest::newRow("175 % takes 200 %") << 1.75 << 200;
    QTest::newRow("200 %") << 2.0 << 200;
    QTest::newRow("300 % takes the largest") << 3.0 << 200;
}

void TestArtworkScales::screenRatioPicksTheScale() {
    QFETCH(qreal, ratio);
    QFETCH(int, percent);
    for (int id : {IDB_SPEAKERS, IDB_CLOSE}) {
        const QPixmap pixmap = res::Bitmap(id, ratio);
        QCOMPARE(pixmap.devicePixelRatio(), percent / 100.0);
        QCOMPARE(FirstDifference(pixmap.toImage().convertToFormat(QImage::Format_RGB32),
                                 Stored(ScaledBitmapId(id, percent))),
                 QString());
        // On the page it takes the designed size, whichever scale it was drawn at.
        QCOMPARE(pixmap.deviceIndependentSize().toSize(), Stored(id).size());
    }
}

// The start page's picture of the speakers, as the page draws it on this screen: exactly
// the 200 % artwork, at the designed place and size.
void TestArtworkScales::pagePictureIsTheSharpArtwork() {
    CPageStart page(nullptr);
    QVERIFY(page.Create());
    auto* picture = page.DlgItem<QLabel>(IDC_PICTURE);
    QVERIFY(picture);
    QCOMPARE(picture->size(), Stored(IDB_SPEAKERS).size());
    const QImage shown =
        page.grab(picture->geometry()).toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.devicePixelRatio(), 2.0);
    QCOMPARE(FirstDifference(shown, Stored(ScaledBitmapId(IDB_SPEAKERS, 200))), QString());
}

// The close cross on an image button: its strokes are the 200 % drawing (a thin line
// stays thin and sharp), and its key colour shows the button's background.
void TestArtworkScales::imageButtonIsTheSharpArtwork() {
    const QColor background(10, 200, 30);
    CButtonST button;
    button.SetButtonColor(CLR_BK_NORMAL, background);
    button.SetBorder(false);
    QCOMPARE(button.SetImages(LoadBitmap(IDB_CLOSE), LoadBitmap(IDB_CLOSE)), 0);
    const QSize designed = Stored(IDB_CLOSE).size();
    button.resize(designed);
    const QImage shown = button.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QImage expected = Stored(ScaledBitmapId(IDB_CLOSE, 200));
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            if ((expected.pixel(x, y) & 0xFFFFFF) == 0)
                expected.setPixel(x, y, background.rgb());
    QCOMPARE(FirstDifference(shown, expected), QString());
}

QTEST_MAIN(TestArtworkScales)
#include "tst_artwork_scales.moc"
