/*
 * Turns an existing Win32 button into an owner-drawn one with its own colours, hover look, masked
 * image, caption and focus outline. SubclassWindow switches the button's type to BS_OWNERDRAW and
 * subclasses the parent, keyed by this object. ParentProc can then send the button's WM_DRAWITEM
 * to DrawItem, which paints from the hot, pressed and focused state kept in members. WindowProc
 * tracks hover through mouse and focus messages, keeps the owner-draw type through BM_SETSTYLE,
 * and lets an option button answer as a radio button. UnsubclassWindow must run before the object
 * dies, because ParentProc holds the object's address; the destructor calls it first.
 */
#include "wizard/win32/CButtonST_win32.h"

#include "wizard/win32/KeyboardCues.h"

#include <commctrl.h>

#include <string>

namespace {

// An opaque ExtTextOutW with no characters fills the rectangle with the background colour; the
// previous colour is restored afterwards.
void FillSolid(HDC hdc, int x, int y, int cx, int cy, COLORREF colour) {
    // An opaque text-out fills without a brush to create and delete.
    const COLORREF old = SetBkColor(hdc, colour);
    const RECT r{x, y, x + cx, y + cy};
    ExtTextOutW(hdc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
    SetBkColor(hdc, old);
}

// Top and left stop one pixel short; bottom and right run the full length.
void Draw3dRect(HDC hdc, const RECT& r, COLORREF topLeft, COLORREF bottomRight) {
    // For a 10 by 10 rectangle at 0,0, the top row covers x 0 to 8 and the left column y 0 to 8.
    // The right column at x 9 and the bottom row at y 9 run all ten pixels, so the corners take
    // the bottom-right colour.
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    FillSolid(hdc, r.left, r.top, w - 1, 1, topLeft);
    FillSolid(hdc, r.left, r.top, 1, h - 1, topLeft);
    FillSolid(hdc, r.right - 1, r.top, 1, h, bottomRight);
    FillSolid(hdc, r.left, r.bottom - 1, w, 1, bottomRight);
}

} // namespace

CButtonST::CButtonST() {
    ResetColors();
}

CButtonST::~CButtonST() {
    // Unsubclassing first removes the parent's subclass, which points at this object, before the
    // images and background are freed.
    UnsubclassWindow();
    FreeImages();
    FreeBackground();
    if (m_hCursor != nullptr) {
        DestroyCursor(m_hCursor);
    }
}

BOOL CButtonST::SubclassWindow(HWND button) {
    if (!CSubclassWnd::SubclassWindow(button)) {
        return FALSE;
    }
    // The parent's subclass is told apart from other buttons' by the button object.
    const HWND parent = GetParent(button);
    if (parent != nullptr &&
        !SetWindowSubclass(parent, &CButtonST::ParentProc, reinterpret_cast<UINT_PTR>(this),
                           reinterpret_cast<DWORD_PTR>(this))) {
        // If the parent cannot be subclassed, the button's subclass is undone so no half-set state
        // remains.
        CSubclassWnd::UnsubclassWindow();
        return FALSE;
    }
    m_hParent = parent;
    const LONG_PTR style = GetWindowLongPtrW(button, GWL_STYLE);
    // The original type is kept for UnsubclassWindow, and a default push button is remembered as
    // the default.
    m_nOriginalType = style & BS_TYPEMASK;
    m_bDefault = m_nOriginalType == BS_DEFPUSHBUTTON;
    SetWindowLongPtrW(button, GWL_STYLE,
                      (style & ~static_cast<LONG_PTR>(BS_TYPEMASK)) | BS_OWNERDRAW);
    // SWP_FRAMECHANGED makes the changed style take effect without moving or resizing the button.
    SetWindowPos(button, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return TRUE;
}

HWND CButtonST::UnsubclassWindow() {
    const HWND button = CSubclassWnd::UnsubclassWindow();
    // A button that was not subclassed returns null and is left as it is.
    if (button == nullptr) {
        return nullptr;
    }
    if (m_hParent != nullptr) {
        RemoveWindowSubclass(m_hParent, &CButtonST::ParentProc, reinterpret_cast<UINT_PTR>(this));
        m_hParent = nullptr;
    }
    // The copy of the parent's pixels belongs to this window's place.
    FreeBackground();
    const LONG_PTR style = GetWindowLongPtrW(button, GWL_STYLE);
    // Only the type bits are changed back; any other style bits set in the meantime stay.
    SetWindowLongPtrW(button, GWL_STYLE,
                      (style & ~static_cast<LONG_PTR>(BS_TYPEMASK)) | m_nOriginalType);
    return button;
}

void CButtonST::ResetColors() {
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const COLORREF text = GetSysColor(COLOR_BTNTEXT);
    // All six slots start from the system button face and text colours. OnSysColorChange calls
    // this again, so colours set with SetButtonColor are lost on a system colour change.
    m_crColors = {face, text, face, text, face, text};
}

void CButtonST::Invalidate() {
    if (m_hWnd != nullptr) {
        InvalidateRect(m_hWnd, nullptr, TRUE);
    }
}

void CButtonST::SetButtonColor(int slot, COLORREF colour, BOOL repaint) {
    // An out-of-range slot is ignored here; GetButtonColor answers CLR_INVALID for one.
    if (slot < 0 || slot >= CLR_MAX_COLORS) {
        return;
    }
    m_crColors[static_cast<std::size_t>(slot)] = colour;
    if (repaint) {
        Invalidate();
    }
}

COLORREF CButtonST::GetButtonColor(int slot) const {
    if (slot < 0 || slot >= CLR_MAX_COLORS) {
        return CLR_INVALID;
    }
    return m_crColors[static_cast<std::size_t>(slot)];
}

void CButtonST::SetCheck(BOOL checked) {
    // The flags are compared as booleans, so changing one nonzero value to another is no change.
    const bool changed = (m_bChecked != FALSE) != (checked != FALSE);
    m_bChecked = checked;
    // The state-change event makes a screen reader ask again, and ControlFacts then reads the new
    // check through BM_GETCHECK.
    if (changed && m_hWnd != nullptr)
        NotifyWinEvent(EVENT_OBJECT_STATECHANGE, m_hWnd, OBJID_CLIENT, CHILDID_SELF);
}

void CButtonST::SetTransparent() {
    m_bTransparent = TRUE;
    // The cached copy of the parent is dropped, so the next paint copies it anew.
    FreeBackground();
}

void CButtonST::SetBorder(BOOL draw, BOOL repaint) {
    m_bDrawBorder = draw;
    if (repaint) {
        Invalidate();
    }
}

void CButtonST::FreeImages() {
    for (Image& img : m_images) {
        if (img.hBitmap != nullptr) {
            DeleteObject(img.hBitmap);
        }
        if (img.hMask != nullptr) {
            DeleteObject(img.hMask);
        }
        // Each entry is reset to empty, so freeing twice deletes nothing twice.
        img = Image{};
    }
}

void CButtonST::FreeBackground() {
    if (m_dcBk != nullptr) {
        // The original bitmap is selected back before the DC is deleted, so the background bitmap
        // is no longer selected when it is deleted.
        SelectObject(m_dcBk, m_bmpBkOld);
        DeleteDC(m_dcBk);
    }
    if (m_bmpBk != nullptr) {
        DeleteObject(m_bmpBk);
    }
    m_dcBk = nullptr;
    m_bmpBk = nullptr;
    m_bmpBkOld = nullptr;
}

HBITMAP CButtonST::CreateMask(HBITMAP source, int width, int height, COLORREF key) {
    // A one-bit-per-pixel bitmap of the image's size. If it or either DC cannot be made, whatever
    // was made is released and null is returned.
    HBITMAP mask = CreateBitmap(width, height, 1, 1, nullptr);
    HDC src = CreateCompatibleDC(nullptr);
    HDC dst = CreateCompatibleDC(nullptr);
    if (mask == nullptr || src == nullptr || dst == nullptr) {
        if (mask != nullptr) {
            DeleteObject(mask);
        }
        if (src != nullptr) {
            DeleteDC(src);
        }
        if (dst != nullptr) {
            DeleteDC(dst);
        }
        return nullptr;
    }
    const HGDIOBJ oldSrc = SelectObject(src, source);
    const HGDIOBJ oldDst = SelectObject(dst, mask);
    // Colour to monochrome: pixels of the source's background colour become 1, all
    // others 0.
    SetBkColor(src, key);
    BitBlt(dst, 0, 0, width, height, src, 0, 0, SRCCOPY);
    SelectObject(dst, oldDst);
    SelectObject(src, oldSrc);
    DeleteDC(dst);
    DeleteDC(src);
    return mask;
}

// The button takes ownership of both bitmaps: FreeImages deletes them on the next call, in the
// destructor, and on failure. The result is 0 on success, 1 for a handle that is not a bitmap, and
// 2 when a mask cannot be made. A null normal image leaves the hot image for every state.
int CButtonST::SetImages(HBITMAP hot, HBITMAP normal) {
    FreeImages();
    m_images[IMAGE_HOT].hBitmap = hot;
    m_images[IMAGE_NORMAL].hBitmap = normal;
    int result = 0;
    for (Image& img : m_images) {
        if (img.hBitmap == nullptr) {
            continue;
        }
        BITMAP bm{};
        // Any other kind of object would fill the record with something else than a size.
        if (GetObjectType(img.hBitmap) != OBJ_BITMAP ||
            GetObjectW(img.hBitmap, sizeof(bm), &bm) == 0) {
            result = 1;
            break;
        }
        img.width = bm.bmWidth;
        img.height = bm.bmHeight;
        // Black is the key colour, so black pixels of each image are left transparent.
        img.hMask = CreateMask(img.hBitmap, img.width, img.height, RGB(0, 0, 0));
        if (img.hMask == nullptr) {
            result = 2;
            break;
        }
    }
    if (result != 0) {
        // On failure no image is kept, and the handles passed in are deleted too.
        FreeImages();
    }
    Invalidate();
    return result;
}

void CButtonST::SetHoverCursor(UINT cursorId, BOOL repaint) {
    if (m_hCursor != nullptr) {
        DestroyCursor(m_hCursor);
        m_hCursor = nullptr;
    }
    // Not shared, so that it can be destroyed when replaced.
    m_hCursor = static_cast<HCURSOR>(LoadImageW(
        GetModuleHandleW(nullptr), MAKEINTRESOURCEW(cursorId), IMAGE_CURSOR, 0, 0, LR_DEFAULTSIZE));
    if (repaint) {
        Invalidate();
    }
}

void CButtonST::DrawItem(const DRAWITEMSTRUCT& dis) {
    const HDC hdc = dis.hDC;
    const RECT r = dis.rcItem;
    m_bPressed = (dis.itemState & ODS_SELECTED) != 0;
    m_bFocused = (dis.itemState & ODS_FOCUS) != 0;

    const int oldMode = SetBkMode(hdc, TRANSPARENT);
    if (m_bTransparent) {
        PaintBackground(hdc);
    } else {
        // Hot and pressed share the hot colour; focus only counts when the button is neither.
        const COLORREF bk = (m_bHot || m_bPressed) ? m_crColors[CLR_BK_HOT]
                            : m_bFocused           ? m_crColors[CLR_BK_FOCUS]
                                                   : m_crColors[CLR_BK_NORMAL];
        FillSolid(hdc, r.left, r.top, r.right - r.left, r.bottom - r.top, bk);
    }

    if (m_bFlat && m_bDrawBorder) {
        if (m_bPressed) {
            Draw3dRect(hdc, r, GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT));
        } else if (m_bHot) {
            Draw3dRect(hdc, r, GetSysColor(COLOR_BTNHIGHLIGHT), GetSysColor(COLOR_BTNSHADOW));
        }
    }

    // The hot image is the one that must be set; without it no image is drawn, even if a normal
    // image exists.
    if (m_images[IMAGE_HOT].hBitmap != nullptr) {
        // DrawImage relies on white as the background colour to map mask bits of 1 to white.
        SetBkColor(hdc, RGB(255, 255, 255));
        DrawImage(hdc, r);
    }
    // A caption set with SetUndrawnCaption stays in the window text for screen readers but is not
    // painted.
    if (m_hWnd != nullptr && m_bCaptionDrawn && GetWindowTextLengthW(m_hWnd) > 0) {
        DrawCaption(hdc, r);
    }
    if (m_bFocused && ShowsFocusCue()) {
        // Inside a filled button, in its caption colour; around a transparent one, at its edge.
        const COLORREF cue = m_bTransparent ? m_crColors[CLR_FG_NORMAL] : m_crColors[CLR_FG_FOCUS];
        RECT ring = r;
        if (!m_bTransparent)
            InflateRect(&ring, -2, -2);
        const HBRUSH brush = CreateSolidBrush(cue);
        FrameRect(hdc, &ring, brush);
        DeleteObject(brush);
    }
    SetBkMode(hdc, oldMode);
}

void CButtonST::SetUndrawnCaption(const wchar_t* text) {
    m_bCaptionDrawn = FALSE;
    if (m_hWnd != nullptr)
        SetWindowTextW(m_hWnd, text);
}

BOOL CButtonST::ShowsFocusCue() const {
    // Only the button that really has the keyboard focus shows the outline, and only while
    // KeyboardCues reports focus cues as shown.
    if (m_hWnd == nullptr || GetFocus() != m_hWnd)
        return FALSE;
    return dormane::win::FocusCuesShown(m_hWnd) ? TRUE : FALSE;
}

void CButtonST::PaintBackground(HDC hdc) {
    if (m_hWnd == nullptr || m_hParent == nullptr) {
        return;
    }
    RECT client{};
    GetClientRect(m_hWnd, &client);
    // The parent's pixels under the button are copied once and reused on every paint until
    // FreeBackground drops the copy.
    if (m_dcBk == nullptr) {
        RECT window{};
        GetWindowRect(m_hWnd, &window);
        // The screen rectangle is mapped into the parent's client coordinates. A button at 20,30
        // in the parent copies from 20,30.
        MapWindowPoints(HWND_DESKTOP, m_hParent, reinterpret_cast<POINT*>(&window), 2);
        HDC parentDc = GetDC(m_hParent);
        m_dcBk = CreateCompatibleDC(parentDc);
        m_bmpBk = CreateCompatibleBitmap(parentDc, client.right, client.bottom);
        if (m_dcBk == nullptr || m_bmpBk == nullptr) {
            ReleaseDC(m_hParent, parentDc);
            if (m_dcBk != nullptr) {
                DeleteDC(m_dcBk);
                // The DC is cleared before FreeBackground, so FreeBackground does not select an
                // old bitmap into a deleted DC.
                m_dcBk = nullptr;
            }
            FreeBackground();
            return;
        }
        m_bmpBkOld = SelectObject(m_dcBk, m_bmpBk);
        BitBlt(m_dcBk, 0, 0, client.right, client.bottom, parentDc, window.left, window.top,
               SRCCOPY);
        ReleaseDC(m_hParent, parentDc);
    }
    BitBlt(hdc, 0, 0, client.right, client.bottom, m_dcBk, 0, 0, SRCCOPY);
}

void CButtonST::DrawImage(HDC hdc, const RECT& r) {
    const bool normal = m_images[IMAGE_NORMAL].hBitmap != nullptr && !m_bPressed && !m_bHot;
    const Image& img = m_images[normal ? IMAGE_NORMAL : IMAGE_HOT];
    // Integer division truncates toward zero, also for an image larger than the button.
    int x = r.left + (r.right - r.left - img.width) / 2;
    int y = r.top + (r.bottom - r.top - img.height) / 2;
    if (m_bPressed) {
        x += m_ptPressedShift.x;
        y += m_ptPressedShift.y;
    }
    HDC mem = CreateCompatibleDC(hdc);
    if (mem == nullptr) {
        return;
    }
    // A monochrome source maps 1 to the background colour (white, set by the caller) and
    // 0 to the text colour: the mask keeps the destination under key pixels and clears it
    // elsewhere, then the image is added on top.
    const COLORREF oldText = SetTextColor(hdc, RGB(0, 0, 0));
    const HGDIOBJ old = SelectObject(mem, img.hMask);
    // Because the key pixels are black in the image, OR-ing the image leaves the kept destination
    // unchanged there.
    BitBlt(hdc, x, y, img.width, img.height, mem, 0, 0, SRCAND);
    SelectObject(mem, img.hBitmap);
    BitBlt(hdc, x, y, img.width, img.height, mem, 0, 0, SRCPAINT);
    SelectObject(mem, old);
    DeleteDC(mem);
    SetTextColor(hdc, oldText);
}

void CButtonST::DrawCaption(HDC hdc, const RECT& r) {
    const int length = GetWindowTextLengthW(m_hWnd);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(m_hWnd, text.data(), length + 1)));

    RECT box = r;
    if (m_bPressed) {
        OffsetRect(&box, m_ptPressedShift.x, m_ptPressedShift.y);
    }
    const auto font = reinterpret_cast<HFONT>(SendMessageW(m_hWnd, WM_GETFONT, 0, 0));
    const HGDIOBJ oldFont = font != nullptr ? SelectObject(hdc, font) : nullptr;

    RECT measured = box;
    // DT_CALCRECT only measures: it sets the wrapped text's size from the box's top-left corner.
    DrawTextW(hdc, text.c_str(), -1, &measured, DT_WORDBREAK | DT_CENTER | DT_CALCRECT);
    // The measured box is centred in the button. A 100 by 40 button and a 60 by 16 text give an
    // offset of 20,12.
    OffsetRect(&measured, ((box.right - box.left) - (measured.right - measured.left)) / 2,
               ((box.bottom - box.top) - (measured.bottom - measured.top)) / 2);

    const bool hot = m_bHot || m_bPressed;
    SetTextColor(hdc, hot          ? m_crColors[CLR_FG_HOT]
                      : m_bFocused ? m_crColors[CLR_FG_FOCUS]
                                   : m_crColors[CLR_FG_NORMAL]);
    SetBkColor(hdc, hot          ? m_crColors[CLR_BK_HOT]
                    : m_bFocused ? m_crColors[CLR_BK_FOCUS]
                                 : m_crColors[CLR_BK_NORMAL]);
    DrawTextW(hdc, text.c_str(), -1, &measured, DT_WORDBREAK | DT_CENTER);
    if (oldFont != nullptr) {
        SelectObject(hdc, oldFont);
    }
}

void CButtonST::OnMouseMove(WPARAM wParam, LPARAM lParam) {
    // Dragging onto the button with the left button held does not light it.
    if ((wParam & MK_LBUTTON) != 0 && !m_bHot) {
        return;
    }
    // Signed client coordinates (windowsx.h would bring a macro named SubclassWindow).
    POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    ClientToScreen(m_hWnd, &pt);
    // WindowFromPoint keeps the button unlit when another window covers the point or the mouse is
    // outside while captured.
    if (WindowFromPoint(pt) == m_hWnd) {
        if (!m_bHot) {
            m_bHot = TRUE;
            Invalidate();
            // Leave tracking is requested once on each entry and ends with WM_MOUSELEAVE, which
            // calls CancelHover.
            TRACKMOUSEEVENT tme{sizeof(tme), TME_LEAVE, m_hWnd, HOVER_DEFAULT};
            TrackMouseEvent(&tme);
        }
    } else {
        CancelHover();
    }
}

void CButtonST::CancelHover() {
    // The button is repainted only when the hover state actually changes.
    if (m_bHot) {
        m_bHot = FALSE;
        Invalidate();
    }
}

void CButtonST::OnSysColorChange() {
    FreeBackground();
    ResetColors();
    Invalidate();
}

LRESULT CButtonST::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_MOUSEMOVE:
        OnMouseMove(wParam, lParam);
        break;
    case WM_MOUSELEAVE:
    case WM_KILLFOCUS:
    case WM_CANCELMODE:
        CancelHover();
        break;
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE) {
            CancelHover();
        }
        break;
    case WM_ENABLE:
        if (!wParam) {
            CancelHover();
        }
        break;
    case WM_SETCURSOR:
        if (m_hCursor != nullptr) {
            SetCursor(m_hCursor);
            return TRUE;
        }
        break;
    case WM_GETDLGCODE: {
        const LRESULT code = Default(msg, wParam, lParam);
        // An option answers only as a button and radio button, without any push-button code, which
        // is how ControlFacts tells it apart.
        if (m_bOption)
            return DLGC_BUTTON | DLGC_RADIOBUTTON;
        // Enter in a dialog presses the button that has the focus.
        return code | (m_bDefault ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
    }
    case BM_SETSTYLE:
        // The dialog manager moves the default look between buttons: remember it, keep
        // drawing the button ourselves.
        m_bDefault = (wParam & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
        // The changed wParam is passed on, so the default procedure still applies the style while
        // the type stays owner-drawn.
        wParam = (wParam & ~static_cast<WPARAM>(BS_TYPEMASK)) | BS_OWNERDRAW;
        break;
    case BM_GETCHECK:
        if (m_bOption)
            return m_bChecked ? BST_CHECKED : BST_UNCHECKED;
        break;
    case WM_UPDATEUISTATE: {
        // The focus cues were switched on (or off): draw the outline (or take it away).
        const LRESULT result = Default(msg, wParam, lParam);
        Invalidate();
        return result;
    }
    case WM_LBUTTONDBLCLK:
        // A double click is a second single click.
        msg = WM_LBUTTONDOWN;
        break;
    case WM_SYSCOLORCHANGE:
        OnSysColorChange();
        break;
    default:
        break;
    }
    return Default(msg, wParam, lParam);
}

LRESULT CALLBACK CButtonST::ParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                       DWORD_PTR ref) {
    // The reference data is the button object given in SubclassWindow.
    auto* self = reinterpret_cast<CButtonST*>(ref);
    switch (msg) {
    case WM_DRAWITEM: {
        const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        // The parent gets WM_DRAWITEM for all its owner-drawn children. Each button's entry in the
        // chain handles only its own item, and returning TRUE ends the chain.
        if (dis != nullptr && dis->hwndItem == self->m_hWnd && self->m_hWnd != nullptr) {
            self->DrawItem(*dis);
            return TRUE;
        }
        break;
    }
    case WM_CTLCOLORBTN:
        if (reinterpret_cast<HWND>(lParam) == self->m_hWnd && self->m_hWnd != nullptr) {
            // A null brush keeps the default handling from painting behind the owner-drawn button.
            return reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
        }
        break;
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE) {
            // When the parent loses activation, the hover state is cleared, since WM_MOUSELEAVE
            // may not arrive.
            self->CancelHover();
        }
        break;
    case WM_SYSCOLORCHANGE:
        self->OnSysColorChange();
        break;
    default:
        break;
    }
    return DefSubclassProc(hwnd, msg, wParam, lParam);
}
