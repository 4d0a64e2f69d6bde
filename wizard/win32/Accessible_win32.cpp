/*
 * Gives the wizard's Win32 controls and warning dialog accessible answers that fit what they are
 * for. Describe subclasses a window with DescribedProc, keeping its Kind as the subclass reference
 * data. When Active Accessibility asks for the window's client object through WM_GETOBJECT, the
 * procedure builds a CAccessibleWnd around the standard object. That wrapper asks ControlFacts or
 * AlertFacts at each call and overrides role, state, name, value and description only for the
 * window itself. Everything else, and every answer the facts leave unset, goes to the standard
 * object.
 */
#include "wizard/win32/Accessible_win32.h"

#include "wizard/core/DialogTemplates.h"

#include <commctrl.h>
#include <oleacc.h>

#include <cwchar>
#include <string>

using namespace dormane::res;

namespace dormane::access {
namespace {

// Told apart from the controls' own subclasses by the procedure; one id for all.
constexpr UINT_PTR kSubclassId = 1;

// Passed to SetWindowSubclass as reference data and cast back from it in DescribedProc.
enum class Kind : DWORD_PTR { Control = 1, Alert = 2 };

// A null window, such as a GetDlgItem that found nothing, gives an empty text.
std::wstring TextOf(HWND window) {
    if (window == nullptr)
        return {};
    const int length = GetWindowTextLengthW(window);
    // The buffer holds one extra character for the terminator; it is then cut to the count
    // actually copied, and a failure counts as zero.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return text;
}

// GetClassNameW truncates to 63 characters, and the comparison ignores case, so "button" and
// "Button" both match.
bool IsClass(HWND window, const wchar_t* name) {
    wchar_t cls[64] = {};
    GetClassNameW(window, cls, 64);
    return _wcsicmp(cls, name) == 0;
}

AccessibleFacts FactsOf(HWND window, Kind kind) {
    return kind == Kind::Alert ? AlertFacts(window) : ControlFacts(window);
}

// Only a VT_I4 CHILDID_SELF counts as the window itself; any other child id gets the standard
// object's answer unchanged.
bool IsSelf(const VARIANT& child) {
    return child.vt == VT_I4 && child.lVal == CHILDID_SELF;
}

// The window's standard object, answering as the facts say for the window itself and
// leaving its children, places and actions to the standard object. The facts are asked for
// at each call: a screen reader that keeps the object hears the check move.
class CAccessibleWnd final : public IAccessible, public IOleWindow {
public:
    // A new object with one reference, or null when the standard object cannot be made.
    // The interface is named by __uuidof: the import library's IID_IAccessible is the DLL's
    // data export, which a reference without dllimport reaches as a jump stub, not a GUID.
    static CAccessibleWnd* Create(HWND window, Kind kind) {
        IAccessible* standard = nullptr;
        if (FAILED(CreateStdAccessibleObject(window, OBJID_CLIENT, __uuidof(IAccessible),
                                             reinterpret_cast<void**>(&standard))) ||
            standard == nullptr)
            return nullptr;
        // The new object starts with one reference and takes over the reference to the standard
        // object, which its destructor releases.
        return new CAccessibleWnd(window, kind, standard);
    }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        // IUnknown and IDispatch both resolve through the IAccessible base, so every query for the
        // identity interface returns the same pointer.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
            IsEqualIID(riid, __uuidof(IAccessible)))
            *out = static_cast<IAccessible*>(this);
        else if (IsEqualIID(riid, IID_IOleWindow))
            *out = static_cast<IOleWindow*>(this);
        else
            return E_NOINTERFACE;
        // Each successful query adds a reference, which the caller releases.
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        return static_cast<ULONG>(InterlockedIncrement(&m_refs));
    }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&m_refs);
        // The result is read from the local, since the object is gone once the count reaches zero.
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }

    // IOleWindow: the window this object stands for.
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
        if (window == nullptr)
            return E_POINTER;
        *window = m_hWnd;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // IDispatch: screen readers call the interface itself; no type information is offered.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (count == nullptr)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info != nullptr)
            *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return E_NOTIMPL;
    }

    // IAccessible: what the facts name, for the window itself.
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
        if (role == nullptr)
            return E_POINTER;
        // IsWindow guards against a screen reader that keeps the object after the window is
        // destroyed; from then on the standard object answers everything.
        if (IsSelf(child) && IsWindow(m_hWnd)) {
            const AccessibleFacts facts = FactsOf(m_hWnd, m_kind);
            if (facts.role != 0) {
                VariantInit(role);
                role->vt = VT_I4;
                role->lVal = facts.role;
                return S_OK;
            }
        }
        return m_pStandard->get_accRole(child, role);
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
        if (state == nullptr)
            return E_POINTER;
        // The standard state comes first, then the facts adjust it. A step-number button reported
        // as FOCUSABLE|FOCUSED loses both bits and gains READONLY.
        const HRESULT hr = m_pStandard->get_accState(child, state);
        if (FAILED(hr) || !IsSelf(child) || !IsWindow(m_hWnd))
            return hr;
        LONG bits = state->vt == VT_I4 ? state->lVal : 0;
        const AccessibleFacts facts = FactsOf(m_hWnd, m_kind);
        bits = (bits & ~facts.removeState) | facts.addState;
        // The standard result is cleared before it is overwritten, so nothing it held is leaked.
        VariantClear(state);
        state->vt = VT_I4;
        state->lVal = bits;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
        return Text(child, name, &AccessibleFacts::name, &IAccessible::get_accName);
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
        return Text(child, value, &AccessibleFacts::value, &IAccessible::get_accValue);
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) override {
        return Text(child, description, &AccessibleFacts::description,
                    &IAccessible::get_accDescription);
    }

    // The rest as the standard object answers it.
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
        return m_pStandard->get_accParent(parent);
    }
    HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override {
        return m_pStandard->get_accChildCount(count);
    }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
        return m_pStandard->get_accChild(child, out);
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override {
        return m_pStandard->get_accHelp(child, help);
    }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, LONG* topic) override {
        return m_pStandard->get_accHelpTopic(file, child, topic);
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override {
        return m_pStandard->get_accKeyboardShortcut(child, shortcut);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override {
        return m_pStandard->get_accFocus(focus);
    }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override {
        return m_pStandard->get_accSelection(selection);
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
        return m_pStandard->get_accDefaultAction(child, action);
    }
    HRESULT STDMETHODCALLTYPE accSelect(LONG flags, VARIANT child) override {
        return m_pStandard->accSelect(flags, child);
    }
    HRESULT STDMETHODCALLTYPE accLocation(LONG* left, LONG* top, LONG* width, LONG* height,
                                          VARIANT child) override {
        return m_pStandard->accLocation(left, top, width, height, child);
    }
    HRESULT STDMETHODCALLTYPE accNavigate(LONG direction, VARIANT start, VARIANT* end) override {
        return m_pStandard->accNavigate(direction, start, end);
    }
    HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT* child) override {
        return m_pStandard->accHitTest(x, y, child);
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
        return m_pStandard->accDoDefaultAction(child);
    }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override {
        return m_pStandard->put_accName(child, name);
    }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override {
        return m_pStandard->put_accValue(child, value);
    }

private:
    CAccessibleWnd(HWND window, Kind kind, IAccessible* standard)
        : m_hWnd(window), m_kind(kind), m_pStandard(standard) {}
    ~CAccessibleWnd() { m_pStandard->Release(); }

    using StandardText = HRESULT (STDMETHODCALLTYPE IAccessible::*)(VARIANT, BSTR*);

    // The name, value and description share this path. The member pointer selects the optional
    // text, and the method pointer selects the standard call made when that text is unset.
    HRESULT Text(VARIANT child, BSTR* out, std::optional<std::wstring> AccessibleFacts::*field,
                 StandardText standard) {
        if (out == nullptr)
            return E_POINTER;
        if (IsSelf(child) && IsWindow(m_hWnd)) {
            const AccessibleFacts facts = FactsOf(m_hWnd, m_kind);
            if (const std::optional<std::wstring>& text = facts.*field) {
                // An empty text is no text: S_FALSE and a null string, as the standard
                // objects answer.
                if (text->empty()) {
                    *out = nullptr;
                    return S_FALSE;
                }
                *out = SysAllocStringLen(text->data(), static_cast<UINT>(text->size()));
                return *out != nullptr ? S_OK : E_OUTOFMEMORY;
            }
        }
        // Reached for other children, for a destroyed window, and when the facts leave this text
        // unset.
        return (m_pStandard->*standard)(child, out);
    }

    LONG m_refs = 1;
    HWND m_hWnd;
    Kind m_kind;
    IAccessible* m_pStandard; // owned reference
};

// The reference data is the Kind given to Describe.
LRESULT CALLBACK DescribedProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                               DWORD_PTR ref) {
    switch (message) {
    case WM_GETOBJECT:
        // The object id travels in the low 32 bits.
        if (static_cast<DWORD>(lParam) == static_cast<DWORD>(OBJID_CLIENT)) {
            if (CAccessibleWnd* object = CAccessibleWnd::Create(window, static_cast<Kind>(ref))) {
                // LresultFromObject takes its own reference and returns a positive value on
                // success; a negative HRESULT falls through to the default handling.
                const LRESULT result = LresultFromObject(__uuidof(IAccessible), wParam,
                                                         static_cast<IAccessible*>(object));
                // The result holds its own reference when it succeeded.
                object->Release();
                if (result > 0)
                    return result;
            }
        }
        break;
    case WM_NCDESTROY:
        // The subclass is removed on the window's last message, so it never outlives the window.
        RemoveWindowSubclass(window, DescribedProc, kSubclassId);
        break;
    default:
        break;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

// Describing the same window again replaces the reference data rather than adding a second
// subclass, since the procedure and id are the same.
void Describe(HWND window, Kind kind) {
    SetWindowSubclass(window, DescribedProc, kSubclassId, static_cast<DWORD_PTR>(kind));
}

} // namespace

AccessibleFacts ControlFacts(HWND control) {
    AccessibleFacts facts;
    const LONG_PTR style = GetWindowLongPtrW(control, GWL_STYLE);
    const int id = GetDlgCtrlID(control);
    if (IsClass(control, L"Button")) {
        const std::wstring caption = TextOf(control);
        // An owner-drawn option is found by its dialog code: CButtonST answers WM_GETDLGCODE with
        // DLGC_RADIOBUTTON for options, and BM_GETCHECK with its own checked flag.
        if ((SendMessageW(control, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON) != 0) {
            facts.role = ROLE_SYSTEM_RADIOBUTTON;
            // Exactly one of the two state changes is made, so the checked bit always follows
            // BM_GETCHECK, whatever the standard object reports.
            if (SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED)
                facts.addState = STATE_SYSTEM_CHECKED;
            else
                facts.removeState = STATE_SYSTEM_CHECKED;
            facts.name = caption;
            // What the option means, as the text under its label says.
            const int meaning = id == IDC_ENABLE    ? IDC_ENABLE_TEXT
                                : id == IDC_DISABLE ? IDC_DISABLE_TEXT
                                                    : 0;
            // A missing description control gives an empty text, which the wrapper reports as no
            // description (S_FALSE).
            if (meaning != 0)
                facts.description = TextOf(GetDlgItem(GetParent(control), meaning));
        } else if ((style & WS_TABSTOP) == 0) {
            // A step number: it shows where the wizard is and does nothing.
            facts.role = ROLE_SYSTEM_STATICTEXT;
            facts.addState = STATE_SYSTEM_READONLY;
            facts.removeState = STATE_SYSTEM_FOCUSABLE | STATE_SYSTEM_FOCUSED;
            // A caption of "2", for example, is read as "Step 2".
            facts.name = L"Step " + caption;
        } else {
            facts.role = ROLE_SYSTEM_PUSHBUTTON;
            facts.name = caption;
        }
    } else if (IsClass(control, PROGRESS_CLASSW)) {
        PBRANGE range{};
        SendMessageW(control, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
        const auto position = static_cast<int>(SendMessageW(control, PBM_GETPOS, 0, 0));
        const int span = range.iHigh - range.iLow;
        // The position is taken relative to the range's low end. For the range 0 to 200 at
        // position 50, the result is 50 * 100 / 200 = 25, so the text is "25%". An empty or
        // inverted range gives "0%".
        const int percent = span > 0 ? (position - range.iLow) * 100 / span : 0;
        facts.role = ROLE_SYSTEM_PROGRESSBAR;
        facts.addState = STATE_SYSTEM_READONLY;
        facts.value = std::to_wstring(percent) + L"%";
        // The percentage is both the value and the name, so a reader that speaks only names still
        // hears the progress.
        facts.name = facts.value;
    } else if (IsClass(control, L"Static")) {
        const LONG_PTR type = style & SS_TYPEMASK;
        // The identifier is checked before the style, so the animation is a busy indicator even if
        // it is a bitmap static.
        if (id == IDC_ANIMATION) {
            facts.role = ROLE_SYSTEM_ANIMATION;
            facts.addState = STATE_SYSTEM_BUSY | STATE_SYSTEM_ANIMATED | STATE_SYSTEM_READONLY;
            facts.name = L"Busy";
        } else if (type == SS_BITMAP || type == SS_ICON || type == SS_ENHMETAFILE) {
            // The pictures illustrate what the texts say.
            facts.role = ROLE_SYSTEM_GRAPHIC;
            facts.addState = STATE_SYSTEM_INVISIBLE;
            // An empty name rather than no name: the wrapper then answers S_FALSE instead of
            // letting the standard object read the picture.
            facts.name = std::wstring();
        } else {
            const std::wstring text = TextOf(control);
            facts.role = ROLE_SYSTEM_STATICTEXT;
            // An empty text, such as a coloured strip, is marked invisible.
            facts.addState = STATE_SYSTEM_READONLY | (text.empty() ? STATE_SYSTEM_INVISIBLE : 0);
            facts.name = text;
            // No heading role here: the heading is the page's first text and says so.
            if (id == IDC_HEADING)
                facts.description = L"Heading";
        }
    }
    return facts;
}

// Only the title, the message and the alert role are set; the state comes from the standard
// object.
AccessibleFacts AlertFacts(HWND dialog) {
    AccessibleFacts facts;
    facts.role = ROLE_SYSTEM_ALERT;
    facts.name = TextOf(dialog);
    facts.description = TextOf(GetDlgItem(dialog, IDC_WARN_MESSAGE));
    return facts;
}

void DescribeControls(HWND dialog) {
    // Only the dialog's direct children are visited, and only those present at the call; controls
    // made later are not described.
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT))
        if (IsClass(child, L"Button") || IsClass(child, L"Static") ||
            IsClass(child, PROGRESS_CLASSW))
            Describe(child, Kind::Control);
}

void DescribeAlert(HWND dialog) {
    Describe(dialog, Kind::Alert);
}

} // namespace dormane::access
