// A profile write cut off or failing at every one of its value writes: the other profile and the
// default stay, and the written profile is found old, new or not at all, never in between.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app_profile.h"
#include "plat/device.h"
#include "plat/registry.h"
#include "testsupport.h"

namespace {

using plat::HKEY_LOCAL_MACHINE;
constexpr char16_t kKey[] = u"Software\\Kivo\\User\\Profiles";

template <std::size_t N>
void Set(char16_t (&field)[N], const std::u16string& text) {
    std::memcpy(field, text.c_str(), 2 * (text.size() + 1));
}

ConnProfile Record(const std::u16string& name, const std::u16string& flavour) {
    ConnProfile r{};
    Set(r.name, name);
    Set(r.homePage, u"http://" + flavour + u".test/");
    r.bearer = flavour == u"new" ? CONN_BEARER_CSD : CONN_BEARER_GPRS;
    Set(r.gprsEntryName, flavour + u" GPRS");
    Set(r.csdEntryName, flavour + u" CSD");
    Set(r.gprs.accessPoint, u"apn." + flavour);
    Set(r.gprs.userName, u"u-" + flavour);
    Set(r.gprs.password, u"p-" + flavour);
    Set(r.gprs.dns, u"10.0.0.1");
    Set(r.csd.phoneNumber, u"555");
    Set(r.csd.userName, u"c-" + flavour);
    Set(r.csd.password, u"q-" + flavour);
    r.csd.dataCallType = flavour == u"new" ? CONN_CALL_ISDN : CONN_CALL_ANALOG;
    r.proxyType = flavour == u"new" ? CONN_PROXY_HTTP : CONN_PROXY_NONE;
    Set(r.proxyAddress, flavour == u"new" ? u"10.9.9.9" : u"");
    r.port = flavour == u"new" ? 9201 : 0;
    return r;
}

bool Same(const ConnProfile& a, const ConnProfile& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Operation {
    const char* what;
    const char16_t* oldName;  // null: a new profile
    ConnProfile record;
    // What the store may hold besides "Other": each entry one acceptable set of profiles.
    std::vector<std::vector<ConnProfile>> outcomes;
};

// A fresh store: "Other" (the default) and "Target".
void SeedProfiles() {
    plat::RegDeleteKey(HKEY_LOCAL_MACHINE, kKey);
    ConnProfile other = Record(u"Other", u"other");
    ConnProfile target = Record(u"Target", u"old");
    ASSERT_EQ(Profile_Write(nullptr, &other, HKEY_LOCAL_MACHINE, kKey), PROFILE_OK);
    ASSERT_EQ(Profile_Write(nullptr, &target, HKEY_LOCAL_MACHINE, kKey), PROFILE_OK);
    ASSERT_EQ(Profile_SetDefaultName(u"Other", HKEY_LOCAL_MACHINE, kKey), PROFILE_OK);
}

// The seeded registry is kept as a copy of its database file and put back before every run:
// seeding through the store each time would be most of the sweep's work.
std::string RegistryFile() { return plat::DeviceStoreDir() + "/registry.db"; }

class Seeded {
public:
    Seeded() {
        SeedProfiles();
        plat::RegistryReset();  // closing the last connection folds the log into the file
        image_ = kivotest::ReadFile(RegistryFile());
    }
    void Restore() const {
        plat::RegistryReset();
        // A killed child leaves its log behind; it must not be replayed over the copy.
        for (const char* extra : {"-wal", "-shm"}) std::remove((RegistryFile() + extra).c_str());
        ASSERT_TRUE(kivotest::WriteFile(RegistryFile(), image_));
    }

private:
    std::string image_;
};

// The profiles besides "Other", after checking "Other" and the default.
std::vector<ConnProfile> Survivors() {
    std::vector<ConnProfile> rest;
    ConnProfile* list = nullptr;
    const std::int32_t n = Profile_Read(nullptr, &list, HKEY_LOCAL_MACHINE, kKey);
    EXPECT_GE(n, 1);
    bool sawOther = false;
    for (std::int32_t i = 0; i < n; ++i) {
        if (std::u16string(list[i].name) == u"Other") {
            sawOther = true;
            EXPECT_TRUE(Same(list[i], Record(u"Other", u"other")));
        } else {
            rest.push_back(list[i]);
        }
    }
    Profile_Free(list, n > 0 ? static_cast<std::uint32_t>(n) : 0);
    EXPECT_TRUE(sawOther);
    char16_t def[kConnDefaultNameUnits] = {};
    EXPECT_EQ(Profile_GetDefaultName(def, HKEY_LOCAL_MACHINE, kKey), PROFILE_OK);
    EXPECT_EQ(std::u16string(def), u"Other");
    return rest;
}

bool Matches(const std::vector<ConnProfile>& got, const std::vector<ConnProfile>& want) {
    if (got.size() != want.size()) return false;
    for (std::size_t i = 0; i < got.size(); ++i)
        if (!Same(got[i], want[i])) return false;
    return true;
}

void ExpectOneOf(const Operation& op, const char* mode, std::uint32_t n) {
    const std::vector<ConnProfile> rest = Survivors();
    bool ok = false;
    for (const auto& outcome : op.outcomes) ok = ok || Matches(rest, outcome);
    EXPECT_TRUE(ok) << op.what << ", " << mode << " at value write " << n << ": " << rest.size()
                    << " other profiles, first " << (rest.empty() ? std::string("-") : std::string(1, char(rest[0].name[0])));
}

std::int32_t RunOperation(const Operation& op) { return Profile_Write(op.oldName, &op.record, HKEY_LOCAL_MACHINE, kKey); }

// Runs operations in child processes armed to be killed at a value write. The children are
// forked by a helper process forked while the test is still small: forking the test process
// itself, grown by the sweep under the address sanitizer, costs many times more.
class KillServer {
public:
    KillServer(const Operation* ops, std::size_t count) {
        if (::pipe(request_) != 0 || ::pipe(answer_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(request_[1]);
            ::close(answer_[0]);
            Serve(ops, count);
            ::_exit(0);
        }
        ::close(request_[0]);
        ::close(answer_[1]);
    }
    ~KillServer() {
        ::close(request_[1]);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        ::close(answer_[0]);
    }
    // The child's exit code; -1 when it did not exit by itself.
    int Run(std::uint32_t op, std::uint32_t nth) {
        const std::uint32_t ask[2] = {op, nth};
        int code = -1;
        if (::write(request_[1], ask, sizeof ask) != static_cast<ssize_t>(sizeof ask) ||
            ::read(answer_[0], &code, sizeof code) != static_cast<ssize_t>(sizeof code))
            return -1;
        return code;
    }

private:
    void Serve(const Operation* ops, std::size_t count) {
        std::uint32_t ask[2];
        while (::read(request_[0], ask, sizeof ask) == static_cast<ssize_t>(sizeof ask)) {
            int code = -1;
            if (ask[0] < count) {
                const pid_t child = ::fork();
                if (child == 0) {
                    plat::SetRegistryFault(plat::RegFault::Kill, ask[1]);
                    RunOperation(ops[ask[0]]);
                    ::_exit(0);
                }
                int status = 0;
                if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) code = WEXITSTATUS(status);
            }
            if (::write(answer_[1], &code, sizeof code) != static_cast<ssize_t>(sizeof code)) break;
        }
    }
    int request_[2] = {-1, -1};
    int answer_[2] = {-1, -1};
    pid_t pid_ = -1;
};

}  // namespace

TEST(ProfileWriteSweep, EveryValueWriteFailingOrCutOff) {
    const ConnProfile oldTarget = Record(u"Target", u"old");
    const Operation ops[] = {
        {"a new profile", nullptr, Record(u"Fresh", u"new"), {{oldTarget}, {Record(u"Fresh", u"new"), oldTarget}}},
        {"a rewrite", u"Target", Record(u"Target", u"new"), {{oldTarget}, {Record(u"Target", u"new")}, {}}},
        {"a rename", u"Target", Record(u"Renamed", u"new"),
         {{oldTarget}, {Record(u"Renamed", u"new")}, {Record(u"Renamed", u"new"), oldTarget}}},
        {"a rename in letter case", u"Target", Record(u"TARGET", u"new"),
         {{oldTarget}, {Record(u"TARGET", u"new")}, {}}},
    };
    // One device image for the whole sweep (making its data-protection key is the slow part);
    // each run starts from a store seeded again.
    kivotest::TempDevice dev;
    const Seeded seeded;  // leaves the database closed for the helper to fork from
    KillServer killer(ops, std::size(ops));
    for (std::uint32_t o = 0; o < std::size(ops); ++o) {
        const Operation& op = ops[o];
        SCOPED_TRACE(op.what);
        std::uint32_t writes = 0;
        {
            seeded.Restore();
            plat::SetRegistryFault(plat::RegFault::Off, 0);
            ASSERT_EQ(RunOperation(op), PROFILE_OK);
            writes = plat::RegistryFaultCount();
            ExpectOneOf(op, "no fault", 0);
        }
        ASSERT_GE(writes, 17u);
        for (std::uint32_t n = 1; n <= writes; ++n) {
            {
                seeded.Restore();
                plat::SetRegistryFault(plat::RegFault::Fail, n);
                EXPECT_EQ(RunOperation(op), PROFILE_WRITE_FAILED) << "at " << n;
                plat::SetRegistryFault(plat::RegFault::Off, 0);
                // A failed write puts back what was there: only the old state is acceptable.
                const std::vector<ConnProfile> rest = Survivors();
                EXPECT_TRUE(Matches(rest, {oldTarget})) << "failing at " << n;
            }
            {
                seeded.Restore();  // the child opens the database itself
                EXPECT_EQ(killer.Run(o, n), plat::kRegFaultExitCode) << "at " << n;
                plat::RegistryReset();
                ExpectOneOf(op, "killed", n);
            }
        }
    }
}
