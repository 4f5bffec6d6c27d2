// The last credentials the user confirmed and the address they were confirmed for, kept for the
// Java installer. Copies are wiped whenever they are replaced and at shutdown.
#include <mutex>
#include <string>

#include "app_shell.h"

namespace {

std::mutex gMutex;
std::u16string gUrl, gUser, gPassword;

void Wipe(std::u16string* s) {
    for (char16_t& c : *s) c = 0;
    s->clear();
}

}  // namespace

void Auth_SetLastCredentials(const char16_t* url, const char16_t* user, const char16_t* password) {
    std::lock_guard<std::mutex> lk(gMutex);
    Wipe(&gUrl);
    Wipe(&gUser);
    Wipe(&gPassword);
    gUrl = url ? url : u"";
    gUser = user ? user : u"";
    gPassword = password ? password : u"";
}

void Auth_GetLastCredentials(const char16_t** url, const char16_t** user, const char16_t** password) {
    std::lock_guard<std::mutex> lk(gMutex);
    *url = gUrl.empty() ? nullptr : gUrl.c_str();
    *user = gUser.c_str();
    *password = gPassword.c_str();
}

void Auth_WipeLastCredentials() {
    std::lock_guard<std::mutex> lk(gMutex);
    Wipe(&gUrl);
    Wipe(&gUser);
    Wipe(&gPassword);
}
