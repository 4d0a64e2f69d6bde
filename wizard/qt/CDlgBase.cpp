/*
 * Runs the wizard's main window, which turns the flow's requests into widget changes and passes
 * every user action back to the flow. CWizardFlow makes the decisions and calls back through the
 * nested CFlowWindow, an IWizardView that shows pages, sets the button frame, moves the focus and
 * opens modal warnings. The buttons, the close box, Escape and the timers all forward to the flow.
 * Worker threads post messages that come back on the window thread as CWindowMessage events and go
 * to WindowProc. Each page is built on its first visit and deleted in the destructor, after the
 * workers have ended.
 */
#include "wizard/qt/CDlgBase.h"

#include "wizard/core/DialogTemplates.h"
#include "wizard/qt/CPageWarning.h"
#include "wizard/qt/CStaticText.h"
#include "wizard/qt/Controls.h"
#include "wizard/qt/Modal.h"
#include "wizard/qt/Pages.h"
#include "wizard/qt/Palette.h"
#include "wizard/qt/WindowMessages.h"

#include "BurnShield.h"
#include "Download.h"
#include "Network.h"
#include "Paths.h"
#include "Status.h"
#include "ThreadChecker.h"

#include <QMouseEvent>
#include <QWindow>

using namespace dormane::res;
namespace palette = dormane::palette;
namespace status = dormane::status;

// The flow's answers are the dialog result codes, so ShowWarning and ShowNoAccess can hand the
// result of DoModal straight back to the flow without mapping it.
static_assert(CWizardFlow::kAnswerOk == dormane::ui::IDOK &&
              CWizardFlow::kAnswerCancel == dormane::ui::IDCANCEL);
// What the flow asks of this window, done with the window's widgets; the engine and the
// worker threads are the flow's services (CWizardWorkers), not the window's.
class CDlgBase::CFlowWindow : public IWizardView {
public:
    explicit CFlowWindow(CDlgBase& dialog) : d(dialog) {}

    void ShowPage(int page) override { d.ShowPage(page); }
    // Steps::Unchanged leaves the four step numbers as they are, while the Next and Back buttons
    // are reset on every call.
    void SetFrame(const Frame& frame) override {
        if (frame.steps != Steps::Unchanged)
            for (CButtonST* b : {d.m_btnStep1, d.m_btnStep2, d.m_btnStep3, d.m_btnStep4})
                b->setVisible(frame.steps == Steps::Shown);
        d.m_btnNext->setText(QString::fromUtf8(frame.next));
        d.m_btnNext->setVisible(frame.nextShown);
        d.m_btnBack->setText(QStringLiteral("Back"));
        d.m_btnBack->setVisible(frame.backShown);
    }
    // Enable and Disable fall back to the window itself until the step-2 page has been built,
    // because its buttons do not exist before then.
    void FocusMainAction(Focus focus) override {
        QWidget* target = &d;
        switch (focus) {
        case Focus::Next:
            target = d.m_btnNext;
            break;
        case Focus::Enable:
        case Focus::Disable:
            if (d.m_pPageStep2)
                target = focus == Focus::Enable ? d.m_pPageStep2->m_btnEnable
                                                : d.m_pPageStep2->m_btnDisable;
            break;
        case Focus::None:
            break;
        }
        // The window itself takes the focus where nothing acts: Enter presses nothing there.
        target->setFocus(Qt::OtherFocusReason);
    }
    // Redraws all four step numbers each time, so the old highlight goes away with no extra call.
    // For example, step 2 draws the third button in accent blue with the bold underlined font and
    // the other three in black. A step outside 0 to 3 matches no button, so all four are drawn
    // normal.
    void SetStepCurrent(int step) override {
        CButtonST* const buttons[] = {d.m_btnStep1, d.m_btnStep2, d.m_btnStep3, d.m_btnStep4};
        for (int i = 0; i < 4; ++i) {
            if (i == step)
                d.SetStepCurrent(*buttons[i]);
            else
                d.SetStepNormal(*buttons[i]);
        }
    }
    void HideAll() override { d.HideAll(); }
    // Runs a nested modal loop and returns IDOK or IDCANCEL.
    int ShowWarning(unsigned code) override {
        CPageWarning warning(code, &d);
        return warning.DoModal();
    }
    int ShowNoAccess(AccessPage page) override {
        CPageWarning warning(FindAccessText(page), &d);
        return warning.DoModal();
    }
    void ShowMessage(const char* text) override {
        dormane::ui::MessageBox(&d, QString::fromUtf8(text));
    }
    // Before the step-2 page exists this returns false and leaves mode unchanged.
    bool ReadChosenMode(bool& mode) override {
        if (!d.m_pPageStep2)
            return false;
        mode = d.m_pPageStep2->GetMode();
        return true;
    }
    // The message is queued and reaches WindowProc later through event().
    void Post(unsigned message, intptr_t wParam) override { ::PostMessage(&d, message, wParam, 0); }
    void SetTimer(int id, int milliseconds) override { d.SetTimer(id, milliseconds); }
    void KillTimer(int id) override { d.KillTimer(id); }
    void SetProgress(int percent) override {
        if (d.m_pPageStep3)
            d.m_pPageStep3->SetProgress(percent);
    }
    // Disabling the whole window stops any further clicks while the flow waits for a worker; the
    // close itself comes later through Close.
    void ShowClosePending() override {
        d.setCursor(Qt::BusyCursor);
        d.setEnabled(false);
    }
    // Ends DoModal with IDCANCEL, so the run finishes the same way as a cancel.
    void Close() override { d.done(dormane::ui::IDCANCEL); }

private:
    CDlgBase& d;
};

// Members are built in the order they are declared. The flow window comes first so that the flow
// can hold it, and the flow receives the workers before they are built. The workers' post callback
// targets this window, so their messages take the same path as Post.
CDlgBase::CDlgBase(QWidget* parent)
    : CDialogEx(IDD_MAIN, parent), m_pFlowWindow(std::make_unique<CFlowWindow>(*this)),
      m_flow(*m_pFlowWindow, m_workers),
      m_workers(m_flow, [this](unsigned message, intptr_t wParam) {
          ::PostMessage(this, message, wParam, 0);
      }) {
    // The local application-data folder and the firmware temp path below it; the Temp
    // folder is created here when missing. A failure shows later, as a download failure.
    dormane::InitLocalAppPaths();
}

CDlgBase::~CDlgBase() {
    // A worker still running posts to this window to the last: let it end first.
    m_workers.WaitForAll();
    // Each page is deleted and its pointer set to null, so that Page() cannot return a dangling
    // pointer.
    delete m_pPageStart;
    m_pPageStart = nullptr;
    delete m_pPageStep1;
    m_pPageStep1 = nullptr;
    delete m_pPageCheck;
    m_pPageCheck = nullptr;
    delete m_pPageStep2;
    m_pPageStep2 = nullptr;
    delete m_pPageStep3;
    m_pPageStep3 = nullptr;
    delete m_pPageStep4;
    m_pPageStep4 = nullptr;
    delete m_pPageFinish;
    m_pPageFinish = nullptr;
}

// --- start-up ------------------------------------------------------------------------------

bool CDlgBase::OnInitDialog() {
    // This must come first, because InitButtons, SwitchPage and the flow's frame calls all use the
    // button pointers bound here.
    DoDataExchange();
    SetBackgroundColor(palette::PageWhite(), true);
    setWindowTitle(dormane::ui::AppName());
    // The font set must exist before InitButtons styles the buttons. OnCtlColor checks it for null
    // because colouring can be asked for before this point.
    m_pStyle = std::make_unique<CPageEx>();
    InitButtons();
    // The page change goes through the flow, which sets the frame and then calls back into
    // ShowPage.
    SwitchPage(PAGE_START);
    // m_bAttached refers to the workers' own field, so this resets it in the workers before the
    // engine starts.
    m_bAttached = false;

    if (m_workers.InitEngine() != status::kSuccess) {
        // Shown once the window is on screen, so that the start page stands behind the box.
        QMetaObject::invokeMethod(this, &CDlgBase::ReportInitFailure, Qt::QueuedConnection);
    }
    return true;
}

// The close is posted rather than done directly, so it is handled only after the message box has
// been dismissed.
void CDlgBase::ReportInitFailure() {
    dormane::ui::MessageBox(this, QStringLiteral("Initialization failed."));
    PostMessage(this, WM_CLOSE, 0, 0);
}

void CDlgBase::DoDataExchange() {
    m_btnClose = DlgItem<CButtonST>(IDC_CLOSE);
    m_btnNext = DlgItem<CButtonST>(IDC_NEXT);
    m_btnBack = DlgItem<CButtonST>(IDC_BACK);
    m_stLogo = DlgItem<QLabel>(IDC_LOGO);
    m_stTitle = DlgItem<CStaticText>(IDC_TITLE);
    m_stBottomBar = DlgItem<CStaticText>(IDC_BOTTOM_BAR);
    m_stBrand = DlgItem<QLabel>(IDC_BRAND);
    m_stTitleStrip = DlgItem<CStaticText>(IDC_TITLE_STRIP);
    m_stStepStrip = DlgItem<CStaticText>(IDC_STEP_STRIP);
    m_btnStep2 = DlgItem<CButtonST>(IDC_STEP2);
    m_btnStep3 = DlgItem<CButtonST>(IDC_STEP3);
    m_btnStep4 = DlgItem<CButtonST>(IDC_STEP4);
    m_btnStep1 = DlgItem<CButtonST>(IDC_STEP1);
    connect(m_btnClose, &QAbstractButton::clicked, this, &CDlgBase::OnBnClickedClose);
    connect(m_btnNext, &QAbstractButton::clicked, this, &CDlgBase::OnBnClickedNext);
    connect(m_btnBack, &QAbstractButton::clicked, this, &CDlgBase::OnBnClickedBack);
}

void CDlgBase::InitButtons() {
    const QPixmap cross = LoadBitmap(IDB_CLOSE);
    m_btnClose->SetImages(cross, LoadBitmap(IDB_CLOSE));
    m_btnClose->SetTransparent();
    m_btnClose->SetBorder(false, true);
    m_btnClose->SetHoverCursor(IDR_HAND_CURSOR, true);
    m_btnClose->setAccessibleName(QStringLiteral("Close"));
    StyleGreyButton(*m_btnNext, m_pStyle->m_fontButton);
    StyleGreyButton(*m_btnBack, m_pStyle->m_fontButton);
    // Enter presses "Next" wherever the focus is not on another push button.
    m_btnNext->setDefault(true);
    // The step numbers only show where the wizard is: no tab stops.
    for (CButtonST* b : {m_btnStep1, m_btnStep2, m_btnStep3, m_btnStep4})
        b->setFocusPolicy(Qt::NoFocus);
    // The window takes the focus itself where no control acts (the check, the burn).
    setFocusPolicy(Qt::ClickFocus);
}

// Only these four controls get custom colours; every other id keeps the default. The title alone
// also gets the title font, and only once the font set exists.
std::optional<CDialogEx::CtlColor> CDlgBase::OnCtlColor(int id) const {
    switch (id) {
    case IDC_TITLE_STRIP:
    case IDC_STEP_STRIP:
        return CtlColor{palette::TextBlack(), nullptr, std::nullopt};
    case IDC_BOTTOM_BAR:
        return CtlColor{palette::TextBlack(), nullptr, palette::BarGrey()};
    case IDC_TITLE:
        return CtlColor{palette::TextBlack(), m_pStyle ? &m_pStyle->m_fontTitle : nullptr,
                        std::nullopt};
    default:
        return std::nullopt;
    }
}

// --- pages ---------------------------------------------------------------------------------

CDialogEx* CDlgBase::Page(int page) const {
    // Any index outside the seven pages, or a page not yet visited, gives null, so callers skip
    // it.
    switch (page) {
    case PAGE_START:
        return m_pPageStart;
    case PAGE_STEP1:
        return m_pPageStep1;
    case PAGE_CHECK:
        return m_pPageCheck;
    case PAGE_STEP2:
        return m_pPageStep2;
    case PAGE_STEP3:
        return m_pPageStep3;
    case PAGE_STEP4:
        return m_pPageStep4;
    case PAGE_FINISH:
        return m_pPageFinish;
    default:
        return nullptr;
    }
}

namespace {

// The page is built on first use with this window as its parent and placed once. Later calls
// return the same object and do not move it.
template <class Page> Page* EnsurePage(Page*& pointer, CDlgBase* owner, const QRect& place) {
    if (!pointer) {
        auto* page = new Page(owner);
        page->Create();
        page->setGeometry(place);
        pointer = page;
    }
    return pointer;
}

} // namespace

int CDlgBase::SwitchPage(int page) {
    return m_flow.SwitchPage(page);
}

// Every page is placed in the same rectangle, worked out again on each call from the current
// positions of the two strips.
void CDlgBase::ShowPage(int page) {
    // The pages fill the band between the title strip and the step strip.
    const QRect title = ItemRect(IDC_TITLE_STRIP);
    const QRect steps = ItemRect(IDC_STEP_STRIP);
    // For example, with a title strip 40 pixels high and a step strip at x 0, y 400 and 600 wide,
    // the page starts at (0, 40) and is 600 by 360.
    const int top = title.height();
    const QRect place(ClientRect().topLeft() + QPoint(0, top),
                      QSize(steps.x() + steps.width(), steps.y() - top));

    // The other pages are hidden first, so that only one page is ever visible.
    for (int other = PAGE_START; other <= PAGE_FINISH; ++other)
        if (other != page)
            if (CDialogEx* p = Page(other))
                p->hide();

    switch (page) {
    case PAGE_START:
        EnsurePage(m_pPageStart, this, place)->show();
        break;
    case PAGE_STEP1:
        EnsurePage(m_pPageStep1, this, place)->show();
        break;
    case PAGE_CHECK: {
        CPageCheck* check = EnsurePage(m_pPageCheck, this, place);
        check->show();
        // The busy animation is loaded again on every visit. If it fails to load, the page shows
        // without it.
        if (check->m_picture && check->m_picture->LoadFromResource(IDR_BUSY_GIF, "GIF"))
            check->m_picture->Show();
        break;
    }
    case PAGE_STEP2: {
        // This is read before EnsurePage builds the page, so the tab order is set only on the
        // first visit.
        const bool made = m_pPageStep2 != nullptr;
        CPageStep2* mode = EnsurePage(m_pPageStep2, this, place);
        if (!made) {
            // Tab in reading order: the close button, the two options, Back, Next.
            QWidget::setTabOrder(m_btnClose, mode->m_btnEnable);
            QWidget::setTabOrder(mode->m_btnEnable, mode->m_btnDisable);
            QWidget::setTabOrder(mode->m_btnDisable, m_btnBack);
            QWidget::setTabOrder(m_btnBack, m_btnNext);
        }
        mode->show();
        // Every visit sets the option buttons back to the flow's current mode.
        mode->SetMode(m_bCurrentMode);
        break;
    }
    case PAGE_STEP3:
        EnsurePage(m_pPageStep3, this, place)->show();
        break;
    case PAGE_STEP4:
        EnsurePage(m_pPageStep4, this, place)->show();
        break;
    case PAGE_FINISH: {
        CPageFinish* finish = EnsurePage(m_pPageFinish, this, place);
        finish->show();
        // The result shown is the mode the user chose, not the mode the device had.
        finish->ShowResult(m_bChosenMode);
        break;
    }
    }
}

void CDlgBase::UpdateStepIndicator(int page) {
    m_pFlowWindow->SetStepCurrent(CWizardFlow::StepOfPage(page));
}

namespace {

// All three colour slots get the same colour, so hovering over or focusing a step number never
// changes its look.
void StyleStep(CDialogEx& window, CButtonST& button, const QColor& colour, const QFont& font) {
    button.SetTransparent();
    button.SetBorder(false, true);
    for (int slot : {CLR_FG_HOT, CLR_FG_NORMAL, CLR_FG_FOCUS})
        button.SetButtonColor(slot, colour, true);
    button.setFont(font);
    // The button is transparent: the window repaints behind it.
    window.InvalidateItem(button.property("controlId").toInt());
}

} // namespace

void CDlgBase::SetStepNormal(CButtonST& button) {
    StyleStep(*this, button, palette::TextBlack(), m_pStyle->m_fontStep);
}

void CDlgBase::SetStepCurrent(CButtonST& button) {
    StyleStep(*this, button, palette::AccentBlue(), m_pStyle->m_fontStepCurrent);
}

void CDlgBase::HideAll() {
    for (CButtonST* b : {m_btnStep1, m_btnStep2, m_btnStep3, m_btnStep4})
        b->hide();
    for (int page = PAGE_START; page <= PAGE_FINISH; ++page)
        if (CDialogEx* p = Page(page))
            p->hide();
    m_btnNext->hide();
    m_btnBack->hide();
}

// --- navigation ----------------------------------------------------------------------------

void CDlgBase::OnBnClickedNext() {
    m_flow.OnBnClickedNext();
}

void CDlgBase::OnBnClickedBack() {
    m_flow.OnBnClickedBack();
}

// The close box and reject (Escape or closing the window) both ask the flow to close. The flow may
// delay the close while a worker is still running.
void CDlgBase::OnBnClickedClose() {
    RequestClose();
}

void CDlgBase::reject() {
    RequestClose();
}

// --- messages and the progress timer -------------------------------------------------------

bool CDlgBase::event(QEvent* e) {
    dormane::TakeOver(e); // any event may be a message a worker thread made
    // The event counts as handled whatever WindowProc returns, so these events never reach the
    // base class.
    if (e->type() == CWindowMessage::Type()) {
        const auto* m = static_cast<CWindowMessage*>(e);
        WindowProc(m->Message(), m->WParam(), m->LParam());
        return true;
    }
    return CDialogEx::event(e);
}

// Both timer ids (progress and download cancel) go to the flow.
void CDlgBase::OnTimer(int id) {
    m_flow.OnTimer(id);
}

// --- window drag ---------------------------------------------------------------------------

void CDlgBase::mousePressEvent(QMouseEvent* e) {
    // A press on the window's own surface moves the window: it has no caption bar.
    if (e->button() == Qt::LeftButton) {
        // Where the platform can move the window itself, it does so and the handlers below are not
        // used. Otherwise startSystemMove returns false.
        if (windowHandle() && windowHandle()->startSystemMove()) {
            e->accept();
            return;
        }
        // Without a window manager that moves windows, follow the mouse here.
        m_bDragging = true;
        // For example, a press at screen point (500, 300) with the frame's corner at (400, 250)
        // stores the offset (100, 50). A move to (520, 310) then puts the corner at (420, 260).
        m_ptDragOffset = e->globalPosition().toPoint() - frameGeometry().topLeft();
        e->accept();
        return;
    }
    CDialogEx::mousePressEvent(e);
}

void CDlgBase::mouseMoveEvent(QMouseEvent* e) {
    // The window follows the mouse only while the left button is held. This covers a release that
    // happened outside the window.
    if (m_bDragging && (e->buttons() & Qt::LeftButton)) {
        move(e->globalPosition().toPoint() - m_ptDragOffset);
        e->accept();
        return;
    }
    CDialogEx::mouseMoveEvent(e);
}

void CDlgBase::mouseReleaseEvent(QMouseEvent* e) {
    // The drag ends only on the left button's release. Any other release goes to the base class.
    if (m_bDragging && e->button() == Qt::LeftButton) {
        m_bDragging = false;
        e->accept();
        return;
    }
    CDialogEx::mouseReleaseEvent(e);
}
