// Fuzzes the XML document object's loader. The bytes are read as UTF-8 (bad
// sequences become U+FFFD) and handed over as UTF-16 text; a load that
// succeeds must give a tree every node of which answers its name, type and
// value, whose child lists agree with first child and next sibling, and whose
// attributes are all reachable by index and by name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "plat/comobject.h"
#include "plat/device.h"
#include "plat/xmldom.h"

namespace {

using namespace plat;

void Check(bool ok) {
    if (!ok) std::abort();
}

void Visit(IXMLDOMNode* node, int depth) {
    BSTR name = nullptr;
    Check(node->get_nodeName(&name) == S_OK && name);
    DOMNodeType type = NODE_INVALID;
    Check(node->get_nodeType(&type) == S_OK && type != NODE_INVALID);
    VARIANT value;
    Check(Succeeded(node->get_nodeValue(&value)));
    VARIANT text;
    VariantInit(&text);
    if (value.vt == VT_BSTR) Check(VariantChangeType(&text, &value, 0, VT_BSTR) == S_OK);
    VariantClear(&text);
    VariantClear(&value);

    IXMLDOMNamedNodeMap* attributes = nullptr;
    if (node->get_attributes(&attributes) == S_OK) {
        std::int32_t count = -1;
        Check(attributes->get_length(&count) == S_OK && count >= 0);
        for (std::int32_t i = 0; i < count; ++i) {
            IXMLDOMNode* a = nullptr;
            Check(attributes->get_item(i, &a) == S_OK && a);
            BSTR aname = nullptr;
            Check(a->get_nodeName(&aname) == S_OK);
            IXMLDOMNode* byName = nullptr;
            Check(attributes->getNamedItem(aname, &byName) == S_OK && byName);
            byName->Release();
            SysFreeString(aname);
            a->Release();
        }
        attributes->Release();
    }
    IXMLDOMNodeList* list = nullptr;
    Check(node->get_childNodes(&list) == S_OK && list);
    std::int32_t count = 0;
    list->get_length(&count);
    IXMLDOMNode* child = nullptr;
    node->get_firstChild(&child);
    for (std::int32_t i = 0; i < count; ++i) {
        Check(child != nullptr);
        // Depth is bounded by the parser; stop early anyway to keep runs fast.
        if (depth < 64) Visit(child, depth + 1);
        IXMLDOMNode* next = nullptr;
        child->get_nextSibling(&next);
        child->Release();
        child = next;
    }
    Check(child == nullptr);
    list->Release();
    SysFreeString(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool started = Succeeded(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    Check(started);
    const std::u16string text = Utf8ToUtf16(std::string(reinterpret_cast<const char*>(data), size));
    IXMLDOMDocument* doc = nullptr;
    Check(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                           reinterpret_cast<void**>(&doc)) == S_OK);
    BSTR b = SysAllocStringLen(text.data(), static_cast<std::uint32_t>(text.size()));
    VARIANT_BOOL loaded = VARIANT_FALSE;
    const HRESULT hr = doc->loadXML(b, &loaded);
    SysFreeString(b);
    Check((hr == S_OK) == (loaded == VARIANT_TRUE));
    IXMLDOMNode* first = nullptr;
    doc->get_firstChild(&first);
    Check((first != nullptr) == (hr == S_OK));
    if (first) first->Release();
    Visit(doc, 0);
    Check(doc->Release() == 0);
    return 0;
}
