// Sealed blob: "KDP1", a 12-byte nonce, the ciphertext, a 16-byte tag. The key file is 32
// random bytes, readable by the owner only.
#include "plat/dataprotect.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "plat/device.h"

namespace plat {
namespace {

constexpr std::uint8_t kMagic[4] = {'K', 'D', 'P', '1'};
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr std::size_t kOverhead = sizeof kMagic + kNonceBytes + kTagBytes;
// Secrets are passwords; a blob larger than this is not one of ours.
constexpr std::size_t kMaxSecretBytes = 64 * 1024;

std::mutex g_keyLock;

bool ReadAll(int fd, std::uint8_t* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, out + got, n - got);
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// False with *missing when no key file is there.
bool ReadKey(const std::string& path, std::uint8_t key[kKeyBytes], bool* missing = nullptr) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (missing) *missing = fd < 0 && errno == ENOENT;
    if (fd < 0) return false;
    const bool ok = ReadAll(fd, key, kKeyBytes);
    ::close(fd);
    return ok;
}

// The device key; made when `create` and missing. Programs may make it at
// the same moment: each writes a key to a temporary file of its own and
// publishes it with link(), which never replaces; whichever was first, every
// program then reads the key back from the published file, so all seal with
// the key the device keeps. The key's name appears only once its file is
// whole, so a crash leaves no empty or short key.
bool DeviceKey(std::uint8_t key[kKeyBytes], bool create) {
    std::lock_guard<std::mutex> lock(g_keyLock);
    const std::string dir = DeviceStoreDir();
    ::mkdir(dir.c_str(), 0700);
    const std::string path = dir + "/dataprotect.key";
    bool missing = false;
    if (ReadKey(path, key, &missing)) return true;
    if (!create || !missing) return false;
    std::uint8_t made[kKeyBytes];
    if (RAND_bytes(made, kKeyBytes) != 1) return false;
    std::string tmp = path + ".XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        SecureWipe(made, sizeof made);
        return false;
    }
    // mkostemp() makes the file readable by the owner only.
    const bool written = ::write(fd, made, kKeyBytes) == static_cast<ssize_t>(kKeyBytes) && ::fsync(fd) == 0;
    ::close(fd);
    SecureWipe(made, sizeof made);
    const bool published = written && (::link(tmp.c_str(), path.c_str()) == 0 || errno == EEXIST);
    ::unlink(tmp.c_str());
    if (!published) return false;
    if (const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return ReadKey(path, key);
}

}  // namespace

void SecureWipe(void* data, std::size_t size) {
    if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

bool DeriveDigest(const std::uint8_t* data, std::size_t size, const std::uint8_t* salt, std::size_t saltSize,
                  std::uint32_t iterations, std::uint8_t* out, std::size_t outSize) {
    if (out == nullptr || outSize == 0 || outSize > kDigestMaxBytes) return false;
    if ((data == nullptr && size > 0) || (salt == nullptr && saltSize > 0) || iterations == 0 ||
        iterations > static_cast<std::uint32_t>(INT32_MAX) || size > kMaxSecretBytes || saltSize > kMaxSecretBytes) {
        SecureWipe(out, outSize);
        return false;
    }
    // The library wants non-null pointers even for empty inputs.
    static const std::uint8_t kNone = 0;
    const bool ok = PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(data ? data : &kNone), static_cast<int>(size),
                                      salt ? salt : &kNone, static_cast<int>(saltSize), static_cast<int>(iterations),
                                      EVP_sha256(), static_cast<int>(outSize), out) == 1;
    if (!ok) SecureWipe(out, outSize);
    return ok;
}

bool RandomBytes(std::uint8_t* out, std::size_t size) {
    if (size == 0) return true;
    if (out == nullptr || size > kMaxSecretBytes) return false;
    return RAND_bytes(out, static_cast<int>(size)) == 1;
}

bool SecureEqual(const void* a, const void* b, std::size_t size) {
    if (size == 0) return true;
    if (a == nullptr || b == nullptr) return false;
    return CRYPTO_memcmp(a, b, size) == 0;
}

bool ProtectData(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>* out) {
    if (out == nullptr || (data == nullptr && size > 0) || size > kMaxSecretBytes) return false;
    std::uint8_t key[kKeyBytes];
    if (!DeviceKey(key, true)) return false;
    std::vector<std::uint8_t> blob(kOverhead + size);
    std::memcpy(blob.data(), kMagic, sizeof kMagic);
    std::uint8_t* nonce = blob.data() + sizeof kMagic;
    std::uint8_t* body = nonce + kNonceBytes;
    bool ok = RAND_bytes(nonce, kNonceBytes) == 1;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    ok = ok && ctx != nullptr && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
         EVP_EncryptUpdate(ctx, body, &len, data, static_cast<int>(size)) == 1 &&
         EVP_EncryptFinal_ex(ctx, body + len, &len) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, body + size) == 1;
    EVP_CIPHER_CTX_free(ctx);
    SecureWipe(key, sizeof key);
    if (ok) *out = std::move(blob);
    return ok;
}

bool UnprotectData(const std::uint8_t* sealed, std::size_t size, std::vector<std::uint8_t>* out) {
    if (out == nullptr || sealed == nullptr || size < kOverhead || size > kOverhead + kMaxSecretBytes ||
        std::memcmp(sealed, kMagic, sizeof kMagic) != 0)
        return false;
    std::uint8_t key[kKeyBytes];
    if (!DeviceKey(key, false)) return false;
    const std::uint8_t* nonce = sealed + sizeof kMagic;
    const std::uint8_t* body = nonce + kNonceBytes;
    const std::size_t n = size - kOverhead;
    std::vector<std::uint8_t> plain(n + 1);
    std::uint8_t tag[kTagBytes];
    std::memcpy(tag, body + n, kTagBytes);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    int tail = 0;
    const bool ok = ctx != nullptr && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
                    EVP_DecryptUpdate(ctx, plain.data(), &len, body, static_cast<int>(n)) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag) == 1 &&
                    EVP_DecryptFinal_ex(ctx, plain.data() + len, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    SecureWipe(key, sizeof key);
    if (!ok) {
        SecureWipe(plain.data(), plain.size());
        return false;
    }
    plain.resize(n);
    *out = std::move(plain);
    return true;
}

}  // namespace plat
