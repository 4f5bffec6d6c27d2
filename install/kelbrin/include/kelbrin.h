// Kelbrin, the configuration runner: hands the package's provisioning
// document "\Windows\push.xml" to the configuration manager once, then
// removes its own start-up shortcut. Everything it does is logged to
// "\kelbrin_setup.txt" with secret values masked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "plat/com.h"

// Runner_ReadFile results.
constexpr std::int32_t kRunnerReadOk = 1;
constexpr std::int32_t kRunnerReadCannotOpen = -1;
constexpr std::int32_t kRunnerReadNoBuffer = -2;

// The program-wide log line buffer, in UTF-16 units with its terminator.
constexpr std::size_t kRunnerLogUnits = 10240;
// A package document is small; a larger one counts as unreadable.
constexpr std::uint64_t kRunnerMaxDocumentBytes = 1u << 20;
// The start-up shortcut path buffer, in units.
constexpr std::int32_t kRunnerShortcutUnits = 256;

// Configuration manager results after which the runner prints "1".
constexpr plat::HRESULT kConfigSuccess = 0;
constexpr plat::HRESULT kConfigSuccessRebootRequired = 0x00042005;

int WinMain(void* instance, void* previousInstance, char16_t* commandLine, int show);
void Configure();
plat::HRESULT ProcessPushXML(const char* text, std::uint32_t length);
// *buffer (zero-terminated, free with delete[]) and *size on 1.
std::int32_t Runner_ReadFile(const char16_t* path, char** buffer, std::uint32_t* size);
std::int32_t Runner_FileExists(const char16_t* path);
// Formats %s (UTF-16 text), %x, %d and %% into the line buffer, cut to it.
void Runner_Log(const char16_t* format, ...);

// The text with the value of every parm whose name marks a secret replaced
// by the mask; the rest stays as it is, byte for byte. In a document whose
// internal DTD subset declares anything (which the manager refuses) the
// subset and the value of every parm are masked.
std::u16string Runner_MaskSecrets(std::u16string_view document);
