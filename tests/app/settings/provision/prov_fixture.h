// One connection profile's entries, as the provisioning tests use them.
#pragma once

#include <cstring>
#include <string>

#include "app_profile.h"

namespace provtest {

constexpr char16_t kDestination[] = u"{436EF144-B4FB-4863-A041-8F905A62C572}";
constexpr char16_t kGprsName[] = u"Kivo GPRS";
constexpr char16_t kCsdName[] = u"Kivo CSD";

// Zeroes the whole field before copying at most N - 1 units, so a terminator always remains and
// the tail is zero. The tail counts because tests compare whole entries with memcmp.
template <std::size_t N>
void Set(char16_t (&field)[N], const std::u16string& text) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1) * sizeof(char16_t));
}

// Leaves destinationId, dns2 and dnsGiven zero, even when a dns text is passed.
inline ConnGprsEntry Gprs(const std::u16string& dns = u"", const std::u16string& password = u"s3cret") {
    ConnGprsEntry e{};
    Set(e.accessPoint, u"internet.example");
    Set(e.userName, u"anna");
    Set(e.password, password);
    Set(e.dns, dns);
    return e;
}

inline ConnCsdEntry Csd() {
    ConnCsdEntry e{};
    Set(e.phoneNumber, u"+15551234");
    Set(e.userName, u"bob");
    Set(e.password, u"dial-pw");
    e.dataCallType = CONN_CALL_ANALOG;
    return e;
}

}  // namespace provtest
