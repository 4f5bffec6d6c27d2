// What a download is called and what it may be: the accepted content types, the extension
// table, the names servers choose reduced to plain base names, and the extension a name gets
// from its content type.
#include <cstdlib>
#include <cstring>
#include <string>

#include "app_download.h"

const char* const AcceptedTypes[] = {
    "text/vnd.wap.wml; q=0.5",
    "application/xhtml+xml; q=0.99",
    "application/vnd.oma.dd+xml",
    "application/vnd.wap.multipart.related",
    "application/vnd.wap.multipart.mixed",
    "application/vnd.wap.mms-message",
    "application/vnd.oma.drm.message",
    "multipart/*",
    "image/bmp",
    "image/gif",
    "image/jpeg",
    "image/vnd.wap.wbmp",
    "image/png",
    "text/css",
    "text/html",
    "text/plain",
    "application/wml+xml",
    "application/vnd.wap.wml+xml",
    "application/vnd.wap.xhtml+xml; q=0.99",
    "application/vnd.wap.wmlc",
    "application/vnd.wap.wmlscriptc",
    "application/vnd.wap.wtls-ca-certificate",
    "application/x-x509-ca-cert",
    "application/vnd.wap.sic",
    "application/vnd.wap.slc",
    "application/vnd.wap.coc",
    "text/vnd.wap.si",
    "text/vnd.wap.sl",
    "text/vnd.wap.co",
    "text/x-vCalendar",
    "text/x-vCard",
    "application/java-archive",
    "text/vnd.sun.j2me.app-descriptor",
    "audio/sp-midi",
    "audio/midi",
    "audio/wav",
    "audio/mp3",
    "audio/x-wav",
    "audio/mpeg",
    "video/mpeg",
    "video/3gpp",
};
const std::size_t kAcceptedTypeCount = sizeof AcceptedTypes / sizeof AcceptedTypes[0];

// Names take the first row of their type; the DRM repackaging looks the other way and takes the
// last row of an extension.
const DlExtension ExtensionTable[] = {
    {".mrt", "x-multipart/related"},
    {".html", "text/html"},
    {".htm", "text/html"},
    {".xhtml", "text/html"},
    {".txt", "text/plain"},
    {".vcs", "text/x-vcalendar"},
    {".vcf", "text/x-vcard"},
    {".wml", "text/vnd.wap.wml"},
    {".wmls", "text/vnd.wap.wmlscript"},
    {".wmlc", "application/vnd.wap.wmlc"},
    {".wmlsc", "application/vnd.wap.wmlscriptc"},
    {".bmp", "image/bmp"},
    {".gif", "image/gif"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".tiff", "image/tiff"},
    {".tif", "image/tiff"},
    {".png", "image/png"},
    {".wbmp", "image/vnd.wap.wbmp"},
    {".si", "text/vnd.wap.si"},
    {".sic", "application/vnd.wap.sic"},
    {".sl", "text/vnd.wap.sl"},
    {".slc", "application/vnd.wap.slc"},
    {".co", "text/vnd.wap.co"},
    {".coc", "application/vnd.wap.coc"},
    {".css", "text/css"},
    {".amm", "application/vnd.wap.multipart.mixed"},
    {".wav", "audio/wav"},
    {".mp3", "audio/mp3"},
    {".svg", "image/svg+xml"},
    {".svg+xml", "image/svg+xml"},
    {".3gp", "video/3gpp"},
};
const std::size_t kExtensionCount = sizeof ExtensionTable / sizeof ExtensionTable[0];

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool EqualNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (Lower(*a) != Lower(*b)) return false;
    return *a == *b;
}

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

char16_t* CopyUnits(const std::u16string& s) {
    auto* out = static_cast<char16_t*>(std::malloc((s.size() + 1) * sizeof(char16_t)));
    if (!out) return nullptr;
    std::memcpy(out, s.data(), s.size() * sizeof(char16_t));
    out[s.size()] = 0;
    return out;
}

}  // namespace

std::int32_t Dl_IsOmaDownloadType(const char* type) {
    if (!type) return 0;
    if (StartsWith(type, "application/vnd.oma.dd+xml") || StartsWith(type, "application/vnd.wap.multipart.related"))
        return 1;
    if (StartsWith(type, "multipart/")) {
        const char* at = std::strstr(type + 1, "application/vnd.oma.dd+xml");
        if (at) return 1;
    }
    return 0;
}

// An entry accepts a type it begins with, compared over the type's own length: a parameter on
// the entry is allowed, one on the type only when the entry carries the same.
std::int32_t Dl_IsTypeAccepted(const char* type) {
    if (!type) return kDlTypeRefused;
    const std::size_t n = std::strlen(type);
    for (std::size_t i = 0; i < kAcceptedTypeCount; ++i)
        if (std::strlen(AcceptedTypes[i]) >= n && std::strncmp(AcceptedTypes[i], type, n) == 0) return 0;
    return kDlTypeRefused;
}

char16_t* Dl_BaseName(const char16_t* text, std::size_t length) {
    std::u16string name;
    if (text) {
        std::size_t start = 0;
        for (std::size_t i = 0; i < length; ++i)
            if (text[i] == u'/' || text[i] == u'\\') start = i + 1;
        for (std::size_t i = start; i < length; ++i) {
            const char16_t c = text[i];
            if (c < 0x20 || c == 0x7F || c == u':') continue;
            if (c == u'.' && !name.empty() && name.back() == u'.') continue;  // no ".."
            // A "%" would be a wildcard to any store that looks paths up by
            // pattern; the server's name gets "_" in its place.
            name += c == u'%' ? u'_' : c;
        }
    }
    std::size_t lead = 0;
    while (lead < name.size() && (name[lead] == u'.' || name[lead] == u' ')) ++lead;
    name.erase(0, lead);
    while (!name.empty() && name.back() == u' ') name.pop_back();
    if (name.size() > kDlBaseNameMax) {
        // Cut in the middle of the stem so that the extension stays.
        const std::size_t dot = name.rfind(u'.');
        const std::size_t ext = dot != std::u16string::npos && name.size() - dot <= 16 ? name.size() - dot : 0;
        name = name.substr(0, kDlBaseNameMax - ext) + name.substr(name.size() - ext);
    }
    if (name.empty()) name = u"download";
    return CopyUnits(name);
}

char16_t* Dl_NameFromResponse(const char* contentType, const char16_t* url, bool queryTail) {
    if (const char* at = contentType ? std::strstr(contentType, "name=") : nullptr) {
        // The value runs to the next ';' outside quotes; enclosing quotes are dropped.
        const char* v = at + 5;
        std::u16string value;
        bool quoted = false;
        for (const char* p = v; *p; ++p) {
            if (*p == '"') {
                quoted = !quoted;
                continue;
            }
            if (*p == ';' && !quoted) break;
            value += static_cast<char16_t>(static_cast<unsigned char>(*p));
        }
        return Dl_BaseName(value.data(), value.size());
    }
    if (!url) return nullptr;
    const std::u16string u = url;
    const std::size_t slash = u.rfind(u'/');
    if (slash == std::u16string::npos) return nullptr;
    std::size_t from = slash + 1;
    if (queryTail) {
        const std::size_t question = u.rfind(u'?');
        if (question != std::u16string::npos && question > slash) from = question + 1;
    } else {
        // The fetch agent's and the icon's names: the path's last segment, query left out.
        const std::size_t question = u.find(u'?', from);
        const std::u16string tail = u.substr(from, question == std::u16string::npos ? std::u16string::npos : question - from);
        return Dl_BaseName(tail.data(), tail.size());
    }
    return Dl_BaseName(u.data() + from, u.size() - from);
}

std::int32_t Dl_MakeFileName(const char* type, char16_t** name) {
    if (!name) return kDlBadArgument;
    const char* extension = nullptr;
    if (type)
        for (std::size_t i = 0; i < kExtensionCount && !extension; ++i)
            if (EqualNoCase(ExtensionTable[i].type, type)) extension = ExtensionTable[i].extension;
    std::string fallback;
    if (!extension && type) {
        const char* slash = std::strrchr(type, '/');
        if (slash && slash != type) {
            const char* sub = slash + 1;
            const char* dot = std::strrchr(sub, '.');
            // The server's subtype becomes part of a file name: only plain characters count.
            for (const char* p = dot && dot != sub ? dot + 1 : sub; *p; ++p) {
                const char c = *p;
                if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '+' || c == '_')
                    fallback += c;
            }
        }
    }
    std::u16string current = *name ? *name : u"";
    const std::size_t dot = current.find(u'.', 1);
    if (dot != std::u16string::npos && dot > 0) return 0;
    std::u16string added;
    if (extension) {
        for (const char* p = extension; *p; ++p) added += static_cast<char16_t>(*p);
    } else if (!fallback.empty()) {
        added = u".";
        for (char c : fallback) added += static_cast<char16_t>(static_cast<unsigned char>(c));
    } else {
        return 0;
    }
    char16_t* out = CopyUnits(current + added);
    if (!out) return kDlOutOfMemoryStatus;
    std::free(*name);
    *name = out;
    return 0;
}

std::int32_t Dl_ExtensionForType(const char16_t* type, char** extension) {
    if (!type || !extension) return 0;
    std::string narrow;
    for (const char16_t* p = type; *p; ++p) {
        // No row's type is this long or holds a wide unit.
        if (narrow.size() >= kDlTypeWideUnits || *p > 0xFF) return 0;
        narrow += static_cast<char>(*p);
    }
    for (std::size_t i = kExtensionCount; i-- > 0;) {
        if (!EqualNoCase(ExtensionTable[i].type, narrow.c_str())) continue;
        const std::size_t n = std::strlen(ExtensionTable[i].extension);
        auto* out = static_cast<char*>(std::malloc(n + 1));
        if (!out) return 0;
        std::memcpy(out, ExtensionTable[i].extension, n + 1);
        *extension = out;
        return 1;
    }
    return 0;
}
