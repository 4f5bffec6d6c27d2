// The shell's side of every download: plain downloads (responses the engine hands to the shell),
// OMA downloads driven by the download agent, and the shortcut icon fetch. The body is written
// piece by piece (plain downloads in "\", OMA objects in "\Temp\") while a progress panel runs
// along the bottom of the main window; at the end the file is handed off by its type or offered
// for saving.
//
// File names chosen by servers (a "name=" parameter, a URL's tail, a descriptor's object name)
// are reduced to plain base names, and a download never writes into, moves or deletes a file it
// did not make: a name taken in its folder gets "-1", "-2", ... before its extension.
//
// UI thread only: the agent calls back synchronously from the engine's event handling.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app_context.h"
#include "be_instance.h"
#include "dl_agent.h"
#include "plat/window.h"

// Status codes.
constexpr std::int32_t kDlOutOfMemoryStatus = -658440;
constexpr std::int32_t kDlUserCancelled = -658446;
constexpr std::int32_t kDlFileOpenFailed = -656647;
constexpr std::int32_t kDlFileWriteFailed = -656645;
constexpr std::int32_t kDlGzipRefused = -0x2060A;

// A download kept in memory holds at most this much.
constexpr std::uint32_t kDlMemoryBodyMax = 4u * 1024 * 1024;
// The wide copy of the content type.
constexpr std::size_t kDlTypeWideUnits = 64;
// The longest base name a server may choose; room is left for "-N" and an extension.
constexpr std::size_t kDlBaseNameMax = 200;
// The Save As file buffer: 260 units, 259 of them usable.
constexpr std::size_t kDlSaveAsUnits = 260;

// Resources.
constexpr std::uint32_t kBarDownload = 185;
constexpr std::uint32_t kCmdCancelDownload = 50259;
constexpr std::uint32_t IDS_SAVE_AS_TITLE = 16;
constexpr std::uint32_t IDS_SAVED_CAPTION = 27;
constexpr std::uint32_t IDS_SAVED_OPEN = 49;  // "%s" the file name, "%s" the path
constexpr std::uint32_t IDS_SILENT_PROFILE = 102;
constexpr std::uint32_t IDS_DOWNLOAD_TITLE = 107;
constexpr std::uint32_t IDS_MOVE_FAILED = 111;
constexpr std::uint32_t IDS_BOOKMARKS_CAPTION = 112;
constexpr std::uint32_t IDS_BOOKMARKS_IMPORTED = 116;
constexpr std::uint32_t IDS_CONFIRM_KB = 119;     // "%s" the name, "%d" the size in KB
constexpr std::uint32_t IDS_AGENT_NO_MEMORY = 186;
constexpr std::uint32_t IDS_AGENT_BAD_VERSION = 187;
constexpr std::uint32_t IDS_AGENT_GAVE_UP = 188;
constexpr std::uint32_t IDS_AGENT_OTHER = 189;
constexpr std::uint32_t IDS_AGENT_BAD_DESCRIPTOR = 190;
constexpr std::uint32_t IDS_DOWNLOAD_REFUSED = 191;
constexpr std::uint32_t IDS_CONFIRM_BYTES = 192;  // "%s" the name, "%d" the size in bytes
constexpr std::uint32_t IDS_AGENT_TYPE_REFUSED = 195;
constexpr std::uint32_t IDS_PROGRESS_BYTES = 205;  // "%d"
constexpr std::uint32_t IDS_PROGRESS_KB = 206;     // "%d"

// What the shell keeps of the agent.
struct AppDownloadContext {
    DlDescriptor* current;              // the descriptor of the latest callback
    DlAgent* agent;
    DlDescriptor* started;              // what dlStartDownload gave
    DlConfirmation* confirmation;       // the record of the latest confirmation
};

AppDownloadContext* Dl_GetContext(AppContext* app);

// Start-up and shutdown.
std::int32_t App_RegisterDownloadCallback(AppContext* app);
std::int32_t App_DestroyDownloadAgent(AppContext* app);
std::int32_t App_DownloadCallback(void* context, DlDescriptor* descriptor, std::int32_t code, void* data);

// Program-wide values.
std::uint32_t Dl_GetTotal();
void Dl_SetTotal(std::uint32_t total);
std::int32_t Dl_IsInTemp();
void Dl_SetInTemp(std::int32_t inTemp);

// Tables.
extern const char* const AcceptedTypes[];
extern const std::size_t kAcceptedTypeCount;
struct DlExtension {
    const char* extension;
    const char* type;
};
extern const DlExtension ExtensionTable[];
extern const std::size_t kExtensionCount;

std::int32_t Dl_IsOmaDownloadType(const char* type);
std::int32_t Dl_IsTypeAccepted(const char* type);
// Completes the name with the type's extension when it has none; the new name replaces the old
// one (malloc'd, freed with free). -658440 when out of memory.
std::int32_t Dl_MakeFileName(const char* type, char16_t** name);
// The extension of the table's last row of the type (without case): 1 with a malloc'd copy, 0
// when no row matches.
std::int32_t Dl_ExtensionForType(const char16_t* type, char** extension);
// A server's name reduced to a plain base name (no separators, "..", control characters or
// leading dots; "%" made "_"), at most kDlBaseNameMax units; "download" when nothing is left. malloc'd.
char16_t* Dl_BaseName(const char16_t* text, std::size_t length);
// The download name of a response: the content type's "name=" value (quotes removed), else the
// URL's tail after its last '/' (after a '?' behind it, when there is one); null without either
// or when out of memory.
char16_t* Dl_NameFromResponse(const char* contentType, const char16_t* url, bool queryTail);

// Body pieces and the hand-off.
// Appends a piece to the record's in-memory body (kept with a terminating zero behind it), at
// most kDlMemoryBodyMax bytes in all; kDlOutOfMemoryStatus with the record as it was when it
// does not fit or no memory is left.
std::int32_t Dl_AppendToMemory(AppDownloadInfo* info, const std::uint8_t* data, std::uint32_t length);
// A write that fails (a full disk shows when the piece's file is closed) answers
// kDlFileWriteFailed and the download is not handed off: the caller deletes the cut file.
std::int32_t Dl_OnResponseBody(AppContext* app, const BeAppContent* piece);
void Dl_ForwardHeader(AppContext* app, const BeAppContent* record);
void Dl_ForwardBody(AppContext* app, const BeAppContent* record);
void Dl_ForwardEnd(AppContext* app, const BeAppContent* record);
std::int32_t Dl_DeleteFile(AppContext* app);
std::int32_t Dl_DeleteTempFile(const char16_t* name);
// 1 cancelled, 0 otherwise.
std::int32_t Dl_SaveAs(plat::HWND owner, void* resourceModule, BeInstance* engine, const char16_t* name);

// The progress panel.
void DlProgress_Update(AppContext* app, std::uint32_t received);
void DlProgress_Hide(AppContext* app);

// The cancel-download command: stops the request, deletes the partial file, hides the panel.
void Dl_CancelDownload(AppContext* app);

// Hooks for the hand-offs other modules take over (media preview, bookmark import, DRM
// repackaging): until one is set, the file is offered for saving like any other.
struct DlHandOffHooks {
    // A preview ("pre-" in its name) to play; the file is deleted afterwards either way.
    void (*playMedia)(plat::HWND main, const char16_t* name) = nullptr;
    // A bookmark file to import; 1 when it was taken (the file is then deleted).
    std::int32_t (*importBookmarks)(const char16_t* name) = nullptr;
    // The OMA DRM test and the repackaging of a file in place (the path is replaced).
    std::int32_t (*isDrmType)(const char16_t* type) = nullptr;
    std::int32_t (*repackage)(char16_t** path, const char16_t* type) = nullptr;
};
DlHandOffHooks& Dl_HandOffHooks();
