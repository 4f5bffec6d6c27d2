// The push package's setup entry: it reads the package's setup document,
// writes the registry settings it carries and the product's registry root
// name, registers the push listener with the push router, registers the
// inbox message class "IPM.PUSH" (with a transport of its own, or under the
// SMS transport) and starts the configuration runner.
#pragma once

#include <cstdint>

#include "plat/com.h"
#include "plat/registry.h"
#include "setup_xml.h"

// Set from the document's "SetupParams" element; zeroed before reading.
struct SetupParams {
    std::uint32_t ShowUI;
    std::uint32_t ExtendFoldersMenu;
    std::uint32_t ExtendContactsMenu;
    std::uint32_t ExtendSettingsMenu;
    std::uint32_t StorageType;  // 0: the own "PUSH" transport; 1: hosted by the SMS transport
    std::uint32_t ExecuteKelbrin;  // non-zero: start the configuration runner
};

constexpr const char16_t* kSetupDocumentPath = u"\\Windows\\setup_zPUSH.xml";
constexpr const char16_t* kSetupResourceLibrary = u"KivoPushRes.dll";
constexpr const char16_t* kKelbrinProgram = u"\\Windows\\kelbrin.exe";
constexpr const char16_t* kTavrelProgram = u"\\windows\\Tavrel.exe";
// Names and values are converted into buffers of this many units, the
// terminator included.
constexpr std::int32_t kSetupTextUnits = 260;
// The root name when the "path" has no segment between two backslashes.
constexpr const char* kDefaultRootName = "velanto";
// Includes inside included files are expanded this deep; a deeper one
// stays as it is, so a file that includes itself ends.
constexpr std::int32_t kMaxIncludeDepth = 8;
// Files one document may include in all: a file with several includes of
// itself would otherwise grow its tree by that factor at every level.
// Past this an include stays as it is, like an unreadable file.
constexpr std::int32_t kMaxIncludeFiles = 256;
// Strings of the resource library: the closing message's caption, and its
// text when the message store step succeeded or failed.
constexpr std::uint32_t kSetupCaptionString = 104;
constexpr std::uint32_t kSetupDoneString = 105;
constexpr std::uint32_t kSetupFailedString = 106;

extern "C" {
// 1 when the setup ran to its end, 0 when the resource library could not be
// loaded or the message store could not be prepared.
std::int32_t MMSSetup(std::int32_t quiet, std::uint32_t word);
}

std::int32_t NewRegisterMMS(std::int32_t quiet);
// 0 or the registry's error; with a key the value goes in it (created),
// without one on the root itself.
std::int32_t SetRegistryValue(plat::HKEY root, const char16_t* valueName, const char16_t* key, std::uint32_t type,
                              const std::uint8_t* data, std::uint32_t size);
void RegisterWithPushRouter();
plat::HRESULT CreateMMSMessageStore();
// 0 or E_FAIL at the first failing row (the rows before stay written).
plat::HRESULT RegisterPushTransport();
plat::HRESULT RegisterSMSMessageClass();
// 1 when "StorageType" was written under "Software\<root name>\PUSH".
std::int32_t SetStorageType(std::uint32_t value);
void ExecuteKelbrin();

// The setup document.
// 1; 0 when the document can't be read; -1 when HKLM "Software" can't be
// opened or "MainRegKey" can't be written.
std::int32_t ReadSetupXML(SetupParams* params);
// 1, or -1 (after "\n Parse failed" on the console) when the text does not
// parse or its root is not "setup".
std::int32_t ParseSetupXML(const char* text, SetupParams* params);
void ExpandIncludes(XmlElement* element, std::int32_t depth = 0);
std::int32_t ReadSetupParams(XmlElement* root, SetupParams* params);
std::int32_t WriteRegistryTree(XmlElement* element, const char* keyPath);
std::int32_t WriteRegistryParams(XmlElement* element, const char* keyPath);
// 1 with the whole file in a new zero-terminated buffer (the caller frees
// it with free), or 0; files over kXmlMaxInput are unreadable.
std::int32_t ReadWholeFile(const char16_t* path, char** buffer, std::uint32_t* size);

// The registry root name the document gave ("MainRegKey"), empty before.
const char16_t* Setup_GetRegistryRootName();
