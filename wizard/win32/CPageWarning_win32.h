#pragma once

#include "wizard/core/WarningTexts.h"
#include "wizard/win32/CButtonST_win32.h"
#include "wizard/win32/CDialogEx_win32.h"
#include "wizard/win32/CPageEx_win32.h"

#include <memory>
#include <string>

// The modal warning dialog of the Win32 wizard: names the problem, tells the user what to
// check and offers two answers. It only reports the answer (IDOK or IDCANCEL); the wizard
// decides what follows. It cannot be moved, and its border is painted in the frame blue.
class CPageWarning : public CDialogEx {
public:
    // The owner is the wizard's main window, which stays disabled while the dialog runs.
    CPageWarning(unsigned code, HWND owner);
    // A warning with a row of its own (a version of warning 106); m_nCode is its code.
    CPageWarning(const dormane::res::WarningText& text, HWND owner);
    ~CPageWarning() override;

    unsigned m_nCode;
    const dormane::res::WarningText* m_pText; // what it shows; null for an unknown code
    std::wstring m_strTitle;
    std::wstring m_strMessage;
    CButtonST m_btnBack;  // 1102
    CButtonST m_btnRetry; // 1100
    HWND m_stMessage = nullptr;
    HWND m_stTitle = nullptr;
    std::unique_ptr<CPageEx> m_pStyle;

protected:
    BOOL OnInitDialog() override;
    void OnCommand(int id, int code) override;
    INT_PTR WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    const CPageEx* Style() const override { return m_pStyle.get(); }

private:
    void StyleButton(CButtonST& button);
    void OnBnClickedBack();
    void OnBnClickedRetry();
    void PaintFrame(HDC dc);
    // Paints the frame after the window's own painting of the border.
    static LRESULT CALLBACK FrameProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
};
