// The control classes BUTTON, LISTBOX, STATIC and the up-down control, and what they share with
// EDIT (plat_edit.cpp): registration, colours, fonts and notifications.
//
// A button clicks on Enter or Space: an automatic check box toggles, an automatic radio button
// checks itself and unchecks the other radio buttons of its group (the siblings from the nearest
// one at or before it with WS_GROUP up to the next WS_GROUP), then the parent hears BN_CLICKED.
// A list box keeps its items in the order they were inserted (LB_ADDSTRING alone sorts, with
// LBS_SORT); up and down move the current item, Space or Enter toggle the caret item of a
// multiple-selection list. An up-down control paints two arrows beside its buddy and, when the
// buddy is a list box, turns it into a one-line spinner (LBM_SETSPINNER).
#include <algorithm>
#include <mutex>
#include <vector>

#include "controls_internal.h"
#include "plat/screen.h"
#include "plat/windowrecord.h"

namespace plat {
namespace ctl {

// The control's id and the code travel packed in wParam, its handle in lParam. SendMessage calls
// the parent's procedure directly, so the parent has finished reacting, and may have changed the
// control, by the time this returns. Without a parent nothing is sent.
void Notify(HWND hwnd, std::uint32_t code) {
    HWND parent = GetParent(hwnd);
    if (!parent) return;
    const auto id = static_cast<std::uint32_t>(GetWindowLongPtr(hwnd, GWL_ID));
    SendMessage(parent, WM_COMMAND, MakeCommand(id, code), reinterpret_cast<LPARAM>(hwnd));
}

// The defaults (black on opaque white) go into the context before the parent is asked, so a parent
// that ignores the message leaves known colours behind. The parent answers twice over: by the
// brush it returns and by what it sets in the context, which is why callers read GetTextColor
// afterwards.
HBRUSH AskColours(HWND hwnd, HDC dc, std::uint32_t message, HBRUSH fallback) {
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkColor(dc, RGB(255, 255, 255));
    SetBkMode(dc, OPAQUE);
    HWND parent = GetParent(hwnd);
    LRESULT answer = parent ? SendMessage(parent, message, reinterpret_cast<WPARAM>(dc),
                                          reinterpret_cast<LPARAM>(hwnd))
                            : 0;
    HBRUSH brush = reinterpret_cast<HBRUSH>(answer);
    // The answer is a plain number from any procedure, so it counts as a brush only if
    // GetObjectType says so; without a parent it is 0.
    return GetObjectType(brush) == OBJ_BRUSH ? brush : fallback;
}

// A control's font handle can be null or name something that is no font; either way the system
// font is used, so callers can select the result without a test.
HFONT ControlFont(HFONT set) {
    if (set && GetObjectType(set) == OBJ_FONT) return set;
    return static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
}

void Frame(HDC dc, const Rect& r, COLORREF colour) {
    if (IsRectEmpty(r)) return;
    // Right and bottom lie just outside a rectangle, hence the -1: for {0, 0, 10, 5} the bottom
    // side is row 4 and the right side is column 9. The frame stays wholly inside r.
    const Rect sides[4] = {{r.left, r.top, r.right, r.top + 1},
                           {r.left, r.bottom - 1, r.right, r.bottom},
                           {r.left, r.top, r.left + 1, r.bottom},
                           {r.right - 1, r.top, r.right, r.bottom}};
    for (const Rect& s : sides) Fill(dc, s, colour);
}

// The brush lives for this one call and FillRect takes it as an argument, so nothing has to be
// selected into the context or restored.
void Fill(HDC dc, const Rect& r, COLORREF colour) {
    HBRUSH b = CreateSolidBrush(colour);
    FillRect(dc, &r, b);
    DeleteObject(b);
}

// Draws the trough, then a thumb in proportion to the rows in view. With a strip 100 high, total
// 50, first 10 and shown 20, the thumb runs from 100 * 10 / 50 = 20 to 100 * 30 / 50 = 60. With no
// rows or none shown, the trough is left empty.
void ScrollBarDraw(HDC dc, const Rect& strip, std::int32_t total, std::int32_t first, std::int32_t shown) {
    if (IsRectEmpty(strip)) return;
    Fill(dc, strip, RGB(224, 224, 224));
    const std::int64_t height = strip.bottom - strip.top;
    if (total <= 0 || shown <= 0) return;
    // A first row past the end is pulled back to the last row, so the thumb cannot start below the
    // strip.
    first = std::clamp(first, 0, std::max(0, total - 1));
    // The products are taken in 64 bits, since height times a large row number could overflow 32.
    std::int64_t top = height * first / total;
    std::int64_t bottom = height * std::min<std::int64_t>(std::int64_t(first) + shown, total) / total;
    // For 1000 rows in a strip 100 high, first 500 and shown 10 give 50 to 51; this stretches the
    // thumb to 54. The inner min keeps it from running out of the strip's bottom.
    bottom = std::max(bottom, std::min<std::int64_t>(height, top + 4));  // a thumb stays visible
    Fill(dc, {strip.left + 1, strip.top + std::int32_t(top), strip.right - 1, strip.top + std::int32_t(bottom)},
         RGB(96, 96, 96));
}

// Returns true only when the width really changed, which tells the caller that the client area is
// different now. An unchanged state causes no repaint.
bool ScrollBarShow(HWND hwnd, bool show) {
    Window* w = LiveWindow(hwnd);
    if (!w) return false;
    const std::int32_t width = show ? GetSystemMetrics(SM_CXVSCROLL) : 0;
    if (w->vscrollWidth == width) return false;
    w->vscrollWidth = width;
    InvalidateRect(hwnd, nullptr, true);
    return true;
}

std::int32_t LineHeight(HDC dc) {
    TEXTMETRIC tm{};
    // 12 stands in when the context gives no metrics, so that callers dividing by or stepping with
    // the height still get a usable number.
    return GetTextMetrics(dc, &tm) ? tm.tmHeight : 12;
}

// Empty text measures 0 without asking the context; s also stays 0 if the call leaves it
// untouched.
std::int32_t TextWidth(HDC dc, const std::u16string& text) {
    SIZE s{0, 0};
    if (!text.empty()) GetTextExtentPoint32(dc, text.data(), static_cast<int>(text.size()), &s);
    return s.cx;
}

}  // namespace ctl

using namespace ctl;

// Declared outside the unnamed namespace because its definition is in another source file;
// RegisterControlClasses needs its address.
LRESULT EditProc(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam);  // plat_edit.cpp

namespace {

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kSelection = RGB(0, 0, 128);
constexpr COLORREF kShadow = RGB(128, 128, 128);
// Side of the box of a check box and of the circle of a radio button.
constexpr std::int32_t kMarkSize = 11;
// Pixels kept free between a push button's sides and its caption, and between a mark and its
// caption.
constexpr std::int32_t kTextMargin = 3;

// ---------------------------------------------------------------- BUTTON

struct ButtonState {
    // Holds checked or unchecked: BM_SETCHECK stores every value other than BST_CHECKED as
    // unchecked. Push and owner-drawn buttons keep the initial value.
    std::uint32_t check = BST_UNCHECKED;
    // Changed by BM_SETSTATE alone; a click by key or BM_CLICK does not pass through the pushed
    // look.
    bool pushed = false;
    bool focused = false;
    HFONT font = nullptr;
};

// The type is read from the style each time and not cached, so a style changed with
// SetWindowLongPtr takes effect at the next message.
std::uint32_t ButtonType(HWND hwnd) {
    return static_cast<std::uint32_t>(GetWindowLongPtr(hwnd, GWL_STYLE)) & BS_TYPEMASK;
}

// Whether the window is of the class (names compare without ASCII case, as classes do).
bool OfClass(HWND hwnd, const char16_t* cls) {
    char16_t name[32] = {};
    GetClassName(hwnd, name, 32);
    std::int32_t i = 0;
    // Folds a to z by subtracting 32 and compares other units as they are. The loop ends with the
    // shorter name.
    for (; name[i] && cls[i]; ++i) {
        const char16_t a = name[i] >= u'a' && name[i] <= u'z' ? char16_t(name[i] - 32) : name[i];
        const char16_t b = cls[i] >= u'a' && cls[i] <= u'z' ? char16_t(cls[i] - 32) : cls[i];
        if (a != b) return false;
    }
    // Equal only if both names ended together: "BUTTON" against "BUTTONS" leaves the loop with 0
    // against 'S' and fails here.
    return name[i] == cls[i];
}

bool IsButtonOfClass(HWND hwnd) { return OfClass(hwnd, kButtonClass); }

// The class has to be tested as well as the type, because the same low style bits mean other
// things in other classes, such as the alignment of a STATIC.
bool IsRadio(HWND hwnd) {
    const std::uint32_t t = ButtonType(hwnd);
    return IsButtonOfClass(hwnd) && (t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON);
}

// The siblings in creation order (the window list keeps them top first, newest on top).
std::vector<HWND> SiblingsInCreationOrder(HWND hwnd) {
    // The result is the children's z-order reversed, so it matches creation order as long as the
    // siblings have not been restacked. A window without a parent is its own single sibling.
    std::vector<HWND> out;
    HWND parent = GetParent(hwnd);
    if (!parent) return {hwnd};
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) out.push_back(c);
    std::reverse(out.begin(), out.end());
    return out;
}

// Walks back from the button to the group's start, then forward to the next start. With A
// (WS_GROUP), B, C, D (WS_GROUP) and C clicked, first ends on A, A and B are unchecked, C is
// skipped and D stops the loop. If no sibling before it has WS_GROUP, the group begins with the
// first sibling.
void UncheckGroupOthers(HWND hwnd) {
    const std::vector<HWND> sibs = SiblingsInCreationOrder(hwnd);
    auto self = std::find(sibs.begin(), sibs.end(), hwnd);
    if (self == sibs.end()) return;
    auto groupStarts = [](HWND w) { return (GetWindowLongPtr(w, GWL_STYLE) & WS_GROUP) != 0; };
    auto first = self;
    while (first != sibs.begin() && !groupStarts(*first)) --first;
    for (auto it = first; it != sibs.end(); ++it) {
        // The group's first member normally carries WS_GROUP itself, so it is exempt; otherwise
        // the loop would stop before doing anything.
        if (it != first && groupStarts(*it)) break;
        // The message lets each sibling change its own state and repaint. Check boxes and other
        // controls inside the group are passed over.
        if (*it != hwnd && IsRadio(*it)) SendMessage(*it, BM_SETCHECK, BST_UNCHECKED, 0);
    }
}

// The one path for a click, by key or by BM_CLICK. The mark changes before the parent is notified,
// so a parent that sends BM_GETCHECK while handling BN_CLICKED reads the new value.
void ButtonClick(HWND hwnd) {
    ButtonState* s = State<ButtonState>(hwnd);
    if (!s) return;
    switch (ButtonType(hwnd)) {
        case BS_AUTOCHECKBOX:
            s->check = s->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
            InvalidateRect(hwnd, nullptr, true);
            break;
        case BS_AUTORADIOBUTTON:
            UncheckGroupOthers(hwnd);
            s->check = BST_CHECKED;
            InvalidateRect(hwnd, nullptr, true);
            break;
        // The non-automatic types keep their mark: the parent hears the click and decides itself,
        // setting the mark with BM_SETCHECK.
        default:
            break;
    }
    Notify(hwnd, BN_CLICKED);
}

void DrawCheckMark(HDC dc, const Rect& box, COLORREF colour) {
    // Two strokes, two pixels thick: down to the bottom third, then up to the top right.
    const std::int32_t l = box.left + 2, t = box.top + 2, r = box.right - 3, b = box.bottom - 3;
    // For a box of 11 at (0, 0), l and t are 2, r and b are 8, and the strokes meet at (4, 8). The
    // first runs from (2, 5) to (4, 8), the second from there to (8, 2).
    const std::int32_t midX = l + (r - l) / 3, midY = b;
    // The second pass draws the same strokes one pixel higher, which gives the thickness.
    for (std::int32_t d = 0; d < 2; ++d) {
        for (std::int32_t x = l; x <= midX; ++x) {
            // The max keeps the division valid in a box so small that the stroke has no width; the
            // second stroke does the same.
            std::int32_t y = (t + (b - t) / 2) + (x - l) * (midY - (t + (b - t) / 2)) / std::max(1, midX - l);
            SetPixel(dc, x, y - d, colour);
        }
        for (std::int32_t x = midX; x <= r; ++x) {
            std::int32_t y = midY - (x - midX) * (midY - t) / std::max(1, r - midX);
            SetPixel(dc, x, y - d, colour);
        }
    }
}

// A circle of the given radius around (cx, cy): outline, or a filled disc.
void Circle(HDC dc, std::int32_t cx, std::int32_t cy, std::int32_t radius, COLORREF colour, bool filled) {
    for (std::int32_t y = -radius; y <= radius; ++y)
        for (std::int32_t x = -radius; x <= radius; ++x) {
            const std::int32_t d = x * x + y * y;
            // radius * radius + radius is close to (radius + 0.5) squared, which rounds the edge
            // without floating point. For radius 5 the outline takes squared distances from 21 to
            // 30: (5, 0) with 25 is drawn, (4, 2) with 20 is not.
            const std::int32_t outer = radius * radius + radius;
            const std::int32_t inner = (radius - 1) * (radius - 1) + (radius - 1);
            if (d <= outer && (filled || d > inner)) SetPixel(dc, cx + x, cy + y, colour);
        }
}

// Three ways to paint: owner-drawn buttons are left to the parent, push buttons get a raised face,
// and the other types get a mark with the caption beside it. The state is read here and not
// changed.
void PaintButton(HWND hwnd) {
    ButtonState* s = State<ButtonState>(hwnd);
    ControlPaint paint(hwnd);
    HDC dc = paint.dc;
    const Rect rc = paint.rc;
    if (!dc || !s) return;
    const std::uint32_t type = ButtonType(hwnd);
    const auto style = static_cast<std::uint32_t>(GetWindowLongPtr(hwnd, GWL_STYLE));
    const std::u16string caption = GetWindowTextString(hwnd);
    // Remembered so that the context gets its own font back at the end, while paint is still in
    // scope.
    HGDIOBJ oldFont = SelectObject(dc, ControlFont(s->font));

    if (type == BS_OWNERDRAW) {
        // The parent draws the whole button, with no background, frame or focus rectangle added
        // here. di can live on the stack because SendMessage returns only after the parent is done
        // with it.
        DrawItem di;
        di.ctlType = ODT_BUTTON;
        di.ctlId = static_cast<std::uint32_t>(GetWindowLongPtr(hwnd, GWL_ID));
        di.itemAction = ODA_DRAWENTIRE;
        di.itemState = (s->pushed ? ODS_SELECTED : 0) | (s->focused ? ODS_FOCUS : 0);
        di.hwndItem = hwnd;
        di.hdc = dc;
        di.rcItem = rc;
        if (HWND parent = GetParent(hwnd)) SendMessage(parent, WM_DRAWITEM, di.ctlId, reinterpret_cast<LPARAM>(&di));
    } else if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) {
        HBRUSH bg = AskColours(hwnd, dc, WM_CTLCOLORBTN, static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH)));
        SelectObject(dc, ControlFont(s->font));  // the parent may set the font as it answers
        // Taken after the parent has answered, since the parent may have chosen the colour; the
        // caption is drawn with it.
        const COLORREF textColour = GetTextColor(dc);
        FillRect(dc, &rc, bg);
        Frame(dc, rc, kBlack);
        Rect inner{rc.left + 1, rc.top + 1, rc.right - 1, rc.bottom - 1};
        // Raised look: light top-left, shadow bottom-right; sunk while pushed.
        const COLORREF light = s->pushed ? kShadow : kWhite, dark = s->pushed ? kWhite : kShadow;
        Fill(dc, {inner.left, inner.top, inner.right, inner.top + 1}, light);
        Fill(dc, {inner.left, inner.top, inner.left + 1, inner.bottom}, light);
        Fill(dc, {inner.left, inner.bottom - 1, inner.right, inner.bottom}, dark);
        Fill(dc, {inner.right - 1, inner.top, inner.right, inner.bottom}, dark);
        // This second frame lies exactly over the light and dark edges, so a default button shows
        // a double black border in place of the raised look.
        if (type == BS_DEFPUSHBUTTON) Frame(dc, inner, kBlack);
        SetTextColor(dc, textColour);
        SetBkMode(dc, TRANSPARENT);
        Rect text{rc.left + kTextMargin, rc.top, rc.right - kTextMargin, rc.bottom};
        // Left or right counts only when the other flag is absent; both together, or neither,
        // centre the caption.
        std::uint32_t align = (style & BS_LEFT) && !(style & BS_RIGHT) ? DT_LEFT
                              : (style & BS_RIGHT) && !(style & BS_LEFT) ? DT_RIGHT
                                                                         : DT_CENTER;
        // Moves the caption with the sunken face by one pixel.
        if (s->pushed) OffsetRect(&text, 1, 1);
        DrawText(dc, caption.c_str(), static_cast<int>(caption.size()), &text,
                 align | DT_VCENTER | DT_SINGLELINE);
        if (s->focused) {
            Rect f{rc.left + 3, rc.top + 3, rc.right - 3, rc.bottom - 3};
            DrawFocusRect(dc, &f);
        }
    } else {
        HBRUSH bg = AskColours(hwnd, dc, WM_CTLCOLORSTATIC, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        SelectObject(dc, ControlFont(s->font));  // the parent may set the font as it answers
        const COLORREF textColour = GetTextColor(dc);
        FillRect(dc, &rc, bg);
        // The mark shrinks with a low button and is never less than one pixel. In a height of 20
        // it is 11 high and starts at row 4; in a height of 8 it is 8 high and starts at row 0.
        const std::int32_t side = std::min<std::int32_t>(kMarkSize, std::max(1, rc.bottom - rc.top));
        const std::int32_t top = rc.top + (rc.bottom - rc.top - side) / 2;
        Rect box{rc.left + 1, top, rc.left + 1 + side, top + side};
        const bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
        if (radio) {
            const std::int32_t r = side / 2;
            // The white disc comes first, so the inside of the mark is white whatever brush the
            // parent gave. With a side of 11 the radius is 5 and the dot of a checked button has
            // radius 2.
            Circle(dc, box.left + r, box.top + r, r, kWhite, true);
            Circle(dc, box.left + r, box.top + r, r, textColour, false);
            if (s->check == BST_CHECKED) Circle(dc, box.left + r, box.top + r, std::max(1, r - 3), textColour, true);
        } else {
            Fill(dc, box, kWhite);
            Frame(dc, box, textColour);
            if (s->check == BST_CHECKED) DrawCheckMark(dc, box, textColour);
        }
        Rect text{box.right + kTextMargin, rc.top, rc.right, rc.bottom};
        SetTextColor(dc, textColour);
        SetBkMode(dc, TRANSPARENT);
        if (!caption.empty())
            DrawText(dc, caption.c_str(), static_cast<int>(caption.size()), &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        if (s->focused) {
            // Around the mark (and caption): the phone shows which box is current even unlabelled.
            Rect f{rc.left, rc.top, caption.empty() ? box.right + 1 : rc.right, rc.bottom};
            // With a caption the rectangle spans the whole button; without one it ends just right
            // of the mark.
            DrawFocusRect(dc, &f);
        }
    }
    SelectObject(dc, oldFont);
}

// CommonMessage sees each message first; when it returns true, r is the final answer. The state
// can be null afterwards, so each case that uses it tests it.
LRESULT ButtonProc(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (LRESULT r; CommonMessage<ButtonState>(hwnd, message, wParam, lParam, &r)) return r;
    ButtonState* s = State<ButtonState>(hwnd);
    switch (message) {
        case WM_PAINT:
            PaintButton(hwnd);
            return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            if (s) s->focused = message == WM_SETFOCUS;
            InvalidateRect(hwnd, nullptr, false);
            return 0;
        case WM_KEYDOWN:
            // A disabled button swallows the key without clicking. The return below also keeps
            // other keys from DefWindowProc.
            if ((wParam == VK_RETURN || wParam == VK_SPACE) && IsWindowEnabled(hwnd)) ButtonClick(hwnd);
            return 0;
        case WM_SETTEXT:
            // DefWindowProc stores the title, which PaintButton reads back with
            // GetWindowTextString; the repaint is then all that is left to do.
            DefWindowProc(hwnd, message, wParam, lParam);
            InvalidateRect(hwnd, nullptr, true);
            return 1;
        case BM_GETCHECK:
            return s ? static_cast<LRESULT>(s->check) : 0;
        case BM_SETCHECK:
            if (!s) return 0;
            // Types without a mark ignore the message, so their check value stays unchecked in
            // BM_GETSTATE too. This only sets the mark: the parent is not notified and the other
            // radio buttons are left alone.
            if (ButtonType(hwnd) != BS_PUSHBUTTON && ButtonType(hwnd) != BS_DEFPUSHBUTTON &&
                ButtonType(hwnd) != BS_OWNERDRAW) {
                s->check = wParam == BST_CHECKED ? BST_CHECKED : BST_UNCHECKED;
                InvalidateRect(hwnd, nullptr, true);
            }
            return 0;
        case BM_GETSTATE:
            return s ? static_cast<LRESULT>(s->check | (s->pushed ? BST_PUSHED : 0) | (s->focused ? BST_FOCUS : 0)) : 0;
        case BM_SETSTATE:
            if (s) s->pushed = wParam != 0;
            InvalidateRect(hwnd, nullptr, true);
            return 0;
        case BM_CLICK:
            ButtonClick(hwnd);
            return 0;
        default:
            return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

// ---------------------------------------------------------------- LISTBOX

struct ListItem {
    std::u16string text;
    // The caller's own value, stored and returned unread and passed to the parent when it draws
    // the item.
    std::uintptr_t data = 0;
    // Kept in the item, so it moves along when rows are inserted or removed before it.
    bool selected = false;
};

// Row numbers count from 0, and -1 in current or anchor means none. Code that inserts or removes
// items has to adjust them, since they are positions and not references.
struct ListState {
    std::vector<ListItem> items;
    std::int32_t current = -1;  // caret item; in a single-selection list also the selection
    // Stored for the caller and moved by insertions; selection and drawing here do not use it.
    std::int32_t anchor = -1;
    // First row painted. A spinner paints the current item and does not look at it.
    std::int32_t top = 0;
    bool focused = false;
    HFONT font = nullptr;
    HWND spinner = nullptr;  // the up-down that made this list a spinner
};

bool Multiple(HWND hwnd) { return (GetWindowLongPtr(hwnd, GWL_STYLE) & LBS_MULTIPLESEL) != 0; }

std::int32_t Count(const ListState* s) { return static_cast<std::int32_t>(s->items.size()); }

// Counts the whole rows that fit, leaving two pixels for the frame: a height of 50 with lines of
// 12 gives 48 / 12 = 4. The result is at least 1, so ScrollToCurrent can always bring the current
// row into view.
std::int32_t VisibleRows(HWND hwnd, const ListState* s) {
    if (s->spinner) return 1;
    Rect rc;
    GetClientRect(hwnd, &rc);
    HDC dc = GetDC(hwnd);
    std::int32_t h = 12;
    if (dc) {
        // The line height depends on the font, so the control's font is selected for measuring and
        // the old one restored before the context is released.
        HGDIOBJ old = SelectObject(dc, ControlFont(s->font));
        h = LineHeight(dc);
        SelectObject(dc, old);
        ReleaseDC(hwnd, dc);
    }
    return std::max<std::int32_t>(1, (rc.bottom - rc.top - 2) / std::max(1, h));
}

// Moves top no further than needed. With 4 rows in view and top 0, current 6 gives top 3, so rows
// 3 to 6 show.
void ScrollToCurrent(HWND hwnd, ListState* s) {
    if (s->current < 0) return;
    const std::int32_t rows = VisibleRows(hwnd, s);
    if (s->current < s->top) s->top = s->current;
    if (s->current >= s->top + rows) s->top = s->current - rows + 1;
}

// An index of -1 clears the current item; one out of range is ignored. In a single-selection list
// the selected flags are rewritten to match, while in a multiple-selection list only the caret
// moves.
void SetCurrent(HWND hwnd, ListState* s, std::int32_t index, bool notify) {
    if (index < -1 || index >= Count(s)) return;
    const bool changed = index != s->current;
    s->current = index;
    if (!Multiple(hwnd))
        for (std::int32_t i = 0; i < Count(s); ++i) s->items[i].selected = i == index;
    ScrollToCurrent(hwnd, s);
    InvalidateRect(hwnd, nullptr, true);
    // Three conditions: the caller wants it (keys do, LB_SETCURSEL does not), the item really
    // changed, and the list has LBS_NOTIFY. It comes last so the parent finds the new item in
    // place.
    if (notify && changed && (GetWindowLongPtr(hwnd, GWL_STYLE) & LBS_NOTIFY)) Notify(hwnd, LBN_SELCHANGE);
}

// With nothing current, any step lands on item 0. At an end, a list stays put, which SetCurrent
// sees as no change and does not report; a spinner whose up-down has UDS_WRAP goes to the other
// end. With 3 items, a step down from item 2 gives 3, which becomes 0 or stays 2.
void Step(HWND hwnd, ListState* s, std::int32_t delta) {
    const std::int32_t n = Count(s);
    // Without this an empty list would be given index -1 or 0 by the limits below.
    if (n == 0) return;
    std::int32_t next = s->current < 0 ? 0 : s->current + delta;
    const bool wrap = s->spinner && (GetWindowLongPtr(s->spinner, GWL_STYLE) & UDS_WRAP);
    if (next < 0) next = wrap ? n - 1 : 0;
    if (next >= n) next = wrap ? 0 : n - 1;
    SetCurrent(hwnd, s, next, true);
}

void PaintList(HWND hwnd) {
    ListState* s = State<ListState>(hwnd);
    ControlPaint paint(hwnd);
    HDC dc = paint.dc;
    const Rect rc = paint.rc;
    if (!dc || !s) return;
    HGDIOBJ oldFont = SelectObject(dc, ControlFont(s->font));
    HBRUSH bg = AskColours(hwnd, dc, WM_CTLCOLORLISTBOX, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SelectObject(dc, ControlFont(s->font));  // the parent may set the font as it answers
    const COLORREF textColour = GetTextColor(dc);
    FillRect(dc, &rc, bg);
    SetBkMode(dc, TRANSPARENT);
    const std::int32_t h = LineHeight(dc);
    const auto style = static_cast<std::uint32_t>(GetWindowLongPtr(hwnd, GWL_STYLE));
    const bool rtl = (GetWindowLongPtr(hwnd, GWL_EXSTYLE) & WS_EX_RIGHT) != 0;
    auto drawRow = [&](std::int32_t index, Rect row) {
        const ListItem& it = s->items[index];
        // A spinner shows one item that is current by definition, so its highlight marks the focus
        // instead of the selection.
        const bool highlight = s->spinner ? s->focused : it.selected;
        // A spinner draws its text itself even when the list is owner-drawn.
        if ((style & LBS_OWNERDRAWFIXED) && !s->spinner) {
            DrawItem di;
            di.ctlType = ODT_LISTBOX;
            di.ctlId = static_cast<std::uint32_t>(GetWindowLongPtr(hwnd, GWL_ID));
            di.itemId = static_cast<std::uint32_t>(index);
            di.itemAction = ODA_DRAWENTIRE;
            di.itemState = (it.selected ? ODS_SELECTED : 0) | (s->focused && index == s->current ? ODS_FOCUS : 0);
            di.hwndItem = hwnd;
            di.hdc = dc;
            di.rcItem = row;
            di.itemData = it.data;
            if (HWND parent = GetParent(hwnd)) SendMessage(parent, WM_DRAWITEM, di.ctlId, reinterpret_cast<LPARAM>(&di));
            // The parent may have selected another font while drawing; the next row must start
            // from the control's own.
            SelectObject(dc, ControlFont(s->font));
            return;
        }
        if (highlight) Fill(dc, row, kSelection);
        SetTextColor(dc, highlight ? kWhite : textColour);
        Rect text{row.left + 2, row.top, row.right - 2, row.bottom};
        // DT_NOPREFIX shows an ampersand in an item's text as it is, where a button's caption
        // treats it as a prefix.
        DrawText(dc, it.text.c_str(), static_cast<int>(it.text.size()), &text,
                 (rtl ? DT_RIGHT : DT_LEFT) | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        if (!s->spinner && s->focused && index == s->current) DrawFocusRect(dc, &row);
    };
    if (s->spinner) {
        // Without a valid current item the spinner shows just its background and frame.
        if (s->current >= 0 && s->current < Count(s)) drawRow(s->current, {rc.left + 1, rc.top + 1, rc.right - 1, rc.bottom - 1});
        Frame(dc, rc, kBlack);
    } else {
        std::int32_t y = rc.top + 1;
        // The last row may be cut off: at a height of 50 with lines of 12, rows start at 1, 13,
        // 25, 37 and 49, so a sliver of a fifth is painted although VisibleRows counts 4.
        for (std::int32_t i = s->top; i < Count(s) && y < rc.bottom; ++i, y += h) drawRow(i, {rc.left + 1, y, rc.right - 1, y + h});
        if (style & WS_BORDER) Frame(dc, rc, kBlack);
    }
    SelectObject(dc, oldFont);
}

LRESULT ListProc(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (LRESULT r; CommonMessage<ListState>(hwnd, message, wParam, lParam, &r)) return r;
    ListState* s = State<ListState>(hwnd);
    if (!s) return DefWindowProc(hwnd, message, wParam, lParam);
    // Most list messages carry a row number in wParam. Reading it as signed lets a caller pass -1.
    const auto index = static_cast<std::int32_t>(static_cast<std::intptr_t>(wParam));
    switch (message) {
        case WM_PAINT:
            PaintList(hwnd);
            return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            s->focused = message == WM_SETFOCUS;
            InvalidateRect(hwnd, nullptr, false);
            if (GetWindowLongPtr(hwnd, GWL_STYLE) & LBS_NOTIFY) Notify(hwnd, s->focused ? LBN_SETFOCUS : LBN_KILLFOCUS);
            return 0;
        case WM_KEYDOWN: {
            // The direction comes from the up-down's style, not the list's: left and right step
            // the items only in a horizontal spinner.
            const bool horizontal = s->spinner && (GetWindowLongPtr(s->spinner, GWL_STYLE) & UDS_HORZ);
            if (wParam == VK_UP || (horizontal && wParam == VK_LEFT)) Step(hwnd, s, -1);
            else if (wParam == VK_DOWN || (horizontal && wParam == VK_RIGHT)) Step(hwnd, s, 1);
            else if (wParam == VK_HOME) SetCurrent(hwnd, s, Count(s) ? 0 : -1, true);
            else if (wParam == VK_END) SetCurrent(hwnd, s, Count(s) - 1, true);
            else if ((wParam == VK_SPACE || wParam == VK_RETURN) && Multiple(hwnd) && s->current >= 0) {
                // A toggle is a change by itself, so the parent is told without comparing old and
                // new.
                s->items[s->current].selected = !s->items[s->current].selected;
                InvalidateRect(hwnd, nullptr, true);
                if (GetWindowLongPtr(hwnd, GWL_STYLE) & LBS_NOTIFY) Notify(hwnd, LBN_SELCHANGE);
            }
            return 0;
        }
        case LB_ADDSTRING:
        case LB_INSERTSTRING: {
            if (Count(s) >= kListMaxItems) return LB_ERRSPACE;
            const auto* text = reinterpret_cast<const char16_t*>(lParam);
            // A null text is stored as an empty string. The item is built before its place is
            // known because the sorted search compares against it.
            ListItem item{text ? text : u"", 0, false};
            std::int32_t at;
            if (message == LB_ADDSTRING) {
                at = Count(s);
                if (GetWindowLongPtr(hwnd, GWL_STYLE) & LBS_SORT) {
                    // Compares by code unit, so case matters, and puts an equal text after those
                    // already there: adding "b" to "a", "b", "c" gives row 2. The binary search
                    // relies on the items being in order already.
                    auto pos = std::upper_bound(s->items.begin(), s->items.end(), item,
                                                [](const ListItem& a, const ListItem& b) { return a.text < b.text; });
                    at = static_cast<std::int32_t>(pos - s->items.begin());
                }
            } else {
                // A negative index appends. An index equal to the count appends too; a larger one
                // is refused below, before the list is touched.
                at = index < 0 || index > Count(s) ? Count(s) : index;
                if (index > Count(s)) return LB_ERR;
            }
            s->items.insert(s->items.begin() + at, std::move(item));
            // Keeps current and anchor on the same item: with current 2, an insertion at row 1
            // makes it 3. A value of -1 stays, as at is never negative.
            if (s->current >= at) ++s->current;
            if (s->anchor >= at) ++s->anchor;
            InvalidateRect(hwnd, nullptr, true);
            return at;
        }
        case LB_DELETESTRING:
            if (index < 0 || index >= Count(s)) return LB_ERR;
            s->items.erase(s->items.begin() + index);
            // Removing the current item leaves none current, and the neighbour is not chosen in
            // its place. A current item further down moves up by one to stay the same item. The
            // parent is not notified.
            if (s->current == index) s->current = -1;
            else if (s->current > index) --s->current;
            InvalidateRect(hwnd, nullptr, true);
            return Count(s);
        case LB_RESETCONTENT:
            s->items.clear();
            // The rows go, but the font, the focus flag and the spinner link stay, so the list can
            // be refilled at once.
            s->current = s->anchor = -1;
            s->top = 0;
            InvalidateRect(hwnd, nullptr, true);
            return 0;
        case LB_GETCOUNT:
            return Count(s);
        case LB_SETCURSEL:
            if (Multiple(hwnd)) return LB_ERR;
            if (index < -1 || index >= Count(s)) return LB_ERR;
            // Passes false, so the parent is not notified of a selection it set by message. An
            // index of -1 clears the selection and is returned as it is.
            SetCurrent(hwnd, s, index, false);
            return index;
        case LB_GETCURSEL:
            // In a multiple-selection list this is the caret item, whether or not it is selected.
            return s->current;
        case LB_SETSEL: {
            if (!Multiple(hwnd)) return LB_ERR;
            // Here the row is in lParam and wParam says select or deselect. A row of -1 applies to
            // all items and leaves the caret where it was.
            const auto at = static_cast<std::int32_t>(lParam);
            if (at < -1 || at >= Count(s)) return LB_ERR;
            for (std::int32_t i = 0; i < Count(s); ++i)
                if (at == -1 || i == at) s->items[i].selected = wParam != 0;
            if (at >= 0) s->current = at;
            InvalidateRect(hwnd, nullptr, true);
            return 0;
        }
        case LB_GETSEL:
            if (index < 0 || index >= Count(s)) return LB_ERR;
            return s->items[index].selected ? 1 : 0;
        case LB_GETSELCOUNT: {
            if (!Multiple(hwnd)) return LB_ERR;
            return std::count_if(s->items.begin(), s->items.end(), [](const ListItem& i) { return i.selected; });
        }
        case LB_GETSELITEMS: {
            if (!Multiple(hwnd)) return LB_ERR;
            // wParam, read as index, is the room in the caller's array. With rows 1, 3 and 4
            // selected and room for 2, it receives 1 and 3 and the answer is 2. A null array gives
            // 0.
            auto* out = reinterpret_cast<std::int32_t*>(lParam);
            std::int32_t n = 0;
            for (std::int32_t i = 0; i < Count(s) && out && n < index; ++i)
                if (s->items[i].selected) out[n++] = i;
            return n;
        }
        case LB_GETTEXTLEN:
            if (index < 0 || index >= Count(s)) return LB_ERR;
            return static_cast<LRESULT>(s->items[index].text.size());
        case LB_GETTEXT: {
            if (index < 0 || index >= Count(s) || !lParam) return LB_ERR;
            const std::u16string& t = s->items[index].text;
            auto* out = reinterpret_cast<char16_t*>(lParam);
            // copy writes no terminator, so it is added below. The caller's buffer must hold one
            // unit more than LB_GETTEXTLEN answers.
            t.copy(out, t.size());
            out[t.size()] = 0;
            return static_cast<LRESULT>(t.size());
        }
        case LB_SETITEMDATA:
            if (index < 0 || index >= Count(s)) return LB_ERR;
            s->items[index].data = static_cast<std::uintptr_t>(lParam);
            return 0;
        case LB_GETITEMDATA:
            if (index < 0 || index >= Count(s)) return LB_ERR;
            return static_cast<LRESULT>(s->items[index].data);
        case LB_SETTOPINDEX:
            // The max lets row 0 pass in an empty list, so a caller can reset the scroll position
            // before filling it.
            if (index < 0 || index >= std::max(1, Count(s))) return LB_ERR;
            s->top = index;
            InvalidateRect(hwnd, nullptr, true);
            return 0;
        case LB_GETTOPINDEX:
            return s->top;
        case LB_SETANCHORINDEX:
            if (index < 0 || index >= Count(s)) return LB_ERR;
            s->anchor = index;
            return 0;
        case LB_GETANCHORINDEX:
            return s->anchor;
        case LB_SETCARETINDEX:
            if (index < 0 || index >= Count(s)) return LB_ERR;
            // Moves the caret and scrolls to it; the selected flags are left as they are and the
            // parent is not notified.
            s->current = index;
            ScrollToCurrent(hwnd, s);
            InvalidateRect(hwnd, nullptr, true);
            return 0;
        case LB_GETCARETINDEX:
            return s->current;
        case LBM_SETSPINNER:
            // wParam is the up-down, or 0 to become an ordinary list again. The up-down sends this
            // when it takes or leaves its buddy and when it is destroyed.
            s->spinner = reinterpret_cast<HWND>(wParam);
            s->top = 0;
            InvalidateRect(hwnd, nullptr, true);
            return 1;
        case LBM_STEP:
            // Here index is the signed number of steps. The path is the same as for the arrow
            // keys, so LBN_SELCHANGE goes out for a change.
            Step(hwnd, s, index);
            return s->current;
        default:
            return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

// ---------------------------------------------------------------- STATIC

struct StaticState {
    HFONT font = nullptr;
};

LRESULT StaticProc(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (LRESULT r; CommonMessage<StaticState>(hwnd, message, wParam, lParam, &r)) return r;
    StaticState* s = State<StaticState>(hwnd);
    switch (message) {
        case WM_SETTEXT:
            DefWindowProc(hwnd, message, wParam, lParam);
            InvalidateRect(hwnd, nullptr, true);
            return 1;
        case WM_PAINT: {
            ControlPaint paint(hwnd);
            HDC dc = paint.dc;
            Rect rc = paint.rc;
            if (dc && s) {
                HGDIOBJ old = SelectObject(dc, ControlFont(s->font));
                HBRUSH bg = AskColours(hwnd, dc, WM_CTLCOLORSTATIC, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
                SelectObject(dc, ControlFont(s->font));  // the parent may set the font as it answers
                FillRect(dc, &rc, bg);
                // AskColours sets an opaque background; transparent text lets the brush just
                // painted show between the letters.
                SetBkMode(dc, TRANSPARENT);
                const auto style = static_cast<std::uint32_t>(GetWindowLongPtr(hwnd, GWL_STYLE));
                // The low two style bits hold the alignment; values other than centre and right
                // are drawn to the left.
                const std::uint32_t align = (style & 3) == SS_CENTER ? DT_CENTER : (style & 3) == SS_RIGHT ? DT_RIGHT : DT_LEFT;
                const std::u16string text = GetWindowTextString(hwnd);
                DrawText(dc, text.c_str(), static_cast<int>(text.size()), &rc, align | DT_WORDBREAK);
                if (style & WS_BORDER) Frame(dc, rc, kBlack);
                SelectObject(dc, old);
            }
            return 0;
        }
        default:
            return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

// ---------------------------------------------------------------- up-down

struct UpDownState {
    // A handle, not ownership: the buddy can be destroyed first, which is why IsWindow is asked
    // before it is released or moved.
    HWND buddy = nullptr;
    // pos counts when the buddy is not a list box; a list box keeps its own current item.
    std::int32_t low = 0, high = 100, pos = 0;
};

bool IsListBox(HWND hwnd) { return OfClass(hwnd, kListBoxClass); }

// Places the up-down in the strip it takes from the buddy's side and narrows the buddy.
void AttachBuddy(HWND hwnd, UpDownState* s, HWND buddy) {
    // A list box that is being replaced gets its ordinary look back. The same buddy set again is
    // not released first.
    if (s->buddy && s->buddy != buddy && IsWindow(s->buddy) && IsListBox(s->buddy))
        SendMessage(s->buddy, LBM_SETSPINNER, 0, 0);
    s->buddy = buddy;
    // A null buddy ends here: the old one has been let go and nothing is placed.
    if (!buddy || !IsWindow(buddy)) return;
    const auto style = static_cast<std::uint32_t>(GetWindowLongPtr(hwnd, GWL_STYLE));
    if (style & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT)) {
        Rect br;
        GetWindowRect(buddy, &br);
        Point origin{br.left, br.top};
        // GetWindowRect gives screen coordinates, while MoveWindow wants the parent's. Both
        // windows are moved with the converted origin, so the up-down has to share the buddy's
        // parent.
        if (HWND parent = GetParent(buddy)) ScreenToClient(parent, &origin);
        const std::int32_t bw = br.right - br.left, bh = br.bottom - br.top;
        // Two arrows side by side need twice the width, but the strip takes at most half of the
        // buddy.
        const std::int32_t strip = std::min(bw / 2, (style & UDS_HORZ) ? 2 * kUpDownWidth : kUpDownWidth);
        if (style & UDS_ALIGNLEFT) {
            MoveWindow(buddy, origin.x + strip, origin.y, bw - strip, bh, false);
            MoveWindow(hwnd, origin.x, origin.y, strip, bh, true);
        } else {
            // With a buddy 100 wide at x = 10 and a strip of 12, the buddy shrinks to 88 and the
            // up-down goes to x = 98; together they cover the buddy's old place.
            MoveWindow(buddy, origin.x, origin.y, bw - strip, bh, false);
            MoveWindow(hwnd, origin.x + bw - strip, origin.y, strip, bh, true);
        }
    }
    // Completes the link in both directions: the list reads the wrap and direction styles from the
    // up-down, and the up-down sends it steps.
    if (IsListBox(buddy)) SendMessage(buddy, LBM_SETSPINNER, reinterpret_cast<WPARAM>(hwnd), 0);
}

void Arrow(HDC dc, const Rect& r, std::int32_t direction /* 0 up 1 down 2 left 3 right */, COLORREF colour) {
    const std::int32_t cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    const std::int32_t w = r.right - r.left, h = r.bottom - r.top;
    std::int32_t size = std::max(1, std::min(w, h) / 2 - 1);
    // A sideways arrow spreads along the height: in the half of one up-down's strip (a pair side
    // by side where a single up-down stands) it may take half the width, so it stays readable.
    if (direction >= 2 && 2 * w <= kUpDownWidth) size = std::max(size, std::min(w / 2, h / 4));
    for (std::int32_t i = 0; i < size; ++i) {
        // Line i reaches i pixels to each side, so i = 0 is the tip. Up and left build away from a
        // tip at the low coordinate, down and right from one at the high coordinate.
        const std::int32_t half = i;
        switch (direction) {
            case 0: Fill(dc, {cx - half, cy - size / 2 + i, cx + half + 1, cy - size / 2 + i + 1}, colour); break;
            case 1: Fill(dc, {cx - half, cy + size / 2 - i, cx + half + 1, cy + size / 2 - i + 1}, colour); break;
            case 2: Fill(dc, {cx - size / 2 + i, cy - half, cx - size / 2 + i + 1, cy + half + 1}, colour); break;
            default: Fill(dc, {cx + size / 2 - i, cy - half, cx + size / 2 - i + 1, cy + half + 1}, colour); break;
        }
    }
}

LRESULT UpDownProc(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (LRESULT r; CommonMessage<UpDownState>(hwnd, message, wParam, lParam, &r)) return r;
    UpDownState* s = State<UpDownState>(hwnd);
    switch (message) {
        case WM_DESTROY:
            // Otherwise the list would stay a spinner and go on reading styles from a dead
            // up-down. A buddy that was destroyed first is skipped.
            if (s && s->buddy && IsWindow(s->buddy) && IsListBox(s->buddy)) SendMessage(s->buddy, LBM_SETSPINNER, 0, 0);
            return 0;
        case UDM_SETBUDDY: {
            if (!s) return 0;
            // Saved before AttachBuddy overwrites it, because the answer is the previous buddy.
            HWND old = s->buddy;
            AttachBuddy(hwnd, s, reinterpret_cast<HWND>(wParam));
            return reinterpret_cast<LRESULT>(old);
        }
        case UDM_GETBUDDY:
            return s ? reinterpret_cast<LRESULT>(s->buddy) : 0;
        case UDM_SETRANGE32:
            if (s) {
                s->low = static_cast<std::int32_t>(wParam);
                s->high = static_cast<std::int32_t>(lParam);
            }
            return 0;
        case UDM_GETRANGE32:
            // Either pointer may be null when the caller wants just one end of the range.
            if (s && wParam) *reinterpret_cast<std::int32_t*>(wParam) = s->low;
            if (s && lParam) *reinterpret_cast<std::int32_t*>(lParam) = s->high;
            return 0;
        case UDM_SETPOS32:
            if (!s) return 0;
            // std::clamp needs its lower bound first, and the range may have been set with low
            // above high; min and max put the ends in order. The answer is the new position after
            // limiting.
            s->pos = std::clamp(static_cast<std::int32_t>(lParam), std::min(s->low, s->high), std::max(s->low, s->high));
            return s->pos;
        case UDM_GETPOS32:
            return s ? s->pos : 0;
        case WM_KEYDOWN: {
            // The arrows themselves: step the buddy list, or the position.
            if (!s) return 0;
            // Only the two keys along the control's own direction count; the others leave delta 0
            // and do nothing.
            const bool horizontal = (GetWindowLongPtr(hwnd, GWL_STYLE) & UDS_HORZ) != 0;
            std::int32_t delta = 0;
            if (wParam == (horizontal ? VK_LEFT : VK_UP)) delta = horizontal ? -1 : -1;
            if (wParam == (horizontal ? VK_RIGHT : VK_DOWN)) delta = 1;
            if (delta == 0) return 0;
            if (s->buddy && IsListBox(s->buddy)) {
                // The cast through intptr_t keeps the sign of -1 in the unsigned wParam; ListProc
                // turns it back the same way.
                SendMessage(s->buddy, LBM_STEP, static_cast<WPARAM>(static_cast<std::intptr_t>(delta)), 0);
            } else {
                // Up means the previous item in a list but a higher number here, so the vertical
                // delta is negated: up from 5 gives 6. Right also gives 6. From 100 in a range of
                // 0 to 100, up gives 101, which becomes 0 with UDS_WRAP and 100 without.
                std::int32_t next = s->pos + (horizontal ? delta : -delta);
                const bool wrap = (GetWindowLongPtr(hwnd, GWL_STYLE) & UDS_WRAP) != 0;
                if (next > s->high) next = wrap ? s->low : s->high;
                if (next < s->low) next = wrap ? s->high : s->low;
                s->pos = next;
            }
            return 0;
        }
        case WM_PAINT: {
            ControlPaint paint(hwnd);
            HDC dc = paint.dc;
            const Rect rc = paint.rc;
            if (dc) {
                Fill(dc, rc, RGB(192, 192, 192));
                Frame(dc, rc, kBlack);
                const bool horizontal = (GetWindowLongPtr(hwnd, GWL_STYLE) & UDS_HORZ) != 0;
                if (horizontal) {
                    const std::int32_t mid = (rc.left + rc.right) / 2;
                    Arrow(dc, {rc.left, rc.top, mid, rc.bottom}, 2, kBlack);
                    Arrow(dc, {mid, rc.top, rc.right, rc.bottom}, 3, kBlack);
                    // The dividing line is drawn after the arrows, so it stays whole where an
                    // arrow reaches the middle.
                    Fill(dc, {mid, rc.top, mid + 1, rc.bottom}, kBlack);
                } else {
                    const std::int32_t mid = (rc.top + rc.bottom) / 2;
                    Arrow(dc, {rc.left, rc.top, rc.right, mid}, 0, kBlack);
                    Arrow(dc, {rc.left, mid, rc.right, rc.bottom}, 1, kBlack);
                    Fill(dc, {rc.left, mid, rc.right, mid + 1}, kBlack);
                }
            }
            return 0;
        }
        default:
            return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

// Reserves one pointer of window words per window. No class background is given, since each
// control fills its own when it paints.
void Register(const char16_t* name, WNDPROC proc) {
    WindowClass wc;
    wc.style = CS_GLOBALCLASS;
    wc.proc = proc;
    wc.windowExtra = sizeof(void*);
    wc.className = name;
    RegisterClass(wc);
}

}  // namespace

// May be called any number of times and from several threads: the first call does the work, and
// others wait until it is finished. The drawing hooks go in before the classes, so that a control
// cannot be created from them without its drawing in place.
void RegisterControlClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        InstallWindowDrawing();
        Register(kEditClass, EditProc);
        Register(kButtonClass, ButtonProc);
        Register(kListBoxClass, ListProc);
        Register(kStaticClass, StaticProc);
        Register(kUpDownClass, UpDownProc);
    });
}

}  // namespace plat
