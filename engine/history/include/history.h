// The history store: the pages the user has visited, grouped by domain,
// with the time of every visit, for the history dialog and the display
// engine's visited-link test.
//
// A group collects the hosts that differ only in their first label (an IP
// address and a host with fewer than two dots name their own group; local
// files and hostless URLs go to "Others"). The store keeps at most the
// configured number of groups and of entries per group; a new group or
// entry past the limit removes the one visited longest ago. With a maximum
// of 0 groups, grouping is off and every page goes to the one group
// "Others".
//
// The store lives in memory and is written whole to the history file when
// it is closed, only if it changed: a 12-byte header, then per group a
// 12-byte header and its name, then per entry a 24-byte header, its URL,
// post data, title and visit times; numbers little-endian, strings followed
// by a terminator their lengths do not count. The file is replaced in one
// rename, so a crash leaves the old file or the new one.
#pragma once

#include <cstdint>

#include "cutils_mem.h"

// Results of the history store (family 0x204). Out of memory is -0xA0C08;
// the save gives -0xA0507 when its file cannot be made and -0xA0505 when
// writing it fails.
inline constexpr int32_t kHistGroupNotFound = -0x20401;    // -132097
inline constexpr int32_t kHistGroupingOff = -0x20402;      // -132098
inline constexpr int32_t kHistFileDamaged = -0x20403;      // -132099: the file is deleted
inline constexpr int32_t kHistLinkNotVisited = -0x20404;   // -132100

// Sizes of the file's headers.
inline constexpr uint32_t kHistFileHeaderSize = 12;
inline constexpr uint32_t kHistGroupHeaderSize = 12;
inline constexpr uint32_t kHistEntryHeaderSize = 24;

struct HistoryVisit {
  uint32_t time;
  HistoryVisit* next;
};

struct HistoryEntry {
  char16_t* url;
  uint8_t* postData;        // or null
  uint32_t postDataLength;
  char16_t* title;          // or null
  uint32_t lastVisit;
  uint32_t urlHash;         // zdi_CUtilsWStrHash of the URL, as stored
  HistoryVisit* visits;     // oldest first
  HistoryEntry* viewLink;   // the dialog's own order
  HistoryEntry* next;       // stored order: oldest added first
  HistoryVisit* lastVisitNode;
  uint32_t visitCount;
};

struct HistoryGroup {
  char16_t* name;
  HistoryEntry* firstEntry;
  uint32_t entryCount;
  uint32_t lastVisit;
  HistoryGroup* viewLink;
  HistoryGroup* next;
};

struct HistoryStore {
  uint32_t maxGroups;       // 0: grouping off
  uint32_t maxEntries;      // per group
  int32_t groupCount;
  CMemPool* groupPool;
  CMemPool* entryPool;
  MemContext* mem;          // strings, post data and visit nodes
  uint8_t changed;
  HistoryGroup* firstGroup;
};

// What every add and test takes.
struct HistoryVisitInfo {
  const char16_t* url;
  const uint8_t* postData;  // or null
  uint32_t postDataLength;
  const char16_t* title;    // or null
};

// Creates the store and loads the file; a leftover temporary of an
// interrupted save is deleted first. A missing or unreadable file, or one
// made for larger limits, gives an empty store and 0; a damaged file gives
// an empty store (handed out), deletes the file and returns
// kHistFileDamaged.
int32_t histOpen(uint32_t maxGroups, uint32_t maxEntries, const char16_t* filePath, MemContext* mem,
                 HistoryStore** outStore);
// Saves when changed, frees the store; the save's result (0 when nothing
// was saved).
int32_t histClose(HistoryStore* store, const char16_t* filePath);
int32_t histAdd(HistoryStore* store, const HistoryVisitInfo* info);
// 1 when the page (URL and post data) is in the group, or in any group
// when group is null; else 0.
int32_t histIsVisited(HistoryStore* store, const HistoryVisitInfo* info, const HistoryGroup* group);
int32_t histSetTitle(HistoryStore* store, const char16_t* url, const char16_t* title);
// 0 when the link, resolved against the page's URL (may be null), is in the
// history; kHistLinkNotVisited when it is not or cannot be.
int32_t histIsLinkVisited(const char16_t* pageUrl, const char16_t* link, MemContext* mem,
                          HistoryStore* store);
// Empties the group (kept in the list), or drops every group when null.
int32_t histClear(HistoryStore* store, HistoryGroup* group);
// Resets the view links to the stored order and gives the first group.
HistoryGroup* histGetGroups(HistoryStore* store);
// Removes a group with its entries.
int32_t histRemoveGroup(HistoryStore* store, HistoryGroup* group);

// The file writer and reader, used by close and open.
int32_t histSave(HistoryStore* store, const char16_t* filePath);
int32_t histLoad(HistoryStore* store, uint32_t maxGroups, uint32_t maxEntries, const char16_t* filePath);
// The group name of a URL, as a new string of the memory context.
int32_t histGroupName(MemContext* mem, const char16_t* url, char16_t** outName);
