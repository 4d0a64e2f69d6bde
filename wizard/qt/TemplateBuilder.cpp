/*
 * Builds a dialog template's controls as child widgets of a CDialogEx, converting template dialog
 * units to pixels at the screen's vertical DPI. BuildControls walks the template and turns each
 * control's rectangle into pixels offset by origin. It then creates the matching widget through
 * CreateControl, tags it with its id and returns the widgets keyed by id. TemplateFont gives the
 * 8-point font on which the unit sizes are based.
 */
#include "wizard/qt/TemplateBuilder.h"

#include "wizard/core/DialogTemplates.h"
#include "wizard/qt/Accessibility.h"
#include "wizard/qt/CDialogEx.h"
#include "wizard/qt/CPageEx.h"
#include "wizard/qt/CStaticText.h"
#include "wizard/qt/Controls.h"

#include <QLabel>

#include <cmath>

namespace dormane::ui {
namespace {

// Base units of the 8-point dialog font at 96 pixels per inch, per dialog unit.
constexpr double kPixelsPerUnitX = 1.5;
constexpr double kPixelsPerUnitY = 1.625;

// Returns nullptr for any kind not handled by the switch, and BuildControls then skips that
// control.
QWidget* CreateControl(CDialogEx& dialog, const res::ControlTemplate& c, const QRect& r) {
    const QString text = QString::fromUtf8(c.text);
    switch (c.kind) {
    case res::CtlKind::Text: {
        auto* label = new CStaticText(c.id, text, c.align, &dialog);
        label->setGeometry(r);
        if (c.id == res::IDC_HEADING)
            label->setProperty(kHeadingProperty, true);
        return label;
    }
    case res::CtlKind::Bitmap: {
        // A bitmap static takes the size of its bitmap, at the template's top-left corner.
        auto* picture = new QLabel(&dialog);
        // The pictures illustrate what the texts say.
        picture->setProperty(kDecorativeProperty, true);
        const QPixmap pixmap = LoadBitmap(c.image);
        picture->setPixmap(pixmap);
        // When the bitmap is missing the label takes the template rectangle, so it still fills its
        // place in the layout.
        picture->setGeometry(
            pixmap.isNull() ? r : QRect(r.topLeft(), pixmap.deviceIndependentSize().toSize()));
        return picture;
    }
    case res::CtlKind::Button: {
        auto* button = new CButtonST(&dialog);
        button->setText(text);
        button->setGeometry(r);
        return button;
    }
    case res::CtlKind::Progress: {
        auto* bar = new CProgressEx(&dialog);
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
        bar->setGeometry(r);
        return bar;
    }
    case res::CtlKind::AnimatedPicture: {
        auto* picture = new CPictureEx(&dialog);
        picture->setGeometry(r);
        return picture;
    }
    }
    return nullptr;
}

} // namespace

// Scales by the DPI relative to 96 and rounds to the nearest pixel. 100 units at 144 DPI gives 100
// * 1.5 * 1.5 = 225 pixels.
int DialogUnitsToPixelsX(int units, double dpi) {
    return static_cast<int>(std::lround(units * kPixelsPerUnitX * dpi / 96.0));
}

int DialogUnitsToPixelsY(int units, double dpi) {
    return static_cast<int>(std::lround(units * kPixelsPerUnitY * dpi / 96.0));
}

// Converts both edges and subtracts, rather than converting the size, so controls that touch in
// dialog units also touch in pixels. For x = 1 and cx = 1 at 96 DPI, left is 2, right is 3 and
// width is 1, where converting cx alone would give 2.
QRect DialogRectToPixels(int x, int y, int cx, int cy, double dpi) {
    const int left = DialogUnitsToPixelsX(x, dpi);
    const int top = DialogUnitsToPixelsY(y, dpi);
    const int right = DialogUnitsToPixelsX(x + cx, dpi);
    const int bottom = DialogUnitsToPixelsY(y + cy, dpi);
    return {left, top, right - left, bottom - top};
}

QSize DialogUnitsToPixels(int cx, int cy, double dpi) {
    return {DialogUnitsToPixelsX(cx, dpi), DialogUnitsToPixelsY(cy, dpi)};
}

// The vertical DPI is used for both axes.
double ScreenDpi() {
    return CPageEx::ScreenDpiY();
}

QRect DialogRectToPixels(int x, int y, int cx, int cy) {
    return DialogRectToPixels(x, y, cx, cy, ScreenDpi());
}

QSize DialogUnitsToPixels(int cx, int cy) {
    return DialogUnitsToPixels(cx, cy, ScreenDpi());
}

QFont TemplateFont() {
    QFont font;
    font.setFamilies(CPageEx::Faces());
    font.setPixelSize(CPageEx::PixelHeight(8, ScreenDpi()));
    return font;
}

std::map<int, QWidget*> BuildControls(CDialogEx& dialog, const res::DialogTemplate& t,
                                      QPoint origin) {
    std::map<int, QWidget*> items;
    const double dpi = ScreenDpi();
    // Every control gets an object name and a controlId property, but only ids other than kNoId
    // enter the map. When an id repeats, the map keeps the last widget.
    for (const res::ControlTemplate& c : t.controls) {
        const QRect r = DialogRectToPixels(c.x, c.y, c.cx, c.cy, dpi).translated(origin);
        QWidget* control = CreateControl(dialog, c, r);
        if (!control)
            continue;
        control->setObjectName(QStringLiteral("control%1").arg(c.id));
        control->setProperty("controlId", c.id);
        if (c.id != res::kNoId)
            items[c.id] = control;
    }
    return items;
}

} // namespace dormane::ui
