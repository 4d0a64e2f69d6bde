/*
 * Defines the wizard's pages, each a CDialogEx made with its template id and holding a CPageEx
 * style object. Every page answers OnCtlColor from the shared text-style table, keyed by its
 * template id and the control id, so colour and font are chosen whenever a label paints. Pages
 * with live controls fetch them in OnInitDialog after the base call, and SetMode, SetProgress and
 * ShowResult use those pointers, so they depend on OnInitDialog having run. The mode page makes
 * its two picture buttons an exclusive pair and restyles buttons and labels on each choice.
 */
#include "wizard/qt/Pages.h"

#include "wizard/core/DialogTemplates.h"
#include "wizard/core/PageLook.h"
#include "wizard/core/TextStyles.h"
#include "wizard/qt/CStaticText.h"
#include "wizard/qt/Controls.h"
#include "wizard/qt/Palette.h"

using namespace dormane::res;
namespace palette = dormane::palette;

namespace {

// The page's row of the shared text-style table for a control, in this page's font set.
std::optional<CDialogEx::CtlColor> StyleOf(const CDialogEx& page, int id, const CPageEx& style,
                                           bool enableSelected = false) {
    // A control without a row gets no answer, so it paints in black with the template font and no
    // fill.
    const TextStyle* row = FindTextStyle(page.TemplateId(), id);
    if (!row)
        return std::nullopt;
    // Only the mode page passes its current choice as enableSelected; every other page leaves it
    // false. The font goes by address, so whatever FontOf refers to must outlive the paint.
    return CDialogEx::CtlColor{palette::Colour(ResolveTextColour(row->colour, enableSelected)),
                               &FontOf(style, row->font), std::nullopt};
}

} // namespace

// --- welcome -------------------------------------------------------------------------------

CPageStart::CPageStart(QWidget* parent)
    : CDialogEx(IDD_PAGE_START, parent), m_pStyle(std::make_unique<CPageEx>()) {}

CPageStart::~CPageStart() = default;

std::optional<CDialogEx::CtlColor> CPageStart::OnCtlColor(int id) const {
    return StyleOf(*this, id, *m_pStyle);
}

// --- prerequisites -------------------------------------------------------------------------

CPageStep1::CPageStep1(QWidget* parent)
    : CDialogEx(IDD_PAGE_STEP1, parent), m_pStyle(std::make_unique<CPageEx>()) {}

CPageStep1::~CPageStep1() = default;

std::optional<CDialogEx::CtlColor> CPageStep1::OnCtlColor(int id) const {
    return StyleOf(*this, id, *m_pStyle);
}

// --- check ---------------------------------------------------------------------------------

CPageCheck::CPageCheck(QWidget* parent)
    : CDialogEx(IDD_PAGE_CHECK, parent), m_pStyle(std::make_unique<CPageEx>()) {}

CPageCheck::~CPageCheck() = default;

bool CPageCheck::OnInitDialog() {
    CDialogEx::OnInitDialog();
    // The picture control is only looked up here; nothing is loaded into it or shown.
    m_picture = DlgItem<CPictureEx>(IDC_ANIMATION);
    return true;
}

std::optional<CDialogEx::CtlColor> CPageCheck::OnCtlColor(int id) const {
    return StyleOf(*this, id, *m_pStyle);
}

// --- mode ----------------------------------------------------------------------------------

CPageStep2::CPageStep2(QWidget* parent)
    : CDialogEx(IDD_PAGE_STEP2, parent), m_pStyle(std::make_unique<CPageEx>()) {}

CPageStep2::~CPageStep2() = default;

bool CPageStep2::OnInitDialog() {
    CDialogEx::OnInitDialog();
    m_btnEnable = DlgItem<CButtonST>(IDC_ENABLE);
    m_btnDisable = DlgItem<CButtonST>(IDC_DISABLE);
    m_stEnable = DlgItem<CStaticText>(IDC_ENABLE_LABEL);
    m_stDisable = DlgItem<CStaticText>(IDC_DISABLE_LABEL);
    m_stEnableText = DlgItem<CStaticText>(IDC_ENABLE_TEXT);
    m_stDisableText = DlgItem<CStaticText>(IDC_DISABLE_TEXT);
    // Options, not actions: Enter on them goes on with "Next".
    m_btnEnable->setAutoDefault(false);
    m_btnDisable->setAutoDefault(false);
    // A choice of two: radio buttons to a screen reader, named by their labels, with the
    // chosen one checked.
    for (CButtonST* option : {m_btnEnable, m_btnDisable}) {
        // Checkable, auto-exclusive buttons that share a parent form one group, so checking one
        // option unchecks the other.
        option->setCheckable(true);
        option->setAutoExclusive(true);
    }
    // Names and descriptions are copied from the labels once, here; a later change to a label's
    // text does not follow.
    m_btnEnable->setAccessibleName(m_stEnable->text());
    m_btnEnable->setAccessibleDescription(m_stEnableText->text());
    m_btnDisable->setAccessibleName(m_stDisable->text());
    m_btnDisable->setAccessibleDescription(m_stDisableText->text());
    // A screen reader toggles an option rather than clicking it.
    for (auto [option, enable] : {std::pair{m_btnEnable, true}, std::pair{m_btnDisable, false}})
        connect(option, &QAbstractButton::toggled, this, [this, enable = enable](bool on) {
            // SetMode sets m_bEnable before it checks the button, so the toggle that its own
            // setChecked emits finds the mode already equal and does not call SetMode again; the
            // unchecking of the other option is ignored because on is false.
            if (on && m_bEnable != enable)
                SetMode(enable);
        });
    // A click still reaches SetMode when the option is already checked, because a checked
    // auto-exclusive button stays checked and emits no toggle.
    connect(m_btnEnable, &QAbstractButton::clicked, this, [this] { SetMode(true); });
    connect(m_btnDisable, &QAbstractButton::clicked, this, [this] { SetMode(false); });
    return true;
}

// Updates the mode before checking the button, which the toggled handler relies on.
void CPageStep2::SetMode(bool bEnable) {
    m_bEnable = bEnable;
    const ModePageLook look = ModePageLookOf(bEnable);
    (look.enableChosen ? m_btnEnable : m_btnDisable)->setChecked(true);
    // Each state of a button gets its own copy of the bitmap.
    m_btnEnable->SetImages(LoadBitmap(look.enableImage), LoadBitmap(look.enableImage));
    m_btnDisable->SetImages(LoadBitmap(look.disableImage), LoadBitmap(look.disableImage));
    for (CButtonST* button : {m_btnEnable, m_btnDisable}) {
        button->SetTransparent();
        button->SetBorder(false, true);
        button->SetHoverCursor(IDR_HAND_CURSOR, true);
    }
    // The labels repaint so that OnCtlColor picks their colours for the new m_bEnable.
    for (int id : {IDC_ENABLE_LABEL, IDC_ENABLE_TEXT, IDC_DISABLE_LABEL, IDC_DISABLE_TEXT})
        InvalidateItem(id);
}

std::optional<CDialogEx::CtlColor> CPageStep2::OnCtlColor(int id) const {
    // Decided at drawing time, so any repaint shows the current selection.
    return StyleOf(*this, id, *m_pStyle, m_bEnable);
}

// --- progress ------------------------------------------------------------------------------

CPageStep3::CPageStep3(QWidget* parent)
    : CDialogEx(IDD_PAGE_STEP3, parent), m_pStyle(std::make_unique<CPageEx>()) {}

CPageStep3::~CPageStep3() = default;

bool CPageStep3::OnInitDialog() {
    CDialogEx::OnInitDialog();
    m_progress = DlgItem<CProgressEx>(IDC_PROGRESS);
    m_stPercent = DlgItem<CStaticText>(IDC_PERCENT);
    // At first the bar takes the name of the percentage label's text from its template.
    m_progress->setAccessibleName(m_stPercent->text());
    return true;
}

void CPageStep3::SetProgress(int nPercent) {
    m_progress->setValue(nPercent);
    m_stPercent->setText(QString::fromStdString(PercentText(nPercent)));
    // The bar is named by the percentage it shows.
    m_progress->setAccessibleName(m_stPercent->text());
    // The label is transparent: the page repaints behind it so no old digit remains.
    InvalidateItem(IDC_PERCENT);
}

std::optional<CDialogEx::CtlColor> CPageStep3::OnCtlColor(int id) const {
    return StyleOf(*this, id, *m_pStyle);
}

// --- power cycle ---------------------------------------------------------------------------

CPageStep4::CPageStep4(QWidget* parent)
    : CDialogEx(IDD_PAGE_STEP4, parent), m_pStyle(std::make_unique<CPageEx>()) {}

CPageStep4::~CPageStep4() = default;

std::optional<CDialogEx::CtlColor> CPageStep4::OnCtlColor(int id) const {
    return StyleOf(*this, id, *m_pStyle);
}

// --- finish --------------------------------------------------------------------------------

CPageFinish::CPageFinish(QWidget* parent)
    : CDialogEx(IDD_PAGE_FINISH, parent), m_pStyle(std::make_unique<CPageEx>()) {}

CPageFinish::~CPageFinish() = default;

bool CPageFinish::OnInitDialog() {
    CDialogEx::OnInitDialog();
    m_stHeading = DlgItem<CStaticText>(IDC_HEADING);
    return true;
}

void CPageFinish::ShowResult(bool bEnabled) {
    // CStaticText::setText repaints only when the heading actually changes.
    m_stHeading->setText(QString::fromUtf8(FinishHeading(bEnabled)));
}

std::optional<CDialogEx::CtlColor> CPageFinish::OnCtlColor(int id) const {
    return StyleOf(*this, id, *m_pStyle);
}
