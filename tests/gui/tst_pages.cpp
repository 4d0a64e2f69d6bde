// The font set, the dialog-unit rule, the templates and the pages and warning dialog built
// from them, without the engine.
#include "wizard/core/DialogTemplates.h"
#include "wizard/qt/CPageEx.h"
#include "wizard/qt/CPageWarning.h"
#include "wizard/qt/CStaticText.h"
#include "wizard/qt/Controls.h"
#include "wizard/qt/Modal.h"
#include "wizard/qt/Pages.h"
#include "wizard/qt/Palette.h"
#include "wizard/qt/TemplateBuilder.h"

#include <QAccessible>
#include <QFontInfo>
#include <QFontMetrics>
#include <QScreen>
#include <QtTest>

#include <set>

using namespace dormane::res;
using dormane::ui::IDCANCEL;
using dormane::ui::IDOK;

namespace {

// How much bluer than red a widget looks, over its pixels that are not white.
int Blueness(QWidget* widget) {
    // Renders the widget with grab(), skips every pixel whose three channels are all above 240,
    // and averages blue minus red over the rest. For example, a pixel of (0, 120, 215) adds 215,
    // and a grey one adds about 0.
    const QImage image = widget->grab().toImage();
    long long sum = 0, count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 240 && c.green() > 240 && c.blue() > 240)
                continue;
            sum += c.blue() - c.red();
            ++count;
        }
    // A widget that is white all over has no pixels counted, so it scores 0 instead of dividing by
    // zero.
    return count ? int(sum / count) : 0;
}

// A control that cannot be found gives a readable "<missing id>" text, so QCOMPARE fails with the
// id in its message instead of dereferencing a null pointer.
QString TextOf(const CDialogEx& dialog, int id) {
    const auto* text = dialog.DlgItem<CStaticText>(id);
    return text ? text->text() : QStringLiteral("<missing %1>").arg(id);
}

} // namespace

// Each private slot is one Qt Test case. A slot ending in _data fills the rows that the slot of
// the same name reads with QFETCH, and the test runs once per row.
class TestPages : public QObject {
    Q_OBJECT
private slots:
    void fontHeights_data();
    void fontHeights();
    void fontStyles();
    void fontFallback();
    void dialogUnits_data();
    void dialogUnits();
    void templatesAreConsistent();
    void pageTexts_data();
    void pageTexts();
    void pagesAreBuiltAtTheirPixelRectangles();
    void pinnedControlPixels_data();
    void pinnedControlPixels();
    void singleLinesFitTheirControl();
    void progress();
    void modeSelection();
    void finishHeading();
    void warningTexts_data();
    void warningTexts();
    void warningKeyboard();
    void warningAccessible();
    void warningUnknownCode();
    void warningCentredOverOwner();
    void keptInWorkArea();
    void ownerlessCentredOnScreen();
};

// --- font set ------------------------------------------------------------------------------

void TestPages::fontHeights_data() {
    QTest::addColumn<double>("dpi");
    QTest::addColumn<int>("px11");
    QTest::addColumn<int>("px14");
    QTest::addColumn<int>("px18");
    // Each column is 11, 14 and 18 times dpi / 72, rounded to the nearest pixel. For example, 11 ×
    // 96 / 72 = 14.67 gives 15, and 14 × 120 / 72 = 23.33 gives 23.
    QTest::newRow("96 dpi") << 96.0 << 15 << 19 << 24;
    QTest::newRow("120 dpi") << 120.0 << 18 << 23 << 30;
    QTest::newRow("144 dpi") << 144.0 << 22 << 28 << 36;
}

void TestPages::fontHeights() {
    QFETCH(double, dpi);
    QFETCH(int, px11);
    QFETCH(int, px14);
    QFETCH(int, px18);
    // CPageEx builds its whole font set from the dpi it is given. The fonts are read straight from
    // its public fields, with no page created.
    const CPageEx style(dpi);
    // Six of the fonts share the smallest size. Only the option label is the middle size, and the
    // heading and the two result fonts are the largest.
    for (const QFont* f : {&style.m_fontTitle, &style.m_fontButton, &style.m_fontBody,
                           &style.m_fontStep, &style.m_fontStepCurrent, &style.m_fontOptionText})
        QCOMPARE(f->pixelSize(), px11);
    QCOMPARE(style.m_fontOption.pixelSize(), px14);
    for (const QFont* f : {&style.m_fontHeading, &style.m_fontResult, &style.m_fontResultText})
        QCOMPARE(f->pixelSize(), px18);
}

void TestPages::fontStyles() {
    const CPageEx style(96.0);
    struct Row {
        const QFont& font;
        int weight;
        bool underline;
    };
    // Every font is normal weight (400) except the current step, the option label and the result
    // heading (700). The current step is the only underlined font.
    const Row rows[] = {
        {style.m_fontTitle, 400, false},   {style.m_fontButton, 400, false},
        {style.m_fontHeading, 400, false}, {style.m_fontBody, 400, false},
        {style.m_fontStep, 400, false},    {style.m_fontStepCurrent, 700, true},
        {style.m_fontOption, 700, false},  {style.m_fontOptionText, 400, false},
        {style.m_fontResult, 700, false},  {style.m_fontResultText, 400, false},
    };
    for (const Row& row : rows) {
        QCOMPARE(static_cast<int>(row.font.weight()), row.weight);
        QCOMPARE(row.font.underline(), row.underline);
        QVERIFY(!row.font.italic());
        QVERIFY(!row.font.strikeOut());
        // value(0) gives an empty string for an empty family list, so a font with no family fails
        // the comparison instead of indexing out of range.
        QCOMPARE(row.font.families().value(0), QStringLiteral("Segoe UI"));
    }
}

void TestPages::fontFallback() {
    // Where the face is missing, a stand-in of the list is used, never an arbitrary default.
    const CPageEx style(96.0);
    // QFontInfo reports the family actually resolved on this system, not the one requested, so
    // this checks what the fallback really produced.
    const QString used = QFontInfo(style.m_fontBody).family();
    QVERIFY2(CPageEx::Faces().contains(used), qPrintable(used));
}

// --- dialog units --------------------------------------------------------------------------

void TestPages::dialogUnits_data() {
    QTest::addColumn<double>("dpi");
    QTest::addColumn<QRect>("units");
    QTest::addColumn<QRect>("pixels");
    // 1.5 px per horizontal and 1.625 per vertical unit at 96 dpi, each edge rounded.
    QTest::newRow("main window") << 96.0 << QRect(0, 0, 684, 344) << QRect(0, 0, 1026, 559);
    // 240 × 1.5 = 360 and 151 × 1.625 = 245.375, which rounds down to 245.
    QTest::newRow("warning dialog") << 96.0 << QRect(0, 0, 240, 151) << QRect(0, 0, 360, 245);
    // Edges, not sizes, are rounded. The top is 316 × 1.625 = 513.5, rounded up to 514, and the
    // bottom is 336 × 1.625 = 546, so the height is 32. The title strip below has the same 20
    // units but starts at 0 and gets 33.
    QTest::newRow("Next button") << 96.0 << QRect(567, 316, 104, 20) << QRect(851, 514, 156, 32);
    QTest::newRow("title strip") << 96.0 << QRect(0, 0, 684, 20) << QRect(0, 0, 1026, 33);
    QTest::newRow("step strip") << 96.0 << QRect(0, 286, 684, 20) << QRect(0, 465, 1026, 32);
    QTest::newRow("percent label") << 96.0 << QRect(448, 156, 24, 8) << QRect(672, 254, 36, 13);
    // At 144 dpi both factors grow by 1.5, to 2.25 and 2.4375. So 567 × 2.25 = 1275.75 gives 1276,
    // the right edge 671 × 2.25 = 1509.75 gives 1510, and the width is 234.
    QTest::newRow("Next at 144 dpi")
        << 144.0 << QRect(567, 316, 104, 20) << QRect(1276, 770, 234, 49);
}

void TestPages::dialogUnits() {
    QFETCH(double, dpi);
    QFETCH(QRect, units);
    QFETCH(QRect, pixels);
    // The rectangle is given as x, y, width and height in dialog units plus the dpi, and comes
    // back as a pixel QRect.
    QCOMPARE(
        dormane::ui::DialogRectToPixels(units.x(), units.y(), units.width(), units.height(), dpi),
        pixels);
}

// --- templates -----------------------------------------------------------------------------

void TestPages::templatesAreConsistent() {
    // The exact set of template ids. Comparing whole sets at the end catches a missing template as
    // well as an extra one.
    const std::set<int> expected{101, 103, 104, 105, 106, 107, 111, 112, 228};
    std::set<int> seen;
    for (const DialogTemplate& t : AllDialogTemplates()) {
        seen.insert(t.id);
        // The lookup must return the address of the very entry in the table, not an equal copy.
        QCOMPARE(FindDialogTemplate(t.id), &t);
        std::set<int> ids;
        for (const ControlTemplate& c : t.controls) {
            // Controls marked kNoId may repeat. Any other id must be unique within its template:
            // insert().second is false for a duplicate, and the id goes into the failure message.
            if (c.id != kNoId)
                QVERIFY2(ids.insert(c.id).second, qPrintable(QString::number(c.id)));
            // Every control lies inside its dialog.
            QVERIFY(c.x >= 0 && c.y >= 0 && c.x + c.cx <= t.cx && c.y + c.cy <= t.cy);
        }
    }
    QCOMPARE(seen, expected);
    QVERIFY(FindDialogTemplate(102) == nullptr);
}

void TestPages::pageTexts_data() {
    QTest::addColumn<int>("templateId");
    QTest::addColumn<int>("controlId");
    QTest::addColumn<QString>("text");
    // U+2026, a single ellipsis character, not three full stops.
    const QString ellipsis = QString(QChar(0x2026));
    QTest::newRow("main title") << IDD_MAIN << IDC_TITLE << "Dormane";
    QTest::newRow("welcome heading") << IDD_PAGE_START << IDC_HEADING << "Welcome to the Dormane";
    // The comparison is exact, so trailing spaces such as the one after "speakers" are part of the
    // expected text.
    QTest::newRow("welcome body")
        << IDD_PAGE_START << IDC_BODY
        << "This tool will guide you how to enable or disable auto-standby for your Tarvik Pelko "
           "Zuro speakers ";
    QTest::newRow("prerequisites heading")
        << IDD_PAGE_STEP1 << IDC_HEADING << "Before proceeding, please make sure the following:";
    QTest::newRow("prerequisites list")
        << IDD_PAGE_STEP1 << IDC_TEXT
        << "1. Speaker is connected to power\n2. Speaker is connected to a computer with a live "
           "internet connection\n3. Speaker is on and in USB mode (LED indicator is solid yellow)";
    QTest::newRow("check heading") << IDD_PAGE_CHECK << IDC_HEADING << "Checking current setting";
    QTest::newRow("mode heading") << IDD_PAGE_STEP2 << IDC_HEADING << "Select auto-standby mode";
    QTest::newRow("enable label") << IDD_PAGE_STEP2 << IDC_ENABLE_LABEL << "Enable Auto-Standby";
    QTest::newRow("disable label") << IDD_PAGE_STEP2 << IDC_DISABLE_LABEL << "Disable Auto-Standby";
    QTest::newRow("enable text") << IDD_PAGE_STEP2 << IDC_ENABLE_TEXT
                                 << "Speaker will go to standby when it is idle for 20 min";
    QTest::newRow("disable text")
        << IDD_PAGE_STEP2 << IDC_DISABLE_TEXT
        << "Speaker will NOT go to standby and need to be powered off manually";
    QTest::newRow("progress heading")
        << IDD_PAGE_STEP3 << IDC_HEADING << "Updating your setting" + ellipsis;
    QTest::newRow("do not turn off")
        << IDD_PAGE_STEP3 << IDC_DO_NOT_TURN_OFF << "DO NOT turn off the speaker";
    QTest::newRow("percent") << IDD_PAGE_STEP3 << IDC_PERCENT << "0%";
    // This heading ends in the ellipsis character followed by a space, and both must be present.
    QTest::newRow("power heading")
        << IDD_PAGE_STEP4 << IDC_HEADING << "One more step" + ellipsis + " ";
    QTest::newRow("power text") << IDD_PAGE_STEP4 << IDC_TEXT
                                << "Please power off and on the speaker to apply the new setting";
    QTest::newRow("finish heading")
        << IDD_PAGE_FINISH << IDC_HEADING << "Auto-Standby has been disabled.";
    QTest::newRow("finish text") << IDD_PAGE_FINISH << IDC_BODY << "You may now close the tool.";
}

void TestPages::pageTexts() {
    QFETCH(int, templateId);
    QFETCH(int, controlId);
    QFETCH(QString, text);
    // The dialog is built from its template id with no parent. Create must succeed before any
    // control can be looked up.
    CDialogEx dialog(templateId, nullptr);
    QVERIFY(dialog.Create());
    QCOMPARE(TextOf(dialog, controlId), text);
}

void TestPages::pagesAreBuiltAtTheirPixelRectangles() {
    // Every control of every template sits at its dialog-unit rectangle in pixels (pictures
    // take their bitmap's size at the same corner); a pop-up's controls sit inside its frame.
    const double dpi = dormane::ui::ScreenDpi();
    for (const DialogTemplate& t : AllDialogTemplates()) {
        CDialogEx dialog(t.id, nullptr);
        QVERIFY(dialog.Create());
        const int frame = dialog.FrameWidth();
        // A pop-up has a 1 px frame and a page has none. The dialog's size is the converted
        // template size plus the frame on both sides.
        QCOMPARE(frame, t.popup ? 1 : 0);
        QCOMPARE(dialog.size(),
                 dormane::ui::DialogUnitsToPixels(t.cx, t.cy, dpi) + QSize(2 * frame, 2 * frame));
        for (const ControlTemplate& c : t.controls) {
            // Controls without an id cannot be found through ItemRect, which looks controls up by
            // id.
            if (c.id == kNoId)
                continue;
            const QRect expected = dormane::ui::DialogRectToPixels(c.x, c.y, c.cx, c.cy, dpi);
            const QRect actual = dialog.ItemRect(c.id);
            QCOMPARE(actual.topLeft(), expected.topLeft());
            // A picture takes its size from its bitmap, not from the template, so only its corner
            // is compared.
            if (c.kind != CtlKind::Bitmap)
                QCOMPARE(actual.size(), expected.size());
        }
    }
}

// A few controls of each template at pixel rectangles worked out by hand from the layout's
// dialog units (1.5 px a horizontal unit, 1.625 a vertical one at 96 dpi, each edge rounded
// half up), so that a wrong entry in the template tables shows, not only a wrong conversion.
void TestPages::pinnedControlPixels_data() {
    QTest::addColumn<int>("dialog");
    QTest::addColumn<int>("control");
    QTest::addColumn<QRect>("pixels");
    // 690 / 1.5 = 460 units across, the same y of 316 units as Next (514 px), and 104 units wide,
    // which is 156 px like Next.
    QTest::newRow("main: Back") << 111 << 1076 << QRect(690, 514, 156, 32);
    QTest::newRow("main: step 1") << 111 << 1092 << QRect(929, 473, 13, 19);
    QTest::newRow("main: title text") << 111 << 1072 << QRect(77, 7, 180, 19);
    QTest::newRow("main: close") << 111 << 1070 << QRect(996, 8, 15, 16);
    QTest::newRow("prerequisites: list") << 103 << 1087 << QRect(239, 98, 573, 74);
    QTest::newRow("mode: disable picture") << 104 << 1082 << QRect(564, 127, 180, 180);
    QTest::newRow("mode: disable label") << 104 << 1084 << QRect(564, 314, 252, 32);
    QTest::newRow("mode: enable text") << 104 << 1085 << QRect(236, 353, 217, 78);
    QTest::newRow("progress: alert") << 105 << 1091 << QRect(357, 180, 341, 36);
    QTest::newRow("progress: percent") << 105 << 1090 << QRect(672, 254, 36, 13);
    QTest::newRow("power cycle: text") << 106 << 1087 << QRect(303, 135, 437, 29);
    QTest::newRow("warning: title") << 228 << 1101 << QRect(45, 16, 300, 49);
    QTest::newRow("warning: message") << 228 << 1103 << QRect(15, 72, 330, 117);
    QTest::newRow("warning: Retry") << 228 << 1100 << QRect(216, 189, 120, 32);
    QTest::newRow("warning: Back") << 228 << 1102 << QRect(89, 189, 120, 32);
}

void TestPages::pinnedControlPixels() {
    QFETCH(int, dialog);
    QFETCH(int, control);
    QFETCH(QRect, pixels);
    // QSKIP reports the case as skipped rather than failed on a screen of another dpi.
    if (dormane::ui::ScreenDpi() != 96.0)
        QSKIP("the pinned pixels are those of a 96 dpi screen");
    CDialogEx window(dialog, nullptr);
    QVERIFY(window.Create());
    // The whole rectangle is compared here, pictures included, unlike the size-free check for
    // bitmaps above.
    QCOMPARE(window.ItemRect(control), pixels);
}

void TestPages::singleLinesFitTheirControl() {
    // The stand-in faces are wider than the one the layouts were made for; single lines are
    // condensed to fit instead of being cut off.
    CPageStep1 page(nullptr);
    QVERIFY(page.Create());
    auto* heading = page.DlgItem<CStaticText>(IDC_HEADING);
    QVERIFY(heading);
    // FittingFont starts from the heading font of the page's style and returns the font the
    // control would draw with. That font may be condensed.
    const QFont font = heading->FittingFont(page.m_pStyle->m_fontHeading);
    QVERIFY(QFontMetrics(font).horizontalAdvance(heading->text()) <= heading->width());
    // AnyStretch means no stretch was applied. Otherwise the condensing must not go below
    // kMinStretch.
    QVERIFY(font.stretch() == QFont::AnyStretch || font.stretch() >= CStaticText::kMinStretch);
}

// --- page operations -----------------------------------------------------------------------

void TestPages::progress() {
    CPageStep3 page(nullptr);
    QVERIFY(page.Create());
    // Create must have set both the bar and the percent label pointers before they are used below.
    QVERIFY(page.m_progress && page.m_stPercent);
    QCOMPARE(page.m_progress->minimum(), 0);
    QCOMPARE(page.m_progress->maximum(), 100);
    QCOMPARE(page.m_progress->value(), 0);
    // Going down from 100 to 7 leaves no trace of the third digit.
    for (int percent : {0, 42, 100, 7}) {
        // SetProgress moves the bar and rewrites the label together. The label's whole text is
        // compared, for example "42%".
        page.SetProgress(percent);
        QCOMPARE(page.m_progress->value(), percent);
        QCOMPARE(page.m_stPercent->text(), QStringLiteral("%1%").arg(percent));
    }
    // The label is not in the page's table: it keeps the template font.
    QVERIFY(!page.OnCtlColor(IDC_PERCENT));
    // The warning line is in the table, and its entry's text colour must be the palette's alert
    // red.
    const auto red = page.OnCtlColor(IDC_DO_NOT_TURN_OFF);
    QVERIFY(red);
    QCOMPARE(red->text, dormane::palette::AlertRed());
}

void TestPages::modeSelection() {
    CPageStep2 page(nullptr);
    QVERIFY(page.Create());
    // After Create and before any SetMode, the page reports false.
    QCOMPARE(page.GetMode(), false);
    const QColor blue = dormane::palette::AccentBlue();
    const QColor grey = dormane::palette::OptionGrey();
    struct Row {
        bool enable;
        QColor left, right;
    };
    // left is the colour expected on both enable controls and right the colour on both disable
    // controls. The selected side is blue and the other grey.
    for (const Row& row : {Row{true, blue, grey}, Row{false, grey, blue}}) {
        page.SetMode(row.enable);
        QCOMPARE(page.GetMode(), row.enable);
        QCOMPARE(page.OnCtlColor(IDC_ENABLE_LABEL)->text, row.left);
        QCOMPARE(page.OnCtlColor(IDC_ENABLE_TEXT)->text, row.left);
        QCOMPARE(page.OnCtlColor(IDC_DISABLE_LABEL)->text, row.right);
        QCOMPARE(page.OnCtlColor(IDC_DISABLE_TEXT)->text, row.right);
        // Fonts are compared by address: the entry must point into the page's own style object,
        // not at a copy.
        QCOMPARE(page.OnCtlColor(IDC_ENABLE_LABEL)->font, &page.m_pStyle->m_fontOption);
        QCOMPARE(page.OnCtlColor(IDC_ENABLE_TEXT)->font, &page.m_pStyle->m_fontOptionText);
    }
    // The selected option shows its blue picture, the other one its grey copy.
    page.show();
    // The pictures are judged by rendering them, so the page is shown first and the test waits
    // until its window is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    for (bool enable : {true, false}) {
        page.SetMode(enable);
        CButtonST* blue = enable ? page.m_btnEnable : page.m_btnDisable;
        CButtonST* grey = enable ? page.m_btnDisable : page.m_btnEnable;
        // A blue picture must average more than 60 more blue than red. A grey one, whose channels
        // are near equal, must stay within 15 either way.
        QVERIFY2(Blueness(blue) > 60, qPrintable(QString::number(Blueness(blue))));
        QVERIFY2(qAbs(Blueness(grey)) < 15, qPrintable(QString::number(Blueness(grey))));
    }
    // A click on an option selects it.
    QTest::mouseClick(page.m_btnEnable, Qt::LeftButton);
    QCOMPARE(page.GetMode(), true);
    QTest::mouseClick(page.m_btnDisable, Qt::LeftButton);
    QCOMPARE(page.GetMode(), false);
    // Clicking the option that is already selected keeps it selected; it does not toggle.
    QTest::mouseClick(page.m_btnDisable, Qt::LeftButton);
    QCOMPARE(page.GetMode(), false);
}

void TestPages::finishHeading() {
    CPageFinish page(nullptr);
    QVERIFY(page.Create());
    // false gives the "disabled" heading and true the "enabled" one. Both calls are checked so
    // that the text is shown to change after the first.
    page.ShowResult(false);
    QCOMPARE(page.m_stHeading->text(), QStringLiteral("Auto-Standby has been disabled."));
    page.ShowResult(true);
    QCOMPARE(page.m_stHeading->text(), QStringLiteral("Auto-Standby has been enabled."));
    // The result heading is styled through the page's table: accent blue, with the result font
    // taken from the page's own style by address.
    const auto heading = page.OnCtlColor(IDC_HEADING);
    QCOMPARE(heading->text, dormane::palette::AccentBlue());
    QCOMPARE(heading->font, &page.m_pStyle->m_fontResult);
}

// --- warning dialog ------------------------------------------------------------------------

void TestPages::warningTexts_data() {
    QTest::addColumn<unsigned>("code");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("backShown");
    QTest::addColumn<QString>("backCaption");
    QTest::addColumn<QString>("retryCaption");
    QTest::addColumn<int>("backAnswer");
    QTest::addColumn<int>("retryAnswer");
    QTest::addColumn<int>("accessPage"); // a version of 106 (AccessPage), or -1: by its code
    QTest::newRow("101") << 101u << "Cannot Find Speaker"
                         << "Please make sure:\n - The speaker is switch ON\n - The USB cable is "
                            "connected\n - The LED status light is Yellow\n(Error Code: 101)"
                         << true << "Back"
                         << "Retry" << IDCANCEL << IDOK << -1;
    QTest::newRow("102") << 102u << "Network Missing"
                         << "Please make sure your computer is connected to the Internet\n(Error "
                            "Code: 102)"
                         << true << "Back"
                         << "Retry" << IDCANCEL << IDOK << -1;
    QTest::newRow("103") << 103u << "Setting Update Failed"
                         << "Please turn off the speaker and retry\n(Error Code : 103)" << false
                         << "Back"
                         << "Back" << IDCANCEL << IDCANCEL << -1;
    QTest::newRow("104") << 104u << "Unsupported Speaker"
                         << "This tool ONLY supports the Tarvik Pelko ZURO.\nPlease make sure you "
                            "have your Tarvik Pelko Zuro connected\n(Error Code : 104)"
                         << true << "Exit Tool"
                         << "Restart" << IDCANCEL << IDOK << -1;
    // Another program is burning the speaker: it must stay on.
    QTest::newRow("105") << 105u << "Speaker Busy"
                         << "The speaker is being updated by another program.\nKeep the speaker "
                            "switched ON and wait until that program has finished, then click "
                            "Retry.\n(Error Code: 105)"
                         << true << "Exit Tool"
                         << "Retry" << IDCANCEL << IDOK << -1;
    // The speaker is connected but may not be opened: how this computer lets Dormane open it.
    const QString allowTitle = QStringLiteral("Allow Access");
    QTest::newRow("106 linux")
        << 106u << "Speaker Not Accessible"
        << "The speaker is connected, but the system does not let Dormane open it. Install the "
           "dormane package (udev rule 70-dormane.rules), plug the speaker in again, then "
           "Retry.\n(Error Code: 106)"
        << true << "Exit Tool"
        << "Retry" << IDCANCEL << IDOK << int(AccessPage::InstallRule);
    QTest::newRow("106 windows")
        << 106u << allowTitle
        << "Allow Dormane to reach the speaker, which is connected but may not be opened yet. "
           "Click Allow: Windows asks for your permission, and the sound keeps playing.\n(Error "
           "Code: 106)"
        << true << "Back"
        << "Allow" << IDCANCEL << IDOK << int(AccessPage::Allow);
    QTest::newRow("106 windows, prompt declined")
        << 106u << allowTitle
        << "Windows' prompt was declined, so nothing was changed. To be asked again, click Allow; "
           "the sound keeps playing.\n(Error Code: 106)"
        << true << "Back"
        << "Allow" << IDCANCEL << IDOK << int(AccessPage::AllowRefused);
    QTest::newRow("106 windows, helper failed")
        << 106u << allowTitle
        << "Allowing did not succeed, so nothing was changed. To try again, click Allow; the sound "
           "keeps playing.\n(Error Code: 106)"
        << true << "Back"
        << "Allow" << IDCANCEL << IDOK << int(AccessPage::AllowFailed);
    // Nothing more to allow: one button that ends.
    QTest::newRow("106 windows, restart needed")
        << 106u << allowTitle
        << "Windows has allowed Dormane to reach the speaker once this computer restarts. Restart "
           "it, then start Dormane again.\n(Error Code: 106)"
        << false << "Exit Tool"
        << "Exit Tool" << IDCANCEL << IDCANCEL << int(AccessPage::AllowRestart);
    // Windows on ARM64: nothing to allow, one button that ends.
    QTest::newRow("106 windows on arm64")
        << 106u << "Speaker Not Accessible"
        << "The speaker is connected, but Dormane cannot reach it on this computer: Windows on "
           "ARM is not supported yet.\n(Error Code: 106)"
        << false << "Exit Tool"
        << "Exit Tool" << IDCANCEL << IDCANCEL << int(AccessPage::NotSupported);
}

void TestPages::warningTexts() {
    QFETCH(unsigned, code);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(bool, backShown);
    QFETCH(QString, backCaption);
    QFETCH(QString, retryCaption);
    QFETCH(int, backAnswer);
    QFETCH(int, retryAnswer);
    QFETCH(int, accessPage);
    // Nothing here may tell the user to switch the speaker off.
    QVERIFY(!message.contains(QStringLiteral(" off")) || code == 103);

    struct Click {
        int button;
        int answer;
    };
    // Retry is always clicked and Back only when it is shown. Each click gets a freshly built
    // warning, because the click ends that dialog's DoModal.
    QList<Click> clicks{{IDC_WARN_RETRY, retryAnswer}};
    if (backShown)
        clicks.append({IDC_WARN_BACK, backAnswer});
    for (const Click& click : clicks) {
        // Both arms yield std::unique_ptr<CPageWarning>, so the conditional has one type. A
        // negative accessPage selects the constructor taking the code.
        const auto made =
            accessPage < 0 ? std::make_unique<CPageWarning>(code)
                           : std::make_unique<CPageWarning>(FindAccessText(AccessPage(accessPage)));
        CPageWarning& warning = *made;
        // A warning built from an access text must still report its code, 106.
        QCOMPARE(warning.m_nCode, code);
        int seen = -1;
        // The hook receives the dialog while DoModal runs it. The checks and the click happen
        // inside it, and the hook in place before is returned so that it can be put back.
        const auto previous = dormane::ui::SetModalHook([&](QDialog& d) {
            auto& w = static_cast<CPageWarning&>(d);
            QCOMPARE(w.m_stTitle->text(), title);
            QCOMPARE(w.m_stMessage->text(), message);
            QCOMPARE(w.m_strTitle, title);
            QCOMPARE(w.m_btnBack->isVisible(), backShown);
            QCOMPARE(w.m_btnBack->text(), backCaption);
            QVERIFY(w.m_btnRetry->isVisible());
            QCOMPARE(w.m_btnRetry->text(), retryCaption);
            QCOMPARE(w.FrameColour(), dormane::palette::FrameBlue());
            QTest::mouseClick(w.DlgItem<CButtonST>(click.button), Qt::LeftButton);
            // The result read just after the click must match what DoModal returns below.
            seen = w.result();
        });
        const int answer = warning.DoModal();
        // Restores the earlier hook so that the next iteration and later tests do not run this
        // one.
        dormane::ui::SetModalHook(previous);
        QCOMPARE(seen, click.answer);
        QCOMPARE(answer, click.answer);
    }
}

void TestPages::warningKeyboard() {
    struct Row {
        unsigned code;
        QList<int> keys;
        int answer;
    };
    const Row rows[] = {
        {101, {Qt::Key_Return}, IDOK},                  // Retry has the focus
        {101, {Qt::Key_Tab, Qt::Key_Return}, IDCANCEL}, // Tab moves to Back
        {103, {Qt::Key_Return}, IDCANCEL},              // the single button answers Back
        {104, {Qt::Key_Escape}, IDCANCEL},              // Escape is "Exit Tool"
        {105, {Qt::Key_Return}, IDOK},                  // Retry has the focus
        {105, {Qt::Key_Escape}, IDCANCEL},              // Escape is "Exit Tool"
    };
    for (const Row& row : rows) {
        CPageWarning warning(row.code);
        const auto previous = dormane::ui::SetModalHook([&](QDialog& d) {
            // Key clicks go to QApplication::focusWidget, which is set only in the active window,
            // so the dialog is activated and the test waits for it before typing.
            QApplication::setActiveWindow(&d);
            QVERIFY(QTest::qWaitForWindowActive(&d));
            for (int key : row.keys)
                QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key));
        });
        const int answer = warning.DoModal();
        dormane::ui::SetModalHook(previous);
        QCOMPARE(answer, row.answer);
    }
}

// Each warning is an alert to a screen reader: named by its title, its message as the
// description, its buttons named by their captions, its picture hidden.
void TestPages::warningAccessible() {
    using dormane::res::AccessPage;
    using dormane::res::WarningText;
    std::vector<const WarningText*> texts;
    // Codes 101 to 105 plus the six access pages make eleven warnings. Any code without a text
    // gives null, which the QVERIFY below catches.
    for (unsigned code = 101; code <= 105; ++code)
        texts.push_back(dormane::res::FindWarningText(code));
    for (AccessPage page :
         {AccessPage::InstallRule, AccessPage::Allow, AccessPage::AllowRefused,
          AccessPage::AllowFailed, AccessPage::AllowRestart, AccessPage::NotSupported})
        texts.push_back(&dormane::res::FindAccessText(page));
    for (const WarningText* text : texts) {
        QVERIFY(text);
        CPageWarning warning(*text);
        QVERIFY(warning.Create());
        // The warning is shown so that isVisible tells which buttons the user would really have.
        // Hidden buttons are skipped.
        warning.show();
        QAccessibleInterface* alert = QAccessible::queryAccessibleInterface(&warning);
        QVERIFY(alert);
        QCOMPARE(alert->role(), QAccessible::AlertMessage);
        QCOMPARE(alert->text(QAccessible::Name), QString::fromUtf8(text->title));
        QCOMPARE(alert->text(QAccessible::Description), QString::fromUtf8(text->message));
        for (CButtonST* button : {warning.m_btnRetry, warning.m_btnBack}) {
            if (!button->isVisible())
                continue;
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(button);
            QCOMPARE(a->role(), QAccessible::Button);
            QCOMPARE(a->text(QAccessible::Name), button->text());
        }
        // Every QLabel child of the warning must report itself invisible to accessibility.
        for (QLabel* picture : warning.findChildren<QLabel*>())
            QVERIFY(QAccessible::queryAccessibleInterface(picture)->state().invisible);
        QCOMPARE(QAccessible::queryAccessibleInterface(warning.m_stMessage)->role(),
                 QAccessible::StaticText);
    }
}

void TestPages::warningUnknownCode() {
    // 199 has no text of its own: title and message stay empty while the buttons keep their
    // default captions.
    CPageWarning warning(199);
    const auto previous = dormane::ui::SetModalHook([&](QDialog& d) {
        auto& w = static_cast<CPageWarning&>(d);
        QVERIFY(w.m_stTitle->text().isEmpty());
        QVERIFY(w.m_stMessage->text().isEmpty());
        QCOMPARE(w.m_btnRetry->text(), QStringLiteral("Retry"));
        QCOMPARE(w.m_btnBack->text(), QStringLiteral("Back"));
        QVERIFY(w.m_btnBack->isVisible());
        // Retry does nothing for a code it does not know; Back still answers.
        QTest::mouseClick(w.m_btnRetry, Qt::LeftButton);
        QVERIFY(w.isVisible());
        // result() stays 0 because Retry gave no answer. IDCANCEL below can only come from the
        // Back click.
        QCOMPARE(w.result(), 0);
        QTest::mouseClick(w.m_btnBack, Qt::LeftButton);
    });
    const int answer = warning.DoModal();
    dormane::ui::SetModalHook(previous);
    QCOMPARE(answer, IDCANCEL);
}

void TestPages::warningCentredOverOwner() {
    QWidget owner(nullptr, Qt::FramelessWindowHint);
    owner.setGeometry(100, 50, 1028, 561);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    CPageWarning warning(101, &owner);
    QRect placed;
    const auto previous = dormane::ui::SetModalHook([&](QDialog& d) {
        placed = d.frameGeometry();
        // Clicking Back inside the hook answers the dialog, so DoModal returns and the test does
        // not wait for a user.
        static_cast<CPageWarning&>(d).m_btnBack->click();
    });
    warning.DoModal();
    dormane::ui::SetModalHook(previous);
    // The frame is 362 by 247: the warning's 360 by 245 pixels plus the 1 px frame on each side.
    QCOMPARE(placed.size(), QSize(362, 247));
    // Integer centring: 100 + 666 / 2 = 433 and 50 + 314 / 2 = 207.
    QCOMPARE(placed.topLeft(), QPoint(100 + (1028 - 362) / 2, 50 + (561 - 247) / 2));
}

// QTEST_MAIN needs only the class declaration, so the two slots defined below it still run.
QTEST_MAIN(TestPages)
// A window larger than the work area keeps its top-left corner in it; one that fits is moved
// in whole; one inside stays.
void TestPages::keptInWorkArea() {
    // The row over the right and bottom edges ends at 1500 and 1200, past 1280 and 1024. It is
    // moved back to 1280 − 400 = 880 and 1024 − 300 = 724. The largest row fits neither way, so
    // only its corner is moved to the area's top-left at 0, 30.
    const QRect area(0, 30, 1280, 994);
    struct Row {
        QRect place, expected;
    };
    const Row rows[] = {
        {{100, 100, 400, 300}, {100, 100, 400, 300}},    // inside
        {{1100, 900, 400, 300}, {880, 724, 400, 300}},   // over the right and bottom edges
        {{-50, 0, 400, 300}, {0, 30, 400, 300}},         // over the left and top edges
        {{-200, -100, 1539, 1118}, {0, 30, 1539, 1118}}, // larger: the corner inside
    };
    for (const Row& row : rows)
        QCOMPARE(dormane::ui::KeepInArea(row.place, area), row.expected);
    // An empty area leaves the rectangle where it was.
    QCOMPARE(dormane::ui::KeepInArea(QRect(5, 5, 10, 10), QRect()), QRect(5, 5, 10, 10));
}

// A window without an owner (the wizard itself) opens centred on the work area of the screen
// that holds the pointer.
void TestPages::ownerlessCentredOnScreen() {
    CPageWarning box(101, nullptr);
    QRect shown;
    const auto previous = dormane::ui::SetModalHook([&](QDialog& d) { shown = d.geometry(); });
    box.DoModal();
    dormane::ui::SetModalHook(previous);
    // With the pointer on no screen, screenAt gives null and the primary screen is used.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry();
    QVERIFY(shown.isValid());
    // Halving an odd difference can land half a pixel off, so one pixel of tolerance is allowed.
    // The message gives the position and the area's size.
    QVERIFY2(qAbs(shown.center().x() - area.center().x()) <= 1 &&
                 qAbs(shown.center().y() - area.center().y()) <= 1,
             qPrintable(QStringLiteral("%1,%2 in %3x%4")
                            .arg(shown.x())
                            .arg(shown.y())
                            .arg(area.width())
                            .arg(area.height())));
}

#include "tst_pages.moc"
