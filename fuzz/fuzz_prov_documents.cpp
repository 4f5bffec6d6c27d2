// Provisioning documents built from a connection profile whose texts are arbitrary: the input is
// read as UTF-16 units and cut at its zero units into the network id, the entry's name and the
// entry's fields (each copied into its field, unterminated when it fills it). The first byte
// picks the document. A document that builds is well-formed XML in which every text given is an
// attribute value again, exactly; one that does not build holds a unit no XML text may hold (a
// control other than tab, line feed and carriage return, a lone surrogate, U+FFFE or U+FFFF).
// With bit 7 set the entry is also handed to the configuration manager and read back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "app_profile.h"
#include "app_provision.h"
#include "prov_document.h"

namespace {

template <size_t N>
void Fill(char16_t (&field)[N], const std::u16string& text) {
  size_t i = 0;
  for (; i < N && i < text.size(); ++i) field[i] = text[i];
  if (i < N) field[i] = 0;
}

template <size_t N>
std::u16string Held(const char16_t (&field)[N]) {
  size_t i = 0;
  while (i < N && field[i]) ++i;
  return std::u16string(field, i);
}

bool Forbidden(const std::u16string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if ((c < 0x20 && c != 9 && c != 10 && c != 13) || c == 0xFFFE || c == 0xFFFF) return true;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) ++i;
      else return true;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

void Collect(const xmlNode* node, std::vector<std::u16string>* out) {
  for (const xmlNode* n = node; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    for (const xmlAttr* a = n->properties; a; a = a->next) {
      xmlChar* value = xmlNodeListGetString(n->doc, a->children, 1);
      std::u16string wide;
      // UTF-8 to UTF-16, as the document's own texts are compared.
      for (const unsigned char* p = value; p && *p;) {
        uint32_t cp = *p++;
        int more = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : cp >= 0xC0 ? 1 : 0;
        cp &= more == 3 ? 0x07 : more == 2 ? 0x0F : more == 1 ? 0x1F : 0x7F;
        for (; more > 0 && *p; --more) cp = cp << 6 | (*p++ & 0x3F);
        if (cp >= 0x10000) {
          wide += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
          wide += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
          wide += static_cast<char16_t>(cp);
        }
      }
      xmlFree(value);
      out->push_back(wide);
    }
    Collect(n->children, out);
  }
}

// Every attribute value of the document, read by the parser the configuration manager reads it
// with; false when the document is not well-formed.
bool Values(const ProvDocument& doc, std::vector<std::u16string>* out) {
  xmlDoc* parsed = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), nullptr, "UTF-8",
                                 XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!parsed) return false;
  Collect(xmlDocGetRootElement(parsed), out);
  xmlFreeDoc(parsed);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  std::vector<std::u16string> texts(1);
  for (size_t i = 1; i + 1 < size; i += 2) {
    const char16_t unit = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if (unit == 0) texts.emplace_back();
    else texts.back() += unit;
  }
  texts.resize(8);
  const std::u16string& destination = texts[0];
  const std::u16string& name = texts[1];
  ConnGprsEntry gprs{};
  Fill(gprs.accessPoint, texts[2]);
  Fill(gprs.userName, texts[3]);
  Fill(gprs.password, texts[4]);
  Fill(gprs.dns, texts[5]);
  Fill(gprs.dns2, texts[6]);
  ConnCsdEntry csd{};
  Fill(csd.phoneNumber, texts[2]);
  Fill(csd.userName, texts[3]);
  Fill(csd.password, texts[4]);
  csd.dataCallType = data[0] & 1;

  // The texts each document is made of, as its fields hold them.
  std::vector<std::u16string> given;
  ProvDocument doc;
  bool built = false;
  switch ((data[0] >> 1) % 8) {
    case 0:
      built = ProvDoc_GprsEntry(doc, destination, name, gprs);
      given = {destination, name, Held(gprs.accessPoint), Held(gprs.userName), Held(gprs.password)};
      if (gprs.dns[0]) given.push_back(Held(gprs.dns));
      if (gprs.dns2[0]) given.push_back(Held(gprs.dns2));
      break;
    case 1:
      built = ProvDoc_PppEntry(doc, destination, name, csd);
      given = {destination, name, Held(csd.phoneNumber), Held(csd.userName), Held(csd.password)};
      break;
    case 2: built = ProvDoc_Preferred(doc, destination, name), given = {destination, name}; break;
    case 3: built = ProvDoc_RemoveGprsEntry(doc, name), given = {name}; break;
    case 4: built = ProvDoc_RemovePppEntry(doc, name), given = {name}; break;
    case 5: built = ProvDoc_QueryGprsEntry(doc, name), given = {name}; break;
    case 6: built = ProvDoc_QueryPppEntry(doc, name), given = {name}; break;
    default: built = ProvDoc_QueryPreferred(doc, destination), given = {destination}; break;
  }
  bool forbidden = false;
  for (const std::u16string& g : given) forbidden = forbidden || Forbidden(g);
  if (built == forbidden) std::abort();
  if (built) {
    std::vector<std::u16string> values;
    if (!Values(doc, &values)) std::abort();
    for (const std::u16string& g : given) {
      bool found = false;
      for (const std::u16string& v : values) found = found || v == g;
      if (!found) std::abort();
    }
  }
  if (data[0] & 0x80) {
    // Through the configuration manager and back: the answers are read into fields of their
    // widths, whatever they hold.
    const plat::Guid network{};
    const std::u16string entry = name.substr(0, kConnNameUnits - 1);
    std::string entry8(entry.begin(), entry.end());
    Prov_ApplyGprsEntry(network, entry.c_str(), &gprs);
    ConnGprsEntry back{};
    Prov_QueryGprsEntry(entry8.c_str(), &back);
    Prov_ApplyPppEntry(network, entry.c_str(), &csd);
    ConnCsdEntry backCsd{};
    Prov_QueryPppEntry(entry8.c_str(), &backCsd);
    Prov_ApplyPreferred(network, entry.c_str());
    char16_t preferred[kConnLongUnits] = {};
    Prov_QueryPreferred("{00000000-0000-0000-0000-000000000000}", preferred, kConnLongUnits);
    Prov_RemoveGprsEntry(entry.c_str());
    Prov_RemovePppEntry(entry.c_str());
  }
  return 0;
}
