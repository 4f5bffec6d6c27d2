// The configuration manager stand-in.
//
// A call narrows the UTF-16 document to UTF-8 (refusing it past the bound
// before the parser sees it), parses it with libxml2 in its safe mode (no
// network, no DTD, entities left as references; a document whose internal
// subset declares anything is refused), and walks the tree: each
// "characteristic" pushes its "type" on the path, each "parm" writes
// path/name = value in one transaction for the whole document, each
// "nocharacteristic" deletes every setting below path/type, and each
// "parm-query" whose setting is stored is answered in place by a "parm"
// element with "name" and "value" (a "DestId" also names its data type
// between them); one without a stored setting stays as it was. The result document
// is the walked tree serialised again; secret values are masked in it only
// where the caller did not ask for them. The record a test reads is the tree
// with every secret value masked.
#include "plat/configmgr.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <new>
#include <sstream>

#include "plat/dataprotect.h"
#include "plat/device.h"

namespace plat {
namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS config(path TEXT PRIMARY KEY, value BLOB NOT NULL, sealed INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS received(id INTEGER PRIMARY KEY AUTOINCREMENT, document TEXT NOT NULL);";

std::string ScriptPath() { return DeviceStoreDir() + "/configmgr.script"; }

// One connection per call: calls are rare, and programs share the file.
struct Db {
    sqlite3* db = nullptr;
    Db() {
        ::mkdir(DeviceStoreDir().c_str(), 0777);
        if (sqlite3_open_v2((DeviceStoreDir() + "/configmgr.db").c_str(), &db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK ||
            (sqlite3_busy_timeout(db, kBusyTimeoutMs), sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr)) !=
                SQLITE_OK) {
            sqlite3_close(db);
            db = nullptr;
        }
    }
    ~Db() { sqlite3_close(db); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    bool exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
};

char ToUpper(char16_t c) { return static_cast<char>(c >= u'a' && c <= u'z' ? c - 32 : c); }

// The attribute as written in the element, whatever its prefix (the first
// one), never a default a DTD would supply: the runner's masking reads the
// text alone, and both must see the same names and values.
std::string Attr(xmlNode* node, const char* name) {
    for (xmlAttr* a = node->properties; a; a = a->next) {
        if (std::strcmp(reinterpret_cast<const char*>(a->name), name) != 0) continue;
        xmlChar* v = xmlNodeListGetString(node->doc, a->children, 1);
        std::string out = v ? reinterpret_cast<const char*>(v) : "";
        if (v) {
            SecureWipe(v, std::strlen(reinterpret_cast<const char*>(v)));
            xmlFree(v);
        }
        return out;
    }
    return "";
}
void SetAttr(xmlNode* node, const char* name, const std::string& value) {
    xmlSetProp(node, reinterpret_cast<const xmlChar*>(name), reinterpret_cast<const xmlChar*>(value.c_str()));
}
bool Named(xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// A characteristic type or parm name as one element of a stored path: "/"
// and the escape character itself are escaped, so an entry whose name holds
// "/" never lies inside another entry's path (removing "Work GPRS" leaves
// "Work GPRS/Home GPRS" alone). Names without either are stored as written.
std::string PathElement(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == '/' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Masks every attribute the parser reads as the value: "value" under any
// namespace prefix ("p:value" is read as the value all the same).
void MaskValues(xmlNode* node) {
    const std::string mask = Utf16ToUtf8(kConfigMask);
    for (xmlAttr* a = node->properties; a; a = a->next)
        if (std::strcmp(reinterpret_cast<const char*>(a->name), "value") == 0)
            xmlSetNsProp(node, a->ns, a->name, reinterpret_cast<const xmlChar*>(mask.c_str()));
}

bool StoreParm(Db& db, const std::string& path, const std::string& name, std::string value) {
    std::vector<std::uint8_t> blob(value.begin(), value.end());
    const bool secret = ConfigIsSecretName(Utf8ToUtf16(name));
    if (secret) {
        std::vector<std::uint8_t> sealed;
        const bool ok = ProtectData(blob.data(), blob.size(), &sealed);
        SecureWipe(blob.data(), blob.size());
        SecureWipe(value.data(), value.size());
        if (!ok) return false;
        blob = std::move(sealed);
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db.db, "INSERT OR REPLACE INTO config(path, value, sealed) VALUES(?, ?, ?)", -1, &st,
                           nullptr) != SQLITE_OK)
        return false;
    const std::string full = path + PathElement(name);
    sqlite3_bind_text(st, 1, full.c_str(), -1, SQLITE_TRANSIENT);
    // An empty value is an empty blob, not NULL (which a null pointer would bind).
    static const std::uint8_t kNothing = 0;
    sqlite3_bind_blob(st, 2, blob.empty() ? &kNothing : blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 3, secret ? 1 : 0);
    const bool ok = sqlite3_step(st) == SQLITE_DONE;
    sqlite3_finalize(st);
    return ok;
}

// Deletes every setting whose path begins with `prefix` (compared as bytes,
// so no character of a name acts as a pattern).
bool DeleteBelow(Db& db, const std::string& prefix) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db.db, "DELETE FROM config WHERE substr(CAST(path AS BLOB), 1, ?1) = ?2", -1, &st, nullptr) != SQLITE_OK)
        return false;
    sqlite3_bind_int(st, 1, static_cast<int>(prefix.size()));
    sqlite3_bind_blob(st, 2, prefix.data(), static_cast<int>(prefix.size()), SQLITE_TRANSIENT);
    const bool ok = sqlite3_step(st) == SQLITE_DONE;
    sqlite3_finalize(st);
    return ok;
}

// Whether the document's internal DTD subset declares anything. Entities
// would be expanded by reading an attribute, and attribute defaults would
// give a parm a name or value its text does not hold, which the runner's
// masking cannot see: such a document is refused whole.
bool DeclaresAnything(const xmlDoc* doc) {
    const xmlDtd* dtd = doc ? doc->intSubset : nullptr;
    if (!dtd) return false;
    if (dtd->entities || dtd->pentities || dtd->elements || dtd->attributes || dtd->notations) return true;
    for (const xmlNode* n = dtd->children; n; n = n->next)
        if (n->type == XML_ELEMENT_DECL || n->type == XML_ATTRIBUTE_DECL || n->type == XML_ENTITY_DECL) return true;
    return false;
}

bool SameNameNoCase(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ToUpper(static_cast<unsigned char>(a[i])) != ToUpper(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// Turns a parm-query into the "parm" that answers it.
void Answer(xmlNode* n, const std::string& name, const std::string& value) {
    while (n->properties) xmlRemoveProp(n->properties);
    xmlNodeSetName(n, reinterpret_cast<const xmlChar*>("parm"));
    SetAttr(n, "name", name);
    if (SameNameNoCase(name, "DestId")) SetAttr(n, "datatype", "guid");
    SetAttr(n, "value", value);
}

bool LoadParm(Db& db, const std::string& full, std::string* value) {
    sqlite3_stmt* st = nullptr;
    if (!db.db || sqlite3_prepare_v2(db.db, "SELECT value, sealed FROM config WHERE path = ?", -1, &st, nullptr) !=
                      SQLITE_OK)
        return false;
    sqlite3_bind_text(st, 1, full.c_str(), -1, SQLITE_TRANSIENT);
    bool ok = false;
    if (sqlite3_step(st) == SQLITE_ROW) {
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, 0));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(st, 0));
        if (sqlite3_column_int(st, 1)) {
            std::vector<std::uint8_t> clear;
            ok = UnprotectData(data, size, &clear);
            if (ok) value->assign(clear.begin(), clear.end());
            SecureWipe(clear.data(), clear.size());
        } else {
            value->assign(reinterpret_cast<const char*>(data), size);
            ok = true;
        }
    }
    sqlite3_finalize(st);
    return ok;
}

// Applies (apply) or masks (!apply) the subtree below `parent`.
HRESULT Walk(Db& db, xmlNode* parent, const std::string& path, bool apply) {
    for (xmlNode* n = parent->children; n; n = n->next) {
        if (Named(n, "characteristic") || Named(n, "characteristic-query")) {
            const HRESULT hr = Walk(db, n, path + PathElement(Attr(n, "type")) + "/", apply);
            if (hr != S_OK) return hr;
        } else if (Named(n, "nocharacteristic")) {
            // What it holds only names what goes; a secret named there is masked all the same.
            const std::string type = Attr(n, "type");
            if (type.empty()) return CONFIG_E_BAD_XML;
            const std::string below = path + PathElement(type) + "/";
            if (apply && !DeleteBelow(db, below)) return CONFIG_E_STORE;
            if (!apply) {
                const HRESULT hr = Walk(db, n, below, false);
                if (hr != S_OK) return hr;
            }
        } else if (Named(n, "parm") || Named(n, "parm-query")) {
            const std::string name = Attr(n, "name");
            if (name.empty()) return CONFIG_E_BAD_XML;
            const bool secret = ConfigIsSecretName(Utf8ToUtf16(name));
            if (!apply) {
                if (secret) MaskValues(n);
            } else if (Named(n, "parm")) {
                if (!StoreParm(db, path, name, Attr(n, "value"))) return CONFIG_E_STORE;
            } else {
                std::string value;
                if (LoadParm(db, path + PathElement(name), &value)) Answer(n, name, value);
                SecureWipe(value.data(), value.size());
            }
        }
    }
    return S_OK;
}

std::string Serialise(xmlDoc* doc) {
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(doc, &text, &size, "UTF-8");
    std::string out = text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)) : "";
    if (text) {
        SecureWipe(text, static_cast<std::size_t>(size));
        xmlFree(text);
    }
    return out;
}

bool ReadScript(HRESULT* code) {
    std::ifstream in(ScriptPath());
    unsigned long value = 0;
    if (!(in >> std::hex >> value)) return false;
    *code = static_cast<HRESULT>(static_cast<std::uint32_t>(value));
    return true;
}

}  // namespace

bool ConfigIsSecretName(std::u16string_view name) {
    std::string upper;
    for (char16_t c : name) upper.push_back(ToUpper(c));
    for (const char* word : {"PASSWORD", "PASSWD", "PWD", "SECRET"})
        if (upper.find(word) != std::string::npos) return true;
    return upper.size() >= 2 && upper.compare(upper.size() - 2, 2, "PW") == 0;
}

HRESULT DMProcessConfigXML(const char16_t* document, std::uint32_t flags, char16_t** result) {
    if (result) *result = nullptr;
    if (!document || ((flags & CFGFLAG_METADATA) && !result)) return E_INVALIDARG;
    std::u16string_view wide(document);
    // Three bytes per unit at most: past that the bound is surely exceeded.
    if (wide.size() > kConfigMaxDocumentBytes) return CONFIG_E_TOO_LARGE;
    std::string text = Utf16ToUtf8(wide);
    if (text.size() > kConfigMaxDocumentBytes) {
        SecureWipe(text.data(), text.size());
        return CONFIG_E_TOO_LARGE;
    }
    xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    SecureWipe(text.data(), text.size());
    xmlNode* root = doc ? xmlDocGetRootElement(doc) : nullptr;
    if (!root || !Named(root, "wap-provisioningdoc") || DeclaresAnything(doc)) {
        xmlFreeDoc(doc);
        return CONFIG_E_BAD_XML;
    }
    Db db;
    HRESULT hr = db.db ? S_OK : CONFIG_E_STORE;
    if (hr == S_OK && !db.exec("BEGIN IMMEDIATE")) hr = CONFIG_E_STORE;
    if (hr == S_OK) {
        hr = Walk(db, root, "", true);
        if (hr == S_OK && !db.exec("COMMIT")) hr = CONFIG_E_STORE;
        if (hr != S_OK) db.exec("ROLLBACK");
    }
    std::string answered;
    if (hr == S_OK && (flags & CFGFLAG_METADATA)) answered = Serialise(doc);
    // The record never holds a secret.
    if (db.db && Walk(db, root, "", false) == S_OK) {
        const std::string masked = Serialise(doc);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db.db, "INSERT INTO received(document) VALUES(?)", -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(st, 1, masked.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(st);
        }
        sqlite3_finalize(st);
    }
    xmlFreeDoc(doc);
    if (!answered.empty()) {
        std::u16string out = Utf8ToUtf16(answered);
        SecureWipe(answered.data(), answered.size());
        auto* copy = new (std::nothrow) char16_t[out.size() + 1];
        if (!copy) {
            SecureWipe(out.data(), out.size() * sizeof(char16_t));
            return E_OUTOFMEMORY;
        }
        std::memcpy(copy, out.c_str(), (out.size() + 1) * sizeof(char16_t));
        SecureWipe(out.data(), out.size() * sizeof(char16_t));
        *result = copy;
    }
    HRESULT scripted = S_OK;
    if (ReadScript(&scripted)) return scripted;
    return hr;
}

void ConfigFreeResult(char16_t* result) {
    if (!result) return;
    SecureWipe(result, std::char_traits<char16_t>::length(result) * sizeof(char16_t));
    delete[] result;
}

bool ConfigQuery(const std::u16string& path, std::u16string* value) {
    Db db;
    std::string clear;
    if (!LoadParm(db, Utf16ToUtf8(path), &clear)) return false;
    *value = Utf8ToUtf16(clear);
    SecureWipe(clear.data(), clear.size());
    return true;
}

std::vector<ConfigRow> ConfigRows() {
    std::vector<ConfigRow> rows;
    Db db;
    sqlite3_stmt* st = nullptr;
    if (!db.db || sqlite3_prepare_v2(db.db, "SELECT path, value, sealed FROM config ORDER BY path", -1, &st,
                                     nullptr) != SQLITE_OK)
        return rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
        ConfigRow row;
        row.path = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, 1));
        row.value.assign(data, data + sqlite3_column_bytes(st, 1));
        row.sealed = sqlite3_column_int(st, 2) != 0;
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    return rows;
}

void ConfigScriptResult(HRESULT code) {
    ::mkdir(DeviceStoreDir().c_str(), 0777);
    std::ofstream out(ScriptPath(), std::ios::trunc);
    out << std::hex << static_cast<std::uint32_t>(code) << "\n";
}
void ConfigClearScript() { std::remove(ScriptPath().c_str()); }

std::vector<std::string> ConfigReceivedDocuments() {
    std::vector<std::string> docs;
    Db db;
    sqlite3_stmt* st = nullptr;
    if (!db.db ||
        sqlite3_prepare_v2(db.db, "SELECT document FROM received ORDER BY id", -1, &st, nullptr) != SQLITE_OK)
        return docs;
    while (sqlite3_step(st) == SQLITE_ROW) docs.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return docs;
}

}  // namespace plat
