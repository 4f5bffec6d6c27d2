// Shows one page file on the 240 x 320 screen the way the browser would: the
// file goes through the display engine as a page response, layout runs to
// its end (the layout timers fired here), each chunk is drawn, and the screen
// is written out as a PNG beside a dump of the layout tree. The resource
// library ("KIVORes.dll" of the device image, made by devsetup) is loaded as
// the browser's main window loads it: list markers and image placeholders
// are its bitmaps. What the page asks for (images, style sheets) is answered
// from a folder of files by path: the page stands at http://127.0.0.1/, so
// "/img/a.gif" is <files>/img/a.gif (the folder "files" beside the page
// unless another is given); what is not there gets a 404. A card timer or a
// page refresh is not run: the picture is the page as it arrives.
//
// The browser's display settings (view mode and its layout-adaptation set)
// are read from the device image and applied as the browser applies them;
// with --engine-defaults the engine keeps its own defaults (for checks of
// the layout algorithms themselves). As a network would, --pieces=N hands the
// page over in pieces of N bytes and --answer-during-layout answers what it
// asks for between layout slices rather than after its layout has ended.
//
//   pageview [--engine-defaults] [--answer-during-layout] [--pieces=N] <page file> <content type> <out.png> [<out.layout.txt>] [<files folder>]
#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_services.h"
#include "app_shell.h"
#include "cutils_mem.h"
#include "de_context.h"
#include "de_layout_item.h"
#include "de_process.h"
#include "de_request.h"
#include "plat/clock.h"
#include "plat/message.h"
#include "plat/resource.h"
#include "plat/screen.h"
#include "plat/window.h"
#include "zdd_backbuffer.h"
#include "zdd_mmirecords.h"
#include "zdi_de.h"

using namespace plat;

namespace {

struct Timer {
  void* handle;
  uint32_t kind;
};
std::vector<Timer> gRunning;
int gTokens[4096];
int gNext = 0;
bool gEnded = false;
DeContext* gDe = nullptr;
std::vector<std::string> gAsked;  // addresses the page asked for, in order
char16_t* gPageUri = nullptr;     // the page request's address block, handed to us

LRESULT PageProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PaintStruct ps;
    auto* dc = static_cast<HDC>(BeginPaint(hwnd, &ps));
    zdd_BackBufferBlt(hwnd, dc, nullptr);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

void Pump() {
  Msg m;
  for (int i = 0; i < 10000 && PeekMessage(&m, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessage(&m);
}

int32_t Callback(void*, zdd_MMIHandle, int32_t event, void* data) {
  if (event == kDeAppEventTimer) {
    auto* timer = static_cast<DeTimerRequest*>(data);
    if (timer->stop == 0) {
      timer->timer = &gTokens[gNext++ % 4096];
      gRunning.push_back({timer->timer, timer->kind});
    } else {
      std::erase_if(gRunning, [&](const Timer& t) { return t.handle == timer->timer; });
    }
  }
  if (event == kDeAppEventRequest) {
    auto* info = static_cast<DeRequestInfo*>(data);
    std::string url;
    for (const char16_t* c = info->uri; c != nullptr && *c != 0; ++c) url += *c < 0x80 ? char(*c) : '?';
    gAsked.push_back(url);
    bool listed = false;
    for (DeRequestNode* n = gDe != nullptr ? gDe->firstRequest : nullptr; n != nullptr; n = n->next)
      listed = listed || n->uri == info->uri;
    if (!listed && gPageUri == nullptr) gPageUri = info->uri;
  }
  if (event == 25) gEnded = true;
  return 0;
}

void Dump(const DeLayoutItem* item, int depth, std::ostream& out) {
  for (; item != nullptr; item = item->next) {
    out << std::string(size_t(depth) * 2, ' ') << "kind " << item->kind << ' ' << item->x << ',' << item->y << ' '
        << item->width << 'x' << item->height << (item->control ? " drawn" : "") << '\n';
    Dump(item->firstChild, depth + 1, out);
  }
}

// The whole file, read once into the buffer handed to the engine: a copy
// beside it would be counted as the engine's in any memory figure taken of
// this process. One that cannot be measured (a pipe) is read piece by piece
// into the same buffer.
bool ReadWhole(const std::filesystem::path& file, std::string* out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  const std::streamoff size = in.seekg(0, std::ios::end) ? std::streamoff(in.tellg()) : -1;
  if (size >= 0 && in.seekg(0)) {
    out->resize(size_t(size));
    return size == 0 || bool(in.read(out->data(), size));
  }
  in.clear();
  out->clear();
  char piece[65536];
  while (in.read(piece, sizeof piece) || in.gcount() > 0) out->append(piece, size_t(in.gcount()));
  return in.eof();
}

void AnswerFromFiles(uint32_t id, std::string url, const std::filesystem::path& files);

// With --answer-during-layout what the page asks for is answered between two
// layout slices, as a network answers while a long page is still being laid
// out; otherwise only once the layout has run to its end.
bool gAnswerDuringLayout = false;
size_t gAnswered = 0;
std::filesystem::path gFiles;

void AnswerAsked() {
  for (; gAnswered < gAsked.size() && gAnswered < 256; ++gAnswered)
    AnswerFromFiles(uint32_t(gAnswered + 2), gAsked[gAnswered], gFiles);
}

// Layout and inline-content timers only (kind 0).
void Settle() {
  for (int fired = 0; fired < 10000; ++fired) {
    if (gAnswerDuringLayout) AnswerAsked();
    auto due = std::find_if(gRunning.begin(), gRunning.end(), [](const Timer& t) { return t.kind == 0; });
    if (due == gRunning.end()) break;
    DeTimerEvent event{0, due->handle};
    zdi_DESetEvent(gDe, 24, &event);
    VirtualClockAdvance(10);
    Pump();
  }
}

const char* TypeOf(const std::string& path) {
  const std::string ext = std::filesystem::path(path).extension().string();
  if (ext == ".gif") return "image/gif";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".wbmp") return "image/vnd.wap.wbmp";
  if (ext == ".css") return "text/css";
  return "application/octet-stream";
}

// Answers one inline request from the files folder (the address is a copy:
// answering may ask for more and grow the list it came from); the request keeps its
// own address block.
void AnswerFromFiles(uint32_t id, std::string url, const std::filesystem::path& files) {
  const std::string host = "http://127.0.0.1/";
  char16_t* own = nullptr;
  for (DeRequestNode* n = gDe->firstRequest; n != nullptr && own == nullptr; n = n->next) {
    std::string at;
    for (const char16_t* c = n->uri; c != nullptr && *c != 0; ++c) at += *c < 0x80 ? char(*c) : '?';
    if (at == url) own = n->uri;
  }
  if (own == nullptr) return;  // not an inline request: a navigation the tool does not follow
  std::string body;
  uint32_t status = 404;
  std::string type = "text/html";
  if (url.rfind(host, 0) == 0) {
    const std::filesystem::path file = files / url.substr(host.size());
    // Only what lies below the folder.
    const std::string rel = url.substr(host.size());
    if (rel.find("..") == std::string::npos && std::filesystem::is_regular_file(file) && ReadWhole(file, &body)) {
      status = 200;
      type = TypeOf(rel);
    } else {
      body.clear();
    }
  }
  DeResponse r{};
  r.requestId = id;
  r.url = own;
  r.httpStatus = status;
  r.contentType = type.data();
  r.data = body.empty() ? nullptr : reinterpret_cast<uint8_t*>(body.data());
  r.length = static_cast<uint32_t>(body.size());
  const int32_t rc = zdi_DESetContent(gDe, &r);
  std::fprintf(stderr, "pageview: asked %s %u (%zu bytes): %d\n", url.c_str(), status, body.size(), rc);
}

// The display settings the browser hands its engine at start, read from the
// device image's registry the same way (a fresh image gets the defaults:
// fit to the screen): the view mode's layout-adaptation set, the view mode
// record, image and scroll options and, in the normal mode, the zoom.
void ApplyDisplayOptions(DeContext* de) {
  DisplayOptions options{};
  if (DisplayOpt_Read(nullptr, &options) == 0) options.viewMode = 1;
  ArrSet set{};
  DisplayOpt_ReadArr(options.viewMode, &set);
  zdi_DESetOption(de, 10, &set);
  DisplayUiOptions ui{};
  DisplayOpt_ReadUi(options.viewMode, options.showImage, &ui);
  zdi_DESetOption(de, 0, &ui);
  uint8_t images[3] = {uint8_t(options.showImage < 2 ? 1 : 0), 0, uint8_t(options.showImage == 0 ? 1 : 0)};
  zdi_DESetOption(de, 2, images);
  DisplayScrollOption scroll{options.scrollMode, options.scrollMode == 3 ? 60u : 0u, 1};
  zdi_DESetOption(de, 7, &scroll);
  if (options.viewMode == 0) {
    uint16_t percent = DisplayOpt_ZoomPercent(options.zoomIndex);
    zdi_DESetOption(de, 6, &percent);
  }
  std::fprintf(stderr, "pageview: view mode %u\n", options.viewMode);
}

}  // namespace

int main(int argc, char** argv) {
  bool engineDefaults = false;
  size_t piece = 0;  // the page in pieces of this many bytes (0: in one)
  for (; argc > 1 && std::string(argv[1]).rfind("--", 0) == 0; --argc, ++argv) {
    const std::string option = argv[1];
    if (option == "--engine-defaults") {
      engineDefaults = true;
    } else if (option == "--answer-during-layout") {
      gAnswerDuringLayout = true;
    } else if (option.rfind("--pieces=", 0) == 0) {
      piece = std::strtoul(option.c_str() + 9, nullptr, 10);
    } else {
      std::fprintf(stderr, "pageview: unknown option %s\n", option.c_str());
      return 2;
    }
  }
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: pageview [--engine-defaults] [--answer-during-layout] [--pieces=N] <page file> <content type> <out.png> [<out.layout.txt>] [<files folder>]\n");
    return 2;
  }
  std::string bytes;
  if (!ReadWhole(argv[1], &bytes)) {
    std::fprintf(stderr, "pageview: cannot read %s\n", argv[1]);
    return 1;
  }

  HMODULE resources = LoadLibrary(u"KIVORes.dll");
  if (resources == nullptr) {
    std::fprintf(stderr, "pageview: no KIVORes.dll in the device image (KIVO_DEVICE; devsetup makes it)\n");
    return 1;
  }
  App_SetResourceModule(resources);
  ScreenConfigure(240, 320, 96);
  VirtualClockStart(1000, 1700000000);
  WindowClass wc;
  wc.proc = PageProc;
  wc.className = u"KivoPageView";
  RegisterClass(wc);
  HWND main = CreateWindowEx(0, u"KivoPageView", u"", WS_VISIBLE, 0, 0, 240, 320, nullptr, 0, nullptr, nullptr);
  App_SetMainWindow(main);
  zdd_BackBufferCreate(main);

  MemContext* memory = nullptr;
  DeContext* de = nullptr;
  zdi_CUtilsMemCreate(64, 64, &memory);
  if (zdi_DEInitialize(main, Callback, nullptr, memory, &de) != 0 || de == nullptr) {
    std::fprintf(stderr, "pageview: the display engine did not start\n");
    return 1;
  }
  gDe = de;
  // The media the browser claims at its start.
  static const char* const kMedia[] = {"all", "screen", "handheld", nullptr};
  DeMediaOption media{kMedia, 1, 1};
  zdi_DESetOption(de, 12, &media);
  if (!engineDefaults) ApplyDisplayOptions(de);
  gFiles = argc > 5 ? std::filesystem::path(argv[5]) : std::filesystem::path(argv[1]).parent_path() / "files";
  // Asked for as the browser asks for a page: the request comes back through the callback
  // with the address block the response hands over again.
  const std::string name = std::filesystem::path(argv[1]).filename().string();
  std::u16string url = u"http://127.0.0.1/";
  for (char c : name) url += char16_t(static_cast<unsigned char>(c));
  DeFetchRequest fetch{url.data(), nullptr, nullptr, nullptr, nullptr, 0};
  if (zdi_DEFetchRequest(de, &fetch) != 0) std::fprintf(stderr, "pageview: the page request failed\n");
  gAsked.clear();  // the page's own request
  char16_t* uri = gPageUri;
  gPageUri = nullptr;
  if (uri == nullptr) {
    uri = static_cast<char16_t*>(zdi_CUtilsMemAlloc(memory, url.size() + 1, sizeof(char16_t)));
    std::copy(url.begin(), url.end(), uri);
    uri[url.size()] = 0;
  }
  DeResponse r{};
  r.requestId = 1;
  r.url = uri;
  r.httpStatus = 200;
  std::string type = argv[2];
  r.contentType = type.data();
  r.data = reinterpret_cast<uint8_t*>(bytes.data());
  const size_t first = piece > 0 && piece < bytes.size() ? piece : bytes.size();
  r.length = static_cast<uint32_t>(first);
  r.moreData = first < bytes.size() ? 1 : 0;
  const int32_t set = zdi_DESetContent(de, &r);
  zdi_CUtilsMemFree(memory, r.url);  // unless the display engine took it
  std::fprintf(stderr, "pageview: content %d\n", set);
  // The rest as a network hands it over: piece by piece, the layout going
  // on between them.
  for (size_t at = first; at < bytes.size(); at += piece) {
    Settle();
    const size_t n = std::min(piece, bytes.size() - at);
    DeContentMore more{1, reinterpret_cast<uint8_t*>(bytes.data() + at), static_cast<uint32_t>(n),
                       uint8_t(at + n < bytes.size() ? 1 : 0), 0};
    const int32_t added = zdi_DESetContentMore(de, &more);
    if (added != 0) std::fprintf(stderr, "pageview: content piece at %zu: %d\n", at, added);
  }
  Settle();
  for (; gAnswered < gAsked.size() && gAnswered < 256; ++gAnswered) {
    AnswerFromFiles(uint32_t(gAnswered + 2), gAsked[gAnswered], gFiles);
    Settle();
  }
  Pump();
  InvalidateRect(main, nullptr, 0);
  Pump();
  const int32_t png = ScreenWritePng(argv[3]);
  if (argc > 4) {
    std::ofstream dump(argv[4]);
    Dump(de->laidOutPage, 0, dump);
  }
  DePageInfo info{};
  std::string title = "(none)";
  if (zdi_DEGetPageInfo(de, &info) == 0 && info.title != nullptr) {
    title.clear();
    for (const char16_t* c = info.title; *c != 0; ++c) title += *c < 0x80 ? char(*c) : '?';
  }
  std::fprintf(stderr, "pageview: title %s\n", title.c_str());
  std::fprintf(stderr, "pageview: end of page %s, png %d\n", gEnded ? "seen" : "not seen", png);
  zdi_DEDeinitialize(de);
  zdi_CUtilsMemDestroy(memory);
  App_SetResourceModule(nullptr);
  FreeLibrary(resources);
  VirtualClockStop();
  return png == 0 ? 0 : 1;
}
