// The send-link dialog, the composer calls and the voice call (see app_sendlink.h).
#include "app_sendlink.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app_dialogs.h"
#include "app_shell.h"
#include "be_instance.h"
#include "plat/gdi.h"
#include "plat/listview.h"
#include "plat/messaging.h"
#include "plat/resource.h"
#include "plat/window.h"
#include "zdi_de.h"

namespace {

using namespace plat;

// Gathers the addresses the current page offers for sending, lists them in a modal dialog and
// hands the chosen one to the platform's composer. SendLink_OnCommand collects them into a record
// on its stack, runs the dialog and frees the link copy afterwards. The dialog keeps a pointer to
// that record in its window data, so the record has to outlive it. Filling the list and carrying
// out a choice both rebuild the entries from the record's flags, so a row number finds its entry
// only while those flags stay unchanged.
constexpr char16_t kAccountSms[] = u"SMS";
constexpr char16_t kAccountMail[] = u"ActiveSync";
constexpr char16_t kClassNote[] = u"IPM.NOTE";
constexpr char16_t kClassMms[] = u"IPM.MMS";
constexpr char16_t kClassMailTo[] = u"IPM.Note";
constexpr std::int32_t kStringUnits = 128;

enum class Part : std::uint8_t { Page, Link, Object };
enum class Channel : std::uint8_t { Text, Mail, Multimedia };

struct Entry {
  Part part;
  Channel channel;
  std::uint32_t string;
};

// The entries of the parts present, in the list's order.
std::int32_t Entries(const SendLinkRecord* r, Entry* out) {
  // Two entries for each flag, so the caller's array needs room for six. With page and object set
  // (1 | 4 = 5) the rows are 0 page as text, 1 page by mail, 2 object as multimedia, 3 object by
  // mail.
  std::int32_t n = 0;
  if (r->flags & kSendLinkPage) {
    out[n++] = {Part::Page, Channel::Text, 140};
    out[n++] = {Part::Page, Channel::Mail, 141};
  }
  if (r->flags & kSendLinkLink) {
    out[n++] = {Part::Link, Channel::Text, 138};
    out[n++] = {Part::Link, Channel::Mail, 139};
  }
  if (r->flags & kSendLinkObject) {
    out[n++] = {Part::Object, Channel::Multimedia, 142};
    out[n++] = {Part::Object, Channel::Mail, 143};
  }
  return n;
}

// Depends on SendLink_OnInitDialog having stored the pointer; the callers test the result for
// null.
SendLinkRecord* RecordOf(HWND dialog) { return reinterpret_cast<SendLinkRecord*>(GetWindowLongPtr(dialog, DWL_USER)); }

// Folds the composer's status into a yes or no: zero and above becomes 1, a negative status 0. A
// null pointer stands for a field the message does not use.
std::int32_t Compose(std::uint32_t flags, const char16_t* account, const char16_t* cls, const char16_t* to,
                     const char16_t* body, const char16_t* attachment) {
  MailComposeInfo info;
  info.flags = flags;
  info.account = account;
  info.messageClass = cls;
  info.to = to;
  info.body = body;
  info.attachment = attachment;
  return MailComposeMessage(&info) >= 0 ? 1 : 0;
}

}  // namespace

std::int32_t SendLink_ComposePage(const char16_t* text, std::int32_t email) {
  return Compose(MAIL_COMPOSE_OPEN, email ? kAccountMail : kAccountSms, kClassNote, nullptr, text, nullptr);
}

std::int32_t SendLink_ComposeLink(const char16_t* text, std::int32_t email) {
  if (!text) return 0;
  return Compose(MAIL_COMPOSE_OPEN, email ? kAccountMail : kAccountSms, kClassNote, nullptr, text, nullptr);
}

// The second argument works the other way round from the page and link functions: nonzero picks
// the SMS account, here with the multimedia class. The object travels as the attachment, with no
// body text.
std::int32_t SendLink_ComposeObject(const char16_t* object, std::int32_t multimedia) {
  if (!object) return 0;
  return Compose(MAIL_COMPOSE_OPEN, multimedia ? kAccountSms : kAccountMail, multimedia ? kClassMms : kClassNote,
                 nullptr, nullptr, object);
}

std::int32_t Mail_ComposeTo(const char16_t* address) {
  return Compose(MAIL_COMPOSE_OPEN, kAccountMail, kClassMailTo, address, nullptr, nullptr);
}

void Phone_MakeCall(const char16_t* number) {
  CellCallInfo info;
  info.number = number;
  CellCallRequest(&info);
}

// Clears the record first, so it can be freed even after an early return. What was found is told
// by the flags, not by the result: 0 is also returned without an engine, and an error status can
// come with the page and link already collected.
std::int32_t SendLink_Collect(AppContext* app, SendLinkRecord* r) {
  *r = SendLinkRecord{};
  if (!app || !app->engine) return 0;
  beGetPageInfo(app->engine, &app->pageInfo);
  if (app->pageInfo.url) {
    // Borrowed from app->pageInfo, which must not be refilled while the record is in use.
    r->pageUrl = app->pageInfo.url;
    r->flags |= kSendLinkPage;
  }
  char16_t* link = nullptr;
  if (beGetFocusedLinkInfo(app->engine, &link) == 0 && link) {
    // The count includes the terminator: a link of 3 characters gives n = 4 and copies 8 bytes. If
    // the allocation fails the flag stays clear and the link is simply not listed.
    const std::size_t n = std::char_traits<char16_t>::length(link) + 1;
    r->linkUrl = static_cast<char16_t*>(std::malloc(n * sizeof(char16_t)));
    if (r->linkUrl) {
      std::memcpy(r->linkUrl, link, n * sizeof(char16_t));
      r->flags |= kSendLinkLink;
    }
    // The engine's string goes back whether or not the copy succeeded.
    beFreePageInfo(app->engine, link);
  }
  DeControlMimeInfo info{};
  const std::int32_t status = beGetFocusedControlMimeInfo(app->engine, &info);
  if (status != 0) return status;
  // Only a body kept in a file can be attached: then its file name is the reference. A body
  // in memory is a buffer no composer can take.
  if (info.inFile == 1 && info.body) {
    r->object = static_cast<const char16_t*>(info.body);
    r->flags |= kSendLinkObject;
  }
  return 0;
}

void SendLink_FreeRecord(SendLinkRecord* r) {
  if (!r) return;
  // The pointer is cleared after the free, so a second call frees null, which does nothing.
  std::free(r->linkUrl);
  r->linkUrl = nullptr;
}

std::intptr_t SendLink_Show(HWND owner, SendLinkRecord* record) {
  // The record reaches WM_INITDIALOG as its lParam. The call returns after the dialog has closed,
  // so a record on the caller's stack lives long enough.
  return DialogBoxParam(App_GetResourceModule(), kSendLinkDialog, owner, SendLink_DlgProc,
                        reinterpret_cast<LPARAM>(record));
}

void SendLink_OnCommand(AppContext* app, HWND owner) {
  SendLinkRecord record{};
  SendLink_Collect(app, &record);
  // The dialog is offered for a page only.
  if (record.flags & kSendLinkPage) SendLink_Show(owner, &record);
  SendLink_FreeRecord(&record);
}

std::int32_t SendLink_OnInitDialog(HWND dialog, WPARAM, SendLinkRecord* record) {
  // Must come before SendLink_FillList, which reads the record back from the window and adds no
  // rows without it.
  SetWindowLongPtr(dialog, DWL_USER, reinterpret_cast<std::intptr_t>(record));
  if (!Dlg_InitFullScreen(dialog)) {
    EndDialog(dialog, -1);
    return 0;
  }
  App_SetTopDialog(dialog);
  SoftKey_CreateBar(dialog, kSendLinkBar);
  Rect client{};
  GetClientRect(dialog, &client);
  MoveWindow(GetDlgItem(dialog, kSendLinkList), 0, 0, client.right - client.left, client.bottom - client.top, true);
  SendLink_FillList(dialog);
  SetWindowText(dialog, App_LoadText(IDS_SEND_LINK_TITLE).c_str());
  Dlg_TellTrayDialogOpens();
  return 1;
}

void SendLink_FillList(HWND dialog) {
  HWND list = GetDlgItem(dialog, kSendLinkList);
  const SendLinkRecord* r = RecordOf(dialog);
  if (!list || !r) return;
  SendMessage(list, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(SYSTEM_FONT)), 1);
  SetFocus(list);
  Rect client{};
  GetClientRect(dialog, &client);
  SendMessage(list, LVM_INSERTCOLUMN, 0, 0);
  SendMessage(list, LVM_SETCOLUMNWIDTH, 0, client.right - client.left);
  SendMessage(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  Entry entries[6];
  const std::int32_t n = Entries(r, entries);
  for (std::int32_t i = 0; i < n; ++i) {
    char16_t text[kStringUnits + 8] = {};
    char number[16];
    // Row 0 starts with "1   ", the digit that WM_NOTIFY accepts as its shortcut key.
    std::snprintf(number, sizeof number, "%d   ", i + 1);
    std::size_t at = 0;
    for (const char* p = number; *p; ++p) text[at++] = static_cast<char16_t>(*p);
    const std::u16string label = App_LoadText(entries[i].string);
    // Stops one unit short of the end to keep the zero terminator. The buffer has 136 units, so
    // after a prefix of 4 at most 131 units of the label fit.
    for (std::size_t k = 0; k < label.size() && at + 1 < sizeof text / sizeof *text; ++k) text[at++] = label[k];
    LVITEM item;
    item.mask = LVIF_TEXT;
    item.iItem = i;
    item.pszText = text;
    SendMessage(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item));
  }
  if (n > 0) {
    LVITEM state;
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessage(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
  }
}

std::int32_t SendLink_Perform(HWND dialog) {
  const SendLinkRecord* r = RecordOf(dialog);
  if (!r) return 0;
  const auto at = static_cast<std::int32_t>(SendDlgItemMessage(dialog, kSendLinkList, LVM_GETSELECTIONMARK, 0, 0));
  Entry entries[6];
  const std::int32_t n = Entries(r, entries);
  // Without a marked row the list answers -1, and nothing is sent.
  if (at < 0 || at >= n) return 0;
  const Entry& e = entries[at];
  std::int32_t done = 0;
  switch (e.part) {
    case Part::Page: done = SendLink_ComposePage(r->pageUrl, e.channel == Channel::Mail); break;
    // The comparison supplies the 0 or 1 the compose function expects as its mail switch.
    case Part::Link: done = SendLink_ComposeLink(r->linkUrl, e.channel == Channel::Mail); break;
    case Part::Object: done = SendLink_ComposeObject(r->object, e.channel == Channel::Multimedia); break;
  }
  if (!done)
    MessageBox(dialog, App_LoadText(IDS_COMPOSE_FAILED).c_str(), App_LoadText(IDS_URL_NOT_ACCEPTED_CAPTION).c_str(), MB_ICONEXCLAMATION);
  return done;
}

std::intptr_t SendLink_DlgProc(HWND dialog, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      SendLink_OnInitDialog(dialog, wParam, reinterpret_cast<SendLinkRecord*>(lParam));
      return 1;
    case WM_COMMAND: {
      const std::uint32_t id = static_cast<std::uint32_t>(wParam & 0xFFFF);
      if (id == IDOK || id == kSendLinkCmdSend) {
        SendLink_Perform(dialog);
        EndDialog(dialog, 0);
      } else if (id == IDCANCEL || id == kSendLinkCmdCancel) {
        EndDialog(dialog, 0);
      }
      return 1;
    }
    case WM_NOTIFY: {
      const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
      if (!hdr || hdr->code != LVN_KEYDOWN) return 0;
      const auto* key = reinterpret_cast<const NMLVKEYDOWN*>(lParam);
      // The virtual key codes of the digits equal their characters, so '3' - '1' gives row 2, the
      // third entry.
      if (key->wVKey < '1' || key->wVKey > '9') return 0;
      const std::int32_t entry = key->wVKey - '1';
      // A number past the last entry leaves the choice as it was.
      if (entry >= SendMessage(hdr->hwndFrom, LVM_GETITEMCOUNT, 0, 0)) return 1;
      SendMessage(hdr->hwndFrom, LVM_SETSELECTIONMARK, 0, entry);
      // Reads the mark back because SendLink_Perform takes its row from there; if the list did not
      // take the new mark, another entry would be sent.
      if (SendMessage(hdr->hwndFrom, LVM_GETSELECTIONMARK, 0, 0) == entry) {
        SendLink_Perform(dialog);
        EndDialog(dialog, 0);
      }
      return 1;
    }
    case WM_DESTROY:
      // Undoes the registration made in SendLink_OnInitDialog, whichever way the dialog was
      // closed.
      App_SetTopDialog(nullptr);
      return 1;
    case WM_CLOSE:
      EndDialog(dialog, 0);
      return 1;
    default:
      return 0;
  }
}
