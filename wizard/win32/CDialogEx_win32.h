#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

class CPageEx;

// A dialog of the Win32 wizard, built from one of the shared dialog tables (an in-memory
// extended template): a modal pop-up run with DoModal, or a child page made with Create. It
// fills its background with one colour and answers its texts' control-colour requests from
// the shared text-style table of its template, in its own font set. User-interface thread
// only; the object must outlive its window.
class CDialogEx {
public:
    CDialogEx(int templateId, HWND parent);
    // Destroys the window of a child page that still has one.
    virtual ~CDialogEx();
    CDialogEx(const CDialogEx&) = delete;
    CDialogEx& operator=(const CDialogEx&) = delete;

    // Makes the window of a child page (not shown yet) and runs OnInitDialog; only the first
    // call does anything. FALSE when the window cannot be made.
    BOOL Create();
    // Runs the dialog modally with the parent as owner; returns the result EndDialog gave,
    // or -1 when the dialog could not be made.
    INT_PTR DoModal();
    void EndDialog(INT_PTR result);

    HWND GetSafeHwnd() const { return m_hWnd; }
    HWND GetDlgItem(int id) const;
    int TemplateId() const { return m_nTemplateId; }
    // A control's rectangle in this window's client coordinates; empty when there is none.
    RECT ItemRect(int id) const;
    // Repaints the part of this window under a control, background first: a transparent
    // text drawn again leaves nothing of its old text behind.
    void InvalidateItem(int id);

    void SetBackgroundColor(COLORREF colour, BOOL repaint = TRUE);
    COLORREF GetBackgroundColor() const { return m_crBackground; }

    // The module that holds the dialogs' bitmaps and the other resources.
    static HINSTANCE ResourceModule();

protected:
    // Runs once the controls exist. The default sets the white page background and the
    // fonts of the texts in the template's text-style table.
    virtual BOOL OnInitDialog();
    // A command from a control (a click) or from the dialog manager (IDOK, IDCANCEL).
    virtual void OnCommand(int id, int code);
    // The control-colour request: the dialog's own background, then the rows of the
    // text-style table, then the base answer for the other statics.
    virtual HBRUSH OnCtlColor(HDC dc, HWND control, UINT message);
    // Every message of the window comes here first; returning FALSE leaves it to the dialog
    // manager. The default dispatches to the handlers above.
    virtual INT_PTR WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    // The font set the text-style table picks from; null: texts keep the template font.
    virtual const CPageEx* Style() const { return nullptr; }
    // Whether the mode page's enable option is selected (the colours of its two options).
    virtual bool EnableSelected() const { return false; }

    HWND m_hWnd = nullptr;
    HWND m_hParent;

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    int m_nTemplateId;
    std::vector<std::uint8_t> m_template;
    COLORREF m_crBackground;
    HBRUSH m_brBackground = nullptr;
    bool m_bModal = false;
};
