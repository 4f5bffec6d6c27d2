// The setup document "\Windows\setup_zPUSH.xml": its includes, its path
// prefix and registry root name, its setup parameters and the registry tree
// it describes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat/codepage.h"
#include "plat/file.h"
#include "plat/registry.h"
#include "push_setup.h"

namespace {

// The product's registry root name, as "MainRegKey" records it.
char16_t gRootName[kSetupTextUnits];
// Include files read for the document being expanded.
std::int32_t gIncludeFiles = 0;

constexpr const char* kSetupElement = "setup";
constexpr const char* kIncludeElement = "include";
constexpr const char* kPathPrefixElement = "PATH-prefix";
constexpr const char* kSetupParamsElement = "SetupParams";
constexpr const char* kParamElement = "param";

// Child lists can hold nodes that are not elements, so the walks below test this before they use a
// child. An element counts with or without content.
bool IsElement(const XmlElement* e) { return e->type == XML_START_TAG || e->type == XML_EMPTY_ELEMENT; }
// The comparison is case-sensitive, so "Setup" or "path-prefix" in a document doesn't match. A
// node without a name matches nothing.
bool Named(const XmlElement* e, const char* name) { return e->name && std::strcmp(e->name, name) == 0; }

// UTF-8 into a buffer of kSetupTextUnits; false when it does not fit.
bool ToUtf16(const char* text, char16_t* out) {
    // The length -1 converts up to and including the terminator, so at most 259 units of text fit.
    // A null text counts as empty and succeeds.
    return plat::MultiByteToWideChar(plat::CP_UTF8, text ? text : "", -1, out, kSetupTextUnits) > 0;
}

// A key path of any length (the registry itself bounds its parts).
bool PathToUtf16(const std::string& path, std::u16string* out) {
    // The first call only measures, terminator included; the second converts into a string of that
    // size. For "a\b" need is 4, and the final resize to 3 drops the terminator from the string's
    // length.
    const std::int32_t need = plat::MultiByteToWideChar(plat::CP_UTF8, path.c_str(), -1, nullptr, 0);
    if (need <= 0) return false;
    out->assign(static_cast<std::size_t>(need), u'\0');
    if (plat::MultiByteToWideChar(plat::CP_UTF8, path.c_str(), -1, out->data(), need) != need) return false;
    out->resize(static_cast<std::size_t>(need - 1));
    return true;
}

// The first attribute of that name, its value or none.
const char* AttributeValue(XmlElement* e, const char* name) {
    // The callers use the returned pointer only while the element's tree still stands; a value
    // needed after Xml_Free has to be copied first.
    std::int32_t status = 0;
    XmlIterator* it = Xml_Attributes(e, name, &status);
    XmlAttribute* a = Xml_NextAttribute(it, &status);
    const char* value = a ? Xml_GetValue(a, &status) : nullptr;
    Xml_FreeAttributes(it);
    return value;
}

// The first child of that name, or none.
XmlElement* FirstChild(XmlElement* e, const char* name) {
    std::int32_t status = 0;
    XmlIterator* it = Xml_Children(e, name, &status);
    XmlElement* c = Xml_NextChild(it, &status);
    Xml_FreeChildren(it);
    return c;
}

// The value's decimal number as the C library reads one (leading spaces, a
// sign, digits up to the first other character; 0 without digits), held
// within 32 bits.
std::uint32_t DecimalNumber(const char* text) {
    // A missing value and a text without digits both give 0. "12ab" gives 12, and "-1" gives
    // 0xFFFFFFFF, since the signed result is returned as its 32-bit pattern.
    if (!text) return 0;
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    std::int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        // Capping at every digit keeps a long digit string from overflowing the 64 bits. The cap
        // is 2147483648, one above the largest positive result, so that -2147483648 can still be
        // reached; line by line, "4294967295" is capped here and then lowered to 2147483647 below.
        if (value > 0x80000000LL) value = 0x80000000LL;
    }
    if (negative) value = -value;
    if (value > 0x7FFFFFFFLL) value = 0x7FFFFFFFLL;
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
}

bool EqualsNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    // The loop also ends when just one text runs out, so this is true only if both did: "string"
    // and "strings" differ here.
    return *a == *b;
}

// UTF-16 text as registry bytes (little-endian, terminator included).
std::u16string::size_type PackUtf16(const char16_t* text, std::uint8_t* out, std::size_t capacity) {
    // Returns the bytes used, or 0 when the terminator doesn't fit in capacity. "ab" gives 6.
    // Callers pass two bytes per unit of a kSetupTextUnits buffer, so whatever ToUtf16 accepted
    // fits.
    std::size_t n = 0;
    for (;; ++n) {
        if ((n + 1) * 2 > capacity) break;
        out[n * 2] = static_cast<std::uint8_t>(text[n] & 0xFF);
        out[n * 2 + 1] = static_cast<std::uint8_t>(text[n] >> 8);
        if (!text[n]) return (n + 1) * 2;
    }
    return 0;
}

// A subtree taken from an include file was parsed under a document that is local to ReadInclude
// and gone once it returns. Each node has to be pointed at the receiving document before the tree
// is used further.
void SetDocument(XmlElement* e, XmlElement* document) {
    e->document = document;
    for (XmlElement* c = e->firstChild; c; c = c->next) SetDocument(c, document);
}

// The first element inside the named file's own "setup" root, taken out of
// that file's tree; none when the file can't be read or parsed, or its root
// is something else.
XmlElement* ReadInclude(XmlElement* include) {
    if (gIncludeFiles >= kMaxIncludeFiles) return nullptr;
    // Counted before the file is opened, so unreadable and unparsable files use up the allowance
    // as well.
    ++gIncludeFiles;
    char16_t path[kSetupTextUnits];
    if (!ToUtf16(AttributeValue(include, "name"), path)) return nullptr;
    char* text = nullptr;
    std::uint32_t size = 0;
    if (!ReadWholeFile(path, &text, &size)) return nullptr;
    XmlElement doc;
    std::int32_t status = 0;
    XmlElement* root = Xml_Parse(text, nullptr, &doc, nullptr, &status);
    // The text goes back before the tree is walked, so the nodes must not point into it.
    std::free(text);
    if (!root) return nullptr;
    XmlElement* taken = nullptr;
    if (Named(root, kSetupElement)) {
        // The previous sibling of any kind, not just the previous element: the list is singly
        // linked, and unlinking needs the node directly before.
        XmlElement* before = nullptr;
        for (XmlElement* c = root->firstChild; c; before = c, c = c->next) {
            if (!IsElement(c)) continue;
            if (before) before->next = c->next;
            else root->firstChild = c->next;
            // Without this and the count below, the rest of the tree would still refer to the node
            // that was taken out when it is freed.
            if (root->lastChild == c) root->lastChild = before;
            --root->childCount;
            // Cuts the element off from its old siblings and parent, so it outlives Xml_Free(root)
            // and can be linked in elsewhere. The caller owns it from here; further elements of
            // the file are freed with the root.
            c->next = nullptr;
            c->parent = nullptr;
            taken = c;
            break;
        }
    }
    Xml_Free(root);
    return taken;
}

}  // namespace

const char16_t* Setup_GetRegistryRootName() { return gRootName; }

std::int32_t ReadWholeFile(const char16_t* path, char** buffer, std::uint32_t* size) {
    if (!path || !buffer || !size) return 0;
    *buffer = nullptr;
    *size = 0;
    std::FILE* in = plat::FileOpenW(path, "rb");
    if (!in) return 0;
    // Stays -1 when the seek fails, so one test below covers a failed seek, a failed ftell and a
    // file that is too large.
    long length = -1;
    if (std::fseek(in, 0, SEEK_END) == 0) length = std::ftell(in);
    if (length < 0 || static_cast<unsigned long>(length) > kXmlMaxInput || std::fseek(in, 0, SEEK_SET) != 0) {
        std::fclose(in);
        return 0;
    }
    // The extra byte holds the terminator. It also makes an empty file a valid one-byte
    // allocation, returned as an empty text with size 0.
    char* data = static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1));
    if (!data) {
        std::fclose(in);
        return 0;
    }
    const std::size_t got = std::fread(data, 1, static_cast<std::size_t>(length), in);
    std::fclose(in);
    // A short read counts as failure, so a caller never gets part of a document.
    if (got != static_cast<std::size_t>(length)) {
        std::free(data);
        return 0;
    }
    data[got] = '\0';
    *buffer = data;
    *size = static_cast<std::uint32_t>(got);
    return 1;
}

std::int32_t ReadSetupXML(SetupParams* params) {
    // Cleared first, so a document that is unreadable, doesn't parse or gives no "path" can't
    // leave the name of an earlier run behind.
    gRootName[0] = u'\0';
    plat::HKEY software = nullptr;
    // Opened before the document is read: when this fails nothing is parsed and params stays
    // untouched.
    if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, u"Software", 0, plat::KEY_ALL_ACCESS, &software) != 0) return -1;
    char* text = nullptr;
    std::uint32_t size = 0;
    if (!ReadWholeFile(kSetupDocumentPath, &text, &size)) {
        plat::RegCloseKey(software);
        return 0;
    }
    // The result isn't used. After a failed parse the root name is still empty, and "MainRegKey"
    // is written as just its terminator, 2 bytes.
    ParseSetupXML(text, params);
    std::free(text);
    std::uint8_t data[kSetupTextUnits * 2];
    const std::size_t bytes = PackUtf16(gRootName, data, sizeof data);
    const std::int32_t rc = plat::RegSetValueEx(software, u"MainRegKey", 0, plat::REG_SZ, data,
                                                static_cast<std::uint32_t>(bytes));
    plat::RegCloseKey(software);
    return rc == 0 ? 1 : -1;
}

std::int32_t ParseSetupXML(const char* text, SetupParams* params) {
    XmlElement doc;
    std::int32_t status = 0;
    XmlElement* root = Xml_Parse(text, nullptr, &doc, nullptr, &status);
    if (!root || !Named(root, kSetupElement)) {
        Xml_Free(root);
        std::printf("\n Parse failed");
        std::fflush(stdout);
        return -1;
    }
    gIncludeFiles = 0;
    // Comes before the lookups below, so the path prefix, the setup parameters and registry keys
    // may themselves come from include files.
    ExpandIncludes(root);

    std::string path;
    if (XmlElement* prefix = FirstChild(root, kPathPrefixElement)) {
        XmlElement* param = FirstChild(prefix, kParamElement);
        const char* name = param ? AttributeValue(param, "name") : nullptr;
        if (name && std::strcmp(name, "path") == 0) {
            const char* value = AttributeValue(param, "value");
            path = value ? value : "";
            // The root name is the part between the first two backslashes. For "Software\abc\x"
            // they are at 8 and 12, so substr(9, 3) gives "abc". "Software\abc" has no second one
            // and gives the default name, while path keeps the full text as the prefix for the
            // registry tree.
            const std::size_t first = path.find('\\');
            const std::size_t second = first == std::string::npos ? first : path.find('\\', first + 1);
            const std::string rootName =
                second == std::string::npos ? kDefaultRootName : path.substr(first + 1, second - first - 1);
            // A name that doesn't fit is dropped whole rather than cut; SetStorageType then writes
            // nothing.
            if (!ToUtf16(rootName.c_str(), gRootName)) gRootName[0] = u'\0';
        }
    }
    ReadSetupParams(root, params);
    WriteRegistryTree(root, path.c_str());
    Xml_Free(root);
    return 1;
}

void ExpandIncludes(XmlElement* element, std::int32_t depth) {
    if (!element) return;
    XmlElement* before = nullptr;
    for (XmlElement* c = element->firstChild; c; before = c, c = c->next) {
        // Set per child: the content of an expanded include is one level deeper, while its
        // siblings stay at the depth of this list.
        std::int32_t childDepth = depth;
        if (IsElement(c) && Named(c, kIncludeElement) && depth < kMaxIncludeDepth) {
            if (XmlElement* taken = ReadInclude(c)) {
                // In the include's place: same parent, same next sibling.
                taken->parent = element;
                taken->next = c->next;
                SetDocument(taken, element->document);
                if (before) before->next = taken;
                else element->firstChild = taken;
                if (element->lastChild == c) element->lastChild = taken;
                // The include must be cut loose before it is freed, because its next pointer still
                // leads to siblings that stay in the tree.
                c->parent = nullptr;
                c->next = nullptr;
                Xml_Free(c);
                // The walk goes on from the replacement, so before and c->next stay right and the
                // recursion below expands the includes inside it.
                c = taken;
                childDepth = depth + 1;
            }
        }
        ExpandIncludes(c, childDepth);
    }
}

std::int32_t ReadSetupParams(XmlElement* root, SetupParams* params) {
    if (!root || !params) return -1;
    struct Field {
        const char* name;
        std::uint32_t SetupParams::*slot;
    };
    // Maps the document's names to members, so a new parameter needs a field in SetupParams and a
    // row here.
    static constexpr Field kFields[] = {
        {"ShowUI", &SetupParams::ShowUI},
        {"ExtendFoldersMenu", &SetupParams::ExtendFoldersMenu},
        {"ExtendContactsMenu", &SetupParams::ExtendContactsMenu},
        {"ExtendSettingsMenu", &SetupParams::ExtendSettingsMenu},
        {"StorageType", &SetupParams::StorageType},
        {"ExecuteKelbrin", &SetupParams::ExecuteKelbrin},
    };
    // All "SetupParams" groups are read in document order, so a name given twice keeps its last
    // value. Unknown names are passed over, and members the document doesn't name keep what the
    // caller put in.
    for (XmlElement* group = root->firstChild; group; group = group->next) {
        if (!IsElement(group) || !Named(group, kSetupParamsElement)) continue;
        for (XmlElement* param = group->firstChild; param; param = param->next) {
            if (!IsElement(param) || !Named(param, kParamElement)) continue;
            const char* name = AttributeValue(param, "name");
            if (!name) continue;
            for (const Field& f : kFields)
                if (std::strcmp(name, f.name) == 0) params->*f.slot = DecimalNumber(AttributeValue(param, "value"));
        }
    }
    return 1;
}

std::int32_t WriteRegistryTree(XmlElement* element, const char* keyPath) {
    if (!element || !keyPath) return -1;
    for (XmlElement* c = element->firstChild; c; c = c->next) {
        if (!IsElement(c) || Named(c, kPathPrefixElement) || Named(c, kSetupParamsElement)) continue;
        // Parameters are values of the key above them, written by WriteRegistryParams, and an
        // include still here was not expanded; neither becomes a key.
        if (Named(c, kParamElement) || Named(c, kIncludeElement)) continue;
        const std::string path = std::string(keyPath) + "\\" + c->name;
        // Subkeys are written before the element's own values. With "Software\abc" as the path and
        // B inside A, "Software\abc\A\B" comes first and "Software\abc\A" after it. The first
        // failure ends the whole walk, and what was written before it stays.
        if (WriteRegistryTree(c, path.c_str()) != 1) return -1;
        if (WriteRegistryParams(c, path.c_str()) != 1) return -1;
    }
    return 1;
}

std::int32_t WriteRegistryParams(XmlElement* element, const char* keyPath) {
    std::u16string path;
    if (!element || !keyPath || !PathToUtf16(keyPath, &path)) return -1;
    plat::HKEY key = nullptr;
    // The key is created even when the element has no parameters, so an empty element still makes
    // its key.
    if (plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, plat::KEY_ALL_ACCESS, nullptr,
                             &key, nullptr) != 0)
        return -1;
    for (XmlElement* param = element->firstChild; param; param = param->next) {
        if (!IsElement(param) || !Named(param, kParamElement)) continue;
        char16_t name[kSetupTextUnits];
        if (!ToUtf16(AttributeValue(param, "name"), name)) {
            plat::RegCloseKey(key);
            return -1;
        }
        const char* datatype = AttributeValue(param, "datatype");
        const char* value = AttributeValue(param, "value");
        std::int32_t rc;
        // Only "string", in any case, is stored as text. Any other datatype, or none, is stored as
        // a number, where a value without digits becomes 0.
        if (datatype && EqualsNoCase(datatype, "string")) {
            char16_t text[kSetupTextUnits];
            std::uint8_t data[kSetupTextUnits * 2];
            // A text over 259 units fails the element, and through WriteRegistryTree the rest of
            // the tree, rather than being stored cut. The key has to be closed on this and every
            // other early return.
            if (!ToUtf16(value, text)) {
                plat::RegCloseKey(key);
                return -1;
            }
            const std::size_t bytes = PackUtf16(text, data, sizeof data);
            rc = plat::RegSetValueEx(key, name, 0, plat::REG_SZ, data, static_cast<std::uint32_t>(bytes));
        } else {
            const std::uint32_t number = DecimalNumber(value);
            const std::uint8_t data[4] = {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
                                          static_cast<std::uint8_t>(number >> 16),
                                          static_cast<std::uint8_t>(number >> 24)};
            rc = plat::RegSetValueEx(key, name, 0, plat::REG_DWORD, data, 4);
        }
        if (rc != 0) {
            plat::RegCloseKey(key);
            return -1;
        }
    }
    plat::RegCloseKey(key);
    return 1;
}
