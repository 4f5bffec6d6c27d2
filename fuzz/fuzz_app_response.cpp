// The shell's application-response handlers (engine callback codes 32 and 33) fed arbitrary
// records: heads with any type, name and encoding, body pieces of any request, ends with any
// code, in any order; the boxes and the save-file dialog are answered by a key script. Nothing
// may crash or leak, and no file may appear outside the device root's own folders.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app_download.h"
#include "app_shell.h"
#include "plat/device.h"
#include "plat/keyscript.h"
#include "plat/message.h"
#include "plat/resource.h"
#include "plat/window.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t Byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  std::string Bytes(size_t want) {
    want = want < n ? want : n;
    std::string s(reinterpret_cast<const char*>(p), want);
    p += want;
    n -= want;
    return s;
  }
};

const char* const kTypes[] = {"application/octet-stream", "application/vnd.oma.dd+xml", "application/java-archive",
                              "text/vnd.sun.j2me.app-descriptor", "image/x-icon", "audio/x-ogg",
                              "multipart/related; type=application/vnd.oma.dd+xml", "velanto/bmark"};
const char* const kHeads[] = {"HTTP/1.1 200 OK\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n", ""};

AppContext* gApp = nullptr;
plat::HWND gWindow = nullptr;
std::size_t gBesideRoot = 0;  // entries beside the device root at the start

// Other fuzz targets running beside this one keep their device roots in the same folder, each
// named after its program: those come and go, and are not counted.
std::size_t BesideRoot() {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(plat::DeviceRoot()).parent_path())) {
    if (e.is_directory() && e.path().filename().string().rfind("fuzz_", 0) == 0) continue;
    ++n;
  }
  return n;
}

void Setup() {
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
  gBesideRoot = BesideRoot();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    Setup();
    return true;
  }();
  (void)ready;
  // Cancel for the save-file dialog, OK for a box, No for a question, whatever comes.
  std::string keys;
  for (int i = 0; i < 40; ++i) keys += "key f2\nkey return\n";
  std::string error;
  plat::KeyScriptLoad(keys, &error);
  App_SetOtherAppMode(0);
  Reader r{data, size};
  std::string type, head, name, body;
  std::u16string url;
  for (int steps = 0; steps < 24 && r.n > 0; ++steps) {
    const uint8_t op = r.Byte();
    BeAppContent c = beAppPart(r.Byte() % 3, op % 3, static_cast<int8_t>(r.Byte()));
    switch (op % 3) {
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
  plat::Msg m;
  while (plat::PeekMessage(&m, nullptr, 0, 0, plat::PM_REMOVE))
    if (m.message != plat::WM_CLOSE) plat::DispatchMessage(&m);
  // Only the device root's own folders and files: nothing above it.
  if (BesideRoot() != gBesideRoot) std::abort();
  return 0;
}
