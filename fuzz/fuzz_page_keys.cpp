// A page and a key sequence through the real display engine on the screen
// stand-in: the page is fetched, laid out and painted into an off-screen
// window with its back buffer, then each key of the sequence goes in as the
// shell sends it and the window is painted again. Whatever the page and the
// keys ask for is answered by a stand-in of the engine services: the page's
// own address (fetched again by back, reload or a task) with the page, other
// pages, frames and inline frames (links, form submissions, WML tasks) with
// the reply body, images with the image bytes, so that the image decoders
// run on them.
//
// Input: two option bytes, then sections cut at "\n@@\n": the page, the
// keys, the reply body; everything after the third cut is the image bytes.
// Option byte 0: the page's type (bits 0-1), the display mode (bits 2-3),
// the frame and inline-frame modes (bits 4-5), focusable images (bit 6),
// sideways left and right (bit 7). Option byte 1: small layout slices
// (bit 0), the empty-link, access-key and relation-link modes (bits 1-5), WML do
// elements as soft keys in place of buttons on the page (bit 6).
// Keys: u d l r (arrows) and s (action) go to the window with the keyboard
// focus, so a field being edited keeps them; D U (step), b B (block), f F
// (field); k<n> access key n; 1 2 3 the soft keys; < > back and forward;
// p<n> a page move; c<byte> a typed character; x<x><y> a stylus tap, y<n><n>
// a scroll-bar drag; t the oldest timer of any kind (card timers and
// marquees); R redraw; L reload; e<n> how later pages are answered (type and
// status); w answers later pages as compiled WMLScript (the reply body is the unit, run as a
// script page); A makes the script dialogs and telephony calls answer later, as a dialog of
// its own would: before the next key, each one asked is answered in turn by the next byte
// (bit 0 OK or Cancel, bits 1-2 the text typed, bit 1 a telephony failure). Any other byte is
// one of the ten navigation keys.
//
// One display engine per input on one window made once; the virtual clock
// drives every timer, so a run is deterministic. Nothing may crash or leak;
// the leak checker sees what the engine keeps past its end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app_services.h"
#include "cutils_mem.h"
#include "cutils_nvlist.h"
#include "de_context.h"
#include "de_display.h"
#include "de_frames.h"
#include "de_keynav.h"
#include "de_pagelist.h"
#include "de_process.h"
#include "de_request.h"
#include "de_script.h"
#include "fuzz_sheets.h"
#include "plat/clock.h"
#include "plat/device.h"
#include "plat/message.h"
#include "plat/resource.h"
#include "plat/screen.h"
#include "plat/window.h"
#include "zdd_backbuffer.h"
#include "zdd_mmiforms.h"
#include "zdd_mmirecords.h"
#include "wmls_host.h"
#include "wmls_status.h"
#include "zdi_de.h"

namespace {

constexpr std::string_view kCut = "\n@@\n";
constexpr std::u16string_view kPageUrl = u"http://fuzz.test/deck/page";
// Keys of one input: longer sequences only repeat what shorter ones reach.
constexpr size_t kMaxKeys = 64;
// Answers of one input: a deck whose timer or entry task goes to itself asks without end.
constexpr int kMaxAnswers = 32;
// Timer events in one wait for the layout: far more than any page of the fuzzer's sizes needs;
// a layout that still asks after them is reported.
constexpr int kMaxLayoutTimers = 4000;
constexpr uint32_t kTimerStepMs = 10;
// Events of zdi_DESetEvent: the action key (select, or an access key) and a soft key's do element.
constexpr int32_t kDeEventAction = 23;
constexpr int32_t kDeEventDo = 25;
constexpr int32_t kDeEventStylus = 26;
constexpr int32_t kScreenWidth = 176;
constexpr int32_t kScreenHeight = 208;

const char* const kPageTypes[] = {"application/xhtml+xml", "text/html", "text/vnd.wap.wml",
                                  "application/vnd.wap.xhtml+xml"};

// The display engine of the input in work: the window hands it the keys as the shell does.
DeContext* gDe = nullptr;

plat::LRESULT ScreenProc(plat::HWND hwnd, uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (message == plat::WM_KEYDOWN && gDe != nullptr) {
    // The arrows and the action key, from the window itself or passed on by a field that is
    // not being edited.
    switch (wParam) {
      case plat::VK_UP: zdi_DESetEvent(gDe, kDeEventKeyUp, nullptr); break;
      case plat::VK_DOWN: zdi_DESetEvent(gDe, kDeEventKeyDown, nullptr); break;
      case plat::VK_LEFT: zdi_DESetEvent(gDe, kDeEventKeyLeft, nullptr); break;
      case plat::VK_RIGHT: zdi_DESetEvent(gDe, kDeEventKeyRight, nullptr); break;
      case plat::VK_RETURN: zdi_DESetEvent(gDe, kDeEventAction, nullptr); break;
      default: break;
    }
    return 0;
  }
  if (message == plat::WM_PAINT) {
    plat::PaintStruct ps;
    auto* dc = static_cast<plat::HDC>(plat::BeginPaint(hwnd, &ps));
    zdd_BackBufferBlt(hwnd, dc, nullptr);
    plat::EndPaint(hwnd, &ps);
    return 0;
  }
  return plat::DefWindowProc(hwnd, message, wParam, lParam);
}

void Pump() {
  plat::Msg m;
  for (int i = 0; i < 10000 && plat::PeekMessage(&m, nullptr, 0, 0, plat::PM_REMOVE); ++i) plat::DispatchMessage(&m);
}

plat::HWND gWindow = nullptr;

void SetUpOnce() {
  // A run by hand keeps its files apart from every other program's.
  if (const char* root = std::getenv("KIVO_DEVICE"); root == nullptr || *root == 0) {
    plat::SetDeviceRoot((std::filesystem::temp_directory_path() / "fuzz_page_keys").string());
  }
  fuzzsheets::Install();
  // The resource library, which the browser loads before any page: list markers and
  // pictograms are its bitmaps.
  std::string windows;
  plat::MapDevicePath("\\windows", &windows);
  std::string error;
  if (plat::ResBuildLibraries(KIVO_SOURCE_DIR "/resources", windows, &error) != 0) std::abort();
  App_SetResourceModule(plat::LoadLibrary(u"KIVORes.dll"));
  // A small keypad phone's screen: the page is drawn in full after every key.
  plat::ScreenConfigure(kScreenWidth, kScreenHeight, 96);
  plat::VirtualClockStart(1000, 1700000000);
  plat::WindowClass wc;
  wc.proc = ScreenProc;
  wc.className = u"KivoFuzzPageKeys";
  plat::RegisterClass(wc);
  gWindow = plat::CreateWindowEx(0, u"KivoFuzzPageKeys", u"", plat::WS_VISIBLE, 0, 0, kScreenWidth, kScreenHeight, nullptr, 0,
                                 nullptr, nullptr);
  if (gWindow == nullptr) std::abort();
  App_SetMainWindow(gWindow);
  zdd_BackBufferCreate(gWindow);
}

struct Timer {
  void* token;
  uint32_t kind;
};

// A request the engine raised and the stand-in has still to answer.
struct Pending {
  char16_t* block;       // a page request's address block, the stand-in's until answered
  std::u16string uri;    // an inline request's address: its list node holds the block
  uint32_t kind;
};

// A script's dialog or telephony call that waits for its answer.
struct Asked {
  int32_t event;
  WmlsRequest* request;
};

struct Services {
  MemContext* memory = nullptr;
  DeContext* de = nullptr;
  std::vector<Timer> timers;
  std::vector<Pending> pending;
  std::vector<Asked> asked;
  bool answerLater = false;
  static constexpr size_t kTokens = 4096;
  int tokens[kTokens] = {};
  uint32_t nextToken = 0;

  bool listed(const char16_t* uri) const {
    for (const DeRequestNode* r = de != nullptr ? de->firstRequest : nullptr; r != nullptr; r = r->next) {
      if (r->uri == uri) return true;
    }
    return false;
  }

  static int32_t Callback(void* data, zdd_MMIHandle, int32_t event, void* payload) {
    auto* self = static_cast<Services*>(data);
    switch (event) {
      case kDeAppEventTimer: {
        auto* timer = static_cast<DeTimerRequest*>(payload);
        if (timer->stop == 0) {
          // A handle no running timer has; an engine with thousands of timers running never
          // stops them.
          if (self->timers.size() >= kTokens) std::abort();
          void* token = nullptr;
          do {
            token = &self->tokens[self->nextToken++ % kTokens];
          } while (std::any_of(self->timers.begin(), self->timers.end(),
                               [token](const Timer& t) { return t.token == token; }));
          timer->timer = token;
          self->timers.push_back({token, timer->kind});
        } else {
          std::erase_if(self->timers, [timer](const Timer& t) { return t.token == timer->timer; });
        }
        return 0;
      }
      case kDeAppEventRequest: {
        auto* info = static_cast<DeRequestInfo*>(payload);
        if (info->uri == nullptr) return 0;
        if (self->listed(info->uri)) {
          self->pending.push_back({nullptr, info->uri, info->kind});
        } else {
          self->pending.push_back({info->uri, {}, info->kind});
        }
        return 0;
      }
      case kDeAppEventStopAll:
        // Every fetch stopped: nothing of it is answered any more.
        for (Pending& p : self->pending) zdi_CUtilsMemFree(self->memory, p.block);
        self->pending.clear();
        return 0;
      case kDeAppEventContentDone:
        zdi_CUtilsNVListFree(self->memory, static_cast<DeContentDone*>(payload)->headers);
        return 0;
      case kWmlsAppEventAlert:
      case kWmlsAppEventConfirm:
      case kWmlsAppEventPrompt:
      case kWmlsAppEventMakeCall:
      case kWmlsAppEventAddPbEntry: {
        WmlsRequest* request = nullptr;
        switch (event) {
          case kWmlsAppEventAlert: request = static_cast<WmlsAlertEvent*>(payload)->request; break;
          case kWmlsAppEventConfirm:
            request = static_cast<WmlsConfirmEvent*>(payload)->request;
            static_cast<WmlsConfirmEvent*>(payload)->answer = 1;
            break;
          case kWmlsAppEventPrompt: request = static_cast<WmlsPromptEvent*>(payload)->request; break;
          case kWmlsAppEventMakeCall: request = static_cast<WmlsMakeCallEvent*>(payload)->request; break;
          default: request = static_cast<WmlsAddPbEntryEvent*>(payload)->request; break;
        }
        if (!self->answerLater) return 0;
        self->asked.push_back({event, request});
        return kWmlsAppAnswerLater;
      }
      default:
        return 0;
    }
  }
};

// The input cut into its sections.
struct Input {
  uint8_t options[2] = {};
  std::string page, keys, reply, image;

  Input(const uint8_t* data, size_t size) {
    if (size >= 2) {
      options[0] = data[0];
      options[1] = data[1];
    }
    std::string_view rest(reinterpret_cast<const char*>(data) + (size >= 2 ? 2 : size), size >= 2 ? size - 2 : 0);
    std::string* parts[] = {&page, &keys, &reply};
    for (std::string* part : parts) {
      size_t at = rest.find(kCut);
      *part = std::string(rest.substr(0, at));
      rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + kCut.size());
    }
    image = std::string(rest);
  }
};

const char* ImageType(const std::string& bytes) {
  if (bytes.compare(0, 4, "\x89PNG") == 0) return "image/png";
  if (bytes.compare(0, 3, "GIF") == 0) return "image/gif";
  if (bytes.compare(0, 2, "\xFF\xD8") == 0) return "image/jpeg";
  if (bytes.compare(0, 2, "BM") == 0) return "image/bmp";
  if (bytes.compare(0, 4, std::string_view("\0\0\1\0", 4)) == 0) return "image/x-icon";
  return "image/vnd.wap.wbmp";
}

class Session {
 public:
  explicit Session(const Input& in) : in_(in) {
    zdi_CUtilsMemCreate(64, 64, &services_.memory);
    if (services_.memory == nullptr) std::abort();
    if (zdi_DEInitialize(gWindow, &Services::Callback, &services_, services_.memory, &de_) != 0) std::abort();
    services_.de = de_;
    gDe = de_;
    const uint8_t a = in.options[0];
    const uint8_t b = in.options[1];
    pageType_ = kPageTypes[a & 3];
    de_->option0.mode = ((a >> 2) & 3) % 3;
    static const uint32_t kFrames[4][2] = {{kDeFrameModeLinks, kDeInlineFrameLink},
                                           {kDeFrameModeWindows, kDeInlineFrameEmbedded},
                                           {kDeFrameModeWindows, kDeInlineFrameInPlace},
                                           {kDeFrameModeLinks, kDeInlineFrameInPlace}};
    de_->frameMode = kFrames[(a >> 4) & 3][0];
    de_->inlineFrameMode = kFrames[(a >> 4) & 3][1];
    de_->imagesFocusable = (a >> 6) & 1;
    de_->layoutMode = (a >> 7) & 1;
    de_->objectSetting = 1;
    if (b & 1) {
      de_->timeSliceMs = 2;
      de_->layoutBudget = 1;
    }
    de_->emptyLinkMode = (b >> 1) & 1;
    de_->accessKeyMode = (b >> 2) & 3;
    de_->relationLinkMode = (b >> 4) & 3;
    // WML do elements as soft keys, or laid out as buttons on the page.
    de_->option8 = (b >> 6) & 1;
    replyType_ = pageType_;
  }

  ~Session() {
    gDe = nullptr;
    zdi_DEDeinitialize(de_);
    for (Pending& p : services_.pending) zdi_CUtilsMemFree(services_.memory, p.block);
    zdi_CUtilsMemDestroy(services_.memory);
    plat::SetFocus(gWindow);
    Pump();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Run() {
    std::u16string address(kPageUrl);
    DeFetchRequest request{address.data(), nullptr, nullptr, nullptr, nullptr, 0};
    zdi_DEFetchRequest(de_, &request);
    Settle();
    size_t at = 0;
    for (size_t n = 0; n < kMaxKeys && at < in_.keys.size(); ++n) {
      at = Key(at);
      Settle();
      // A dialog is modal: nothing else reaches the page before its answer.
      while (!services_.asked.empty()) {
        at = AnswerOldest(at);
        Settle();
      }
    }
    while (!services_.asked.empty()) {
      AnswerOldest(at);
      Settle();
    }
  }

 private:
  static void Press(plat::WPARAM key) {
    plat::PostInputMessage(plat::WM_KEYDOWN, key, 1);
    Pump();
  }

  uint8_t Next(size_t& at) const { return at < in_.keys.size() ? static_cast<uint8_t>(in_.keys[at++]) : 0; }

  // Answers the oldest script call that waits, as the next byte says.
  size_t AnswerOldest(size_t at) {
    const uint8_t how = Next(at);
    const Asked asked = services_.asked.front();
    services_.asked.erase(services_.asked.begin());
    const int32_t answer = (how & 1) ? 1 : 0;
    switch (asked.event) {
      case kWmlsAppEventAlert: {
        DeAlertAnswer record{asked.request};
        zdi_DESetEvent(de_, kDeEventAlertAnswer, &record);
        break;
      }
      case kWmlsAppEventConfirm: {
        DeConfirmAnswer record{asked.request, answer};
        zdi_DESetEvent(de_, kDeEventConfirmAnswer, &record);
        break;
      }
      case kWmlsAppEventPrompt: {
        static const char16_t* const kTexts[] = {u"typed", u"", u"\u00e9t\u00e9 \U0001F600", nullptr};
        DePromptAnswer record{asked.request, answer, kTexts[(how >> 1) & 3]};
        zdi_DESetEvent(de_, kDeEventPromptAnswer, &record);
        break;
      }
      default: {
        DeTelephonyAnswer record{(how >> 1) & 1, asked.request};
        zdi_DESetEvent(de_, asked.event == kWmlsAppEventMakeCall ? kDeEventMakeCallAnswer : kDeEventPhoneBookAnswer,
                       &record);
        break;
      }
    }
    return at;
  }

  // One key and what follows it; returns where the next key starts.
  size_t Key(size_t at) {
    const uint8_t key = Next(at);
    switch (key) {
      // The arrows and the action key go to the window with the keyboard focus: a field being
      // edited keeps them (up and down leave it when its value passes its mask).
      case 'u': Press(plat::VK_UP); break;
      case 'd': Press(plat::VK_DOWN); break;
      case 'l': Press(plat::VK_LEFT); break;
      case 'r': Press(plat::VK_RIGHT); break;
      case 's': Press(plat::VK_RETURN); break;
      case 'D': zdi_DESetEvent(de_, kDeEventKeyStepDown, nullptr); break;
      case 'U': zdi_DESetEvent(de_, kDeEventKeyStepUp, nullptr); break;
      case 'b': zdi_DESetEvent(de_, kDeEventKeyPrevBlock, nullptr); break;
      case 'B': zdi_DESetEvent(de_, kDeEventKeyNextBlock, nullptr); break;
      case 'f': zdi_DESetEvent(de_, kDeEventKeyNextField, nullptr); break;
      case 'F': zdi_DESetEvent(de_, kDeEventKeyPrevField, nullptr); break;
      case 'k': {
        DeActionEvent action{{0, 0}, kDeActionAccessKey, static_cast<uint32_t>(Next(at) % 16)};
        zdi_DESetEvent(de_, kDeEventAction, &action);
        break;
      }
      case '1':
      case '2':
      case '3': {
        // The soft keys list the do elements oldest first.
        std::vector<XMLNode*> dos;
        for (DePageDo* d = de_->doList; d != nullptr; d = d->next) dos.insert(dos.begin(), d->element);
        const size_t which = static_cast<size_t>(key - '1');
        if (which < dos.size()) zdi_DESetEvent(de_, kDeEventDo, dos[which]);
        break;
      }
      case '<': zdi_DEHandleNavigation(de_, kDeNavigateBack); break;
      case '>': zdi_DEHandleNavigation(de_, kDeNavigateForward); break;
      case 'p': {
        static const int32_t kMoves[] = {kDeEventPageUp, kDeEventPageDown, kDeEventPageLeft, kDeEventPageRight,
                                         kDeEventPageTopLeft, kDeEventPageBottomRight};
        zdi_DESetEvent(de_, kMoves[Next(at) % 6], nullptr);
        break;
      }
      case 'c': {
        // A typed character goes to the window with the keyboard focus: a focused field's edit.
        const uint8_t unit = Next(at);
        plat::PostInputMessage(plat::WM_CHAR, unit >= 0x80 ? 0x400 + unit : unit, 1);
        Pump();
        break;
      }
      case 'x': {
        DeStylusTap tap{gWindow, Next(at), static_cast<int32_t>(Next(at)) + 40};
        DeStylusEvent stylus{kDeStylusTap, {}};
        stylus.tap = &tap;
        zdi_DESetEvent(de_, kDeEventStylus, &stylus);
        break;
      }
      case 'y': {
        DeStylusEvent stylus{static_cast<uint32_t>(1 + (Next(at) & 1)), {}};
        stylus.position = Next(at);
        zdi_DESetEvent(de_, kDeEventStylus, &stylus);
        break;
      }
      case 't': {
        // The oldest timer of any kind: card timers and marquees run only when asked.
        if (!services_.timers.empty()) {
          DeTimerEvent event{0, services_.timers.front().token};
          plat::VirtualClockAdvance(1000);
          zdi_DESetEvent(de_, kDeEventTimer, &event);
        }
        break;
      }
      case 'w': replyType_ = "application/vnd.wap.wmlscriptc"; break;
      case 'A': services_.answerLater = true; break;
      case 'R': zdi_DERedrawPage(de_); break;
      case 'L': zdi_DEReloadPage(de_); break;
      case 'e': {
        // How the stand-in answers from now on.
        static const char* const kTypes[] = {"application/xhtml+xml", "text/html", "text/vnd.wap.wml",
                                             "application/vnd.wap.xhtml+xml", "text/plain", "image/*"};
        static const uint32_t kStatuses[] = {200, 200, 404, 500};
        const uint8_t how = Next(at);
        replyType_ = kTypes[how % 6];
        replyStatus_ = kStatuses[(how >> 4) & 3];
        break;
      }
      default:
        // Any other byte is one of the ten navigation keys.
        zdi_DESetEvent(de_, key % 10, nullptr);
        break;
    }
    return at;
  }

  // Answers what was asked for, lets the layout run its slices and paints the window, until
  // nothing more is asked.
  void Settle() {
    for (int round = 0; round < kMaxAnswers; ++round) {
      RunLayoutTimers();
      Pump();
      if (services_.pending.empty()) break;
      Pending p = services_.pending.front();
      services_.pending.erase(services_.pending.begin());
      Answer(p);
    }
    RunLayoutTimers();
    plat::InvalidateRect(gWindow, nullptr, 0);
    Pump();
  }

  void RunLayoutTimers() {
    for (int fired = 0;; ++fired) {
      auto it = std::find_if(services_.timers.begin(), services_.timers.end(),
                             [](const Timer& t) { return t.kind == kDeTimerKindLayout; });
      if (it == services_.timers.end()) return;
      if (fired == kMaxLayoutTimers) std::abort();
      DeTimerEvent event{0, it->token};
      plat::VirtualClockAdvance(kTimerStepMs);
      zdi_DESetEvent(de_, kDeEventTimer, &event);
      Pump();
    }
  }

  void Answer(Pending& p) {
    if (answers_++ >= kMaxAnswers) {
      zdi_CUtilsMemFree(services_.memory, p.block);
      return;
    }
    DeResponse r{};
    r.requestId = ++requestId_;
    r.httpStatus = 200;
    const std::string* body = &in_.reply;
    std::string type;
    if (p.block != nullptr) {
      // The page's own address (fetched again by back, reload or a task) is the input's page;
      // every other page (links, forms, tasks) is the reply.
      r.url = p.block;
      if (std::u16string_view(p.block) == kPageUrl) {
        body = &in_.page;
        type = pageType_;
      } else {
        type = replyType_;
        r.httpStatus = replyStatus_;
      }
    } else {
      // An inline request's own block: the list node that still holds the address.
      for (DeRequestNode* n = de_->firstRequest; n != nullptr && r.url == nullptr; n = n->next) {
        if (n->uri != nullptr && p.uri == n->uri) r.url = n->uri;
      }
      if (r.url == nullptr) return;
      switch (p.kind) {
        case kDeRequestKindStyle: type = "text/css"; break;
        case kDeRequestKindFrame:
        case kDeRequestKindFrameHeld: type = replyType_; break;
        case kDeRequestKindSound: type = "audio/midi"; r.httpStatus = 404; break;
        default: type = "image/*"; break;
      }
    }
    if (type == "image/*") {
      body = &in_.image;
      type = ImageType(in_.image);
    }
    std::string bytes = *body;
    r.contentType = type.data();
    r.data = bytes.empty() ? nullptr : reinterpret_cast<uint8_t*>(bytes.data());
    r.length = static_cast<uint32_t>(bytes.size());
    zdi_DESetContent(de_, &r);
    // What the engine did not take of a page's block stays the stand-in's.
    if (p.block != nullptr) zdi_CUtilsMemFree(services_.memory, r.url);
  }

  const Input& in_;
  Services services_;
  DeContext* de_ = nullptr;
  const char* pageType_ = nullptr;
  const char* replyType_ = nullptr;
  uint32_t replyStatus_ = 200;
  uint32_t requestId_ = 0;
  int answers_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    SetUpOnce();
    return true;
  }();
  (void)ready;
  // Each input starts with no field in edit mode, as a new run of the browser does.
  zdd_MMIFormsReset();
  Input in(data, size);
  Session session(in);
  session.Run();
  return 0;
}
