// Connection entries of the platform's connection manager, created, queried and removed
// through provisioning documents handed to the platform's configuration manager.
//
// A GPRS entry lives under "CM_GPRSEntries", a dial-up entry under "CM_PPPEntries", each as a
// characteristic typed by the entry's name; the entry the platform prefers for a destination
// network is a parm of "CM_Planner/PreferredConnections" named by the network's id. Every
// text that goes into a document is escaped, so no name or value can change the document's
// structure; a text holding a character XML cannot carry (a control other than tab, line feed
// and carriage return, a lone surrogate, U+FFFE, U+FFFF) is refused before anything is
// handed over. Documents carry passwords: they stay in memory and are wiped before they are
// freed. The calls block until the configuration manager has answered; UI thread only.
#pragma once

#include <cstdint>

#include "plat/com.h"

struct ConnGprsEntry;
struct ConnCsdEntry;

// Hands one UTF-8 document of `length` bytes to the configuration manager, asking for its
// result document. Not negative: *result is the manager's UTF-16 result document, which the
// caller frees with plat::ConfigFreeResult. Text that is not UTF-8 answers the Win32 error
// made an HRESULT (0x80070459); no memory E_OUTOFMEMORY.
plat::HRESULT ProcessPushXML(const char* document, std::uint32_t length, char16_t** result);

// Create or rewrite an entry, or make one the preferred entry of the destination network:
// 1 when the configuration manager answered S_OK, 0 otherwise (any other answer, a refused
// text, a null argument). The entry fields are read up to their terminator or width.
std::int32_t Prov_ApplyGprsEntry(const plat::Guid& destination, const char16_t* entryName,
                                 const ConnGprsEntry* entry);
std::int32_t Prov_ApplyPppEntry(const plat::Guid& destination, const char16_t* entryName,
                                const ConnCsdEntry* entry);
std::int32_t Prov_ApplyPreferred(const plat::Guid& destination, const char16_t* entryName);

// Remove an entry: 1 on S_OK, else 0.
std::int32_t Prov_RemoveGprsEntry(const char16_t* entryName);
std::int32_t Prov_RemovePppEntry(const char16_t* entryName);

// Query an entry by its UTF-8 name: 1 when the manager processed the query (any answer not
// negative); the block then holds what the answer contained and keeps the rest as it was.
// 0, with the block untouched, otherwise.
std::int32_t Prov_QueryGprsEntry(const char* entryName, ConnGprsEntry* out);
std::int32_t Prov_QueryPppEntry(const char* entryName, ConnCsdEntry* out);

// Empties `out` (`units` units, terminator included), then fills it with the name of the
// entry the platform prefers for the destination (its id as registry text, e.g.
// "{436EF144-B4FB-4863-A041-8F905A62C572}"), cut to fit. It stays empty when the query fails
// or the answer does not name one.
void Prov_QueryPreferred(const char* destination, char16_t* out, std::uint32_t units);
