/*
 * Loads a picture from a resource or a global memory block and shows it through an off-screen
 * canvas that the control's WM_PAINT copies. A GIF with several graphic blocks is cut into
 * one-frame GIFs, and each is decoded by the OLE picture loader. A thread then draws the frames
 * onto the canvas in turn and asks the owner window to repaint. Both threads use one Shared block
 * held through shared_ptr, so a thread that outlives a reset keeps its own copy. SubclassWindow
 * must come before a load, because PrepareCanvas needs m_hWnd; Show comes after.
 */
#include "wizard/win32/CPictureEx_win32.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "wizard/gif/GifBlocks.h"

namespace {

// Decodes a picture with the system's picture loader over a stream on the block. The
// stream frees the block when released if freeBlock is set, also when the load fails.
IPicture* LoadPicture(HGLOBAL block, DWORD size, BOOL freeBlock) {
    IStream* stream = nullptr;
    if (FAILED(CreateStreamOnHGlobal(block, freeBlock, &stream))) {
        // No stream exists to take over the block, so it is freed here to keep the freeBlock
        // promise.
        if (freeBlock) {
            GlobalFree(block);
        }
        return nullptr;
    }
    IPicture* picture = nullptr;
    if (FAILED(OleLoadPicture(stream, static_cast<LONG>(size), FALSE, IID_IPicture,
                              reinterpret_cast<void**>(&picture)))) {
        picture = nullptr;
    }
    // The stream is released whatever the outcome. With freeBlock set, this also frees the block.
    stream->Release();
    return picture;
}

// Draws the whole picture upright into the rectangle: the extent is in HIMETRIC, whose
// vertical axis points up, so the source starts at the bottom with a negative height.
bool Render(IPicture* picture, HDC hdc, int x, int y, int cx, int cy) {
    OLE_XSIZE_HIMETRIC hmWidth = 0;
    OLE_YSIZE_HIMETRIC hmHeight = 0;
    if (picture == nullptr || FAILED(picture->get_Width(&hmWidth)) ||
        FAILED(picture->get_Height(&hmHeight))) {
        return false;
    }
    return SUCCEEDED(picture->Render(hdc, x, y, cx, cy, 0, hmHeight, hmWidth, -hmHeight, nullptr));
}

} // namespace

// The state that both the animation thread and the window thread touch. ResetState swaps in a
// fresh block, while a late thread keeps the old one alive through its own shared_ptr.
struct CPictureEx::Shared {
    std::mutex canvasLock; // the animation thread draws, the window thread copies
    HDC canvas = nullptr;
    HBITMAP canvasBitmap = nullptr;
    HGDIOBJ canvasOld = nullptr;
    HDC saveDc = nullptr; // area under a frame of disposal method 3 while it is on show
    HBITMAP saveBitmap = nullptr;
    HGDIOBJ saveOld = nullptr;
    // This colour is used by disposal method 2 and by the clear at each wrap; PrepareCanvas sets
    // it.
    COLORREF background = RGB(255, 255, 255);
    std::vector<GifFrame> frames;
    // Atomic, because GetCurrentFrame reads it without taking canvasLock.
    std::atomic<std::uint32_t> currentFrame{0};

    std::atomic<bool> exit{false};
    // Manual-reset, so once EndThread signals it, every wait returns at once until ResetEvent.
    HANDLE exitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    std::mutex ownerLock;
    HWND owner = nullptr; // repaint requests go here while set

    Shared() = default;
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    // Runs when the last owner lets go, either the control or a thread that ended late.
    ~Shared() {
        for (GifFrame& f : frames) {
            if (f.pPicture != nullptr) {
                f.pPicture->Release();
            }
        }
        FreeSaveArea();
        if (canvas != nullptr) {
            SelectObject(canvas, canvasOld);
            DeleteDC(canvas);
        }
        if (canvasBitmap != nullptr) {
            DeleteObject(canvasBitmap);
        }
        if (exitEvent != nullptr) {
            CloseHandle(exitEvent);
        }
    }

    void FreeSaveArea() {
        if (saveDc != nullptr) {
            SelectObject(saveDc, saveOld);
            DeleteDC(saveDc);
        }
        if (saveBitmap != nullptr) {
            DeleteObject(saveBitmap);
        }
        // Nulling the handles makes a second call a no-op and makes Dispose see that no save area
        // is left.
        saveDc = nullptr;
        saveBitmap = nullptr;
        saveOld = nullptr;
    }

    void RequestRepaint() {
        // The lock keeps UnsubclassWindow and ResetState from clearing owner during the call.
        std::lock_guard lock(ownerLock);
        if (owner != nullptr) {
            // No erase: the canvas covers the whole client area.
            InvalidateRect(owner, nullptr, FALSE);
        }
    }

    void FillBackground(const RECT& r) {
        HBRUSH brush = CreateSolidBrush(background);
        FillRect(canvas, &r, brush);
        DeleteObject(brush);
    }

    // Removes the frame from the canvas by its disposal method.
    void Dispose(const GifFrame& f) {
        const RECT r{f.left, f.top, f.left + f.width, f.top + f.height};
        // Method 2 clears the frame's rectangle to the background. Method 3 puts back what the
        // save area held before the frame was drawn. Any other method leaves the frame in place.
        if (f.disposal == 2) {
            FillBackground(r);
        } else if (f.disposal == 3 && saveDc != nullptr) {
            BitBlt(canvas, f.left, f.top, f.width, f.height, saveDc, 0, 0, SRCCOPY);
            FreeSaveArea();
        }
    }
};

CPictureEx::CPictureEx() : m_shared(std::make_shared<Shared>()) {}

CPictureEx::~CPictureEx() {
    Clear();
    UnsubclassWindow();
}

// owner is set only after subclassing succeeds, so repaints go only to a subclassed control.
BOOL CPictureEx::SubclassWindow(HWND control) {
    if (!CSubclassWnd::SubclassWindow(control)) {
        return FALSE;
    }
    std::lock_guard lock(m_shared->ownerLock);
    m_shared->owner = control;
    return TRUE;
}

HWND CPictureEx::UnsubclassWindow() {
    {
        // owner is cleared before unsubclassing, so the thread stops invalidating a window that is
        // being released.
        std::lock_guard lock(m_shared->ownerLock);
        m_shared->owner = nullptr;
    }
    return CSubclassWnd::UnsubclassWindow();
}

COLORREF CPictureEx::GetBkColor() const {
    std::lock_guard lock(m_shared->canvasLock);
    return m_shared->background;
}

std::size_t CPictureEx::GetFrameCount() const {
    return m_shared->frames.size();
}

// Out of range returns a default frame. The copy has pPicture nulled, so the caller never holds
// the interface without a reference of its own.
CPictureEx::GifFrame CPictureEx::GetFrame(std::size_t index) const {
    if (index >= m_shared->frames.size()) {
        return {};
    }
    GifFrame f = m_shared->frames[index];
    f.pPicture = nullptr;
    return f;
}

std::uint32_t CPictureEx::GetCurrentFrame() const {
    return m_shared->currentFrame;
}

BOOL CPictureEx::LoadFromResource(LPCWSTR name, LPCWSTR type) {
    const HMODULE module = GetModuleHandleW(nullptr);
    HRSRC info = FindResourceW(module, name, type);
    HGLOBAL loaded = info != nullptr ? LoadResource(module, info) : nullptr;
    const DWORD size = info != nullptr ? SizeofResource(module, info) : 0;
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    // A missing, empty or unlockable resource leaves the control cleared.
    if (bytes == nullptr || size == 0) {
        Clear();
        return FALSE;
    }
    // The resource bytes are copied into a movable block because LoadFromMemory needs an HGLOBAL.
    // The block is freed after the load, since LoadFromMemory does not take ownership of it.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    void* copy = block != nullptr ? GlobalLock(block) : nullptr;
    if (copy == nullptr) {
        if (block != nullptr) {
            GlobalFree(block);
        }
        Clear();
        return FALSE;
    }
    std::memcpy(copy, bytes, size);
    GlobalUnlock(block);
    const BOOL ok = LoadFromMemory(block, size);
    GlobalFree(block);
    return ok;
}

BOOL CPictureEx::LoadFromMemory(HGLOBAL block, DWORD size) {
    // Clear stops any thread and drops the previous picture, so each load starts empty.
    Clear();
    const auto* data = block != nullptr ? static_cast<const BYTE*>(GlobalLock(block)) : nullptr;
    if (data == nullptr) {
        return FALSE;
    }
    gif::GifWalker walker(data, size);
    if (!walker.IsGif()) {
        GlobalUnlock(block);
        // Not a GIF: the stream keeps the caller's block. The size comes from the picture's
        // HIMETRIC extent.
        return LoadStill(block, size, TRUE) && PrepareCanvas(m_nWidth, m_nHeight);
    }
    m_bIsGif = TRUE;
    m_nWidth = walker.ScreenWidth();
    m_nHeight = walker.ScreenHeight();
    const std::size_t blocks = walker.CountGraphicBlocks();
    // A GIF without image blocks fails. A one-frame GIF is decoded whole, sized by its logical
    // screen rather than its extent.
    if (blocks == 0) {
        GlobalUnlock(block);
        ResetState();
        return FALSE;
    }
    if (blocks == 1) {
        GlobalUnlock(block);
        return LoadStill(block, size, FALSE) && PrepareCanvas(m_nWidth, m_nHeight);
    }
    std::vector<GifFrame> frames;
    // Each cut is a standalone one-frame GIF. A frame whose block cannot be allocated is skipped,
    // like one that fails to decode.
    while (auto cut = walker.CutNextFrame()) {
        HGLOBAL frameBlock = GlobalAlloc(GMEM_MOVEABLE, cut->gif.size());
        void* bytes = frameBlock != nullptr ? GlobalLock(frameBlock) : nullptr;
        if (bytes == nullptr) {
            if (frameBlock != nullptr) {
                GlobalFree(frameBlock);
            }
            continue;
        }
        std::memcpy(bytes, cut->gif.data(), cut->gif.size());
        GlobalUnlock(frameBlock);
        // The stream frees the frame's block; a frame that cannot be decoded is dropped.
        IPicture* picture = LoadPicture(frameBlock, static_cast<DWORD>(cut->gif.size()), TRUE);
        if (picture == nullptr) {
            continue;
        }
        frames.push_back(GifFrame{picture, cut->width, cut->height, cut->left, cut->top, cut->delay,
                                  cut->disposal});
    }
    GlobalUnlock(block);
    if (frames.empty()) {
        ResetState();
        return FALSE;
    }
    // The frames go into the shared block before the canvas exists. If PrepareCanvas fails, its
    // ResetState drops them with the old block.
    m_shared->frames = std::move(frames);
    return PrepareCanvas(m_nWidth, m_nHeight);
}

BOOL CPictureEx::LoadStill(HGLOBAL block, DWORD size, BOOL sizeFromExtent) {
    // The stream does not free the block, which stays the caller's.
    m_pStill = LoadPicture(block, size, FALSE);
    if (m_pStill == nullptr) {
        ResetState();
        return FALSE;
    }
    if (sizeFromExtent) {
        OLE_XSIZE_HIMETRIC hmWidth = 0;
        OLE_YSIZE_HIMETRIC hmHeight = 0;
        m_pStill->get_Width(&hmWidth);
        m_pStill->get_Height(&hmHeight);
        HDC screen = GetDC(m_hWnd);
        // HIMETRIC units are hundredths of a millimetre, 2540 to the inch. A width of 2646 at 96
        // dpi gives MulDiv(2646, 96, 2540) = 100 pixels.
        m_nWidth = MulDiv(hmWidth, GetDeviceCaps(screen, LOGPIXELSX), 2540);
        m_nHeight = MulDiv(hmHeight, GetDeviceCaps(screen, LOGPIXELSY), 2540);
        ReleaseDC(m_hWnd, screen);
    }
    return TRUE;
}

BOOL CPictureEx::PrepareCanvas(int width, int height) {
    if (m_hWnd == nullptr || width <= 0 || height <= 0) {
        ResetState();
        return FALSE;
    }
    // The control is resized to the picture.
    SetWindowPos(m_hWnd, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    HDC windowDc = GetDC(m_hWnd);
    HDC canvas = windowDc != nullptr ? CreateCompatibleDC(windowDc) : nullptr;
    HBITMAP bitmap = canvas != nullptr ? CreateCompatibleBitmap(windowDc, width, height) : nullptr;
    if (bitmap == nullptr) {
        if (canvas != nullptr) {
            DeleteDC(canvas);
        }
        if (windowDc != nullptr) {
            ReleaseDC(m_hWnd, windowDc);
        }
        ResetState();
        return FALSE;
    }
    {
        std::lock_guard lock(m_shared->canvasLock);
        Shared& s = *m_shared;
        s.canvas = canvas;
        s.canvasBitmap = bitmap;
        s.canvasOld = SelectObject(canvas, bitmap);
        // Later clears use the button-face colour. The first fill uses the system menu colour,
        // through the colour-index-plus-one brush convention.
        s.background = GetSysColor(COLOR_BTNFACE);
        const RECT all{0, 0, width, height};
        FillRect(canvas, &all, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_MENU + 1)));
    }
    ReleaseDC(m_hWnd, windowDc);
    // Show and PaintCanvas do nothing until this is set.
    m_bIsInitialized = TRUE;
    return TRUE;
}

// Returns 1 only when a still picture was drawn. Starting an animation returns 0.
int CPictureEx::Show() {
    if (!m_bIsInitialized) {
        return 0;
    }
    if (m_bIsGif && !m_shared->frames.empty()) {
        if (m_hThread != nullptr) {
            return 0; // one thread per control
        }
        // The thread gets its own heap copy of the shared_ptr. ThreadProc deletes it when the loop
        // ends, and it is deleted here if the thread cannot be made.
        auto* ref = new std::shared_ptr<Shared>(m_shared);
        m_hThread =
            CreateThread(nullptr, 0, &CPictureEx::ThreadProc, ref, CREATE_SUSPENDED, nullptr);
        if (m_hThread == nullptr) {
            // Without a thread the prepared canvas is all there is to see.
            delete ref;
            return 0;
        }
        ResumeThread(m_hThread);
        return 0;
    }
    if (m_pStill == nullptr) {
        return 0;
    }
    bool drawn = false;
    {
        std::lock_guard lock(m_shared->canvasLock);
        drawn = Render(m_pStill, m_shared->canvas, 0, 0, m_nWidth, m_nHeight);
    }
    if (!drawn) {
        return 0;
    }
    if (m_hWnd != nullptr) {
        InvalidateRect(m_hWnd, nullptr, FALSE);
    }
    return 1;
}

DWORD WINAPI CPictureEx::ThreadProc(LPVOID param) {
    // Taking ownership of the copy means the Shared block is released only after the loop ends.
    std::unique_ptr<std::shared_ptr<Shared>> ref(static_cast<std::shared_ptr<Shared>*>(param));
    AnimationLoop(**ref);
    return 0;
}

void CPictureEx::AnimationLoop(Shared& s) {
    {
        // Playing may resume after a stop with the current frame still on the canvas.
        std::lock_guard lock(s.canvasLock);
        s.Dispose(s.frames[s.currentFrame]);
    }
    // A repaint is requested outside canvasLock, so the window thread can copy the canvas while
    // this thread waits.
    while (!s.exit) {
        std::uint32_t delay = 0;
        bool drawn = false;
        {
            std::lock_guard lock(s.canvasLock);
            const GifFrame& f = s.frames[s.currentFrame];
            // For method 3, the area under the frame is saved before drawing, so Dispose can
            // restore it. If the save fails, the area is freed, and Dispose then leaves the frame
            // in place.
            if (f.disposal == 3) {
                s.FreeSaveArea();
                s.saveDc = CreateCompatibleDC(s.canvas);
                s.saveBitmap = CreateCompatibleBitmap(s.canvas, f.width, f.height);
                if (s.saveDc != nullptr && s.saveBitmap != nullptr) {
                    s.saveOld = SelectObject(s.saveDc, s.saveBitmap);
                    BitBlt(s.saveDc, 0, 0, f.width, f.height, s.canvas, f.left, f.top, SRCCOPY);
                } else {
                    s.FreeSaveArea();
                }
            }
            drawn = Render(f.pPicture, s.canvas, f.left, f.top, f.width, f.height);
            delay = f.delay;
        }
        if (drawn) {
            s.RequestRepaint();
        }
        if (s.exit) {
            break;
        }
        // Waits for the time gif::FrameWaitMs gives for the frame's delay, or until EndThread
        // signals the event. The exit flag is checked again after waking.
        WaitForSingleObject(s.exitEvent, gif::FrameWaitMs(delay));
        if (s.exit) {
            break;
        }
        // This lock is held to the end of the loop body, covering the dispose, the advance and the
        // wrap.
        std::lock_guard lock(s.canvasLock);
        s.Dispose(s.frames[s.currentFrame]);
        // With 3 frames, the step after index 2 makes it 3, so it wraps to 0. The whole canvas is
        // then cleared to the background before the first frame is redrawn.
        if (++s.currentFrame >= s.frames.size()) {
            // The loop count of the file is not read: the animation repeats until stopped.
            s.currentFrame = 0;
            HBITMAP bitmap = s.canvasBitmap;
            BITMAP bm{};
            GetObjectW(bitmap, sizeof(bm), &bm);
            s.FillBackground(RECT{0, 0, bm.bmWidth, bm.bmHeight});
        }
    }
}

// Sets the flag and the event, then waits at most kStopWaitMs. If the thread has ended, both are
// reset for the next Show. Without a thread, it only resets them.
BOOL CPictureEx::EndThread() {
    Shared& s = *m_shared;
    s.exit = true;
    SetEvent(s.exitEvent);
    if (m_hThread != nullptr) {
        const DWORD waited = WaitForSingleObject(m_hThread, kStopWaitMs);
        CloseHandle(m_hThread);
        m_hThread = nullptr;
        // The handle is closed either way, so a late thread runs on detached.
        if (waited != WAIT_OBJECT_0) {
            // The exit flag and the event stay set for the late thread.
            return FALSE;
        }
    }
    ResetEvent(s.exitEvent);
    s.exit = false;
    return TRUE;
}

void CPictureEx::StopAnimation() {
    if (!EndThread()) {
        // The late thread keeps the old state to itself and ends when it next looks at its
        // exit flag; the control starts afresh.
        ResetState();
    }
}

// The old block's owner is cleared under its lock, so a late thread stops invalidating the window.
// The new block's owner is set without the lock, because no thread holds that block yet.
void CPictureEx::ResetState() {
    {
        std::lock_guard lock(m_shared->ownerLock);
        m_shared->owner = nullptr;
    }
    m_shared = std::make_shared<Shared>();
    m_shared->owner = m_hWnd;
    if (m_pStill != nullptr) {
        m_pStill->Release();
        m_pStill = nullptr;
    }
    m_nWidth = 0;
    m_nHeight = 0;
    m_bIsGif = FALSE;
    m_bIsInitialized = FALSE;
}

// Used before every load and at destruction. It also resets state when the thread has ended in
// time, unlike StopAnimation, which then keeps the frames and the current frame.
void CPictureEx::Clear() {
    EndThread();
    ResetState();
}

void CPictureEx::PaintCanvas(HDC hdc) {
    if (!m_bIsInitialized) {
        return;
    }
    std::lock_guard lock(m_shared->canvasLock);
    // Copying under canvasLock keeps a frame that is being drawn from showing half done.
    BitBlt(hdc, 0, 0, m_nWidth, m_nHeight, m_shared->canvas, 0, 0, SRCCOPY);
}

LRESULT CPictureEx::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(m_hWnd, &ps);
        PaintCanvas(hdc);
        EndPaint(m_hWnd, &ps);
        return 0;
    }
    case WM_PRINTCLIENT:
        // WM_PRINTCLIENT carries the target DC in wParam.
        PaintCanvas(reinterpret_cast<HDC>(wParam));
        return 0;
    case WM_DESTROY:
        // The animation is stopped while the window still exists; the message then goes on to the
        // default handling.
        StopAnimation();
        break;
    default:
        break;
    }
    return Default(msg, wParam, lParam);
}
