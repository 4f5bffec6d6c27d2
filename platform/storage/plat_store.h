// The stand-in's own database in the device image: the registry tables and
// the file attribute side table share one SQLite connection per process.
#pragma once

#include <mutex>
#include <string>

struct sqlite3;

namespace plat {

// The connection (opened on first use, null when the database cannot be
// opened). Callers hold StoreMutex() around every use.
sqlite3* StoreDb();
std::recursive_mutex& StoreMutex();
void StoreClose();

// A name made or removed at a host path under the device root, so the
// device path mapping's folder tables stay true without reading the folder.
void NoteDeviceNameAdded(const std::string& hostPath);
void NoteDeviceNameRemoved(const std::string& hostPath);

}  // namespace plat
