/*
 * Paints a progress bar as a flat grey track with a blue fill whose width a shared helper computes
 * from the bar's own range and value; the stock text is switched off when the bar is constructed.
 */
#include "wizard/qt/CProgressEx.h"

#include <QPainter>

#include "wizard/core/ProgressFill.h"
#include "wizard/qt/Palette.h"

namespace {

const QColor kTrackGrey = dormane::palette::TrackGrey();
const QColor kAccentBlue = dormane::palette::AccentBlue();

} // namespace

CProgressEx::CProgressEx(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(false);
}

CProgressEx::~CProgressEx() = default;

// By the formula in the header, a 200-pixel bar at 30 in a range of 0 to 100 fills 30 x 200 / 100
// = 60 pixels.
int CProgressEx::FillWidth(int width, int lower, int upper, int position) {
    return dormane::controls::ProgressFillWidth(width, lower, upper, position);
}

void CProgressEx::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, kTrackGrey);
    // A bar that was reset reports a position below its range: only the track shows.
    const int fill = FillWidth(r.width(), minimum(), maximum(), value());
    if (fill > 0) {
        p.fillRect(QRect(r.left(), r.top(), fill, r.height()), kAccentBlue);
    }
}
