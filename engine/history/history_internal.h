// What the history store's files share.
#pragma once

#include <cstdint>
#include <string_view>

#include "history.h"

inline constexpr uint32_t kHistLogModule = 0x20600;

// "Others": the group of local files, hostless URLs and of every page while
// grouping is off.
inline constexpr char16_t kHistOthers[] = u"Others";

HistoryGroup* histNewGroup(HistoryStore* store, char16_t* name);
void histFreeGroup(HistoryStore* store, HistoryGroup* group);
void histFreeEntry(HistoryStore* store, HistoryEntry* entry);
void histFreeAll(HistoryStore* store);
// Appends at the end of the group list / of the group's entries and counts.
void histAppendGroup(HistoryStore* store, HistoryGroup* group);
void histAppendEntry(HistoryGroup* group, HistoryEntry* entry);
// A visit node at the end of the entry's list; false without memory.
bool histAppendVisit(HistoryStore* store, HistoryEntry* entry, uint32_t time);

// The group a host names: an address or a host with fewer than two dots
// names itself, any other host the text after its first label.
std::u16string_view histHostGroup(std::u16string_view host);
bool histEqualNoCase(std::u16string_view a, std::u16string_view b);
// Deletes the temporary an interrupted save left beside the file.
void histDeleteTemp(HistoryStore* store, const char16_t* filePath);
