// The push transport's sync handler, loaded from libpush.so as the inbox
// loads it: the fixed answers of its slots, initialise and the last
// release with the store and callback references and the per-thread
// starts, and references taken and dropped from several threads.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "msgstore.h"
#include "plat/device.h"
#include "plat/registry.h"
#include "sync_handler.h"
#include "testsupport.h"

using namespace plat;

namespace {

using Factory = HRESULT (*)(const char16_t*, IMailSyncHandler**);
using EntryPoint = std::int32_t (*)(void*, std::uint32_t, void*);

// Release returns what is left after its own drop, so taking one reference and dropping it reads
// the count: 2 goes to 3 and back, and 2 is returned. The object must already be held by someone,
// or the drop would be its last.
std::int32_t Refs(IUnknown* object) {
    object->AddRef();
    return static_cast<std::int32_t>(object->Release());
}

// The inbox's callback: blocks from the messaging allocator, counted.
class HostCallback final : public IMailSyncCallback {
public:
    // The out pointer is cleared even though the query is refused, and it is written without a
    // check, so it must not be null.
    HRESULT QueryInterface(const Guid&, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The new count comes out of the same atomic step that changes it, so callers on several
    // threads each get their own value.
    std::uint32_t AddRef() override { return ++refs; }
    // Reaching zero destroys nothing here: the object is a fixture member, and the tests only read
    // the count afterwards.
    std::uint32_t Release() override { return --refs; }
    HRESULT AllocateMem(std::uint32_t size, void** out) override {
        // Counted before the allocation is tried, so a refused block counts too.
        ++allocations;
        return MessagingAllocateBuffer(size, out);
    }
    HRESULT FreeMem(void* block) override {
        // Blocks from AllocateMem must come back this way, because the two calls pair up on the
        // messaging allocator.
        MessagingFreeBuffer(block);
        return S_OK;
    }
    // The 1 is the fixture's own reference. A count of 2 therefore means the handler holds the
    // callback once, and 1 means it has let go.
    std::atomic<std::uint32_t> refs{1};
    int allocations = 0;
};

// The host's side: a device with the push transport, the library loaded,
// messaging logged on and the "PUSH" store open.
class SyncHandlerHost : public ::testing::Test {
protected:
    // The order matters for the checks: the service's registry entry is in place before the logon
    // and the search for the store, and the baselines are read after the host's own starts but
    // before any handler exists.
    void SetUp() override {
        MessagingReset();
        ASSERT_EQ(RegSetString(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Inbox\\Svc\\PUSH", u"DLL", u"push.dll"), 0);
        // RTLD_NOW resolves the library's functions at once, so an unresolved one fails here and
        // not in the middle of a test. RTLD_LOCAL keeps its symbols out of the lookups of
        // libraries loaded later.
        library_ = ::dlopen(KIVO_LIBPUSH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << ::dlerror();
        factory_ = reinterpret_cast<Factory>(::dlsym(library_, "OneStopFactory"));
        dllMain_ = reinterpret_cast<EntryPoint>(::dlsym(library_, "DllMain"));
        ASSERT_NE(factory_, nullptr);
        ASSERT_NE(dllMain_, nullptr);
        // The host's own starts; what the handler does must pair up above them.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        MessagingInitialize(nullptr);
        // Baselines for the calling thread. Later checks read "com_ + 2" or "messaging_ + 1"
        // relative to these, so they do not depend on how many starts the host made.
        com_ = ComThreadStarts();
        messaging_ = MessagingThreadStarts();
        // Read before the logon, so whatever the session, the store and the tests allocate
        // afterwards must be freed by the time TearDown compares.
        live_ = MessagingLiveBuffers();
        ASSERT_EQ(MessagingLogonEx(0, nullptr, nullptr, 0, &session_), S_OK);
        store_ = OpenStore(u"PUSH");
        ASSERT_NE(store_, nullptr);
    }
    // Runs even when SetUp stopped at a failed assertion, hence the null checks. The store goes
    // before its session, the buffer count is compared once both are gone, and the library is
    // unloaded only after that, since a handler's code lives in it.
    void TearDown() override {
        if (store_) {
            // A result of 0 shows that the fixture held the last reference. One that a handler
            // forgot would appear here as 1.
            EXPECT_EQ(store_->Release(), 0u);
        }
        if (session_) session_->Release();
        EXPECT_EQ(MessagingLiveBuffers(), live_);
        MessagingUninitialize();
        CoUninitialize();
        if (library_) ::dlclose(library_);
        MessagingReset();
    }
    // Reads the table one row at a time until a name matches, and returns null when the rows run
    // out. The caller owns the returned store.
    IMsgStore* OpenStore(const std::u16string& name) {
        IMessagingTable* table = nullptr;
        EXPECT_EQ(session_->GetMsgStoresTable(0, &table), S_OK);
        IMsgStore* store = nullptr;
        // The step expression frees each row set before the condition is tested again, so the
        // matching row is freed too. Only the break at the end of the table skips that step, which
        // is why the empty set is freed by hand there.
        for (RowSet* rows = nullptr; !store; MessagingFreeBuffer(rows)) {
            EXPECT_EQ(table->QueryRows(1, 0, &rows), S_OK);
            if (rows->count == 0) {
                MessagingFreeBuffer(rows);
                break;
            }
            // The first column is read as the store's name and the second as its entry id, so the
            // table has to deliver its columns in that order.
            if (rows->rows[0].props[0].value.str == name) {
                // The id refers to memory of the row set, so the store must be opened before the
                // loop's step frees the rows.
                const Binary& id = rows->rows[0].props[1].value.bin;
                EXPECT_EQ(session_->OpenMsgStore(0, id.size, id.data, MSG_BEST_ACCESS, &store), S_OK);
            }
        }
        table->Release();
        return store;
    }
    // The handler comes with one reference that the test must release. A helper that returns a
    // value cannot use ASSERT, so callers check for null themselves.
    IMailSyncHandler* Make() {
        IMailSyncHandler* h = nullptr;
        EXPECT_EQ(factory_(u"PUSH", &h), S_OK);
        return h;
    }
    // Equality catches both kinds of mistake: a start left open gives a higher number, an end too
    // many a lower one. The counts belong to the calling thread, so this must run on the one that
    // ran SetUp.
    void ExpectStartsPaired() {
        EXPECT_EQ(ComThreadStarts(), com_);
        EXPECT_EQ(MessagingThreadStarts(), messaging_);
    }

    kivotest::TempDevice dev_;
    void* library_ = nullptr;
    Factory factory_ = nullptr;
    EntryPoint dllMain_ = nullptr;
    IMessagingSession* session_ = nullptr;
    IMsgStore* store_ = nullptr;
    HostCallback callback_;
    std::int32_t com_ = 0;
    std::int32_t messaging_ = 0;
    std::int64_t live_ = 0;
};

}  // namespace

// The handler is never initialised in this test, so these answers must come without a store or a
// callback.
TEST_F(SyncHandlerHost, NamedCapabilitiesAndProperties) {
    IMailSyncHandler* h = Make();
    ASSERT_NE(h, nullptr);
    struct Case {
        bool property;  // slot 8, else slot 7
        const char16_t* name;
        bool withRecord;
        HRESULT want;
        std::uintptr_t value;  // the record's value word after the call (7 when untouched)
    };
    // Names are matched by exact case: "PropDialog" yields 1, while "propdialog" falls among the
    // unknown names, which succeed with 0. An unknown property is an error instead and leaves the
    // record alone, as the capability "Compose" does.
    const Case cases[] = {
        {false, u"EditProperties", true, S_OK, 1},
        {false, u"PropDialog", true, S_OK, 1},
        {false, u"Compose", true, static_cast<HRESULT>(0x8004010Fu), 7},
        {false, u"propdialog", true, S_OK, 0},
        {false, u"Anything", true, S_OK, 0},
        {false, u"", true, S_OK, 0},
        {false, nullptr, true, E_INVALIDARG, 7},
        {false, u"PropDialog", false, E_INVALIDARG, 7},
        {true, u"SyncMsgClassDef", false, E_INVALIDARG, 7},
        {true, nullptr, true, E_INVALIDARG, 7},
        {true, u"syncmsgclassdef", true, static_cast<HRESULT>(0x8004010Fu), 7},
        {true, u"PropDialog", true, static_cast<HRESULT>(0x8004010Fu), 7},
    };
    for (const Case& c : cases) {
        // The 7 is neither of the values a capability writes (0 or 1), so a record that still
        // holds 7 was not touched.
        SyncValue record{0, 7};
        SyncValue* out = c.withRecord ? &record : nullptr;
        HRESULT hr = c.property ? h->GetProperty(0, c.name, out) : h->GetCapability(0, c.name, out);
        EXPECT_EQ(hr, c.want) << c.property << " " << (c.name ? Utf16ToUtf8(c.name) : "(null)");
        EXPECT_EQ(record.value, c.value) << (c.name ? Utf16ToUtf8(c.name) : "(null)");
    }
    // "IPM.MMS" as 16 bytes from the messaging allocator, which the host frees.
    SyncValue record{0, 0};
    std::int64_t live = MessagingLiveBuffers();
    ASSERT_EQ(h->GetProperty(0, u"SyncMsgClassDef", &record), S_OK);
    EXPECT_EQ(MessagingLiveBuffers(), live + 1);
    // Seven characters and a terminator of two bytes each, low byte first: (7 + 1) * 2 = 16.
    // Comparing all 16 covers the terminator as well.
    const std::uint8_t golden[16] = {'I', 0, 'P', 0, 'M', 0, '.', 0, 'M', 0, 'M', 0, 'S', 0, 0, 0};
    EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(record.value), golden, sizeof golden), 0);
    EXPECT_EQ(MessagingFreeBuffer(reinterpret_cast<void*>(record.value)), 0u);
    MessagingFailAllocations(1);
    // The text needs a fresh block on each call, so a failing allocator surfaces as E_OUTOFMEMORY.
    // The record's earlier block is already freed and must not be used again.
    EXPECT_EQ(h->GetProperty(0, u"SyncMsgClassDef", &record), E_OUTOFMEMORY);
    EXPECT_EQ(h->Release(), 0u);
}

TEST_F(SyncHandlerHost, FixedAnswersOfTheOtherSlots) {
    IMailSyncHandler* h = Make();
    ASSERT_NE(h, nullptr);
    // Starts as a non-null value, so the null check after the query proves that the handler
    // cleared it.
    void* out = reinterpret_cast<void*>(1);
    // Even IUnknown is refused, so a further reference to the handler is taken with AddRef and not
    // through a query.
    EXPECT_EQ(h->QueryInterface(IID_IUnknown, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(h->QueryInterface(IID_IMessage, &out), E_NOINTERFACE);
    EXPECT_EQ(h->ShutDown(0), S_OK);
    EXPECT_EQ(h->Connect(0, nullptr), S_OK);
    EXPECT_EQ(h->Disconnect(0), S_OK);
    EXPECT_EQ(h->Synchronize(0, nullptr), S_OK);
    EXPECT_EQ(h->ApplyCommand(0, nullptr), S_OK);
    EXPECT_EQ(h->Suspend(0), S_OK);
    EXPECT_EQ(h->Stop(0), S_OK);
    char16_t* text = reinterpret_cast<char16_t*>(1);
    EXPECT_EQ(h->GetDisplayText(0, 0, &text), E_FAIL);
    void* record = nullptr;
    EXPECT_EQ(h->NewRecord(0, &record), E_FAIL);  // no callback yet

    struct Case {
        std::uint32_t flags;
        std::uint32_t capability;
        bool withOut;
        std::uint32_t in;  // first word before the call
        HRESULT want;
        std::uint32_t word0, word2;  // after the call
    };
    // A fill pattern for words the call must leave alone. It differs from 0, so a cleared word and
    // an untouched one can be told apart.
    constexpr std::uint32_t k = 0xAAAAAAAAu;
    // Capability 1 reads the first word as input: 11 is accepted and 10 refused. Capabilities 8 to
    // 10 fail but clear word 0, while 11 and 12 fail and clear word 2. Number 6 succeeds without
    // an out pointer, yet flags of 0 refuse it even with one.
    const Case cases[] = {
        {0, 6, true, k, E_INVALIDARG, k, k},     {1, 1, true, 11, S_OK, 11, k},
        {1, 1, true, 10, E_INVALIDARG, 10, k},   {1, 1, false, 0, E_INVALIDARG, k, k},
        {1, 2, true, k, S_OK, k, k},             {1, 2, false, 0, E_INVALIDARG, k, k},
        {1, 7, true, k, S_OK, k, k},             {1, 7, false, 0, E_INVALIDARG, k, k},
        {1, 6, false, 0, S_OK, k, k},            {1, 0, true, k, E_INVALIDARG, k, k},
        {1, 3, true, k, E_INVALIDARG, k, k},     {1, 4, true, k, E_INVALIDARG, k, k},
        {1, 5, true, k, E_INVALIDARG, k, k},     {1, 8, true, k, E_FAIL, 0, k},
        {1, 9, true, k, E_FAIL, 0, k},           {1, 10, true, k, E_FAIL, 0, k},
        {1, 10, false, 0, E_FAIL, k, k},         {1, 11, true, k, E_FAIL, k, 0},
        {1, 12, true, k, E_FAIL, k, 0},          {1, 13, true, k, E_FAIL, k, k},
        {1, 12, false, 0, E_FAIL, k, k},         {1, 14, true, k, E_INVALIDARG, k, k},
        {1, 0xFFFFFFFFu, true, k, E_INVALIDARG, k, k},
    };
    for (const Case& c : cases) {
        // Only words 0 and 2 are compared below; the middle one gives the buffer its length. Cases
        // without a buffer pass null, and capabilities 10 and 12 must then still answer E_FAIL.
        std::uint32_t words[3] = {c.in, k, k};
        EXPECT_EQ(h->QueryCapability(c.flags, 0, c.capability, c.withOut ? words : nullptr), c.want)
            << "capability " << c.capability << " flags " << c.flags;
        if (c.withOut) {
            EXPECT_EQ(words[0], c.word0) << c.capability;
            EXPECT_EQ(words[2], c.word2) << c.capability;
        }
    }
    for (std::uint32_t reason : {0u, 1u, 2u, 3u}) EXPECT_EQ(dllMain_(library_, reason, nullptr), 1);
    // The library shows its entry points only.
    EXPECT_EQ(::dlsym(library_, "_Z19PushSync_GetSessionv"), nullptr);
    // The string is the mangled form of PushSync_GetSession(): 19 is the length of the name and v
    // the empty parameter list. Finding it here proves the spelling, so the null from the library
    // means hidden and not mistyped.
    EXPECT_NE(::dlsym(RTLD_DEFAULT, "_Z19PushSync_GetSessionv"), nullptr);  // this program's own copy
    EXPECT_EQ(h->Release(), 0u);
    ExpectStartsPaired();
}

TEST_F(SyncHandlerHost, InitialiseKeepsReferencesAndTheLastReleaseGivesThemBack) {
    // Taken before the handler exists, so the checks below measure only what the handler adds.
    const std::int32_t storeRefs = Refs(store_);
    IMailSyncHandler* h = Make();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->Initialize(&callback_, u"PUSH", store_), S_OK);
    EXPECT_EQ(Refs(store_), storeRefs + 1);
    EXPECT_EQ(callback_.refs.load(), 2u);
    EXPECT_EQ(ComThreadStarts(), com_ + 2);  // the factory's and the attached session's
    // Messaging rises by one where COM rises by two, so only one of the two steps, creating and
    // initialising, starts messaging.
    EXPECT_EQ(MessagingThreadStarts(), messaging_ + 1);

    void* record = nullptr;
    ASSERT_EQ(h->NewRecord(0, &record), S_OK);
    EXPECT_EQ(callback_.allocations, 1);
    const std::uint8_t zeros[20] = {};
    EXPECT_EQ(std::memcmp(record, zeros, sizeof zeros), 0);
    // The block was allocated through the callback, so it is returned through the callback too.
    callback_.FreeMem(record);

    EXPECT_EQ(h->AddRef(), 2u);
    // Dropping to 1 must release nothing: the store's count stays one higher until the handler's
    // own count reaches 0.
    EXPECT_EQ(h->Release(), 1u);
    EXPECT_EQ(Refs(store_), storeRefs + 1);
    EXPECT_EQ(h->Release(), 0u);
    // The shared session closed its folders only; the store is the host's again.
    EXPECT_EQ(Refs(store_), storeRefs);
    EXPECT_EQ(callback_.refs.load(), 1u);
    ExpectStartsPaired();
}

TEST_F(SyncHandlerHost, InitialiseFailuresKeepNothing) {
    const std::int32_t storeRefs = Refs(store_);
    struct Case {
        const char* what;
        IMsgStore* store;
        std::uint32_t failAllocations;
        HRESULT want;
    };
    const Case cases[] = {
        {"no store", nullptr, 0, E_INVALIDARG},
        {"profile copy not allocated", store_, 1, E_OUTOFMEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IMailSyncHandler* h = Make();
        ASSERT_NE(h, nullptr);
        // Set after Make, so the failure hits Initialize and not the factory, and lifted again
        // before the release.
        MessagingFailAllocations(c.failAllocations);
        // The profile name is null in both cases. The second still gets as far as E_OUTOFMEMORY,
        // so a null name alone is not what refuses the call.
        EXPECT_EQ(h->Initialize(&callback_, nullptr, c.store), c.want);
        MessagingFailAllocations(0);
        // A handler whose initialise failed is still a live object, and the caller owes it the
        // release.
        EXPECT_EQ(h->Release(), 0u);
        EXPECT_EQ(callback_.refs.load(), 1u);
        EXPECT_EQ(Refs(store_), storeRefs);
        ExpectStartsPaired();
    }
    // Initialised twice, the second replaces the first.
    IMailSyncHandler* h = Make();
    ASSERT_EQ(h->Initialize(&callback_, u"PUSH", store_), S_OK);
    ASSERT_EQ(h->Initialize(&callback_, u"PUSH", store_), S_OK);
    // One above the start and not two: the second initialise gave back the reference of the first.
    // The same holds for the callback, at 2 and not 3.
    EXPECT_EQ(Refs(store_), storeRefs + 1);
    EXPECT_EQ(callback_.refs.load(), 2u);
    EXPECT_EQ(h->Release(), 0u);
    EXPECT_EQ(Refs(store_), storeRefs);
    ExpectStartsPaired();
}

TEST_F(SyncHandlerHost, ReferencesFromSeveralThreadsFreeTheHandlerOnce) {
    const std::int32_t storeRefs = Refs(store_);
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    for (int trial = 0; trial < 4; ++trial) {
        IMailSyncHandler* h = Make();
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(h->Initialize(&callback_, u"PUSH", store_), S_OK);
        // Each thread gets its own reference before it starts. With the factory's that makes 8 + 1
        // = 9, matched by one final release per thread and one from this thread.
        for (int i = 0; i < kThreads; ++i) h->AddRef();
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            // The lambda captures by reference, so the handler pointer and the flag must outlive
            // the threads; the joins at the end of the trial see to that.
            threads.emplace_back([&] {
                // Holds every thread until all of them exist, so that their rounds overlap.
                while (!go.load()) {
                }
                // Each pair cancels out, and the thread still holds its own reference, so the
                // count cannot reach 0 inside the loop.
                for (int r = 0; r < kRounds; ++r) {
                    h->AddRef();
                    h->Release();
                }
                h->Release();  // one of these may be the last
            });
        }
        go.store(true);
        h->Release();  // the factory's reference
        // The counts may be read only after all threads have ended, since any of them may still be
        // tearing the handler down.
        for (auto& t : threads) t.join();
        // Freed exactly once: the store and callback are back to the host's
        // own references (twice would drop them below, never would keep them).
        EXPECT_EQ(Refs(store_), storeRefs);
        EXPECT_EQ(callback_.refs.load(), 1u);
        // The last release may have come on another thread, which ended
        // that thread's starts; this thread keeps those of its initialise.
        while (ComThreadStarts() > com_) CoUninitialize();
        while (MessagingThreadStarts() > messaging_) MessagingUninitialize();
    }
}

// The library's own session, as the read form and view use it.
TEST_F(SyncHandlerHost, InitialisedHandlerPublishesItsSession) {
    // This test calls the copy linked into the program, not the one behind library_, so it can
    // look at the published session directly.
    EXPECT_EQ(PushSync_GetSession(), nullptr);
    MsgStoreSession writer{};
    ASSERT_EQ(MsgStore_Open(&writer), S_OK);
    IMessage* m = MsgStore_CreateMessage(&writer, kMsgStoreInbox);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(MsgStore_SetProp(&writer, PR_PUSH_HREF, PT_UNICODE, u"http://a.test/", m), S_OK);

    IMailSyncHandler* h = nullptr;
    // The name passed to the factory does not decide the result: this one succeeds just as "PUSH"
    // does.
    ASSERT_EQ(OneStopFactory(u"ignored", &h), S_OK);
    EXPECT_EQ(OneStopFactory(u"PUSH", nullptr), E_INVALIDARG);
    ASSERT_EQ(h->Initialize(&callback_, u"PUSH", store_), S_OK);
    MsgStoreSession* shared = PushSync_GetSession();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(PushSync_GetHandler(), h);
    EXPECT_EQ(shared->shared, 1);
    EXPECT_EQ(shared->store, store_);
    EXPECT_NE(shared->inbox, nullptr);
    PushMsgProps props{};
    ASSERT_EQ(MsgStore_GetPushProps(shared, m, &props), S_OK);
    EXPECT_EQ(std::u16string(props.href), u"http://a.test/");
    // The message is released before the session that created it is closed.
    m->Release();
    MsgStore_Close(&writer);
    EXPECT_EQ(h->Release(), 0u);
    // The last release withdraws the published session, so a pointer fetched earlier, such as
    // shared, must not be used from here on.
    EXPECT_EQ(PushSync_GetSession(), nullptr);
    EXPECT_EQ(PushSync_GetHandler(), nullptr);
    ExpectStartsPaired();
}
