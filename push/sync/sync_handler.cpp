// CTransportSyncHandler: the push transport's answer to the inbox.
//
// Apart from initialise and the last release every slot gives a fixed
// answer. Initialise keeps the inbox's callback and store (a reference
// each), copies the profile name with the messaging allocator, attaches a
// session to the store and publishes it for the read form and view; the
// last release undoes that in reverse. The inbox calls in from several
// threads, so the reference count and the published pointers are atomic.
#include "sync_handler.h"

#include <atomic>
#include <cstring>
#include <new>

#include "plat/thread.h"

using namespace plat;

namespace {

constexpr HRESULT kSyncNotFound = MSG_E_NOT_FOUND;  // 0x8004010F
// The message class the inbox asks this transport to show.
constexpr char16_t kSyncMsgClass[8] = u"IPM.MMS";
constexpr std::uint32_t kSyncMsgClassBytes = 16;
static_assert(sizeof kSyncMsgClass == kSyncMsgClassBytes);
constexpr std::uint32_t kEmptyRecordBytes = 20;
// Capability 1 asks whether the inbox's interface version is the one
// this transport speaks.
constexpr std::uint32_t kSyncInterfaceVersion = 11;
// Capability records of 11-13 are at least three words.
constexpr std::size_t kCapabilityRecordClearedWord = 2;

bool SameText(const char16_t* a, const char16_t* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

class CTransportSyncHandler;
std::atomic<MsgStoreSession*> gSession{nullptr};
std::atomic<CTransportSyncHandler*> gHandler{nullptr};

class CTransportSyncHandler final : public IMailSyncHandler {
public:
    CTransportSyncHandler() {
        // The thread's COM start is its own to end: it is ended at the last
        // release only when that comes on the same thread.
        comStarted_ = Succeeded(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        comThread_ = GetCurrentThreadId();
    }

    HRESULT QueryInterface(const Guid&, void** out) override {
        if (out) *out = nullptr;
        return E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    std::uint32_t Release() override {
        std::uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            Teardown();
            if (comStarted_ && comThread_ == GetCurrentThreadId()) CoUninitialize();
            delete this;
        }
        return left;
    }

    HRESULT Initialize(IMailSyncCallback* callback, const char16_t* profileName, IMsgStore* store) override {
        // A second initialise replaces the first instead of leaking it.
        Teardown();
        if (callback) callback->AddRef();
        callback_ = callback;
        const char16_t* name = profileName ? profileName : u"";
        std::size_t units = 0;
        while (name[units]) ++units;
        void* copy = nullptr;
        HRESULT hr = MessagingAllocateBuffer(static_cast<std::uint32_t>((units + 1) * sizeof(char16_t)), &copy);
        if (Failed(hr)) return hr;
        std::memcpy(copy, name, (units + 1) * sizeof(char16_t));
        profileName_ = static_cast<char16_t*>(copy);
        if (!store) return E_INVALIDARG;
        store->AddRef();
        store_ = store;
        flag_ = false;
        MsgStore_Attach(&session_, callback_, profileName_, store_);
        attached_ = true;
        gSession.store(&session_);
        gHandler.store(this);
        return S_OK;
    }
    HRESULT ShutDown(std::uint32_t flags) override {
        shutDown_ = true;
        Stop(flags);
        return S_OK;
    }
    HRESULT Connect(std::uint32_t, void*) override { return S_OK; }
    HRESULT Disconnect(std::uint32_t) override { return S_OK; }
    HRESULT GetCapability(std::uint32_t, const char16_t* name, SyncValue* out) override {
        if (!name || !out) return E_INVALIDARG;
        if (SameText(name, u"Compose")) return kSyncNotFound;
        out->value = SameText(name, u"EditProperties") || SameText(name, u"PropDialog") ? 1 : 0;
        return S_OK;
    }
    HRESULT GetProperty(std::uint32_t, const char16_t* name, SyncValue* out) override {
        if (!name || !out) return E_INVALIDARG;
        if (!SameText(name, u"SyncMsgClassDef")) return kSyncNotFound;
        void* text = nullptr;
        HRESULT hr = MessagingAllocateBuffer(kSyncMsgClassBytes, &text);
        if (Failed(hr)) return hr;
        std::memcpy(text, kSyncMsgClass, kSyncMsgClassBytes);
        out->value = reinterpret_cast<std::uintptr_t>(text);
        return S_OK;
    }
    HRESULT Synchronize(std::uint32_t, void*) override { return S_OK; }
    HRESULT ApplyCommand(std::uint32_t, void*) override { return S_OK; }
    // The text is string 0 of no module, which has none.
    HRESULT GetDisplayText(std::uint32_t, std::uint32_t, char16_t** out) override {
        if (out) *out = nullptr;
        return E_FAIL;
    }
    HRESULT NewRecord(std::uint32_t, void** out) override {
        if (!out || !callback_) return E_FAIL;
        void* block = nullptr;
        if (Failed(callback_->AllocateMem(kEmptyRecordBytes, &block)) || !block) return E_FAIL;
        std::memset(block, 0, kEmptyRecordBytes);
        *out = block;
        return S_OK;
    }
    HRESULT QueryCapability(std::uint32_t flags, std::uint32_t, std::uint32_t capability,
                            std::uint32_t* out) override {
        if (flags == 0) return E_INVALIDARG;
        switch (capability) {
            case 1:
                return out && *out == kSyncInterfaceVersion ? S_OK : E_INVALIDARG;
            case 2:
            case 7:
                return out ? S_OK : E_INVALIDARG;
            case 6:
                return S_OK;
            case 8:
            case 9:
            case 10:
                if (out) *out = 0;
                return E_FAIL;
            case 11:
            case 12:
                if (out) out[kCapabilityRecordClearedWord] = 0;
                return E_FAIL;
            case 13:
                return E_FAIL;
            default:
                return E_INVALIDARG;
        }
    }
    HRESULT Suspend(std::uint32_t) override { return S_OK; }
    HRESULT Stop(std::uint32_t) override { return S_OK; }

private:
    ~CTransportSyncHandler() = default;

    void Teardown() {
        MessagingFreeBuffer(profileName_);
        profileName_ = nullptr;
        // Only an attached session started messaging and COM; closing one
        // that never was would end a start of the caller's.
        if (attached_) MsgStore_Close(&session_);
        attached_ = false;
        MsgStoreSession* mine = &session_;
        gSession.compare_exchange_strong(mine, nullptr);
        if (store_) store_->Release();
        store_ = nullptr;
        if (callback_) callback_->Release();
        callback_ = nullptr;
        CTransportSyncHandler* self = this;
        gHandler.compare_exchange_strong(self, nullptr);
        flag_ = false;
    }

    MsgStoreSession session_{};
    IMailSyncCallback* callback_ = nullptr;
    char16_t* profileName_ = nullptr;
    IMsgStore* store_ = nullptr;
    std::atomic<std::uint32_t> refs_{1};
    bool shutDown_ = false;
    std::uint32_t reserved_[9] = {};
    bool flag_ = false;
    bool attached_ = false;
    bool comStarted_ = false;
    ThreadId comThread_ = 0;
};

}  // namespace

MsgStoreSession* PushSync_GetSession() { return gSession.load(); }
IMailSyncHandler* PushSync_GetHandler() { return gHandler.load(); }

extern "C" HRESULT OneStopFactory(const char16_t*, IMailSyncHandler** out) {
    if (!out) return E_INVALIDARG;
    *out = new (std::nothrow) CTransportSyncHandler;
    return *out ? S_OK : E_OUTOFMEMORY;
}
