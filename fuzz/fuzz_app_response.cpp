// The shell's application-response handlers (engine callback codes 32 and 33) fed arbitrary
// records: heads with any type, name and encoding, body pieces of any request, ends with any
// code, in any order; the boxes and the save-file dialog are answered by a key script. The shell
// has an engine, so a descriptor's download that the user confirms fetches its object, and the
// object's head, pieces and end (code 33 records of the request the fetch made) reach the
// download agent. Nothing may crash or leak, and nothing may appear outside the device root: the
// root lies two folders down in a folder of this target's own, which must hold nothing else.
//
// Input: a byte of answers (bit n: the n-th box or dialog is answered with its first button, else
// with its second), then records: an op byte (kind: bits 0-1, mod 3; code 33 when
// bit 7 is set), the request (0-2, or 3 for the request the engine made last), the end code, and
// the kind's fields.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app_download.h"
#include "app_shell.h"
#include "be_instance.h"
#include "plat/device.h"
#include "plat/keyscript.h"
#include "plat/message.h"
#include "plat/resource.h"
#include "plat/window.h"
#include "zdd_queue.h"
#include "zdd_timerapi.h"
#include "fuzz_reader.h"

namespace {


const char* const kTypes[] = {"application/octet-stream", "application/vnd.oma.dd+xml", "application/java-archive",
                              "text/vnd.sun.j2me.app-descriptor", "image/x-icon", "audio/x-ogg",
                              "multipart/related; type=application/vnd.oma.dd+xml", "velanto/bmark"};
const char* const kHeads[] = {"HTTP/1.1 200 OK\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n", ""};

AppContext* gApp = nullptr;
plat::HWND gWindow = nullptr;
// The device root is <own>/box/root: <own> (the root the target was started with) and its box
// are this target's alone, so anything in them but the one folder below is a file that left the
// root.
std::filesystem::path gOwn;

bool OnlyTheRoot() {
  std::error_code ec;
  for (const std::filesystem::path& dir : {gOwn, gOwn / "box"}) {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      const std::string name = e.path().filename().string();
      if (!((dir == gOwn && name == "box") || (dir != gOwn && name == "root"))) return false;
      ++n;
    }
    if (ec || n != 1) return false;
  }
  return true;
}

// What a download saved or left in "\Temp\" goes, so that the next input starts alike.
void EmptyFolders() {
  std::error_code ec;
  for (const char* folder : {"/My Documents", "/Temp"})
    for (const auto& e : std::filesystem::directory_iterator(plat::DeviceRoot() + folder, ec))
      std::filesystem::remove_all(e.path(), ec);
}

void DrainQueues() {
  plat::Msg m;
  while (plat::PeekMessage(&m, nullptr, 0, 0, plat::PM_REMOVE)) {
    if (m.message == zdd_EventMessage) {
      zdd_Event ev{};
      if (zdd_QueueTakeRecord(m.lParam, &ev) == 0) zdd_QueueFreePayload(&ev);
    } else if (m.message != plat::WM_CLOSE) {
      plat::DispatchMessage(&m);
    }
  }
}

void Setup() {
  gOwn = plat::DeviceRoot();
  std::filesystem::remove_all(gOwn);
  std::filesystem::create_directories(gOwn / "box" / "root");
  plat::SetDeviceRoot((gOwn / "box" / "root").string());
  zdd_QueueCreate(ZDD_QUEUE_BRW, "BrwQ", sizeof(zdd_Event), 128);
  zdd_QueueCreate(ZDD_QUEUE_TRQ, "TRQ", sizeof(zdd_Event), 128);
  zdd_TimerInitialize();
  const std::string root = plat::DeviceRoot();
  std::filesystem::create_directories(root + "/Windows");
  std::filesystem::create_directories(root + "/My Documents");
  std::filesystem::create_directories(root + "/Temp");
  std::string error;
  plat::ResBuildLibraries(KIVO_FIXTURES "/../../resources", root + "/Windows", &error);
  App_SetResourceModule(plat::LoadLibrary(u"KIVORes.dll"));
  App_RegisterWindowClass(kAppWindowClass);
  gWindow = plat::CreateWindowEx(0, kAppWindowClass, nullptr, plat::WS_VISIBLE, plat::CW_USEDEFAULT,
                                 plat::CW_USEDEFAULT, plat::CW_USEDEFAULT, plat::CW_USEDEFAULT, nullptr, 0, nullptr,
                                 nullptr);
  gApp = static_cast<AppContext*>(std::calloc(1, sizeof(AppContext)));
  gApp->mainWindow = gWindow;
  gApp->downloadContext = std::calloc(1, sizeof(AppDownloadContext));
  App_RegisterDownloadCallback(gApp);
  plat::SetWindowLongPtr(gWindow, plat::GWL_USERDATA, reinterpret_cast<std::intptr_t>(gApp));
  if (!OnlyTheRoot()) std::abort();
}

int32_t EngineShell(void*, zdd_MMIHandle, int32_t, void*) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    Setup();
    return true;
  }();
  (void)ready;
  Reader r{data, size};
  // The first eight boxes and dialogs as the answer byte says; after those, Cancel for the
  // save-file dialog, OK for a box and No for a question.
  const uint8_t answers = r.Byte();
  std::string keys;
  for (int i = 0; i < 8; ++i) keys += (answers >> i) & 1 ? "key return\n" : "key f2\n";
  for (int i = 0; i < 40; ++i) keys += "key f2\nkey return\n";
  std::string error;
  plat::KeyScriptLoad(keys, &error);
  App_SetOtherAppMode(0);
  BeInstance* be = nullptr;
  const uint32_t own[2] = {0, 0};
  const uint32_t tr[2] = {10, 10};
  if (beCreate(nullptr, EngineShell, own, tr, &be) != 0) std::abort();
  be->session->state = kCommSessionReady;
  gApp->engine = be;
  std::string type, head, name, body;
  std::u16string url;
  for (int steps = 0; steps < 24 && r.n > 0; ++steps) {
    const uint8_t op = r.Byte();
    const uint8_t part = (op & 3) % 3;
    const uint8_t which = r.Byte() % 4;
    const uint32_t request = which < 3 ? which : (be->appRequests ? be->appRequests->requestId : 0);
    BeAppContent c = beAppPart(request, part, static_cast<int8_t>(r.Byte()));
    switch (part) {
      case kBeAppPartHeaders: {
        type = kTypes[r.Byte() % (sizeof kTypes / sizeof kTypes[0])];
        if (r.Byte() & 1) type += "; name=" + r.Bytes(r.Byte() % 24);
        head = kHeads[r.Byte() % 3];
        const std::string u = "http://h/" + r.Bytes(r.Byte() % 24);
        url.assign(u.begin(), u.end());
        c.contentType = type.c_str();
        c.headers = reinterpret_cast<const uint8_t*>(head.data());
        c.headerLength = static_cast<uint32_t>(head.size());
        c.url = url.c_str();
        c.httpStatus = 200;
        break;
      }
      case kBeAppPartBody:
        body = r.Bytes(r.Byte() * 8u);
        c.data = reinterpret_cast<const uint8_t*>(body.data());
        c.dataLength = static_cast<uint32_t>(body.size());
        c.moreData = r.Byte() & 1;
        break;
      default: break;
    }
    App_EngineCallback(gApp, gWindow, (op & 0x80) ? kBeAppAppRequestContent : kBeAppContentForShell, &c);
  }
  // Whatever was left half done is dropped, as a cancelled download is.
  Dl_CancelDownload(gApp);
  gApp->downloadFailed = 0;
  DrainQueues();
  gApp->engine = nullptr;
  beDestroy(be);
  DrainQueues();
  if (!OnlyTheRoot()) std::abort();
  EmptyFolders();
  return 0;
}
