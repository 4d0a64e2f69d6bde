/*
 * Picks the bitmap drawn for the screen's scale and tags the image with that scale as its device
 * pixel ratio.
 */
#include <QtMath>

#include "wizard/core/ArtworkScales.h"
#include "wizard/qt/ResourceFormats.h"
#include "wizard/qt/Resources.h"

namespace res {

QPixmap Bitmap(int id, qreal devicePixelRatio) {
    const int percent = dormane::res::ArtworkPercentFor(qRound(devicePixelRatio * 100));
    QImage image =
        DecodeDib(Data(QStringLiteral("BITMAP"), dormane::res::ScaledBitmapId(id, percent)));
    if (image.isNull()) {
        return {};
    }
    // At 150 %, a bitmap 300 pixels wide reports 200 device-independent pixels.
    image.setDevicePixelRatio(percent / 100.0);
    return QPixmap::fromImage(image);
}

} // namespace res
