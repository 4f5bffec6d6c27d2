// The result reader. A read starts COM for the thread, makes a document
// object, loads the answer and releases everything again before it returns;
// every value it copies passes through a local buffer that is wiped after use.
#include "prov_xmlres.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app_profile.h"
#include "app_settings_context.h"
#include "plat/comobject.h"
#include "plat/dataprotect.h"

using plat::BSTR;
using plat::HRESULT;
using plat::IXMLDOMDocument;
using plat::IXMLDOMNamedNodeMap;
using plat::IXMLDOMNode;

namespace {

// Copies at most units - 1 units and the terminator; a surrogate pair is never split.
void CopyCut(char16_t* out, std::uint32_t units, std::u16string_view text) {
    // Zero has to be refused here: units - 1 below is unsigned and would wrap to a huge limit.
    if (!out || units == 0) return;
    std::size_t n = text.size() < units - 1 ? text.size() : units - 1;
    // A cut right after a high surrogate steps back one unit. With units 4 and the text a, b,
    // D83D, DE00, n starts at 3, text[2] is D83D, so n becomes 2 and "ab" is copied.
    if (n > 0 && n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
    std::memcpy(out, text.data(), n * sizeof(char16_t));
    out[n] = 0;
}

// Takes the size from the array type, so the limit cannot drift from the declared field.
template <std::size_t N>
void CopyCut(char16_t (&field)[N], std::u16string_view text) {
    CopyCut(field, static_cast<std::uint32_t>(N), text);
}

// Folds only ASCII a to z, by subtracting 32; other letters must match exactly, and no locale
// plays a part.
bool SameNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

// A node text in a buffer that is wiped when it goes.
struct NodeText {
    // Starts zeroed, so view(), which stops at the first zero unit, gives an empty text until a
    // reader fills it.
    char16_t text[kXmlResTextUnits] = {};
    ~NodeText() { plat::SecureWipe(text, sizeof text); }
    std::u16string_view view() const { return std::u16string_view(text); }
};

// The attribute of that name, or null.
IXMLDOMNode* Attribute(IXMLDOMNode* node, const char16_t* name) {
    // The map is needed only for the lookup and is released here. The item comes back with its own
    // reference, which the caller must release.
    IXMLDOMNamedNodeMap* attributes = nullptr;
    if (!node || node->get_attributes(&attributes) != plat::S_OK || !attributes) return nullptr;
    IXMLDOMNode* item = nullptr;
    BSTR wanted = plat::SysAllocString(name);
    // item stays null when the name could not be allocated or no such attribute exists, so both
    // cases reach the caller as "not there".
    if (wanted) attributes->getNamedItem(wanted, &item);
    plat::SysFreeString(wanted);
    attributes->Release();
    return item;
}

// Compares with case, unlike the parm names in FindTarget. A missing attribute, an unreadable
// value or a null text counts as no match.
bool AttributeIs(IXMLDOMNode* node, const char16_t* attribute, const char16_t* text) {
    IXMLDOMNode* item = Attribute(node, attribute);
    if (!item) return false;
    NodeText value;
    // text is tested before the view is built from it, because a string_view cannot be made from a
    // null pointer.
    const bool same = XmlRes_GetNodeValue(item, value.text) && text && value.view() == std::u16string_view(text);
    item->Release();
    return same;
}

// One document object holding a loaded answer, with the thread's COM start it
// needs; both end with it.
class LoadedAnswer {
public:
    explicit LoadedAnswer(const char16_t* text) {
        if (!text) return;
        // Success includes the answer that COM was already started on this thread; that call
        // counts too and has to be matched by CoUninitialize. A thread already set to another
        // threading model fails here and nothing is loaded.
        started_ = plat::Succeeded(plat::CoInitializeEx(nullptr, plat::COINIT_MULTITHREADED));
        if (!started_) return;
        if (plat::Failed(plat::CoCreateInstance(plat::CLSID_DOMDocument, nullptr, plat::CLSCTX_INPROC_SERVER,
                                                plat::IID_IXMLDOMDocument, reinterpret_cast<void**>(&doc_))))
            return;
        BSTR copy = plat::SysAllocString(text);
        plat::VARIANT_BOOL loaded = plat::VARIANT_FALSE;
        // Text that is not well formed does not make loadXML return an error code but S_FALSE with
        // a false flag, hence the exact test for S_OK and for the flag.
        if (copy && doc_->loadXML(copy, &loaded) == plat::S_OK && loaded == plat::VARIANT_TRUE) loaded_ = true;
        plat::SysFreeString(copy);
    }
    // The document has to go before COM is shut down for the thread, as its server may be unloaded
    // by then.
    ~LoadedAnswer() {
        if (doc_) doc_->Release();
        if (started_) plat::CoUninitialize();
    }
    // A copy would release the same document and end the same COM start twice.
    LoadedAnswer(const LoadedAnswer&) = delete;
    LoadedAnswer& operator=(const LoadedAnswer&) = delete;
    // The loaded document, or null.
    IXMLDOMDocument* document() const { return loaded_ ? doc_ : nullptr; }

private:
    bool started_ = false;
    IXMLDOMDocument* doc_ = nullptr;
    // Kept apart from doc_, so a document that was made but could not be loaded is still released,
    // while document() reports null.
    bool loaded_ = false;
};

// Where a recognised parm's value goes in the block of the current mode.
struct Target {
    // Null for a parm that is recognised but not stored: its value attribute is still consumed,
    // and nothing is copied.
    char16_t* field;
    std::uint32_t units;
    bool dnsGiven;
};

// Looks the parm name up in the table of the current mode and takes the block from the shared
// context that XmlRes_ReadEntry sets. False means an unknown name or no block; the caller then
// moves on by a single attribute.
bool FindTarget(std::u16string_view parm, bool gprsMode, Target* target, bool* destId) {
    SettingsContext& ctx = Settings_Context();
    *destId = SameNoCase(parm, u"DestID");
    *target = {nullptr, 0, false};
    if (gprsMode) {
        ConnGprsEntry* g = ctx.readGprs;
        if (!g) return false;
        // The destination comes first because *destId is already worked out; ReadAttributes also
        // needs that flag to know how far on the value stands.
        if (*destId) *target = {g->destinationId, kConnLongUnits, false};
        else if (SameNoCase(parm, u"UserName")) *target = {g->userName, kConnNameUnits, false};
        else if (SameNoCase(parm, u"Password")) *target = {g->password, kConnNameUnits, false};
        else if (SameNoCase(parm, u"GPRSInfoAccessPointName")) *target = {g->accessPoint, kConnLongUnits, false};
        else if (SameNoCase(parm, u"DnsAddr")) *target = {g->dns, kConnAddressUnits, true};
        else if (SameNoCase(parm, u"AltDnsAddr")) *target = {g->dns2, kConnAddressUnits, false};
        else return false;
        return true;
    }
    ConnCsdEntry* c = ctx.readCsd;
    if (!c) return false;
    if (*destId) *target = {c->destinationId, kConnLongUnits, false};
    else if (SameNoCase(parm, u"Phone")) *target = {c->phoneNumber, kConnNameUnits, false};
    else if (SameNoCase(parm, u"UserName")) *target = {c->userName, kConnNameUnits, false};
    else if (SameNoCase(parm, u"Password")) *target = {c->password, kConnNameUnits, false};
    else if (SameNoCase(parm, u"Domain")) *target = {nullptr, 0, false};  // read and dropped
    else return false;
    return true;
}

// The attributes of one element, by index: a "name" that names a recognised
// parm takes the attribute one place on ("DestID" two), and the examination
// goes on past the attribute taken.
void ReadAttributes(IXMLDOMNode* node) {
    IXMLDOMNamedNodeMap* attributes = nullptr;
    // Nodes that are not elements, such as text or comments, have no attribute map and leave here.
    if (node->get_attributes(&attributes) != plat::S_OK || !attributes) return;
    std::int32_t count = 0;
    // count keeps its zero if the call fails, and the loop is then skipped.
    attributes->get_length(&count);
    const bool gprsMode = Settings_Context().readGprsMode != 0;
    for (std::int32_t i = 0; i < count; ++i) {
        IXMLDOMNode* attribute = nullptr;
        if (attributes->get_item(i, &attribute) != plat::S_OK || !attribute) continue;
        NodeText name, parm;
        // The attribute's own name must be exactly "name", in lower case; its value is read only
        // when that holds and becomes the parm to look up.
        const bool isName = XmlRes_GetNodeName(attribute, name.text) && name.view() == u"name" &&
                            XmlRes_GetNodeValue(attribute, parm.text);
        attribute->Release();
        Target target;
        bool destId = false;
        if (!isName || !FindTarget(parm.view(), gprsMode, &target, &destId)) continue;
        // In name="UserName" value="x" the name is at 0 and the value is taken from 1. With
        // name="DestID" at 0 it is taken from 2, and the attribute at 1 is passed over.
        const std::int32_t take = i + (destId ? 2 : 1);
        // A name too near the end has no value to take; i is left alone, so the attributes after
        // it are still examined.
        if (take >= count) continue;
        IXMLDOMNode* taken = nullptr;
        NodeText value;
        if (attributes->get_item(take, &taken) == plat::S_OK && taken && XmlRes_GetNodeValue(taken, value.text)) {
            if (target.field) CopyCut(target.field, target.units, value.view());
            // readGprs cannot be null here: FindTarget sets dnsGiven only in GPRS mode and after
            // it has checked that block.
            if (target.dnsGiven) Settings_Context().readGprs->dnsGiven = 1;
        }
        if (taken) taken->Release();
        // The loop's own ++i then goes on behind the value, so a value is not itself examined as a
        // name.
        i = take;
    }
    attributes->Release();
}

// A node without children leaves child null. Otherwise the caller owns the reference it gets.
IXMLDOMNode* FirstChild(IXMLDOMNode* node) {
    IXMLDOMNode* child = nullptr;
    if (!node || node->get_firstChild(&child) != plat::S_OK) return nullptr;
    return child;
}

// Every element below the root, depth first in document order, without
// recursion: the answer decides how deep it nests.
void WalkBelow(IXMLDOMNode* root) {
    // Holds the nodes whose children are being visited, with one reference for each. A node is
    // released when the walk leaves it, so the stack is empty at the end.
    std::vector<IXMLDOMNode*> ancestors;
    IXMLDOMNode* node = FirstChild(root);
    while (node) {
        ReadAttributes(node);
        if (IXMLDOMNode* child = FirstChild(node)) {
            // The reference moves to the stack and is not released here, as the node is needed
            // again to find its sibling.
            ancestors.push_back(node);
            node = child;
            continue;
        }
        // Moves on to the next sibling, or climbs until an ancestor has one. For A holding B,
        // followed by C: B has no sibling, A is popped, and A's sibling C is next. A popped node
        // was read on the way down and is not read again.
        while (node) {
            IXMLDOMNode* next = nullptr;
            if (node->get_nextSibling(&next) != plat::S_OK) next = nullptr;
            // The sibling has to be fetched before this release, which may end the node.
            node->Release();
            if (next) {
                node = next;
                break;
            }
            if (ancestors.empty()) {
                // With no ancestor left the walk is over; the null ends both loops. The root's own
                // siblings are not visited.
                node = nullptr;
            } else {
                node = ancestors.back();
                ancestors.pop_back();
            }
        }
    }
}

}  // namespace

// Gives 1 with the name in out, cut to fit if needed, or 0 with out empty.
std::int32_t XmlRes_GetNodeName(IXMLDOMNode* node, char16_t (&out)[kXmlResTextUnits]) {
    out[0] = 0;
    BSTR name = nullptr;
    if (!node || plat::Failed(node->get_nodeName(&name)) || !name) return 0;
    CopyCut(out, std::u16string_view(name, plat::SysStringLen(name)));
    plat::SysFreeString(name);
    return 1;
}

// Converts the value in place to a string, so numbers or dates arrive as text too. A value with no
// string form gives 0 and an empty out.
std::int32_t XmlRes_GetNodeValue(IXMLDOMNode* node, char16_t (&out)[kXmlResTextUnits]) {
    out[0] = 0;
    plat::VARIANT value;
    plat::VariantInit(&value);
    if (!node || plat::Failed(node->get_nodeValue(&value))) return 0;
    const bool ok = plat::VariantChangeType(&value, &value, 0, plat::VT_BSTR) == plat::S_OK;
    // A null BSTR stands for an empty string and has length 0; it counts as a value that was read,
    // so the result is 1.
    if (ok) CopyCut(out, std::u16string_view(value.bstrVal ? value.bstrVal : u"", plat::SysStringLen(value.bstrVal)));
    plat::VariantClear(&value);
    return ok ? 1 : 0;
}

std::int32_t XmlRes_NameIs(IXMLDOMNode* node, const char16_t* name) {
    NodeText text;
    return name && XmlRes_GetNodeName(node, text.text) && text.view() == std::u16string_view(name) ? 1 : 0;
}

std::int32_t XmlRes_TypeIs(IXMLDOMNode* node, const char16_t* type) {
    return AttributeIs(node, u"type", type) ? 1 : 0;
}

// For a node such as name="X" value="Y" it copies Y when name is X. On failure out is left as it
// was, not emptied.
std::int32_t XmlRes_GetParmValue(IXMLDOMNode* parm, const char16_t* name, char16_t* out, std::uint32_t units) {
    if (!out || units == 0 || !AttributeIs(parm, u"name", name)) return 0;
    IXMLDOMNode* value = Attribute(parm, u"value");
    if (!value) return 0;
    NodeText text;
    const bool ok = XmlRes_GetNodeValue(value, text.text);
    value->Release();
    if (ok) CopyCut(out, units, text.view());
    return ok ? 1 : 0;
}

// Hands the mode and the target block to FindTarget through the shared context, so two reads must
// not overlap. Parms missing from the answer leave their fields untouched.
void XmlRes_ReadEntry(const char16_t* result, ConnGprsEntry* gprs, ConnCsdEntry* csd, std::int32_t gprsMode) {
    SettingsContext& ctx = Settings_Context();
    ctx.readGprsMode = gprsMode ? 1 : 0;
    ctx.readGprs = gprsMode ? gprs : nullptr;
    ctx.readCsd = gprsMode ? nullptr : csd;
    // Without the block that belongs to the mode there is nothing to fill, so COM is not started
    // at all.
    if (gprsMode ? gprs != nullptr : csd != nullptr) {
        LoadedAnswer answer(result);
        // root has to be released inside this scope, before answer goes and ends COM for the
        // thread.
        if (IXMLDOMNode* root = answer.document() ? FirstChild(answer.document()) : nullptr) {
            WalkBelow(root);
            root->Release();
        }
    }
    // The blocks are the caller's: no pointer to them outlives the read.
    ctx.readGprs = nullptr;
    ctx.readCsd = nullptr;
}

// Goes down one level per step and looks only at the first child each time; a matching element
// that stands second is not found.
HRESULT XmlRes_FindPreferred(IXMLDOMNode* document, const char16_t* destination, char16_t* out,
                             std::uint32_t units) {
    if (!document || !destination || !out || units == 0) return plat::E_FAIL;
    struct Step {
        const char16_t* name;
        const char16_t* type;
    };
    constexpr Step kSteps[] = {
        {u"wap-provisioningdoc", nullptr},
        {u"characteristic", u"CM_Planner"},
        {u"characteristic", u"PreferredConnections"},
        {u"parm", nullptr},
    };
    // This extra reference lets the loop release whatever node it stands on, the document
    // included, without using up the caller's own.
    document->AddRef();
    IXMLDOMNode* node = document;
    for (const Step& step : kSteps) {
        IXMLDOMNode* child = FirstChild(node);
        node->Release();
        node = child;
        // FirstChild may have found nothing, so node is tested before its name and type are.
        if (!node || !XmlRes_NameIs(node, step.name) || (step.type && !XmlRes_TypeIs(node, step.type))) {
            if (node) node->Release();
            return plat::E_FAIL;
        }
    }
    // The last step left node on the first parm; its name has to equal destination for the value
    // to be copied.
    const bool found = XmlRes_GetParmValue(node, destination, out, units) == 1;
    node->Release();
    return found ? plat::S_OK : plat::E_FAIL;
}

HRESULT XmlRes_ReadPreferred(const char16_t* result, const char16_t* destination, char16_t* out,
                             std::uint32_t units) {
    // Lives until the return expression is finished, so the document stays loaded during the
    // search.
    LoadedAnswer answer(result);
    return answer.document() ? XmlRes_FindPreferred(answer.document(), destination, out, units) : plat::E_FAIL;
}
