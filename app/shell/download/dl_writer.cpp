// The download's file: body pieces written as they come (plain downloads in "\", OMA objects in
// "\Temp\"), kept in memory when no name can be made, and the hand-off at the end of a plain
// download.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app_dialogs.h"
#include "app_download.h"
#include "app_media.h"
#include "app_shell.h"
#include "app_shortcut.h"
#include "plat/dialog.h"
#include "plat/resource.h"
#include "zdd_file.h"

namespace {

// Takes body pieces from Dl_OnResponseBody and Dl_OnAgentBody through the shared WritePiece, which
// appends each one to a file or to a memory block. After the last piece of a plain download
// HandOff plays, imports, offers or passes on the file by its name and type; the agent's object is
// left where it was written. Body state lives in app->download, while gWrittenPath records the
// file that the delete functions may remove. Clearing that record gives up the file, so it has to
// happen whenever something else takes the file over.
constexpr char16_t kTempFolder[] = u"\\Temp\\";
constexpr char16_t kRootFolder[] = u"\\";
constexpr std::uint32_t kMidpProgressMessage = 1028;
// The first free "-N" a taken name gets is looked for up to this number.
constexpr std::uint32_t kMaxNameSuffix = 9999;

std::uint32_t gTotal = 0;
// Tells Dl_SaveAs and Dl_DeleteTempFile which folder to use; HandOff sets it to 0 because plain
// downloads lie in the root folder.
std::int32_t gInTemp = 0;
// Where the current download's file lies once the writer made it (empty while none).
std::u16string gWrittenPath;

// One part of a body from either caller. A null data is accepted only with length 0, and more is
// nonzero while further parts follow.
struct Piece {
    std::uint32_t length;
    std::uint8_t more;
    const std::uint8_t* data;
};

bool Exists(const std::u16string& path) {
    zdd_FileSystem fs = 0;
    zdd_FileSystemInit(&fs);
    const bool there = zdd_FileExists(fs, path.c_str()) != 0;
    zdd_FileSystemRelease(fs);
    return there;
}

std::int32_t Delete(const std::u16string& path) {
    zdd_FileSystem fs = 0;
    zdd_FileSystemInit(&fs);
    const std::int32_t rc = zdd_FileDelete(fs, path.c_str());
    zdd_FileSystemRelease(fs);
    return rc;
}

// The first free name of the folder: the name itself, else "stem-1.ext", "stem-2.ext", ...
bool FreeName(const char16_t* folder, char16_t** name) {
    const std::u16string base = *name;
    if (!Exists(folder + base)) return true;
    // The suffix goes before the last dot: "a.tar.gz" becomes "a.tar-1.gz". A dot in first place
    // does not count, so ".x" becomes ".x-1".
    const std::size_t dot = base.rfind(u'.');
    const std::u16string stem = dot != std::u16string::npos && dot > 0 ? base.substr(0, dot) : base;
    const std::u16string ext = dot != std::u16string::npos && dot > 0 ? base.substr(dot) : u"";
    for (std::uint32_t n = 1; n <= kMaxNameSuffix; ++n) {
        std::u16string candidate = stem + u"-";
        for (char c : std::to_string(n)) candidate += static_cast<char16_t>(c);
        candidate += ext;
        if (Exists(folder + candidate)) continue;
        auto* out = static_cast<char16_t*>(std::malloc((candidate.size() + 1) * sizeof(char16_t)));
        if (!out) return false;
        std::memcpy(out, candidate.c_str(), (candidate.size() + 1) * sizeof(char16_t));
        std::free(*name);
        *name = out;
        return true;
    }
    return false;
}

void SetTypeWide(AppContext* app, const char* type) {
    std::size_t i = 0;
    for (; type && type[i] && i + 1 < kDlTypeWideUnits; ++i)
        app->downloadTypeWide[i] = static_cast<char16_t>(static_cast<unsigned char>(type[i]));
    app->downloadTypeWide[i] = 0;
}

bool IsType(const char* type, const char* want) { return type && std::strcmp(type, want) == 0; }
bool IsJavaArchive(const char* type) { return IsType(type, "application/java-archive") || IsType(type, "application/java"); }
bool IsTempTmp(const char16_t* name) { return name && std::u16string(name) == u"\\temp\\temp.tmp"; }

std::int32_t AppendMemory(AppDownloadInfo& info, const Piece& p) { return Dl_AppendToMemory(&info, p.data, p.length); }

std::int32_t WriteAll(std::FILE* f, const std::uint8_t* data, std::uint32_t length) {
    std::uint32_t done = 0;
    while (done < length) {
        // A write may take fewer bytes than asked, so the loop goes on from where it stopped; zero
        // counts as failure, or the loop would never end.
        const std::int32_t n = zdd_FileWrite(data + done, 1, length - done, f);
        if (n <= 0) return kDlFileWriteFailed;
        done += static_cast<std::uint32_t>(n);
    }
    return 0;
}

// Steps shared by plain downloads and the agent's object: memory, name, file, progress.
std::int32_t WritePiece(AppContext* app, bool agent, const Piece& p) {
    // Works on a copy, so the early returns below leave app->download as it was. That holds for
    // memory bodies too, because Dl_AppendToMemory changes nothing when it fails.
    AppDownloadInfo info = app->download;
    info.moreFollows = p.more;
    std::int32_t status = 0;
    if (p.length && !p.data) return kDlBadArgument;
    if (info.inMemory) {
        status = AppendMemory(info, p);
        if (status != 0) return status;
    } else {
        const char16_t* folder = agent ? kTempFolder : kRootFolder;
        bool toMemory = false;
        if (!info.fileStarted) {
            if (!agent) SetTypeWide(app, info.contentType);
            // The extension is added before the search for a free name, since the full name is
            // what must be free. If either step fails, the body goes to memory and stays there.
            if (!app->downloadFileName || Dl_MakeFileName(info.contentType, &app->downloadFileName) != 0 ||
                !FreeName(folder, &app->downloadFileName))
                toMemory = true;
        }
        if (toMemory) {
            info.inMemory = 1;
            status = AppendMemory(info, p);
            if (status != 0) return status;
        } else {
            const std::u16string path = folder + std::u16string(app->downloadFileName);
            zdd_FileSystem fs = 0;
            zdd_FileSystemInit(&fs);
            std::FILE* f = zdd_FileOpen(fs, path.c_str(), ZDD_FILE_APPEND);
            zdd_FileSystemRelease(fs);
            if (!f) return kDlFileOpenFailed;
            info.fileStarted = 1;
            gWrittenPath = path;
            // Bytes gathered in memory earlier go in first to keep the body in order. They are
            // already counted in received: with 300 of them and a piece of 200, the file and the
            // count both end at 500.
            if (info.memoryBody) {
                status = WriteAll(f, info.memoryBody, info.received);
                std::free(info.memoryBody);
                info.memoryBody = nullptr;
                info.memoryCapacity = 0;
            }
            if (status == 0) status = WriteAll(f, p.data, p.length);
            // What the library still holds goes out at the close: a full disk shows here.
            if (zdd_FileClose(f) != 0 && status == 0) status = kDlFileWriteFailed;
            info.received += p.length;
        }
    }
    // Stored even after a failed write, because the memory body may have been freed above and the
    // old copy would still point to it.
    app->download = info;
    if (agent) {
        DlProgress_Update(app, info.received);
    } else {
        const char* type = info.contentType;
        // With Java supported, an archive's count is posted to the MIDP window if there is one,
        // and the panel is not drawn. An icon fetch draws no panel either.
        if ((IsJavaArchive(type) || IsTempTmp(app->downloadFileName)) && App_IsJavaSupported()) {
            plat::HWND midp = IsJavaArchive(type) ? plat::FindWindow(u"MIDP", nullptr) : nullptr;
            if (midp) plat::PostMessage(midp, kMidpProgressMessage, 0, static_cast<plat::LPARAM>(info.received));
        } else if (!ShortcutIcon_IsFetching()) {
            DlProgress_Update(app, info.received);
        }
    }
    return status;
}

// The end of a plain download: the file goes where its type says.
void HandOff(AppContext* app) {
    const char* type = app->download.contentType;
    const bool J = IsJavaArchive(type);
    const bool D = IsType(type, "text/vnd.sun.j2me.app-descriptor");
    const bool T = IsTempTmp(app->downloadFileName);
    const bool I = ShortcutIcon_IsFetching() != 0;
    const bool S = App_IsJavaSupported() != 0;
    auto main = static_cast<plat::HWND>(app->mainWindow);
    if (!(D || J || T || I) || ((J || T) && !S)) DlProgress_Hide(app);
    gInTemp = 0;
    app->download.requestId = 0;
    // A body kept in memory leaves no file, so none of the file steps below run for it.
    const bool written = app->download.fileStarted && !app->download.inMemory;
    char16_t* name = app->downloadFileName;
    DlHandOffHooks& hooks = Dl_HandOffHooks();
    if (I && written) ShortcutIcon_SetWrittenName(name);
    // The text counts anywhere in the name, not only at its start. Such a file is deleted even
    // when the silent profile keeps it from playing, and playMedia has to be done with it on
    // return.
    if (written && name && std::u16string(name).find(u"pre-") != std::u16string::npos && hooks.playMedia) {
        if (Sound_IsSilentProfile())
            plat::MessageBox(main, App_LoadText(IDS_SILENT_PROFILE).c_str(), name, plat::MB_ICONEXCLAMATION);
        else
            hooks.playMedia(main, name);
        Delete(kRootFolder + std::u16string(name));
    } else if (written && hooks.importBookmarks && std::u16string(app->downloadTypeWide).size() == 13 &&
               [&] {
                   const std::u16string t = app->downloadTypeWide;
                   const std::u16string want = u"velanto/bmark";
                   // The size check before this keeps t[i] in range, since both texts have 13
                   // units. Letters are compared without regard to case.
                   for (std::size_t i = 0; i < want.size(); ++i) {
                       char16_t c = t[i] >= u'A' && t[i] <= u'Z' ? static_cast<char16_t>(t[i] + 32) : t[i];
                       if (c != want[i]) return false;
                   }
                   return true;
               }() &&
               hooks.importBookmarks(name)) {
        Delete(kRootFolder + std::u16string(name));
        plat::MessageBox(main, App_LoadText(IDS_BOOKMARKS_IMPORTED).c_str(), App_LoadText(IDS_BOOKMARKS_CAPTION).c_str(),
                         plat::MB_ICONASTERISK);
    } else {
        // The repackage hook gets the address of the name and may replace it, so the lines below
        // read app->downloadFileName again instead of name.
        if (written && hooks.isDrmType && hooks.repackage && hooks.isDrmType(app->downloadTypeWide))
            hooks.repackage(&app->downloadFileName, app->downloadTypeWide);
        // A body left in memory had no name that could be made: it is dropped, not offered.
        if (written && (!(D || J || T || I) || ((D || J || T) && !S)))
            Dl_SaveAs(main, App_GetResourceModule(), app->engine, app->downloadFileName);
        if (written && I && !ShortcutIcon_IsImageType(type)) Delete(kRootFolder + std::u16string(app->downloadFileName));
        if (I) ShortcutIcon_EndFetch();
    }
    // The download no longer owns the file, so a later delete call must not reach it.
    gWrittenPath.clear();
}

}  // namespace

std::int32_t Dl_AppendToMemory(AppDownloadInfo* info, const std::uint8_t* data, std::uint32_t length) {
    if (!info || (length && !data)) return kDlOutOfMemoryStatus;
    // Added in 64 bits so that a large length cannot wrap past the limit check.
    const std::uint64_t need = static_cast<std::uint64_t>(info->received) + length;
    if (need > kDlMemoryBodyMax) return kDlOutOfMemoryStatus;
    if (!info->memoryBody || need + 1 > info->memoryCapacity) {
        // Room for twice what is there, so the copies of all the pieces together stay below
        // twice the body.
        std::uint64_t room = std::max<std::uint64_t>(need + 1, std::uint64_t(info->memoryCapacity) * 2);
        // A block of 101 bytes holding 100 that takes 50 more grows to 202, not 151. The extra
        // byte over the limit leaves room for the ending zero.
        room = std::min<std::uint64_t>(room, std::uint64_t(kDlMemoryBodyMax) + 1);
        auto* grown = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(room)));
        // The old block is freed only after the copy, so running out of memory here leaves the
        // body intact.
        if (!grown) return kDlOutOfMemoryStatus;
        if (info->memoryBody && info->received) std::memcpy(grown, info->memoryBody, info->received);
        std::free(info->memoryBody);
        info->memoryBody = grown;
        info->memoryCapacity = static_cast<std::uint32_t>(room);
    }
    if (length) std::memcpy(info->memoryBody + info->received, data, length);
    info->received += length;
    info->memoryBody[info->received] = 0;
    return 0;
}

std::uint32_t Dl_GetTotal() { return gTotal; }
void Dl_SetTotal(std::uint32_t total) { gTotal = total; }
std::int32_t Dl_IsInTemp() { return gInTemp; }
void Dl_SetInTemp(std::int32_t inTemp) { gInTemp = inTemp ? 1 : 0; }

std::int32_t Dl_OnResponseBody(AppContext* app, const BeAppContent* piece) {
    if (!app || !piece) return kDlBadArgument;
    const std::int32_t status = WritePiece(app, false, {piece->dataLength, piece->moreData, piece->data});
    // A body that is not whole is never handed off as the download.
    if (status != 0) return status;
    if (!piece->moreData) HandOff(app);
    return status;
}

// The agent's object (callback code 8).
std::int32_t Dl_OnAgentBody(AppContext* app, const CommBodyInfo* body) {
    if (!app || !body) return kDlBadArgument;
    // Pieces of a request that is no longer current are dropped without an error, as after
    // Dl_CancelDownload has set the id to 0.
    if (body->requestId != app->download.requestId) return 0;
    const std::int32_t status = WritePiece(app, true, {body->dataLength, body->moreParts, body->data});
    if (status != 0) return status;
    if (!body->moreParts && app->download.inMemory) return kDlStopped;
    return 0;
}

std::int32_t Dl_DeleteFile(AppContext* app) {
    if (!app || !app->downloadFileName) return kDlBadArgument;
    if (!gWrittenPath.empty() && app->download.fileStarted) {
        const std::int32_t rc = Delete(gWrittenPath);
        gWrittenPath.clear();
        return rc;
    }
    return 0;
}

std::int32_t Dl_DeleteTempFile(const char16_t* name) {
    if (!name) return kDlBadArgument;
    // Only a file this download wrote goes; the folder is the one it was written in.
    if (gWrittenPath.empty()) return 0;
    const std::u16string expected = (gInTemp ? kTempFolder : kRootFolder) + std::u16string(name);
    const std::u16string path = gWrittenPath;
    const std::size_t cut = path.rfind(u'\\');
    // A match of either the base name or the full path is enough: for "\Temp\a.dd" the name "a.dd"
    // passes, while "b.dd" leaves the file alone.
    if (path.substr(cut + 1) != name && path != expected) return 0;
    gWrittenPath.clear();
    return Delete(path);
}

// The partial OMA object in "\Temp\", when this download wrote it.
std::int32_t Dl_DeleteAgentFile(AppContext* app) {
    if (!app || !app->downloadFileName || !app->download.fileStarted || gWrittenPath.empty()) return 0;
    if (gWrittenPath != kTempFolder + std::u16string(app->downloadFileName)) return 0;
    const std::int32_t rc = Delete(gWrittenPath);
    gWrittenPath.clear();
    return rc;
}

// Gives up the record but not the file, so the delete functions above then find nothing to remove.
void Dl_ForgetWrittenFile() { gWrittenPath.clear(); }

void Dl_CancelDownload(AppContext* app) {
    if (!app) return;
    if (app->download.requestId && app->engine) beStopAppRequest(app->engine, app->download.requestId);
    if (app->downloadFileName) Dl_DeleteTempFile(app->downloadFileName);
    DlProgress_Hide(app);
    App_ClearDownloadInfo(app);
    app->download.requestId = 0;
    app->downloadFailed = 1;
}

// One set of hooks is shared by all callers through the returned reference, so it can be changed
// at run time. HandOff checks each hook before calling it.
DlHandOffHooks& Dl_HandOffHooks() {
    static DlHandOffHooks hooks{.playMedia = MediaPlayer_PlayDownload};
    return hooks;
}
