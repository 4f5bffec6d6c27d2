// Finished downloads handed off in the real browser, against nginx on 127.0.0.1, the boxes and
// the save-file dialog answered by key scripts: a bookmark file is imported into the store (and
// deleted), and a DRM message is repackaged before Save As offers it under its media type's
// name, holding the sealed form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "httpc_peers.h"
#include "plat/dataprotect.h"
#include "plat/drmstore.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using kivotest::ChildProcess;

// KIVO_BINARY_DIR has to be a string literal, since it is joined to the path at compile time.
const std::string kKivo = KIVO_BINARY_DIR "/app/kivo";
const std::string kDevsetup = KIVO_BINARY_DIR "/tools/devsetup";
// Ends each key script: key 81 is pressed while 17 is held. A browser that does not quit would use
// up RunKivo's wait.
const char* const kQuit = "down 17\nkey 81\nup 17\n";

// KIVO_DEVICE must be set, because a std::string cannot be built from a null pointer.
std::string Root() { return std::getenv("KIVO_DEVICE"); }

// Emptied on each run, so a dump left by an earlier one cannot satisfy a check.
fs::path RunFolder(const std::string& name) {
    const char* tmp = std::getenv("KIVO_TEST_TMP");
    const fs::path dir = fs::path(tmp ? tmp : "/tmp") / "kivo-drm" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Returns the browser's exit status, -100 when it could not be started, or -2 when it had to be
// stopped; the callers accept only 0.
int RunKivo(const std::string& commandLine, const std::string& keys, const fs::path& folder) {
    kivotest::WriteFile((folder / "run.keys").string(), keys);
    // The key scripts dump to relative names such as box.txt, so the child has to start inside the
    // run's folder. The current directory belongs to the whole process and is put back as soon as
    // the child has inherited it.
    const fs::path here = fs::current_path();
    fs::current_path(folder);
    ChildProcess p;
    const bool started = p.start({kKivo, commandLine}, {{"KIVO_DEVICE", Root()}, {"KIVO_KEYS", (folder / "run.keys").string()}},
                                 (folder / "kivo.log").string());
    fs::current_path(here);
    if (!started) return -100;
    const int status = p.wait(60000);
    // The child is stopped here so that it does not outlive the test; the status stays -2 and
    // fails the caller's check.
    if (status == -2) p.stop();
    return status;
}

std::string Read(const fs::path& p) { return kivotest::ReadFile(p.string()); }

TEST(DrmAndBookmarkDownloads, AreImportedAndRepackagedInTheBrowser) {
    // The old device tree goes before devsetup builds a new one, so bookmarks or saved files of an
    // earlier run cannot be mistaken for this one's.
    kivotest::RemoveTree(Root());
    ChildProcess setup;
    ASSERT_TRUE(setup.start({kDevsetup, "--root", Root(), "--browser"}));
    ASSERT_EQ(setup.wait(60000), 0);
    httpc::PeerDir dir("kivodrm");
    dir.mkdir("www");
    // The file carries its own Content-Type header and boundary. Its category, Shops, must turn up
    // in the store as X-CAT-NAME.
    httpc::writeText(dir / "www" / "marks.bmark",
                     "Content-Type: multipart/mixed; boundary=bm\r\n\r\n--bm\r\nContent-Type: text/plain\r\n"
                     "x-type-category: Shops\r\n\r\nURL:http://shop.example/\nTITLE:The shop\n\r\n--bm--\r\n");
    // The part's type, audio/mp3, is what later turns song.message into song.mp3-DRM.
    httpc::writeText(dir / "www" / "song.message",
                     "--b\r\nContent-Type: audio/mp3\r\nContent-Transfer-Encoding: binary\r\n\r\nID3 the song\r\n--b--\r\n");
    httpc::Peer nginx;
    const uint16_t port = httpc::freePort();
    // The log format writes lines such as "/marks.bmark 200", which the end of the test searches
    // for. The types block gives each file extension the media type that the browser acts on.
    const std::string conf = httpc::nginxConfHead(dir, "$request_uri $status") +
                             "  types { velanto/bmark bmark; application/vnd.oma.drm.message message; }\n"
                             "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " +
                             dir.path().string() + "/www;\n  }\n}\n";
    if (!httpc::startNginxConf(nginx, dir, port, conf)) {
        KIVO_SKIP_OR_FAIL_WITHOUT(nginx);
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    // The bookmark file: the import's box, left with its key; the file is gone.
    const fs::path marks = RunFolder("marks");
    EXPECT_EQ(RunKivo("-LINK " + base + "/marks.bmark",
                      std::string("wait\ndump box.txt\npng box.png\nkey return\nwait\n") + kQuit, marks),
              0);
    EXPECT_NE(Read(marks / "box.txt").find("Bookmarks"), std::string::npos) << Read(marks / "box.txt");
    // The device's root is a plain host folder, so the store can be read directly once the browser
    // has exited.
    const std::string store = Read(fs::path(Root()) / "Application Data" / "Kivo" / "Bookmark.dat");
    EXPECT_NE(store.find("X-CAT-NAME: Shops"), std::string::npos) << store;
    EXPECT_NE(store.find("URL: http://shop.example/\r\nTITLE: The shop\r\n"), std::string::npos) << store;
    EXPECT_FALSE(fs::exists(fs::path(Root()) / "marks.bmark"));

    // The DRM message: Save As proposes the protected name; OK saves it, No leaves it unopened.
    const fs::path song = RunFolder("song");
    EXPECT_EQ(RunKivo("-LINK " + base + "/song.message",
                      std::string("wait\ndump save.txt\npng save.png\nkey f1\nwait\nkey f2\nwait\n") + kQuit, song),
              0);
    EXPECT_NE(Read(song / "save.txt").find("\"song.mp3-DRM\""), std::string::npos) << Read(song / "save.txt");
    const std::string saved = Read(fs::path(Root()) / "My Documents" / "song.mp3-DRM");
    // The saved file starts without the content header that DrmReadObject needs, so it is put back
    // in front for parsing.
    const std::string all = "Content-type: application/vnd.oma.drm.content;\r\n\r\n" + saved;
    plat::DrmObject o;
    ASSERT_EQ(plat::DrmReadObject(reinterpret_cast<const std::uint8_t*>(all.data()), all.size(), &o), 0) << saved;
    EXPECT_EQ(o.type, "audio/mp3");
    std::vector<std::uint8_t> plain;
    // The object's data is still sealed at this point; only after unprotecting it can the song's
    // bytes be compared.
    ASSERT_TRUE(plat::UnprotectData(o.data.data(), o.data.size(), &plain));
    EXPECT_EQ(std::string(plain.begin(), plain.end()), "ID3 the song");
    // The download, its repackaged copy in the root and both temporary files must be gone; only
    // the copy in My Documents remains.
    for (const char* gone : {"song.message", "song.mp3-DRM", "Temp/modified.txt", "Temp/tempCD.txt"})
        EXPECT_FALSE(fs::exists(fs::path(Root()) / gone)) << gone;
    const std::string log = httpc::readText(dir / "access.log");
    EXPECT_NE(log.find("/marks.bmark 200"), std::string::npos) << log;
    EXPECT_NE(log.find("/song.message 200"), std::string::npos) << log;
}

}  // namespace
