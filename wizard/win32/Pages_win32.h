#pragma once

#include "wizard/win32/CButtonST_win32.h"
#include "wizard/win32/CDialogEx_win32.h"
#include "wizard/win32/CPageEx_win32.h"
#include "wizard/win32/CPictureEx_win32.h"
#include "wizard/win32/CProgressEx_win32.h"

#include <memory>

// The seven content pages of the Win32 wizard. Each is a child dialog of the main window
// made from its template, with its own font set. They hold no logic of the update: the mode
// page knows the mode selected, the progress page the percentage, the finish page its text.

// The look of the wizard's caption buttons (Next, Back, the warning's two): page-white text on
// grey, blue under the pointer, the hand cursor, in the given font.
void StyleGreyButton(CButtonST& button, HFONT font);

// A content page: its own font set, the white background and the text styles of its
// template.
class CContentPage : public CDialogEx {
public:
    CContentPage(int templateId, HWND parent);

    std::unique_ptr<CPageEx> m_pStyle;

protected:
    const CPageEx* Style() const override { return m_pStyle.get(); }
};

class CPageStart : public CContentPage {
public:
    explicit CPageStart(HWND parent);
};

class CPageStep1 : public CContentPage {
public:
    explicit CPageStep1(HWND parent);
};

class CPageCheck : public CContentPage {
public:
    explicit CPageCheck(HWND parent);

    CPictureEx m_picture; // the busy animation, 1098

protected:
    BOOL OnInitDialog() override;
};

class CPageStep2 : public CContentPage {
public:
    explicit CPageStep2(HWND parent);

    // Selects a mode: TRUE enables auto-standby. Swaps the option images and recolours the
    // option texts.
    void SetMode(BOOL bEnable);
    BOOL GetMode() const { return m_bEnable; }

    CButtonST m_btnEnable;  // 3038
    CButtonST m_btnDisable; // 1082
    HWND m_stEnable = nullptr;
    HWND m_stDisable = nullptr;
    HWND m_stEnableText = nullptr;
    HWND m_stDisableText = nullptr;
    BOOL m_bEnable = FALSE;

protected:
    BOOL OnInitDialog() override;
    void OnCommand(int id, int code) override;
    bool EnableSelected() const override { return m_bEnable != FALSE; }
};

class CPageStep3 : public CContentPage {
public:
    explicit CPageStep3(HWND parent);

    // Shows the burn progress, 0 to 100, on the bar and as "N%".
    void SetProgress(int nPercent);

    CProgressEx m_progress;     // 3000
    HWND m_stPercent = nullptr; // 1090

protected:
    BOOL OnInitDialog() override;
};

class CPageStep4 : public CContentPage {
public:
    explicit CPageStep4(HWND parent);
};

class CPageFinish : public CContentPage {
public:
    explicit CPageFinish(HWND parent);

    // Names the mode that was written.
    void ShowResult(BOOL bEnabled);

    HWND m_stHeading = nullptr; // 3052

protected:
    BOOL OnInitDialog() override;
};

// A bitmap of the program's resources drawn for the DPI of the window that shows it, loaded
// anew on every call; null when missing. The caller owns it.
HBITMAP LoadResourceBitmap(int id, HWND window);
