#include "wizard/win32/DpiArtwork.h"

#include "wizard/core/ArtworkScales.h"
#include "wizard/core/DialogTemplates.h"
#include "wizard/win32/CDialogEx_win32.h"
#include "wizard/win32/LayoutScale.h"

namespace dormane::win {

namespace {

// Where a dialog keeps the DPI its pictures were last given, and where a top-level window
// keeps the DPI Windows announced for it.
constexpr wchar_t kArtworkDpiProp[] = L"DormaneArtworkDpi";
constexpr wchar_t kAnnouncedDpiProp[] = L"DormaneAnnouncedDpi";

UINT ScreenDpi(HWND window) {
    HDC dc = GetDC(window);
    const int dpi = dc != nullptr ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
    if (dc != nullptr)
        ReleaseDC(window, dc);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// Calls f(picture, bitmap id) for each bitmap picture of the dialog. The dialog manager
// makes the controls in template order, and no other control is a bitmap picture, so the
// n-th bitmap static among the children is the template's n-th (several have no
// identifier of their own; a main window's pages sit among its children).
template <class F> void ForEachPicture(HWND dialog, const res::DialogTemplate& t, F f) {
    auto next = t.controls.begin();
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t cls[8] = {};
        if (GetClassNameW(child, cls, 8) == 0 || lstrcmpiW(cls, L"Static") != 0 ||
            (GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) != SS_BITMAP)
            continue;
        while (next != t.controls.end() && next->kind != res::CtlKind::Bitmap)
            ++next;
        if (next == t.controls.end())
            return;
        if (next->image != 0)
            f(child, next->image);
        ++next;
    }
}

// The header of a 32-bit top-down DIB of width x height.
BITMAPINFO TopDown32(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

// A 32-bit top-down DIB section of width x height and its pixels.
HBITMAP Dib32(HDC dc, int width, int height, DWORD** pixels) {
    const BITMAPINFO info = TopDown32(width, height);
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    *pixels = static_cast<DWORD*>(bits);
    return dib;
}

// The bitmap made smaller to width x height with the system's averaging stretch; the
// source is freed. Pure black is an image button's key colour, not a colour of the drawing:
// it is averaged as the white it stands for and put back where the result is white, so no
// edge mixes the two into a dark fringe.
HBITMAP Reduced(HBITMAP source, int width, int height) {
    BITMAP bm{};
    GetObjectW(source, sizeof bm, &bm);
    HDC screen = GetDC(nullptr);
    DWORD* from = nullptr;
    DWORD* to = nullptr;
    HBITMAP original = Dib32(screen, bm.bmWidth, bm.bmHeight, &from);
    HBITMAP reduced = Dib32(screen, width, height, &to);
    HDC fromDc = CreateCompatibleDC(screen);
    HDC toDc = CreateCompatibleDC(screen);
    bool done = false;
    if (original != nullptr && reduced != nullptr && fromDc != nullptr && toDc != nullptr) {
        BITMAPINFO info = TopDown32(bm.bmWidth, bm.bmHeight);
        GetDIBits(screen, source, 0, bm.bmHeight, from, &info, DIB_RGB_COLORS);
        bool keyed = false;
        for (long i = 0, n = static_cast<long>(bm.bmWidth) * bm.bmHeight; i < n; ++i)
            if ((from[i] & 0xFFFFFF) == 0) {
                from[i] = 0xFFFFFF;
                keyed = true;
            }
        const HGDIOBJ oldFrom = SelectObject(fromDc, original);
        const HGDIOBJ oldTo = SelectObject(toDc, reduced);
        SetStretchBltMode(toDc, HALFTONE);
        SetBrushOrgEx(toDc, 0, 0, nullptr);
        StretchBlt(toDc, 0, 0, width, height, fromDc, 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
        GdiFlush();
        SelectObject(fromDc, oldFrom);
        SelectObject(toDc, oldTo);
        if (keyed)
            for (long i = 0, n = static_cast<long>(width) * height; i < n; ++i)
                if ((to[i] & 0xFFFFFF) == 0xFFFFFF)
                    to[i] = 0;
        done = true;
    }
    if (fromDc != nullptr)
        DeleteDC(fromDc);
    if (toDc != nullptr)
        DeleteDC(toDc);
    if (original != nullptr)
        DeleteObject(original);
    ReleaseDC(nullptr, screen);
    if (!done) {
        if (reduced != nullptr)
            DeleteObject(reduced);
        return source;
    }
    DeleteObject(source);
    return reduced;
}

} // namespace

UINT WindowDpi(HWND window) {
    if (window == nullptr)
        return ScreenDpi(nullptr);
    const HWND root = GetAncestor(window, GA_ROOT);
    if (const auto announced = reinterpret_cast<UINT_PTR>(
            GetPropW(root != nullptr ? root : window, kAnnouncedDpiProp)))
        return static_cast<UINT>(announced);
    // Looked up by name: older systems do not have it.
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (getDpiForWindow != nullptr)
        if (const UINT dpi = getDpiForWindow(window); dpi != 0)
            return dpi;
    return ScreenDpi(window);
}

void NoteWindowDpi(HWND topLevel, UINT dpi) {
    SetPropW(topLevel, kAnnouncedDpiProp, reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(dpi)));
}

int ArtworkPercentForDpi(UINT dpi) {
    return res::ArtworkPercentFor(MulDiv(static_cast<int>(dpi), 100, 96));
}

HBITMAP LoadBitmapForDpi(int id, UINT dpi) {
    const int drawn = ArtworkPercentForDpi(dpi);
    const auto bitmap = static_cast<HBITMAP>(
        LoadImageW(CDialogEx::ResourceModule(), MAKEINTRESOURCEW(res::ScaledBitmapId(id, drawn)),
                   IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
    // A picture takes its bitmap's size, so between the drawn scales (125 %, or a window
    // made smaller to fit its screen) the next larger drawing is made smaller to the size the
    // layout has for it.
    const int wanted = MulDiv(static_cast<int>(dpi), 100, 96);
    BITMAP bm{};
    if (bitmap == nullptr || wanted >= drawn || GetObjectW(bitmap, sizeof bm, &bm) == 0)
        return bitmap;
    const int width = res::ScaledLength(MulDiv(bm.bmWidth, 100, drawn), wanted);
    const int height = res::ScaledLength(MulDiv(bm.bmHeight, 100, drawn), wanted);
    return Reduced(bitmap, width, height);
}

UINT ArtworkDpi(HWND window) {
    return res::win32::LayoutDpi(WindowDpi(window));
}

void PickDialogArtwork(HWND dialog, int templateId, UINT dpi) {
    const res::DialogTemplate* t = res::FindDialogTemplate(templateId);
    if (dialog == nullptr || t == nullptr)
        return;
    // Until told otherwise the pictures are the 100 % ones the dialog manager loaded.
    const auto shown = reinterpret_cast<UINT_PTR>(GetPropW(dialog, kArtworkDpiProp));
    if (shown == dpi || (shown == 0 && MulDiv(static_cast<int>(dpi), 100, 96) == 100))
        return;
    ForEachPicture(dialog, *t, [dpi](HWND picture, int image) {
        const HBITMAP bitmap = LoadBitmapForDpi(image, dpi);
        if (bitmap == nullptr)
            return;
        // The picture hands back the bitmap it showed, whoever loaded it.
        if (const auto old = reinterpret_cast<HBITMAP>(SendMessageW(
                picture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap))))
            DeleteObject(old);
    });
    SetPropW(dialog, kArtworkDpiProp, reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(dpi)));
}

void OnDpiChanged(HWND dialog, int templateId, WPARAM wParam, LPARAM lParam) {
    NoteWindowDpi(dialog, LOWORD(wParam));
    const UINT dpi = ArtworkDpi(dialog);
    if (const auto* suggested = reinterpret_cast<const RECT*>(lParam))
        SetWindowPos(dialog, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    PickDialogArtwork(dialog, templateId, dpi);
}

void ReleaseDialogArtwork(HWND dialog, int templateId) {
    if (dialog != nullptr)
        RemovePropW(dialog, kAnnouncedDpiProp);
    const res::DialogTemplate* t = res::FindDialogTemplate(templateId);
    if (dialog == nullptr || t == nullptr || RemovePropW(dialog, kArtworkDpiProp) == nullptr)
        return;
    ForEachPicture(dialog, *t, [](HWND picture, int) {
        if (const auto old =
                reinterpret_cast<HBITMAP>(SendMessageW(picture, STM_SETIMAGE, IMAGE_BITMAP, 0)))
            DeleteObject(old);
    });
}

} // namespace dormane::win
