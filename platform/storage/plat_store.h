// The stand-in's own database in the device image: the registry tables and
// the file attribute side table share one SQLite connection per process.
#pragma once

#include <mutex>

struct sqlite3;

namespace plat {

// The connection (opened on first use, null when the database cannot be
// opened). Callers hold StoreMutex() around every use.
sqlite3* StoreDb();
std::recursive_mutex& StoreMutex();
void StoreClose();

}  // namespace plat
