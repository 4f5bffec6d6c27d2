// The EDIT control class.
//
// The text lives in the window's title, so SetWindowText and GetWindowText read and write it
// directly; the control keeps the selection (anchor and caret, in characters), the limit, the
// password character, the input mode and the first character shown. Typing (WM_CHAR) replaces
// the selection; Backspace and Delete remove it or one character; left, right, Home and End move
// the caret (up and down move between lines of a multi-line edit). Every change the user makes
// is announced to the parent with EN_UPDATE, then EN_CHANGE; a character that would pass the
// limit is refused with EN_MAXTEXT. Text set by WM_SETTEXT or EM_REPLACESEL is taken as given.
// With ES_EX_CLEARONBACKPRESSHOLD a held back key (its repeats) clears the whole text.
#include <algorithm>
#include <vector>

#include "controls_internal.h"

namespace plat {

using namespace ctl;

namespace {

constexpr COLORREF kBlack = RGB(0, 0, 0);
// Pixels kept free at the left and right of the text, and above the first line of a multi-line
// edit.
constexpr std::int32_t kMargin = 2;
constexpr char16_t kDefaultPasswordChar = u'*';

// Offsets here index the UTF-16 units of the window title. The title can be rewritten without this
// state being told, so the offsets may lie past the end until Clamp pulls them back.
struct EditState {
    // Equal anchor and caret mean there is no selection. The caret may lie before the anchor, so
    // code that needs an ordered range goes through Selection.
    std::int32_t anchor = 0;
    std::int32_t caret = 0;
    std::int32_t limit = kEditMaxText;
    char16_t passwordChar = 0;
    std::int32_t inputMode = EIM_SPELL;
    std::int32_t firstShown = 0;  // single line: first character in view
    std::uint32_t exStyle = 0;    // ES_EX_*
    bool focused = false;
    HFONT font = nullptr;
};

std::uint32_t Style(HWND hwnd) { return static_cast<std::uint32_t>(GetWindowLongPtr(hwnd, GWL_STYLE)); }

std::int32_t Len(const std::u16string& s) { return static_cast<std::int32_t>(s.size()); }

// Run this against the current text length before using the offsets as indexes; a stale offset
// would otherwise reach past the end of the string.
void Clamp(EditState* s, std::int32_t length) {
    s->anchor = std::clamp(s->anchor, 0, length);
    s->caret = std::clamp(s->caret, 0, length);
}

// The selection as start <= end.
void Selection(const EditState* s, std::int32_t* start, std::int32_t* end) {
    *start = std::min(s->anchor, s->caret);
    *end = std::max(s->anchor, s->caret);
}

// Call this once the new text and caret are stored, since the parent may read them while it
// handles either notification.
void Changed(HWND hwnd) {
    Notify(hwnd, EN_UPDATE);
    InvalidateRect(hwnd, nullptr, true);
    Notify(hwnd, EN_CHANGE);
}

// Replaces the selection with the text; false when the limit leaves no room for any of it.
bool Replace(HWND hwnd, EditState* s, std::u16string insert, bool userEdit) {
    std::u16string text = GetWindowTextString(hwnd);
    Clamp(s, Len(text));
    std::int32_t start, end;
    Selection(s, &start, &end);
    // Room is the limit less the text that stays once the selection is gone. With a limit of 10,
    // 10 characters and 3 of them selected, it is 10 - 7 = 3. It goes negative when a program has
    // set text longer than the limit.
    const std::int32_t room = s->limit - (Len(text) - (end - start));
    if (userEdit && Len(insert) > room) {
        if (room <= 0 && !insert.empty()) {
            Notify(hwnd, EN_MAXTEXT);
            return false;
        }
        // A deletion comes here too when the text is over the limit: with room at -2 an empty
        // insert counts as too long, and the max keeps the size passed to resize from being
        // negative. The selection is then still removed.
        insert.resize(std::max(0, room));
    }
    text.replace(start, end - start, insert);
    SetWindowText(hwnd, text.c_str());
    // The selection collapses behind the inserted text: "abcd" with 1 to 3 selected and "X"
    // inserted becomes "aXd" with the caret at 2. This precedes the notifications, so the parent
    // sees the final position.
    s->anchor = s->caret = start + Len(insert);
    if (userEdit) Changed(hwnd);
    else InvalidateRect(hwnd, nullptr, true);
    return true;
}

// Start of the line holding position p, and its end (before the line break).
void LineAround(const std::u16string& t, std::int32_t p, std::int32_t* start, std::int32_t* end) {
    // Going back stops just after a line feed, going forward stops at either break character. In
    // "ab\r\ncd", position 5 gives start 4 and end 6; an empty line gives two equal values.
    std::int32_t a = p;
    while (a > 0 && t[a - 1] != u'\n') --a;
    std::int32_t b = p;
    while (b < Len(t) && t[b] != u'\r' && t[b] != u'\n') ++b;
    *start = a;
    *end = b;
}

// The caret must already be clamped, as KeyDown does. The column is counted in characters from the
// line start and is not remembered, so passing through a short line loses the old column. With
// "abcd\r\nef" and the caret at 3, down gives min(6 + 3, 8) = 8.
void MoveLine(HWND hwnd, EditState* s, bool down) {
    const std::u16string t = GetWindowTextString(hwnd);
    std::int32_t a, b;
    LineAround(t, s->caret, &a, &b);
    const std::int32_t column = s->caret - a;
    if (down) {
        std::int32_t next = b;
        if (next < Len(t) && t[next] == u'\r') ++next;
        // On the last line there is nothing to step over, so the function leaves caret and
        // selection as they were. A text ending in a line break still has an empty line after it
        // that can be reached.
        if (next < Len(t) && t[next] == u'\n') ++next;
        else if (next >= Len(t)) return;
        std::int32_t na, nb;
        LineAround(t, next, &na, &nb);
        s->caret = std::min(na + column, nb);
    } else {
        if (a == 0) return;
        // The character before a line start is its line feed; stepping onto the carriage return as
        // well puts prev at the end of the line above. In "ab\r\ncd" with the caret at 5, a is 4,
        // prev goes from 3 to 2, and the caret lands at 1.
        std::int32_t prev = a - 1;
        if (prev > 0 && t[prev - 1] == u'\r') --prev;
        std::int32_t pa, pb;
        LineAround(t, prev, &pa, &pb);
        s->caret = std::min(pa + column, pb);
    }
    s->anchor = s->caret;
}

// Cases that break fall through to the repaint at the end. Delete returns instead, because Replace
// does its own repaint and notifying.
void KeyDown(HWND hwnd, EditState* s, WPARAM key) {
    const std::u16string t = GetWindowTextString(hwnd);
    Clamp(s, Len(t));
    std::int32_t start, end;
    Selection(s, &start, &end);
    switch (key) {
        case VK_LEFT:
            // With a selection, the arrow only collapses it to the side it points to: for 2 to 5,
            // left gives 2 and right gives 5. Without one, the caret moves by one and stops at the
            // ends of the text.
            s->caret = start == end ? std::max(0, s->caret - 1) : start;
            s->anchor = s->caret;
            break;
        case VK_RIGHT:
            s->caret = start == end ? std::min(Len(t), s->caret + 1) : end;
            s->anchor = s->caret;
            break;
        case VK_HOME:
            s->anchor = s->caret = 0;
            break;
        case VK_END:
            s->anchor = s->caret = Len(t);
            break;
        case VK_UP:
        case VK_DOWN:
            if (Style(hwnd) & ES_MULTILINE) MoveLine(hwnd, s, key == VK_DOWN);
            break;
        case VK_DELETE:
            if (Style(hwnd) & ES_READONLY) return;
            if (start == end) {
                // Leaving here at the end of the text keeps the parent from being told of a change
                // that did not happen.
                if (end >= Len(t)) return;
                // A line break goes as one.
                s->anchor = start;
                // The range to delete is expressed as a selection, which Replace then removes. In
                // "a\r\nb" with the caret at 1 it becomes 1 to 3, leaving "ab".
                s->caret = (t[end] == u'\r' && end + 1 < Len(t) && t[end + 1] == u'\n') ? end + 2 : end + 1;
            }
            Replace(hwnd, s, u"", true);
            return;
        default:
            return;
    }
    InvalidateRect(hwnd, nullptr, true);
}

void Char(HWND hwnd, EditState* s, char16_t c, LPARAM lParam) {
    const std::uint32_t style = Style(hwnd);
    if (style & ES_READONLY) return;
    // Backspace is itself a control character, so it has to be handled before the test below that
    // drops those.
    if (c == VK_BACK) {
        const std::u16string t = GetWindowTextString(hwnd);
        Clamp(s, Len(t));
        // Bit 30 of lParam tells that the key was already down, which marks an auto-repeat. The
        // first press therefore deletes normally and the first repeat clears what is left.
        const bool held = (lParam & (LPARAM(1) << 30)) != 0;
        if (held && (s->exStyle & ES_EX_CLEARONBACKPRESSHOLD)) {
            // Further repeats arrive while the key stays down; with the text already empty they
            // must not announce more changes.
            if (t.empty()) return;
            s->anchor = 0;
            s->caret = Len(t);
            Replace(hwnd, s, u"", true);
            return;
        }
        std::int32_t start, end;
        Selection(s, &start, &end);
        if (start == end) {
            if (start == 0) return;
            s->caret = start;
            // The mirror of Delete, looking backwards: in "a\r\nb" with the caret at 3 the anchor
            // goes to 1, so both break characters go together.
            s->anchor = (start >= 2 && t[start - 1] == u'\n' && t[start - 2] == u'\r') ? start - 2 : start - 1;
        }
        Replace(hwnd, s, u"", true);
        return;
    }
    if (c == u'\r') {
        if ((style & ES_MULTILINE) && (style & ES_WANTRETURN)) Replace(hwnd, s, u"\r\n", true);
        return;
    }
    if (c < 32) return;  // other control characters type nothing
    // This filters typing only. Text from WM_SETTEXT or EM_REPLACESEL does not pass through here
    // and may hold other characters.
    if ((style & ES_NUMBER) && !(c >= u'0' && c <= u'9')) return;
    Replace(hwnd, s, std::u16string(1, c), true);
}

// What the field shows: the text, or one password character per character.
std::u16string Shown(HWND hwnd, const EditState* s) {
    std::u16string t = GetWindowTextString(hwnd);
    // Masking keeps the length, so caret and selection offsets into the real text also fit the
    // masked one. A multi-line edit ignores the password character.
    if (s->passwordChar && !(Style(hwnd) & ES_MULTILINE)) t.assign(t.size(), s->passwordChar);
    return t;
}

void Paint(HWND hwnd, EditState* s) {
    ControlPaint paint(hwnd);
    HDC dc = paint.dc;
    const Rect rc = paint.rc;
    if (!dc) return;
    const std::uint32_t style = Style(hwnd);
    HGDIOBJ oldFont = SelectObject(dc, ControlFont(s->font));
    HBRUSH fallback = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    // A read-only edit asks for its colours with the message a static control uses, so the parent
    // can give it a different look.
    HBRUSH bg = AskColours(hwnd, dc, (style & ES_READONLY) ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT, fallback);
    SelectObject(dc, ControlFont(s->font));  // the parent may set the font as it answers
    // Read after the parent has answered, so that a text colour it set on the DC is used for both
    // the text and the caret bar.
    const COLORREF textColour = GetTextColor(dc);
    FillRect(dc, &rc, bg);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, textColour);
    const std::u16string shown = Shown(hwnd, s);
    Clamp(s, Len(shown));
    std::int32_t selStart, selEnd;
    Selection(s, &selStart, &selEnd);
    const std::int32_t lineH = LineHeight(dc);
    const std::int32_t width = rc.right - rc.left - 2 * kMargin;
    const bool right = (GetWindowLongPtr(hwnd, GWL_EXSTYLE) & WS_EX_RIGHT) != 0 || (style & ES_RIGHT);

    // Lines: [start, end) ranges of the shown text.
    struct Line { std::int32_t start, end; };
    std::vector<Line> lines;
    if (style & ES_MULTILINE) {
        std::int32_t a = 0;
        // The loop runs one step past the last character so that the final line, which has no
        // break, is added too. Empty text yields one empty line, which gives the caret a place to
        // be drawn.
        for (std::int32_t i = 0; i <= Len(shown); ++i) {
            if (i == Len(shown) || shown[i] == u'\n') {
                // The i > a test makes sure the character before belongs to this line, and the
                // carriage return is left out of the drawn range.
                std::int32_t e = (i > a && shown[i - 1] == u'\r') ? i - 1 : i;
                lines.push_back({a, e});
                a = i + 1;
            }
        }
    } else {
        // Keep the caret in view: scroll the first shown character.
        s->firstShown = std::clamp(s->firstShown, 0, Len(shown));
        if (s->caret < s->firstShown) s->firstShown = s->caret;
        // Characters are dropped from the left until the text before the caret fits. The one pixel
        // taken off the width leaves space for the caret bar.
        while (s->firstShown < s->caret &&
               TextWidth(dc, shown.substr(s->firstShown, s->caret - s->firstShown)) > width - 1)
            ++s->firstShown;
        lines.push_back({s->firstShown, Len(shown)});
    }
    std::int32_t y = rc.top + kMargin;
    // A single line is centred vertically; if the control is lower than the line, the max keeps
    // the text at the top edge.
    if (!(style & ES_MULTILINE)) y = rc.top + std::max(0, (rc.bottom - rc.top - lineH) / 2);
    for (const Line& line : lines) {
        const std::u16string part = shown.substr(line.start, line.end - line.start);
        const std::int32_t partW = TextWidth(dc, part);
        const std::int32_t x0 = right ? rc.right - kMargin - partW : rc.left + kMargin;
        // Gives the x of a position by measuring the text before it on the same line, so p must
        // not be less than the line's start.
        auto xAt = [&](std::int32_t p) { return x0 + TextWidth(dc, shown.substr(line.start, p - line.start)); };
        if (!part.empty()) TextOut(dc, x0, y, part.data(), static_cast<int>(part.size()));
        // Cuts the selection down to this line: 1 to 6 on a line spanning 4 to 8 gives 4 to 6. On
        // a line outside the selection a is not below b, and nothing is inverted.
        const std::int32_t a = std::max(selStart, line.start), b = std::min(selEnd, line.end);
        // Inverting works on pixels already there, so it has to follow the fill and the text.
        if (s->focused && a < b) PatBlt(dc, xAt(a), y, xAt(b) - xAt(a), lineH, DSTINVERT);
        if (s->focused && s->caret >= line.start && s->caret <= line.end)
            Fill(dc, {xAt(s->caret), y, xAt(s->caret) + 1, y + lineH}, textColour);
        y += lineH;
        if (y >= rc.bottom) break;
    }
    if (style & WS_BORDER) Frame(dc, rc, kBlack);
    SelectObject(dc, oldFont);
}

}  // namespace

LRESULT EditProc(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    // The shared handling goes first. The password default is set after it because the state is
    // used without a null check at that point.
    if (LRESULT r; CommonMessage<EditState>(hwnd, message, wParam, lParam, &r)) {
        if (message == WM_CREATE && (Style(hwnd) & ES_PASSWORD))
            State<EditState>(hwnd)->passwordChar = kDefaultPasswordChar;
        return r;
    }
    EditState* s = State<EditState>(hwnd);
    // The state may be absent, and the cases below all rely on it.
    if (!s) return DefWindowProc(hwnd, message, wParam, lParam);
    switch (message) {
        case WM_PAINT:
            Paint(hwnd, s);
            return 0;
        case WM_SETFOCUS:
            s->focused = true;
            InvalidateRect(hwnd, nullptr, false);
            Notify(hwnd, EN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            s->focused = false;
            InvalidateRect(hwnd, nullptr, false);
            Notify(hwnd, EN_KILLFOCUS);
            return 0;
        case WM_KEYDOWN:
            KeyDown(hwnd, s, wParam);
            return 0;
        case WM_CHAR:
            Char(hwnd, s, static_cast<char16_t>(wParam), lParam);
            return 0;
        case WM_SETTEXT:
            SetWindowText(hwnd, reinterpret_cast<const char16_t*>(lParam));
            s->anchor = s->caret = 0;
            s->firstShown = 0;
            InvalidateRect(hwnd, nullptr, true);
            return 1;
        case EM_GETSEL: {
            Clamp(s, static_cast<std::int32_t>(GetWindowTextString(hwnd).size()));
            std::int32_t start, end;
            Selection(s, &start, &end);
            if (wParam) *reinterpret_cast<std::int32_t*>(wParam) = start;
            if (lParam) *reinterpret_cast<std::int32_t*>(lParam) = end;
            // The result packs end into the high word and start into the low word, each capped at
            // 65535: 2 and 5 give 0x00050002. Longer texts need the two optional pointers for
            // exact values.
            return static_cast<LRESULT>((std::min(end, 0xFFFF) << 16) | std::min(start, 0xFFFF));
        }
        case EM_SETSEL: {
            const auto length = static_cast<std::int32_t>(GetWindowTextString(hwnd).size());
            const auto start = static_cast<std::int32_t>(static_cast<std::intptr_t>(wParam));
            const auto end = static_cast<std::int32_t>(lParam);
            // A start of -1 drops the selection and keeps the caret. Otherwise a negative end
            // means the end of the text, so 0 and -1 select everything, and a start above the end
            // is kept as a caret lying before the anchor.
            if (start == -1) {
                s->anchor = s->caret;
            } else {
                s->anchor = std::clamp(start, 0, length);
                s->caret = end < 0 ? length : std::clamp(end, 0, length);
            }
            InvalidateRect(hwnd, nullptr, false);
            return 0;
        }
        case EM_REPLACESEL:
            // A null pointer counts as empty text, so it just removes the selection. Passing false
            // skips the limit and the parent's notifications.
            Replace(hwnd, s, reinterpret_cast<const char16_t*>(lParam) ? reinterpret_cast<const char16_t*>(lParam) : u"",
                    false);
            return 0;
        case EM_LIMITTEXT: {
            // The cap comes before the narrowing cast, so a huge value cannot wrap to a small or
            // negative one. Zero selects the maximum, and text already longer than the new limit
            // is not cut.
            const auto n = static_cast<std::int32_t>(std::min<WPARAM>(wParam, kEditMaxText));
            s->limit = n <= 0 ? kEditMaxText : n;
            return 0;
        }
        case EM_GETLIMITTEXT:
            return s->limit;
        case EM_SETPASSWORDCHAR:
            // Only the display changes, as the title keeps the real text. Zero shows it plainly.
            s->passwordChar = static_cast<char16_t>(wParam);
            InvalidateRect(hwnd, nullptr, true);
            return 0;
        case EM_GETPASSWORDCHAR:
            return s->passwordChar;
        case EM_SETINPUTMODE:
            s->inputMode = static_cast<std::int32_t>(lParam);
            return 1;
        case EM_GETINPUTMODE:
            return s->inputMode;
        case EM_SETEXTENDEDSTYLE: {
            const std::uint32_t before = s->exStyle;
            const auto mask = static_cast<std::uint32_t>(wParam);
            // Only bits set in the mask change: 0101 with mask 0011 and value 0010 becomes 0110.
            // The caller gets the previous set back.
            s->exStyle = (before & ~mask) | (static_cast<std::uint32_t>(lParam) & mask);
            return before;
        }
        case EM_GETEXTENDEDSTYLE:
            return s->exStyle;
        case EM_SETREADONLY: {
            std::uint32_t style = Style(hwnd);
            // The flag lives in the window style, which is read afresh for each key and paint, so
            // the change applies from the next one.
            style = wParam ? (style | ES_READONLY) : (style & ~ES_READONLY);
            SetWindowLongPtr(hwnd, GWL_STYLE, style);
            InvalidateRect(hwnd, nullptr, true);
            return 1;
        }
        case EM_GETLINECOUNT: {
            if (!(Style(hwnd) & ES_MULTILINE)) return 1;
            const std::u16string t = GetWindowTextString(hwnd);
            // Counts line feeds as Paint does, so the result matches the lines it builds; empty
            // text counts as one line.
            return 1 + std::count(t.begin(), t.end(), u'\n');
        }
        default:
            return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

}  // namespace plat
