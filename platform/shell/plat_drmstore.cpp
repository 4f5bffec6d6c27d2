// The DRM store: the reader of messages and content objects, and the writer of the protected
// content-object file.
#include "plat/drmstore.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "plat/dataprotect.h"
#include "plat/file.h"

namespace plat {
namespace {

// Turns a downloaded DRM file into a sealed content object on disk, in steps that each finish
// before the next begins. DrmStoreObject drives them: ReadSource loads the file, DrmReadObject
// picks ReadMessage or ReadContentObject by the header line, Seal builds the output in memory and
// WriteDestination puts it on disk. Both readers fill the same DrmObject, so Seal need not know
// which form came in. They share one Cursor that moves forward over the bytes, so their reads must
// follow the order of the input. The only state that outlasts a call is the atomic gFailing.
constexpr char kMessageType[] = "application/vnd.oma.drm.message";
constexpr char kContentType[] = "application/vnd.oma.drm.content";
constexpr char kRightsXml[] = "application/vnd.oma.drm.rights+xml";
constexpr char kRightsWbxml[] = "application/vnd.oma.drm.rights+wbxml";
constexpr std::uint8_t kDcfVersion = 1;
// Five groups of 7 bits give 35 bits, enough for a 32-bit value; Uintvar reads no more than this
// and PutUintvar sizes its buffer by it.
constexpr std::size_t kUintvarBytesMax = 5;
// Must keep its line end, because Seal appends the object's own header lines straight behind it.
constexpr char kSealHeader[] = "Encryption-Method: device-seal\r\n";

std::atomic<bool> gFailing{false};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Lengths are compared first, so a type that merely begins with a known name does not match.
bool EqualNoCase(const std::string& a, const char* b) {
    const std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

std::string Trim(const std::string& s) {
    // The range is half open. For a string of blanks only, from reaches to and the result is
    // empty.
    std::size_t from = 0, to = s.size();
    while (from < to && (s[from] == ' ' || s[from] == '\t')) ++from;
    while (to > from && (s[to - 1] == ' ' || s[to - 1] == '\t')) --to;
    return s.substr(from, to - from);
}

// A plain type: printable ASCII without blanks, 1 to kDrmTypeMax bytes.
bool PlainToken(const std::string& s, std::size_t max) {
    // Both limits passed in are 255, which is what lets Seal write the type and URI lengths as
    // single bytes.
    if (s.empty() || s.size() > max) return false;
    for (char c : s)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return false;
    return true;
}

// The reader's position over the source.
struct Cursor {
    const std::uint8_t* p;
    std::size_t size;
    std::size_t at = 0;

    // Cannot wrap as long as at stays within size, so each reader checks what is left before it
    // moves at.
    std::size_t left() const { return size - at; }
    // One line without its CR LF (or LF); false when none ends within `max` bytes.
    bool Line(std::size_t max, std::string* out) {
        // The two extra bytes leave room for CR LF behind a line of exactly max bytes. With max 0,
        // "\r\n" and "\n" both pass as a blank line, while "x\n" is found but then refused by the
        // length check below.
        const std::size_t limit = left() < max + 2 ? left() : max + 2;
        if (limit == 0) return false;
        const void* lf = std::memchr(p + at, '\n', limit);
        if (!lf) return false;
        std::size_t n = static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - (p + at));
        // Taken before the CR is dropped from n, so the cursor still lands just behind the LF. On
        // failure neither at nor out changes.
        const std::size_t next = at + n + 1;
        if (n > 0 && p[at + n - 1] == '\r') --n;
        if (n > max) return false;
        out->assign(reinterpret_cast<const char*>(p + at), n);
        at = next;
        return true;
    }
};

// "Name: value" lines up to the blank line; names kept lower-case.
struct Header {
    std::string name;
    std::string value;
};
// On success the cursor stands on the first byte behind the blank line, which ReadMessage takes as
// the start of the body.
bool ReadHeaders(Cursor& c, std::vector<Header>* out) {
    std::size_t total = 0;
    std::string line;
    for (;;) {
        if (!c.Line(kDrmHeaderLineMax, &line)) return false;
        // Each line counts two bytes for its line end, even when it ended in a bare LF. This
        // bounds the whole head, however many short lines it has.
        total += line.size() + 2;
        if (total > kDrmPartHeadMax) return false;
        if (line.empty()) return true;
        if ((line[0] == ' ' || line[0] == '\t') && !out->empty()) {  // a folded continuation
            // The pieces are joined by a single blank: "text/plain;" followed by "  charset=x"
            // becomes "text/plain; charset=x".
            out->back().value += " " + Trim(line);
            continue;
        }
        const std::size_t colon = line.find(':');
        // A line without a colon, or with nothing before it, fails the whole part.
        if (colon == std::string::npos || colon == 0) return false;
        Header h;
        for (char ch : Trim(line.substr(0, colon))) h.name += Lower(ch);
        h.value = Trim(line.substr(colon + 1));
        out->push_back(std::move(h));
    }
}

// The name must be given in lower case, as ReadHeaders stores it. The first of several equal names
// wins, and the pointer is good only while the vector is unchanged.
const Header* Find(const std::vector<Header>& headers, const char* name) {
    for (const Header& h : headers)
        if (h.name == name) return &h;
    return nullptr;
}

// The type of a Content-Type value: up to ";", trimmed, without case changes.
std::string TypeOf(const std::string& value) { return Trim(value.substr(0, value.find(';'))); }

// Reads seven bits per byte, highest group first, with the high bit set on every byte but the
// last. The bytes 0x82 0x2C give (2 << 7) | 44 = 300.
bool Uintvar(Cursor& c, std::uint32_t* out) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < kUintvarBytesMax; ++i) {
        if (c.left() == 0) return false;
        const std::uint8_t b = c.p[c.at++];
        v = (v << 7) | (b & 0x7F);
        // Five groups can carry 35 bits, so the value is built in 64 bits and anything past 32 is
        // refused rather than cut.
        if (v > UINT32_MAX) return false;
        if (!(b & 0x80)) {
            *out = static_cast<std::uint32_t>(v);
            return true;
        }
    }
    return false;
}

bool ReadContentObject(Cursor& c, DrmObject* out) {
    // The three bytes are the version and the two one-byte lengths, checked together so that the
    // reads below stay inside the source.
    if (c.left() < 3 || c.p[c.at] != kDcfVersion) return false;
    const std::size_t typeLength = c.p[c.at + 1];
    const std::size_t uriLength = c.p[c.at + 2];
    c.at += 3;
    if (c.left() < typeLength + uriLength) return false;
    out->type.assign(reinterpret_cast<const char*>(c.p + c.at), typeLength);
    c.at += typeLength;
    out->uri.assign(reinterpret_cast<const char*>(c.p + c.at), uriLength);
    c.at += uriLength;
    std::uint32_t headersLength = 0, dataLength = 0;
    if (!Uintvar(c, &headersLength) || !Uintvar(c, &dataLength)) return false;
    // Added in 64 bits so that two large lengths cannot wrap to a small sum. Equality also refuses
    // trailing bytes, and it covers both copies below.
    if (std::uint64_t{headersLength} + dataLength != c.left()) return false;
    out->headers.assign(reinterpret_cast<const char*>(c.p + c.at), headersLength);
    c.at += headersLength;
    out->data.assign(c.p + c.at, c.p + c.at + dataLength);
    c.at += dataLength;
    // A DRM container inside a content object is refused, as it is for a media part in
    // ReadMessage.
    if (!PlainToken(out->type, kDrmTypeMax) || EqualNoCase(out->type, kContentType) ||
        EqualNoCase(out->type, kMessageType))
        return false;
    // An empty URI is accepted here; Seal then makes a random one.
    return uriLength == 0 || PlainToken(out->uri, kDrmUriMax);
}

int Base64Value(std::uint8_t c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Line breaks and blanks are skipped; anything else outside the alphabet, or a cut group, fails.
bool Base64Decode(const std::uint8_t* p, std::size_t n, std::vector<std::uint8_t>* out) {
    out->clear();
    // Four characters yield at most three bytes, so this is enough for the whole output and the
    // pushes do not reallocate.
    out->reserve(n / 4 * 3);
    std::uint32_t group = 0;
    int count = 0, pad = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t c = p[i];
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
        if (c == '=') {
            // Padding can only stand in the third or fourth place of a group, as one byte needs at
            // least two characters.
            if (count < 2) return false;
            ++pad;
            // Padding shifts in zero bits, so a padded group lines up like a full one. "QQ=="
            // gives 0x410000, whose top byte is 0x41, the single byte "A".
            group <<= 6;
            if (++count == 4) break;
            continue;
        }
        const int v = Base64Value(c);
        // Once padding has begun, another character of the alphabet fails too: "QQ=A" is refused.
        if (v < 0 || pad) return false;
        group = (group << 6) | static_cast<std::uint32_t>(v);
        if (++count == 4) {
            out->push_back(static_cast<std::uint8_t>(group >> 16));
            out->push_back(static_cast<std::uint8_t>(group >> 8));
            out->push_back(static_cast<std::uint8_t>(group));
            group = 0;
            count = 0;
        }
    }
    // One "=" leaves two bytes in the group and two leave one. A group that ends early, such as
    // "QQ=", fails on the count.
    if (pad) {
        if (count != 4) return false;
        out->push_back(static_cast<std::uint8_t>(group >> 16));
        if (pad == 1) out->push_back(static_cast<std::uint8_t>(group >> 8));
        return true;
    }
    return count == 0;
}

// The next delimiter line: CR LF (or LF) "--" boundary at or after `from`; npos when none.
std::size_t FindDelimiter(const Cursor& c, std::size_t from, const std::string& delimiter) {
    const std::size_t n = delimiter.size();
    // Jumps from one "-" to the next; after a mismatch the loop's increment steps past it. The
    // size check is repeated after each jump because memcmp reads n bytes.
    for (std::size_t i = from; i + n <= c.size; ++i) {
        const void* hit = std::memchr(c.p + i, '-', c.size - i);
        if (!hit) return std::string::npos;
        i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - c.p);
        if (i + n > c.size) return std::string::npos;
        // A delimiter counts only at the start of a line. The LF may be the one that ended the
        // part's headers, which is how an empty body is found.
        if (i >= 1 && c.p[i - 1] == '\n' && std::memcmp(c.p + i, delimiter.data(), n) == 0) {
            // A longer boundary that begins with ours is body text.
            const std::uint8_t next = i + n < c.size ? c.p[i + n] : '\n';
            if (next == '-' || next == '\r' || next == '\n' || next == ' ' || next == '\t') return i;
        }
    }
    return std::string::npos;
}

bool ReadMessage(Cursor& c, DrmObject* out) {
    std::string first;
    // The 64 bytes on top of the dashes and boundary allow for blanks around the delimiter. They
    // are trimmed off, and the boundary is then held to its own limit.
    if (!c.Line(kDrmBoundaryMax + 2 + 64, &first)) return false;
    first = Trim(first);
    if (first.size() < 3 || first[0] != '-' || first[1] != '-' || first.size() - 2 > kDrmBoundaryMax) return false;
    const std::string delimiter = first;  // "--" and the boundary
    bool media = false;
    for (int part = 0;; ++part) {
        if (part >= 2) return false;  // at most a rights part and the media part
        std::vector<Header> headers;
        if (!ReadHeaders(c, &headers)) return false;
        const std::size_t bodyStart = c.at;
        const std::size_t hit = FindDelimiter(c, bodyStart, delimiter);
        if (hit == std::string::npos) return false;
        // For the body "AB" followed by CR LF and the delimiter, hit is 4 bytes past bodyStart.
        // The end moves to 3 for the LF and to 2 for the CR, leaving two bytes.
        std::size_t bodyEnd = hit - 1;  // the LF before the delimiter belongs to it
        if (bodyEnd > bodyStart && c.p[bodyEnd - 1] == '\r') --bodyEnd;
        // With an empty body the LF before the delimiter belongs to the headers, so the end would
        // fall before the start and the length would wrap.
        if (bodyEnd < bodyStart) bodyEnd = bodyStart;
        c.at = hit + delimiter.size();
        const Header* type = Find(headers, "content-type");
        if (!type) return false;
        const std::string t = TypeOf(type->value);
        if (EqualNoCase(t, kRightsXml) || EqualNoCase(t, kRightsWbxml)) {
            // Rights are accepted only as the first part, ahead of the media.
            if (part != 0) return false;
            out->hadRights = true;
        } else {
            if (!PlainToken(t, kDrmTypeMax) || EqualNoCase(t, kContentType) || EqualNoCase(t, kMessageType))
                return false;
            const Header* encoding = Find(headers, "content-transfer-encoding");
            // A part without the header is copied as it stands, like one marked binary.
            const std::string e = encoding ? encoding->value : "binary";
            const std::uint8_t* body = c.p + bodyStart;
            const std::size_t length = bodyEnd - bodyStart;
            if (EqualNoCase(e, "base64")) {
                if (!Base64Decode(body, length, &out->data)) return false;
            } else if (EqualNoCase(e, "binary") || EqualNoCase(e, "7bit") || EqualNoCase(e, "8bit")) {
                out->data.assign(body, body + length);
            } else {
                return false;
            }
            out->type = t;
            if (const Header* id = Find(headers, "content-id")) {
                std::string v = id->value;
                // The angle brackets are not part of the identifier: "<a@b>" is kept as "cid:a@b".
                if (v.size() >= 2 && v.front() == '<' && v.back() == '>') v = v.substr(1, v.size() - 2);
                out->uri = "cid:" + v;
                if (!PlainToken(out->uri, kDrmUriMax)) return false;
            }
            media = true;
        }
        // "--" closes the message; otherwise the rest of the delimiter line is padding.
        if (c.left() >= 2 && c.p[c.at] == '-' && c.p[c.at + 1] == '-') return media;
        std::string rest;
        if (!c.Line(kDrmHeaderLineMax, &rest) || !Trim(rest).empty()) return false;
        if (media) return false;  // a part behind the media part
    }
}

// The groups come out lowest first and are written back in reverse, all but the last with the high
// bit set. For 300 they are 44 and 2, written as 0x82 0x2C. The do loop makes zero one byte.
void PutUintvar(std::vector<std::uint8_t>* out, std::uint32_t v) {
    std::uint8_t groups[kUintvarBytesMax];
    int n = 0;
    do {
        groups[n++] = static_cast<std::uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v);
    while (n-- > 0) out->push_back(static_cast<std::uint8_t>(groups[n] | (n ? 0x80 : 0)));
}

std::string RandomUri() {
    std::uint8_t r[16];
    // An empty string reports the failure, and Seal turns it into kDrmStoreSealFailed.
    if (!RandomBytes(r, sizeof r)) return {};
    static const char* digits = "0123456789abcdef";
    std::string s = "cid:";
    for (std::uint8_t b : r) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s + "@device";
}

// The protected content-object form of the object.
std::int32_t Seal(const DrmObject& object, std::vector<std::uint8_t>* out) {
    const std::string uri = object.uri.empty() ? RandomUri() : object.uri;
    if (uri.empty()) return kDrmStoreSealFailed;
    // The seal's own line first; an object's own encryption line no longer holds.
    std::string headers = kSealHeader;
    std::size_t at = 0;
    while (at < object.headers.size()) {
        std::size_t end = object.headers.find('\n', at);
        // Keeps the LF with its line, so kept lines are copied byte for byte. A last line without
        // one runs to the end of the headers.
        end = end == std::string::npos ? object.headers.size() : end + 1;
        const std::string line = object.headers.substr(at, end - at);
        std::string name;
        for (char ch : line.substr(0, line.find(':'))) name += Lower(ch);
        if (name != "encryption-method") headers += line;
        at = end;
    }
    std::vector<std::uint8_t> data;
    // 150000 bytes become pieces of 65536, 65536 and 18928. The blobs are laid end to end with no
    // length between them, and an empty object gives no blob at all.
    for (std::size_t from = 0; from < object.data.size(); from += kDrmSealPieceBytes) {
        const std::size_t n = std::min(kDrmSealPieceBytes, object.data.size() - from);
        std::vector<std::uint8_t> blob;
        if (!ProtectData(object.data.data() + from, n, &blob)) return kDrmStoreSealFailed;
        data.insert(data.end(), blob.begin(), blob.end());
    }
    if (headers.size() > UINT32_MAX || data.size() > UINT32_MAX) return kDrmStoreTooLarge;
    // The three lead bytes start the vector rather than being pushed one by one: GCC 12's
    // optimiser misreads a push into a just-emptied vector as a write past its end.
    std::vector<std::uint8_t> sealed{kDcfVersion, static_cast<std::uint8_t>(object.type.size()),
                                     static_cast<std::uint8_t>(uri.size())};
    sealed.insert(sealed.end(), object.type.begin(), object.type.end());
    sealed.insert(sealed.end(), uri.begin(), uri.end());
    // Both lengths describe what is written, not what was read: the headers include the seal's
    // line, and the data length is that of the blobs.
    PutUintvar(&sealed, static_cast<std::uint32_t>(headers.size()));
    PutUintvar(&sealed, static_cast<std::uint32_t>(data.size()));
    sealed.insert(sealed.end(), headers.begin(), headers.end());
    sealed.insert(sealed.end(), data.begin(), data.end());
    *out = std::move(sealed);
    return kDrmStoreOk;
}

std::int32_t ReadSource(const char16_t* source, std::vector<std::uint8_t>* out) {
    std::FILE* f = FileOpenW(source, "rb");
    if (!f) return kDrmStoreUnreadable;
    std::int32_t status = kDrmStoreOk;
    std::uint8_t chunk[16 * 1024];
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, f);
        // Checked before the chunk is added, so the buffer never holds more than the limit.
        if (out->size() + n > kDrmStoreMaxBytes) {
            status = kDrmStoreTooLarge;
            break;
        }
        out->insert(out->end(), chunk, chunk + n);
        // A short read means the end or an error, and ferror tells them apart. A file that is an
        // exact multiple of the chunk ends with a read of zero bytes.
        if (n < sizeof chunk) {
            if (std::ferror(f)) status = kDrmStoreUnreadable;
            break;
        }
    }
    std::fclose(f);
    return status;
}

std::int32_t WriteDestination(const char16_t* destination, const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = FileOpenW(destination, "wb");
    if (!f) return kDrmStoreWriteFailed;
    const bool written = FileWrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && FileFlush(f, false);
    // Closed in its own statement so that it happens even when the write failed. The result
    // counts, since buffered bytes may fail only at the close.
    const bool closed = std::fclose(f) == 0;
    if (written && closed) return kDrmStoreOk;
    // A partly written file must not be left to pass for a protected object.
    DeleteFile(destination);
    return kDrmStoreWriteFailed;
}

}  // namespace

std::int32_t DrmReadObject(const std::uint8_t* bytes, std::size_t size, DrmObject* out) {
    // A null pointer with size zero is allowed through and then fails as a bad object, because no
    // header line can be read.
    if (!out || (!bytes && size)) return kDrmStoreBadArgument;
    *out = DrmObject{};
    if (size > kDrmStoreMaxBytes) return kDrmStoreTooLarge;
    Cursor c{bytes, size};
    std::string line, blank;
    if (!c.Line(kDrmHeaderLineMax, &line) || !c.Line(0, &blank)) return kDrmStoreBadObject;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || !EqualNoCase(Trim(line.substr(0, colon)), "content-type"))
        return kDrmStoreBadObject;
    const std::string kind = TypeOf(line.substr(colon + 1));
    bool ok = false;
    if (EqualNoCase(kind, kMessageType))
        ok = ReadMessage(c, out);
    else if (EqualNoCase(kind, kContentType))
        ok = ReadContentObject(c, out);
    if (ok) return kDrmStoreOk;
    // A reader can fail after it has filled the data, for instance when another part follows the
    // media, so the bytes are wiped before the object is reset.
    SecureWipe(out->data.data(), out->data.size());
    *out = DrmObject{};
    return kDrmStoreBadObject;
}

std::int32_t DrmStoreObject(const char16_t* source, const char16_t* destination, char16_t* type,
                            std::uint32_t* typeUnits) {
    if (!source || !destination || !typeUnits) return kDrmStoreBadArgument;
    if (gFailing.load()) return kDrmStoreRefused;
    std::vector<std::uint8_t> bytes;
    std::int32_t status = ReadSource(source, &bytes);
    DrmObject object;
    if (status == kDrmStoreOk) status = DrmReadObject(bytes.data(), bytes.size(), &object);
    // The object has its own copy by now, so the source bytes are wiped whether or not reading
    // worked.
    SecureWipe(bytes.data(), bytes.size());
    // Nothing needs wiping in the object on this path: it was never filled, or DrmReadObject has
    // reset it.
    if (status != kDrmStoreOk) return status;
    // The type is printable ASCII, so its byte count is also its length in UTF-16 units. Asking
    // for the length still reads and checks the whole source.
    const std::uint32_t length = static_cast<std::uint32_t>(object.type.size());
    if (!type) {
        *typeUnits = length;
    } else if (*typeUnits < length) {
        *typeUnits = length;
        status = kDrmStoreBufferTooSmall;
    } else {
        std::vector<std::uint8_t> sealed;
        status = Seal(object, &sealed);
        // The destination is opened only after sealing has succeeded, so an earlier failure leaves
        // a file already there untouched.
        if (status == kDrmStoreOk) status = WriteDestination(destination, sealed);
        if (status == kDrmStoreOk) {
            for (std::uint32_t i = 0; i < length; ++i) type[i] = static_cast<unsigned char>(object.type[i]);
            *typeUnits = length;
        }
    }
    // Reached by the length query and the short buffer as well, since both have the media bytes in
    // memory.
    SecureWipe(object.data.data(), object.data.size());
    return status;
}

void DrmStoreSetFailing(bool failing) { gFailing.store(failing); }

}  // namespace plat
