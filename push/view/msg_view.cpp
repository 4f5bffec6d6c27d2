// CMessageView and the browser start.
//
// The view makes its dialog only for a push message in reading mode; every
// other case answers 0 and the form reports that no view could be made.
// The browser program comes from the registry, never from a push, and the
// pushed address passes the one launch check before anything starts.
#include "msg_view.h"

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "plat/controls.h"
#include "plat/dialog.h"
#include "plat/font.h"
#include "plat/gdi.h"
#include "plat/screen.h"
#include "plat/softkey.h"

using namespace plat;

namespace {

constexpr std::int32_t kShowDialog = SW_SHOW;

// The dialog made last by CreateViewWindow. Destroy clears it only while it still names that
// view's own dialog, so a view that goes away late does not wipe the entry of a newer one.
HWND gCurrentView = nullptr;

// One view over one form. It has no reference count: View_Make creates it with new and Destroy
// ends it with delete, so a pointer to it is dead after Destroy. The dialog's contents live in the
// ViewRecord behind the window, not here; the view reaches them by sending kViewRefill and
// kViewEmpty. The form and the messages are borrowed without a reference, while the provider is
// held with one.
class CMessageView final : public IPushMessageView {
public:
    CMessageView(CMsgForm* form, IUnknown* provider) : form_(form), provider_(provider) {
        if (provider_) provider_->AddRef();
    }
    HRESULT SetCreationInfo(const std::uint32_t* info) override {
        creationInfo_ = info;
        return S_OK;
    }
    // Works as a switch: a call while a dialog exists destroys that dialog, answers 1 and leaves
    // out untouched. Otherwise the new dialog is made for the form's own message, not for one
    // given through SetMessage.
    std::int32_t CreateViewWindow(HWND parent, HWND* out) override {
        // Filling the dialog builds strings and vectors, which can throw when memory is short; the
        // caller gets the plain 0 instead of an exception.
        try {
            if (dialog_) {
                DestroyWindow(dialog_);
                dialog_ = nullptr;
                return 1;
            }
            parent_ = parent;
            Rect client{};
            // The rectangle itself is not used; the call serves as a check that the parent is a
            // usable window.
            if (!GetClientRect(parent, &client)) return 0;
            if (mode_ != kFormModeRead || !IsPushMessage(form_ ? form_->message : nullptr)) return 0;
            HWND dialog = View_Create(parent, Form_ResourceModule(), form_->message, form_);
            if (!dialog) return 0;
            dialog_ = dialog;
            gCurrentView = dialog;
            ShowWindow(dialog, kShowDialog);
            UpdateWindow(dialog);
            if (out) *out = dialog;
            return 1;
        } catch (...) {
            return 0;
        }
    }
    LRESULT PassKey(const Msg* key) override {
        if (!dialog_ || !key) return 0;
        return SendMessage(dialog_, key->message, key->wParam, key->lParam);
    }
    HRESULT Show(std::int32_t command) override {
        return dialog_ && ShowWindow(dialog_, command) ? S_OK : E_FAIL;
    }
    // Takes effect only in reading mode and for a different message pointer; the same pointer
    // again leaves the window as it is. A message that is not a push is remembered, but the dialog
    // is not refilled for it.
    HRESULT SetMessage(std::uint16_t mode, IMessage* message) override {
        if (mode != kFormModeRead || message == message_) return S_OK;
        // Before the first SetMessage message_ is null, and the dialog, if there is one, was made
        // for the form's message, so that one stands in. If it was a push, the window is only
        // refilled and not emptied first.
        bool wasPush = IsPushMessage(message_ ? message_ : (form_ ? form_->message : nullptr));
        message_ = message;
        mode_ = mode;
        bool isPush = IsPushMessage(message);
        if (dialog_ && isPush && !wasPush) {
            // Another kind of message had the window: start it afresh.
            while (HWND child = GetWindow(dialog_, GW_CHILD)) DestroyWindow(child);
            // Sent after the children are gone, because this frees the record and with it the
            // fonts those children were using. The refill below then starts on a new record.
            SendMessage(dialog_, kViewEmpty, 0, 0);
        }
        if (dialog_ && isPush) SendMessage(dialog_, kViewRefill, reinterpret_cast<WPARAM>(form_),
                                                           reinterpret_cast<LPARAM>(message));
        return S_OK;
    }
    void SetMode(std::uint16_t mode) override { mode_ = mode; }
    HWND Dialog() const override { return dialog_; }
    // The dialog goes first: DestroyWindow delivers WM_DESTROY before it returns, and the record
    // is freed there while view and provider still exist. No member may be touched after the
    // delete.
    void Destroy() override {
        if (dialog_) {
            if (gCurrentView == dialog_) gCurrentView = nullptr;
            DestroyWindow(dialog_);
        }
        if (provider_) provider_->Release();
        delete this;
    }

private:
    // A missing session, a null message and a failed status read all count as "not a push", so
    // callers need no checks of their own.
    static bool IsPushMessage(IMessage* message) {
        MsgStoreSession* session = Form_Session();
        std::int32_t status = 0;
        return session && message && Succeeded(MsgStore_GetStatus(session, message, &status)) &&
               status == kPushMessageStatus;
    }

    CMsgForm* form_;
    HWND dialog_ = nullptr;
    IMessage* message_ = nullptr;
    std::uint16_t mode_ = 0;
    IUnknown* provider_;
    const std::uint32_t* creationInfo_ = nullptr;
    HWND parent_ = nullptr;
};

}  // namespace

IPushMessageView* View_Make(CMsgForm* form, IUnknown* provider) {
    return new (std::nothrow) CMessageView(form, provider);
}

namespace {

constexpr char16_t kTrayWindow[] = u"tray";
constexpr WPARAM kTrayRefresh = 8;
constexpr WPARAM kViewCommandBack = 2;
constexpr std::intptr_t kViewDialogCode = 7;  // arrows, tab and all keys
// Strings of the resource library are read into buffers this long: the
// title up to 32 characters, the body format up to 100; the header is a line.
constexpr std::int32_t kViewTitleUnits = 33;
constexpr std::int32_t kViewFormatUnits = 101;
constexpr std::int32_t kViewHeaderUnits = 256;

// The length counts the terminator, so 33 units hold 32 characters. The buffer starts zeroed: a
// string that cannot be loaded comes back empty rather than as garbage.
std::u16string LoadText(std::uint32_t id, std::int32_t units) {
    std::vector<char16_t> buf(static_cast<std::size_t>(units), 0);
    LoadString(Form_ResourceModule(), id, buf.data(), units);
    return buf.data();
}

// The body: the format with its two "%s" replaced in order; any other
// character stands as it is.
std::u16string FormatBody(const std::u16string& format, const char16_t* first, const char16_t* second) {
    std::u16string out;
    const char16_t* args[2] = {first, second};
    int next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        // With the format "%s%s" and the arguments "Hi" and a line break the result is "Hi" and
        // the break. A third "%s" is dropped, while "%d" or a "%" at the end is copied. Inserted
        // text is not scanned again, so a "%s" inside a pushed indication stays plain text and
        // can't reach for an argument.
        if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u's') {
            if (next < 2) out += args[next++];
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

// Null before WM_INITDIALOG has stored the record and again after FreeRecord, so callers have to
// check it.
ViewRecord* RecordOf(HWND dialog) { return reinterpret_cast<ViewRecord*>(GetWindowLongPtr(dialog, DWL_USER)); }

// The record owns this array. Nulling the pointer lets Refresh and FreeRecord both call this
// without freeing twice.
void FreeIndication(ViewRecord* r) {
    delete[] r->props.indication;
    r->props.indication = nullptr;
}

// Reached from both kViewEmpty and WM_DESTROY, often one after the other on the same window. The
// slot is cleared at the end, so the second call finds null and returns.
void FreeRecord(HWND dialog) {
    ViewRecord* r = RecordOf(dialog);
    if (!r) return;
    if (r->normalFont) DeleteObject(r->normalFont);
    if (r->boldFont) DeleteObject(r->boldFont);
    if (r->linkFont) DeleteObject(r->linkFont);
    if (r->menuBar) DestroyWindow(r->menuBar);
    FreeIndication(r);
    delete r;
    SetWindowLongPtr(dialog, DWL_USER, 0);
}

// The procedure the body control had before BodyProc; messages other than WM_PAINT go on to it.
// EnsureControl sets it before the first such message can arrive.
WNDPROC gBodyPrevious = nullptr;

// The body: a white background and transparent text in the control's
// font, word-wrapped with tabs expanded.
LRESULT BodyProc(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_PAINT) return CallWindowProc(gBodyPrevious, hwnd, message, wParam, lParam);
    PaintStruct ps;
    auto dc = static_cast<HDC>(BeginPaint(hwnd, &ps));
    if (dc) {
        Rect rc{};
        GetClientRect(hwnd, &rc);
        FillRect(dc, &rc, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        SetBkMode(dc, TRANSPARENT);
        // MakeFont gave the control this font, and Layout measured the text with the same one, so
        // the drawn lines fit the control's height.
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessage(hwnd, WM_GETFONT, 0, 0)));
        std::u16string text = GetWindowTextString(hwnd);
        DrawText(dc, text.c_str(), -1, &rc, DT_WORDBREAK | DT_EXPANDTABS);
        // The old font goes back in before the paint ends, so the view's font is not left selected
        // in a device context when Refresh deletes it.
        SelectObject(dc, old);
    }
    EndPaint(hwnd, &ps);
    return 0;
}

WNDPROC gLinkPrevious = nullptr;

// The link breaks anywhere, as many characters a line as fit, the same
// count of lines the layout gave it.
LRESULT LinkProc(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_PAINT) return CallWindowProc(gLinkPrevious, hwnd, message, wParam, lParam);
    PaintStruct ps;
    auto dc = static_cast<HDC>(BeginPaint(hwnd, &ps));
    if (dc) {
        Rect rc{};
        GetClientRect(hwnd, &rc);
        FillRect(dc, &rc, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        SetBkMode(dc, TRANSPARENT);
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessage(hwnd, WM_GETFONT, 0, 0)));
        TEXTMETRIC tm{};
        GetTextMetrics(dc, &tm);
        std::u16string text = GetWindowTextString(hwnd);
        const int length = static_cast<int>(text.size());
        // If 20 characters fit and the link has 50, this draws 20, 20 and 10 characters at y = 0,
        // one line height and two line heights. LinesAt counts by the same rule, so a change here
        // has to be made there too.
        for (int at = 0, y = 0; at < length; y += tm.tmHeight) {
            int fit = 0;
            SIZE size{};
            GetTextExtentExPoint(dc, text.c_str() + at, length - at, rc.right, &fit, nullptr, &size);
            // Where not even one character fits, one is drawn anyway; with a step of 0 the loop
            // would not end.
            if (fit < 1) fit = 1;
            RECT line{0, y, rc.right, y + tm.tmHeight};
            // DT_NOPREFIX keeps each "&" of an address visible; without it DrawText would take the
            // character as an underline mark.
            DrawText(dc, text.c_str() + at, fit, &line, DT_SINGLELINE | DT_NOPREFIX);
            at += fit;
        }
        SelectObject(dc, old);
    }
    EndPaint(hwnd, &ps);
    return 0;
}

// Finds the control or makes it, and can be called again on a window that already has it. The size
// of 10 by 10 is only a start, since Layout moves the control to its real place.
void EnsureControl(HWND dialog, std::int32_t id) {
    HWND c = GetDlgItem(dialog, id);
    if (!c)
        c = CreateWindowEx(0, kStaticClass, u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 10, 10, dialog,
                           static_cast<std::uintptr_t>(id), nullptr, nullptr);
    // The comparison keeps the control from being hooked twice. A second time the "previous"
    // procedure would be BodyProc itself, and passing a message on would recurse without end. The
    // link below follows the same rule.
    if (c && id == kViewBodyControl && reinterpret_cast<WNDPROC>(GetWindowLongPtr(c, GWL_WNDPROC)) != BodyProc) {
        gBodyPrevious = reinterpret_cast<WNDPROC>(
            SetWindowLongPtr(c, GWL_WNDPROC, reinterpret_cast<std::intptr_t>(BodyProc)));
    }
    if (c && id == kViewLinkControl && reinterpret_cast<WNDPROC>(GetWindowLongPtr(c, GWL_WNDPROC)) != LinkProc) {
        gLinkPrevious = reinterpret_cast<WNDPROC>(
            SetWindowLongPtr(c, GWL_WNDPROC, reinterpret_cast<std::intptr_t>(LinkProc)));
    }
}

void MakeMenuBar(HWND dialog, ViewRecord* r) {
    SHMENUBARINFO info;
    info.hwndParent = dialog;
    info.nToolBarId = kViewMenuBar;
    info.hInstRes = Form_ResourceModule();
    // Null on failure, which FreeRecord and the refill take as no bar to destroy.
    r->menuBar = SHCreateMenuBar(&info) ? info.hwndMB : nullptr;
}

void SetTitle(HWND dialog) {
    SetWindowText(dialog, LoadText(kViewTitleString, kViewTitleUnits).c_str());
    // The tray is told after the new text is set, so it doesn't refresh on the old title.
    if (HWND tray = FindWindow(kTrayWindow, kTrayWindow)) SendMessage(tray, WM_USER, kTrayRefresh, 0);
}

constexpr std::int32_t kViewMargin = 5;  // pixels left and right of the content
constexpr std::int32_t kViewPointSize = 12;
constexpr std::int32_t kViewTop = 20;  // scaled pixels below the parent's top
constexpr std::int32_t kViewScrollStep = 5;  // scaled pixels per arrow key

// Multiplies before dividing to keep the fraction as long as possible: 5 at one and a half times
// the default resolution gives 7, where dividing first would give 5.
std::int32_t Scaled(std::int32_t value) { return value * ScreenGetDpi() / kDefaultDpi; }

// A 12-point font in the face, pitch and character set of the dialog's
// font; the control gets it. The fonts it had that are the view's own are
// deleted by the caller (a font of the platform's is not ours to delete).
HFONT MakeFont(HWND dialog, HWND control, std::int32_t weight, bool underline) {
    LOGFONT lf{};
    auto current = reinterpret_cast<HFONT>(SendMessage(dialog, WM_GETFONT, 0, 0));
    if (!current) current = reinterpret_cast<HFONT>(SendMessage(control, WM_GETFONT, 0, 0));
    LOGFONT base{};
    // Without a font to copy from, face, pitch and character set stay zero and the system picks a
    // matching font.
    if (current && GetFontDescription(current, &base)) {
        std::copy(std::begin(base.lfFaceName), std::end(base.lfFaceName), lf.lfFaceName);
        lf.lfPitchAndFamily = base.lfPitchAndFamily;
        lf.lfCharSet = base.lfCharSet;
    }
    // A negative height asks for the character height without the internal leading. At 96 dots per
    // inch 12 * 96 / 72 gives -16, at 192 it gives -32.
    lf.lfHeight = -(kViewPointSize * ScreenGetDpi() / 72);
    lf.lfWeight = weight;
    lf.lfUnderline = underline ? 1 : 0;
    HFONT font = CreateFontIndirect(&lf);
    SendMessage(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
    return font;
}

// Lines of a text at a width, each as many characters as fit (at least one).
std::int32_t LinesAt(HDC dc, const char16_t* text, std::int32_t width) {
    std::int32_t lines = 0;
    std::int32_t length = 0;
    while (text[length]) ++length;
    for (std::int32_t at = 0; at < length; ++lines) {
        int fit = 0;
        SIZE size{};
        GetTextExtentExPoint(dc, text + at, length - at, width, &fit, nullptr, &size);
        at += fit > 0 ? fit : 1;
    }
    // An empty link still counts as one line, so its control keeps a height.
    return lines > 0 ? lines : 1;
}

// DT_CALCRECT draws nothing; it extends the rectangle's bottom to hold the text wrapped at the
// given width, and the difference is the height.
std::int32_t TextHeight(HDC dc, HFONT font, const char16_t* text, std::int32_t width) {
    HGDIOBJ old = SelectObject(dc, font);
    RECT rc{0, 0, width, 0};
    DrawText(dc, text, -1, &rc, DT_CALCRECT | DT_WORDBREAK);
    SelectObject(dc, old);
    return rc.bottom - rc.top;
}

// Stacks header, body and link from the top, each as high as its text needs. The texts come in as
// arguments because Refresh puts them into the controls only afterwards, but the record's three
// fonts must already be made. Since the positions start from 0 again, a scrolled window returns to
// its top.
void Layout(HWND dialog, ViewRecord* r, const std::u16string& header, const std::u16string& body) {
    Rect client{};
    GetClientRect(dialog, &client);
    std::int32_t width = (client.right - client.left) - 2 * kViewMargin;
    // A client area narrower than both margins would give a zero or negative width to measure and
    // move with.
    if (width < 1) width = 1;
    HWND h = GetDlgItem(dialog, kViewHeaderControl), b = GetDlgItem(dialog, kViewBodyControl),
         l = GetDlgItem(dialog, kViewLinkControl);
    HDC dc = GetDC(dialog);
    std::int32_t hh = TextHeight(dc, r->boldFont, header.c_str(), width);
    std::int32_t bh = TextHeight(dc, r->normalFont, body.c_str(), width);
    HGDIOBJ old = SelectObject(dc, r->linkFont);
    TEXTMETRIC tm{};
    GetTextMetrics(dc, &tm);
    std::int32_t lh = LinesAt(dc, r->props.href, width) * tm.tmHeight;
    SelectObject(dc, old);
    ReleaseDC(dialog, dc);
    MoveWindow(h, kViewMargin, 0, width, hh, false);
    MoveWindow(b, kViewMargin, hh, width, bh, false);
    MoveWindow(l, kViewMargin, hh + bh, width, lh, false);
    // A refilled window keeps no scroll bar of a longer message before.
    const std::intptr_t style = GetWindowLongPtr(dialog, GWL_STYLE);
    // With heights of 16, 48 and 32 the content ends at 96, so a client area 90 high gets the bar
    // and one 96 high does not.
    SetWindowLongPtr(dialog, GWL_STYLE, hh + bh + lh > client.bottom ? style | WS_VSCROLL : style & ~std::intptr_t(WS_VSCROLL));
    // The body's top while nothing is scrolled; Scroll compares against it to know when the
    // beginning is back in sight.
    r->scrollLimit = hh;
}

// The control's rectangle in the dialog's client coordinates. No scroll offset is stored anywhere:
// how far these rectangles have moved is the scroll position.
Rect ChildRect(HWND dialog, std::int32_t id) {
    Rect rc{};
    GetWindowRect(GetDlgItem(dialog, id), &rc);
    Point tl{rc.left, rc.top}, br{rc.right, rc.bottom};
    ScreenToClient(dialog, &tl);
    ScreenToClient(dialog, &br);
    return Rect{tl.x, tl.y, br.x, br.y};
}

// Moves every child by dy.
void ScrollBy(HWND dialog, std::int32_t dy) {
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        Rect rc{};
        GetWindowRect(c, &rc);
        Point tl{rc.left, rc.top};
        ScreenToClient(dialog, &tl);
        MoveWindow(c, tl.x, tl.y + dy, rc.right - rc.left, rc.bottom - rc.top, true);
    }
}

void Scroll(HWND dialog, bool up) {
    ViewRecord* r = RecordOf(dialog);
    if (!r) return;
    std::int32_t step = Scaled(kViewScrollStep);
    Rect client{};
    GetClientRect(dialog, &client);
    // Up moves the content down until the body's top is back at the limit. Both directions use the
    // same step, so with a limit of 16 and a step of 5, three steps down lead to 1 and three up to
    // 6, 11 and 16, where it stops.
    if (up) {
        if (ChildRect(dialog, kViewBodyControl).top < r->scrollLimit) ScrollBy(dialog, step);
    } else {
        // Down goes on while the link's end lies below the client area. The last step may
        // overshoot by less than one step.
        if (ChildRect(dialog, kViewLinkControl).bottom > client.bottom) ScrollBy(dialog, -step);
    }
}

// With a parent of 240 by 268 at the default resolution the dialog becomes 240 by 248, starting at
// 20. Without a parent the rectangle stays zero and the height, which would be negative, is held
// at 0.
void Place(HWND dialog) {
    HWND parent = GetParent(dialog);
    Rect client{};
    if (parent) GetClientRect(parent, &client);
    std::int32_t top = Scaled(kViewTop);
    // The dialog ends where its parent ends: as high as the parent's whole
    // client area it would reach below it, where the end of a long message
    // could never be scrolled into sight.
    std::int32_t height = client.bottom - client.top - top;
    MoveWindow(dialog, 0, top, client.right - client.left, height > 0 ? height : 0, true);
}

// Rebuilds the whole window from r->message, in a fixed order: properties, texts, fonts, layout,
// control texts. The controls must exist already. The old indication is freed first because the
// reset below overwrites its pointer.
void Refresh(HWND dialog, ViewRecord* r) {
    FreeIndication(r);
    // A property the message lacks must not keep the last message's value:
    // its link would be started for this one.
    r->props = PushMsgProps{};
    // These stay at -1 if the read does not set them, which 0 would not tell apart from a stored
    // 0.
    r->props.isSL = -1;
    r->props.action = -1;
    if (MsgStoreSession* session = Form_Session()) MsgStore_GetPushProps(session, r->message, &r->props);
    const char16_t* indication = r->props.indication;
    bool has = indication && indication[0];
    // An indication brings two line breaks with it as the second argument, leaving a blank line
    // after it; without one both arguments are empty and no gap appears.
    std::u16string body = FormatBody(LoadText(kViewBodyFormatString, kViewFormatUnits), has ? indication : u"",
                                     has ? u"\r\n\r\n" : u"");
    std::u16string header = LoadText(kViewHeaderString, kViewHeaderUnits);
    // The old fonts are kept aside until the three controls have their new ones. Deleting them
    // earlier would leave a control with a dead font for its next paint.
    HFONT oldFonts[3] = {r->boldFont, r->normalFont, r->linkFont};
    r->boldFont = MakeFont(dialog, GetDlgItem(dialog, kViewHeaderControl), FW_BOLD, false);
    r->normalFont = MakeFont(dialog, GetDlgItem(dialog, kViewBodyControl), FW_NORMAL, false);
    r->linkFont = MakeFont(dialog, GetDlgItem(dialog, kViewLinkControl), FW_BOLD, true);
    for (HFONT f : oldFonts)
        if (f) DeleteObject(f);
    Layout(dialog, r, header, body);
    SetDlgItemText(dialog, kViewHeaderControl, header.c_str());
    SetDlgItemText(dialog, kViewBodyControl, body.c_str());
    SetDlgItemText(dialog, kViewLinkControl, r->props.href);
    // Controls from the template may lack the tab stop that EnsureControl gives to those it
    // creates.
    for (std::int32_t id : {kViewHeaderControl, kViewBodyControl, kViewLinkControl})
        if (HWND c = GetDlgItem(dialog, id)) SetWindowLongPtr(c, GWL_STYLE, GetWindowLongPtr(c, GWL_STYLE) | WS_TABSTOP);
}

}  // namespace

// The record behind DWL_USER ties the messages together: WM_INITDIALOG makes it, kViewRefill
// reuses it or makes a new one, kViewEmpty and WM_DESTROY free it. Between kViewEmpty and the next
// refill the window exists without a record, so each handler that needs one must cope with null.
std::intptr_t View_DlgProc(HWND dialog, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        // The record passed in lies on View_Create's stack and is gone once that returns, so the
        // dialog needs its own copy. The original holds no indication, fonts or menu bar, so the
        // plain copy leaves nothing with two owners.
        auto* r = new (std::nothrow) ViewRecord();
        if (!r) return 1;
        *r = *reinterpret_cast<const ViewRecord*>(lParam);
        r->size = sizeof *r;
        SetWindowLongPtr(dialog, DWL_USER, reinterpret_cast<std::intptr_t>(r));
        SHINITDLGINFO full;
        full.dwMask = SHIDIM_FLAGS;
        full.hDlg = dialog;
        full.dwFlags = SHIDIF_SIZEDLGFULLSCREEN;
        SHInitDialog(&full);
        EnsureControl(dialog, kViewHeaderControl);
        EnsureControl(dialog, kViewBodyControl);
        EnsureControl(dialog, kViewLinkControl);
        MakeMenuBar(dialog, r);
        Refresh(dialog, r);
        // Posted, not called, so the placing runs from the message queue after the dialog has been
        // created and sized.
        PostMessage(dialog, kViewPlace, 0, 0);
        SetTitle(dialog);
        return 1;
    }
    case WM_COMMAND: {
        std::uint32_t command = static_cast<std::uint32_t>(wParam & 0xFFFF);
        ViewRecord* r = RecordOf(dialog);
        if (command == IDOK || command == kViewCommandLaunch) {
            View_LaunchBrowser(dialog);
            return 1;
        }
        // The record is not used after Form_Finish, which ends the form this window belongs to.
        if (command == kViewCommandClose && r && r->form) {
            Form_Finish(r->form, 0);
            return 1;
        }
        return 0;
    }
    case WM_KEYDOWN:
        if (wParam == VK_UP || wParam == VK_DOWN) Scroll(dialog, wParam == VK_UP);
        return 0;
    case WM_KEYUP:
        if (wParam == VK_ESCAPE) PostMessage(dialog, WM_COMMAND, kViewCommandBack, 0);
        return 0;
    case WM_GETDLGCODE:
        return kViewDialogCode;
    case WM_ACTIVATE:
        // The low word is 1 for activation other than by a mouse click, 2 for a click and 0 when
        // the window loses activation.
        if ((wParam & 0xFFFF) == 1) {
            SetForegroundWindow(dialog);
            SetActiveWindow(dialog);
        }
        return 1;
    case WM_CLOSE:
        DestroyWindow(dialog);
        return 1;
    case WM_DESTROY:
        FreeRecord(dialog);
        return 0;
    case kViewPlace:
        Place(dialog);
        SetTitle(dialog);
        return 1;
    case kViewRefill: {
        // A window that was emptied lost the template's header and link
        // as well as the body: all three come back.
        EnsureControl(dialog, kViewHeaderControl);
        EnsureControl(dialog, kViewBodyControl);
        EnsureControl(dialog, kViewLinkControl);
        ViewRecord* r = RecordOf(dialog);
        // This is the case after kViewEmpty. The new record is zeroed, so the code below finds no
        // old menu bar, fonts or indication to release.
        if (!r) {
            r = new (std::nothrow) ViewRecord();
            if (!r) return 1;
            r->size = sizeof *r;
            SetWindowLongPtr(dialog, DWL_USER, reinterpret_cast<std::intptr_t>(r));
        }
        r->form = reinterpret_cast<CMsgForm*>(wParam);
        r->message = reinterpret_cast<IMessage*>(lParam);
        // The old bar has to go before MakeMenuBar overwrites its handle, or nothing could destroy
        // it later.
        if (r->menuBar) DestroyWindow(r->menuBar);
        MakeMenuBar(dialog, r);
        Refresh(dialog, r);
        PostMessage(dialog, kViewPlace, 0, 0);
        SetTitle(dialog);
        SetFocus(dialog);
        return 1;
    }
    case kViewEmpty:
        FreeRecord(dialog);
        return 1;
    default:
        return 0;
    }
}

HWND View_Create(HWND parent, HMODULE resources, IMessage* message, CMsgForm* form) {
    if (!resources) return nullptr;
    // May live on the stack: CreateDialogParam delivers WM_INITDIALOG, where it is copied, before
    // it returns.
    ViewRecord creation{};
    creation.size = sizeof creation;
    creation.form = form;
    creation.message = message;
    return CreateDialogParam(resources, kViewDialogTemplate, parent, View_DlgProc,
                             reinterpret_cast<LPARAM>(&creation));
}

// The browser is started before the form is finished, because the href is read from the dialog's
// record and the record must still exist then.
void View_LaunchBrowser(HWND dialog) {
    auto* record = reinterpret_cast<ViewRecord*>(GetWindowLongPtr(dialog, DWL_USER));
    if (!record) return;
    if (!View_StartBrowser(record->props.href)) return;
    if (record->form) Form_Finish(record->form, 0);
}
