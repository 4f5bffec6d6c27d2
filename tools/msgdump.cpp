// Prints the device's message stores: every store, folder and message with
// its properties (tag in hex, then the value), one object per line.
//
//   msgdump            (KIVO_DEVICE names the device root)
#include <cstdio>
#include <string>

#include "plat/messaging.h"

int main() {
    std::string out;
    if (plat::MessagingDump(&out) != plat::S_OK) {
        std::fprintf(stderr, "msgdump: cannot open %s\n", plat::MessagingDatabasePath().c_str());
        return 1;
    }
    std::fputs(out.c_str(), stdout);
    return 0;
}
