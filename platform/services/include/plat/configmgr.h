// The configuration manager: applies provisioning documents.
//
// A document is UTF-16 XML with the root "wap-provisioningdoc"; every
// "characteristic" (attribute "type") nests a level of the configuration
// path, every "parm" (attributes "name", "value") sets one setting at the
// path of its characteristics, and a "parm-query" is answered with the
// setting's value in the result document. Settings live in a SQLite table of
// the device image; the value of a parm whose name marks a secret is kept
// there sealed by the data-protection service. Parsing never touches the
// network, loads no DTD and substitutes no entity.
//
// For tests the manager can be scripted to answer a fixed result code, and
// it records every document it was handed (secret values masked) in its
// store, so a test in another process can read what the manager received.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plat/com.h"

namespace plat {

constexpr std::uint32_t CFGFLAG_PROCESS = 0x1;
constexpr std::uint32_t CFGFLAG_METADATA = 0x2;

// A document is refused past this many UTF-8 bytes: a package document is
// small, and the parser must not be fed an unbounded one.
constexpr std::size_t kConfigMaxDocumentBytes = 1u << 20;

// Not a provisioning document (bad XML, another root, a parm without a name).
constexpr HRESULT CONFIG_E_BAD_XML = static_cast<HRESULT>(0x80042001u);
// The document is larger than kConfigMaxDocumentBytes.
constexpr HRESULT CONFIG_E_TOO_LARGE = static_cast<HRESULT>(0x80042009u);
// The settings table cannot be opened or written.
constexpr HRESULT CONFIG_E_STORE = static_cast<HRESULT>(0x80042004u);

// Processes the document. With CFGFLAG_METADATA in the flags *result gets
// a UTF-16 result document allocated with new[] (free it with
// ConfigFreeResult); otherwise *result, when given, is set to null.
HRESULT DMProcessConfigXML(const char16_t* document, std::uint32_t flags, char16_t** result);
// Wipes and frees a result document.
void ConfigFreeResult(char16_t* result);

// True for a parameter name that marks a secret: it holds "PASSWORD",
// "PASSWD", "PWD" or "SECRET", or ends in "PW" (ASCII case ignored).
bool ConfigIsSecretName(std::u16string_view name);
// The text shown in place of a secret value.
constexpr char16_t kConfigMask[] = u"********";

// The clear value of a setting ("characteristic/.../parm" path, "/"
// separated, a "/" or "\" inside a type or name preceded by a "\" of its
// own); false when none is stored or a sealed one does not open.
bool ConfigQuery(const std::u16string& path, std::u16string* value);
// A setting's stored form, as a test reads the table.
struct ConfigRow {
    std::string path;
    std::vector<std::uint8_t> value;  // UTF-8, or the sealed blob
    bool sealed = false;
};
std::vector<ConfigRow> ConfigRows();

// Test script: every later call in this device image answers `code` after
// applying the document (ConfigClearScript to stop). Kept in the store, so
// programs started by a test see it.
void ConfigScriptResult(HRESULT code);
void ConfigClearScript();
// The documents handed to the manager in this device image, oldest first,
// as UTF-8 with secret values masked.
std::vector<std::string> ConfigReceivedDocuments();

}  // namespace plat
