#pragma once

#include "wizard/core/WizardFlow.h"
#include "wizard/core/WizardWorkers.h"
#include "wizard/win32/CButtonST_win32.h"
#include "wizard/win32/CDialogEx_win32.h"
#include "wizard/win32/CPageEx_win32.h"

#include <cstdint>
#include <memory>
#include <string>

class CPageStart;
class CPageStep1;
class CPageCheck;
class CPageStep2;
class CPageStep3;
class CPageStep4;
class CPageFinish;
class FWUpdateInterface;

// The wizard's Win32 window: a modal dialog from template 111 with its frame (title strip,
// step strip, grey bottom bar), the pages as child dialogs, the worker threads and the
// progress timer. Every decision is CWizardFlow's, taken on the window thread; the workers
// only post window messages.
class CDlgBase : public CDialogEx {
    class CFlowWindow;
    // First, so that the fields below that name the flow's state can refer to it.
    std::unique_ptr<CFlowWindow> m_pFlowWindow;
    // The flow's view is m_pFlowWindow, its services m_workers (bound here, used only once
    // both are made).
    CWizardFlow m_flow;
    CWizardWorkers m_workers;

public:
    enum {
        PAGE_START = CWizardFlow::PAGE_START,
        PAGE_STEP1 = CWizardFlow::PAGE_STEP1,
        PAGE_CHECK = CWizardFlow::PAGE_CHECK,
        PAGE_STEP2 = CWizardFlow::PAGE_STEP2,
        PAGE_STEP3 = CWizardFlow::PAGE_STEP3,
        PAGE_STEP4 = CWizardFlow::PAGE_STEP4,
        PAGE_FINISH = CWizardFlow::PAGE_FINISH,
    };

    CDlgBase();
    // Waits for a worker thread that is still running, then deletes the pages.
    ~CDlgBase() override;

    // The exit status of the program: 0, or 3 when it ended right after a failed burn
    // because it was asked to end while the burn ran.
    int ExitCode() const { return m_flow.ExitCode(); }

    int SwitchPage(int page) { return m_flow.SwitchPage(page); }
    void UpdateStepIndicator(int page);
    void SetStepNormal(CButtonST& button);
    void SetStepCurrent(CButtonST& button);
    void HideAll();
    void OnBnClickedNext() { m_flow.OnBnClickedNext(); }
    void OnBnClickedBack() { m_flow.OnBnClickedBack(); }
    void OnBnClickedClose() { m_flow.RequestClose(); }

    // Fields, bound to the template's controls when the window initialises.
    CButtonST m_btnClose;
    CButtonST m_btnNext;
    CButtonST m_btnBack;
    HWND m_stLogo = nullptr;
    HWND m_stTitle = nullptr;
    HWND m_stBottomBar = nullptr;
    HWND m_stBrand = nullptr;
    HWND m_stTitleStrip = nullptr;
    HWND m_stStepStrip = nullptr;
    HBRUSH m_brWhite = nullptr;
    HBRUSH m_brGrey = nullptr;
    // While the window sends itself DM_SETDEFID (see WindowProc).
    bool m_bSettingDefId = false;
    ULONG_PTR m_gdiplusToken = 0;
    int& m_nCurPage = m_flow.m_nCurPage;
    std::unique_ptr<CPageStart> m_pPageStart;
    std::unique_ptr<CPageStep1> m_pPageStep1;
    std::unique_ptr<CPageCheck> m_pPageCheck;
    std::unique_ptr<CPageStep2> m_pPageStep2;
    std::unique_ptr<CPageStep3> m_pPageStep3;
    std::unique_ptr<CPageStep4> m_pPageStep4;
    std::unique_ptr<CPageFinish> m_pPageFinish;
    std::unique_ptr<CPageEx> m_pStyle;
    std::unique_ptr<FWUpdateInterface>& m_pUpdate = m_workers.m_pUpdate;
    bool& m_bAttached = m_workers.m_bAttached;
    uint16_t& m_wPid = m_workers.m_wPid;
    bool& m_bCurrentMode = m_flow.m_bCurrentMode;
    bool& m_bChosenMode = m_flow.m_bChosenMode;
    CButtonST m_btnStep2;
    CButtonST m_btnStep3;
    CButtonST m_btnStep4;
    CButtonST m_btnStep1;

protected:
    BOOL OnInitDialog() override;
    void OnCommand(int id, int code) override;
    HBRUSH OnCtlColor(HDC dc, HWND control, UINT message) override;
    // The wizard's window messages and timers go to the flow; the rest to the dialog.
    INT_PTR WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    // Moved to a screen of another DPI: takes the rectangle Windows suggests and shows the
    // pictures drawn for the new DPI (CDlgBaseDpi.cpp).
    void OnDpiChanged(WPARAM wParam, LPARAM lParam);
    void InitButtons();
    void PlaceOnScreen();
    void SetupNavButton(CButtonST& button);
    // Shows one page and hides the others; the flow has set the frame.
    void ShowPage(int page);
    CDialogEx* Page(int page) const;
    void ReportInitFailure();
    // Asked whether the session may end: not while a burn runs.
    bool BlockSessionEnd();
};
