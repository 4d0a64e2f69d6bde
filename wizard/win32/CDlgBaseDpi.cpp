// The wizard's window moved to a screen of another DPI (the program declares per-monitor
// DPI awareness in its manifest, so Windows tells it instead of stretching its pixels).
#include "wizard/win32/CDlgBase_win32.h"

#include "wizard/core/DialogTemplates.h"
#include "wizard/win32/DpiArtwork.h"
#include "wizard/win32/Pages_win32.h"

void CDlgBase::OnDpiChanged(WPARAM wParam, LPARAM lParam) {
    // The window's place and size and its own pictures; then every page made so far and the
    // image buttons.
    dormane::win::OnDpiChanged(m_hWnd, TemplateId(), wParam, lParam);
    const UINT dpi = dormane::win::ArtworkDpi(m_hWnd);
    for (int page = PAGE_START; page <= PAGE_FINISH; ++page)
        if (CDialogEx* p = Page(page))
            dormane::win::PickDialogArtwork(p->GetSafeHwnd(), p->TemplateId(), dpi);
    m_btnClose.SetImages(LoadResourceBitmap(dormane::res::IDB_CLOSE, m_hWnd),
                         LoadResourceBitmap(dormane::res::IDB_CLOSE, m_hWnd));
    if (m_pPageStep2)
        m_pPageStep2->SetMode(m_pPageStep2->GetMode());
}
