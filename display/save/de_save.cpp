// Save page.
//
// Kind 0 writes every intact content node as one part of a multipart/related
// file; kind 2 writes the page's body. Kind 1 scans the received markup byte
// by byte, copying everything except the references it rewrites to local
// copies; it is not a parse: small case-blind matchers find element names,
// attributes, "url(" and "@import". A frame reference stops the scan: the
// document keeps its bytes, offset and stream in its record, the frame's
// record is pushed, and the next call saves the frame from its start, then
// goes on in the parent within the same call. So a frameset of two frames
// takes three calls. Every resource is saved once per save: the names saved
// so far are kept in the state (registered before the resource is written,
// so style sheets that import each other end).
//
// Every file name is made here from a server-chosen name reduced to a plain
// base name of letters, digits, ".", "_" and "-", cut to a bounded length and
// made unique in its folder; folders are made beside the output path the
// user chose, so no output path leaves the user's folder (and the file layer
// refuses any path that would leave the device root).
#include "de_save.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cutils_file.h"
#include "cutils_mem.h"
#include "cutils_str.h"
#include "cutils_url.h"
#include "de_datautils.h"
#include "de_status.h"
#include "de_utils.h"
#include "zdd_config.h"
#include "zdd_log.h"
#include "zdd_timerapi.h"

namespace {

constexpr const char* kSource = "de_save";

enum RefKind { kRefNone, kRefImage, kRefObject, kRefSheet, kRefFrame, kRefOther, kRefBase };

// ---- Output in blocks.

struct Writer {
  std::FILE* file;
  uint32_t n;
  int32_t status;
  uint8_t buffer[kDeSaveBlockSize];
};

void flush(Writer& w) {
  if (w.status == 0 && w.n > 0) {
    if (w.file == nullptr || zdd_FileWrite(w.buffer, 1, w.n, w.file) != static_cast<int32_t>(w.n)) {
      w.status = kDeFileWriteFailed;
    }
  }
  w.n = 0;
}

void put(Writer& w, const uint8_t* p, uint32_t length) {
  while (length > 0 && w.status == 0) {
    const uint32_t room = kDeSaveBlockSize - w.n;
    const uint32_t k = length < room ? length : room;
    std::memcpy(w.buffer + w.n, p, k);
    w.n += k;
    p += k;
    length -= k;
    if (w.n == kDeSaveBlockSize) flush(w);
  }
}

void put(Writer& w, const std::string& s) {
  put(w, reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint32_t>(s.size()));
}

// ---- Small byte matchers.

bool isSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }
uint8_t lower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c; }

bool matchAt(const uint8_t* b, uint32_t length, uint32_t at, const char* word) {
  for (uint32_t i = 0; word[i] != 0; ++i) {
    if (at + i >= length || lower(b[at + i]) != static_cast<uint8_t>(word[i])) return false;
  }
  return true;
}

bool sameName(const uint8_t* b, uint32_t length, const char* word) {
  return std::strlen(word) == length && matchAt(b, length, 0, word);
}

uint32_t findWord(const uint8_t* b, uint32_t length, uint32_t from, const char* word) {
  for (uint32_t i = from; i < length; ++i) {
    if (matchAt(b, length, i, word)) return i;
  }
  return length;
}

bool oneOf(uint8_t c, const char* set) { return c != 0 && std::strchr(set, c) != nullptr; }

// ---- Paths.

bool isSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

std::u16string folderOf(const std::u16string& path) {
  size_t i = path.size();
  while (i > 0 && !isSeparator(path[i - 1])) --i;
  return path.substr(0, i);
}

char16_t separatorOf(const std::u16string& path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (isSeparator(path[i - 1])) return path[i - 1];
  }
  return u'\\';
}

// D + N + "_" + what, where N is the file name up to its first ".".
std::u16string besideFolder(const std::u16string& path, const char16_t* what, uint8_t folders) {
  const std::u16string d = folderOf(path);
  if (folders != 1) return d;
  std::u16string n = path.substr(d.size());
  const size_t dot = n.find(u'.');
  if (dot != std::u16string::npos) n.resize(dot);
  return d + n + u"_" + what + separatorOf(path);
}

std::vector<std::u16string> components(const std::u16string& path) {
  std::vector<std::u16string> out;
  std::u16string part;
  for (char16_t c : path) {
    if (isSeparator(c)) {
      if (!part.empty()) out.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) out.push_back(part);
  return out;
}

bool sameComponent(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The target's path relative to a folder, as a reference to write into a
// document: "/" separators, and the few characters that would end an
// attribute or a URL escaped.
std::string relativeReference(const std::u16string& folder, const std::u16string& target) {
  const auto from = components(folder);
  const auto to = components(target);
  size_t common = 0;
  while (common < from.size() && common + 1 < to.size() && sameComponent(from[common], to[common])) ++common;
  std::u16string rel;
  for (size_t i = common; i < from.size(); ++i) rel += u"../";
  for (size_t i = common; i < to.size(); ++i) {
    rel += to[i];
    if (i + 1 < to.size()) rel += u'/';
  }
  std::string out;
  static const char kHex[] = "0123456789ABCDEF";
  for (char16_t c : rel) {
    // Narrowed as the file layer narrows (units above U+00FF become "_").
    const uint8_t b = c > 0xFF ? '_' : static_cast<uint8_t>(c);
    if (b < 0x21 || b >= 0x7F || b == '"' || b == '\'' || b == '<' || b == '>' || b == '%' || b == '#' ||
        b == '?' || b == '(' || b == ')') {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

char16_t* dupWide(MemContext* memory, const std::u16string& s) {
  auto* out = static_cast<char16_t*>(zdi_CUtilsMemAlloc(memory, static_cast<uint32_t>(s.size() + 1), sizeof(char16_t)));
  if (out != nullptr) std::memcpy(out, s.c_str(), (s.size() + 1) * sizeof(char16_t));
  return out;
}

// ---- Content nodes.

DeDataNode* follow(DeContext* context, DeDataNode* node) {
  const int32_t steps = zdd_CfgGetMaxInterPageLoads();
  for (int32_t i = 0; node != nullptr && i <= steps; ++i) {
    if ((node->flags & kDeDataPlaceholder) == 0) return node;
    if (node->redirectUri == nullptr) return nullptr;
    node = deFindDataByURI(context, nullptr, node->redirectUri);
  }
  return nullptr;
}

// Arrived whole and good; protected content is never written out.
bool intact(const DeDataNode* node) {
  return node != nullptr && node->httpStatus == kDeHttpOk && node->errorCode == 0 &&
         (node->flags & (kDeDataMoreData | kDeDataDrm | kDeDataPlaceholder)) == 0 &&
         (node->body != nullptr || node->length == 0);
}

int32_t nodeBytes(DeSavePageState* state, DeDataNode* node, uint8_t** bytes, uint32_t* length, uint8_t* owned) {
  *bytes = nullptr;
  *length = 0;
  *owned = 0;
  if (node->body == nullptr || node->length == 0) return 0;
  if ((node->flags & kDeDataInFile) != 0) {
    const int32_t status =
        deReadFileToBuffer(state->memory, static_cast<const char16_t*>(node->body), node->length, bytes);
    if (status != 0) return status;
    *owned = 1;
  } else {
    *bytes = static_cast<uint8_t*>(node->body);
  }
  *length = node->length;
  return 0;
}

bool isCss(const DeDataNode* node) {
  const char* t = node->contentType;
  return t != nullptr && matchAt(reinterpret_cast<const uint8_t*>(t), static_cast<uint32_t>(std::strlen(t)), 0, "text/css");
}

const DeSavedName* savedName(const DeSavePageState* state, const DeDataNode* node) {
  for (const DeSavedName* s = state->savedNames; s != nullptr; s = s->next) {
    if (s->node == node) return s;
  }
  return nullptr;
}

int32_t rememberName(DeSavePageState* state, DeDataNode* node, const std::u16string& path) {
  auto* entry = static_cast<DeSavedName*>(zdi_CUtilsMemAlloc(state->memory, 1, sizeof(DeSavedName)));
  if (entry == nullptr) return kDeOutOfMemory;
  entry->path = dupWide(state->memory, path);
  if (entry->path == nullptr) {
    zdi_CUtilsMemFree(state->memory, entry);
    return kDeOutOfMemory;
  }
  entry->node = node;
  entry->next = state->savedNames;
  state->savedNames = entry;
  return 0;
}

void forgetNames(DeSavePageState* state) {
  DeSavedName* s = state->savedNames;
  while (s != nullptr) {
    DeSavedName* next = s->next;
    zdi_CUtilsMemFree(state->memory, s->path);
    zdi_CUtilsMemFree(state->memory, s);
    s = next;
  }
  state->savedNames = nullptr;
}

// A unique path in the folder for the node, from its server-chosen name.
int32_t makeFileName(DeSavePageState* state, DeDataNode* node, const char* prefix, const std::u16string& folder,
                     std::u16string* outPath) {
  char* base = nullptr;
  int32_t baseLength = 0;
  int32_t status = zdi_CUtilsFileGetName(state->memory, node->uri, node->contentType,
                                         deGetHeaderValue(node->headers, "Content-Disposition"),
                                         kDeDefaultContentName, &base, &baseLength);
  if (status != 0) return status;
  std::string name = base != nullptr ? base : kDeDefaultContentName;
  zdi_CUtilsMemFree(state->memory, base);
  for (char& c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    if (!plain) c = '_';
  }
  while (!name.empty() && name[0] == '.') name[0] = '_';
  if (name.empty()) name = kDeDefaultContentName;
  const size_t room = kDeSaveMaxNameUnits - std::strlen(prefix);
  if (name.size() > room) {
    const size_t dot = name.rfind('.');
    const std::string ext = (dot != std::string::npos && name.size() - dot <= 10) ? name.substr(dot) : "";
    name = name.substr(0, room - ext.size()) + ext;
  }
  std::u16string wide;
  for (const char* p = prefix; *p != 0; ++p) wide += static_cast<char16_t>(*p);
  for (char c : name) wide += static_cast<char16_t>(static_cast<unsigned char>(c));
  // The folder is made when missing.
  std::u16string bare = folder;
  while (!bare.empty() && isSeparator(bare.back())) bare.pop_back();
  if (!bare.empty() && zdd_FileIsDir(state->fileSystem, bare.c_str()) != 1 &&
      zdd_FileMakeDir(state->fileSystem, bare.c_str()) != 0) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deSavePage: Error making folder");
    return kDeFileOpenFailed;
  }
  char16_t* unique = nullptr;
  status = zdi_CUtilsFileGetUniqueName(state->memory, "", folder.c_str(), wide.c_str(), &unique);
  if (status != 0) return status == kDeOutOfMemory ? status : kDeFileOpenFailed;
  *outPath = unique;
  zdi_CUtilsMemFree(state->memory, unique);
  return 0;
}

const char16_t* documentBase(const DeSaveFrame* document) {
  if (document->page != nullptr) {
    if (document->page->baseUrl != nullptr) return document->page->baseUrl;
    if (document->page->pageUrl != nullptr) return document->page->pageUrl;
  }
  return document->node != nullptr ? document->node->uri : nullptr;
}

DeDataNode* findFromBase(DeSavePageState* state, const char16_t* base, const uint8_t* value, uint32_t length) {
  while (length > 0 && isSpace(value[0])) {
    ++value;
    --length;
  }
  while (length > 0 && isSpace(value[length - 1])) --length;
  if (length == 0 || value[0] == '#' || length > 8192) return nullptr;
  std::string text;
  for (uint32_t i = 0; i < length; ++i) {
    if (value[i] == 0) return nullptr;
    if (value[i] == '&' && matchAt(value, length, i, "&amp;")) {
      text += '&';
      i += 4;
    } else {
      text += static_cast<char>(value[i]);
    }
  }
  char16_t* reference = nullptr;
  if (zdi_CUtilsStrToWStrAlloc(state->memory, text.c_str(), &reference) != 0 || reference == nullptr) return nullptr;
  char16_t* absolute = nullptr;
  int32_t status;
  if (base != nullptr) {
    status = zdi_CUtilsUrlResolve(base, reference, state->memory, &absolute);
  } else {
    status = deResolveURL(state->context, reference, &absolute);
  }
  zdi_CUtilsMemFree(state->memory, reference);
  if (status != 0 || absolute == nullptr) {
    zdi_CUtilsMemFree(state->memory, absolute);
    return nullptr;
  }
  DeDataNode* node = follow(state->context, deFindDataByURI(state->context, nullptr, absolute));
  zdi_CUtilsMemFree(state->memory, absolute);
  return intact(node) ? node : nullptr;
}

int32_t depthOf(const DeSavePageState* state) {
  int32_t n = 0;
  for (const DeSaveFrame* f = state->frames; f != nullptr; f = f->parent) ++n;
  return n;
}

// ---- Files written whole or not at all.

// Closes a written file. The library's buffer goes out here, so a disk that
// filled shows here as a failed write.
int32_t closeWritten(std::FILE** file) {
  if (*file == nullptr) return 0;
  const int32_t rc = zdd_FileClose(*file);
  *file = nullptr;
  return rc != 0 ? kDeFileWriteFailed : 0;
}

// The page's temporary file goes, unfinished; a file of the chosen name is
// left as it was.
void dropTemporary(DeSavePageState* state) {
  if (state->temporaryPath == nullptr) return;
  zdd_FileDelete(state->fileSystem, state->temporaryPath);
  zdi_CUtilsMemFree(state->memory, state->temporaryPath);
  state->temporaryPath = nullptr;
}

// Opens the page's own file under a free name beside the chosen one.
int32_t openTemporary(DeSavePageState* state, const char16_t* path, std::FILE** out) {
  *out = nullptr;
  dropTemporary(state);
  const std::u16string chosen = path;
  for (uint32_t n = 0; n <= kDeSaveMaxTemporaryNames; ++n) {
    std::u16string name = chosen + u".part";
    if (n > 0) {
      name += u'-';
      for (char c : std::to_string(n)) name += static_cast<char16_t>(c);
    }
    if (zdd_FileExists(state->fileSystem, name.c_str()) != 0) continue;
    state->temporaryPath = dupWide(state->memory, name);
    if (state->temporaryPath == nullptr) return kDeOutOfMemory;
    *out = zdd_FileOpen(state->fileSystem, name.c_str(), ZDD_FILE_CREATE);
    if (*out != nullptr) return 0;
    zdi_CUtilsMemFree(state->memory, state->temporaryPath);
    state->temporaryPath = nullptr;
    break;
  }
  zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deSavePage: Error creating file");
  return kDeFileOpenFailed;
}

// The whole temporary file takes the chosen name in one step.
int32_t publishTemporary(DeSavePageState* state, const char16_t* path) {
  if (state->temporaryPath == nullptr) return kDeFileWriteFailed;
  if (zdd_FileReplace(state->fileSystem, state->temporaryPath, path) != 0) {
    dropTemporary(state);
    return kDeFileWriteFailed;
  }
  zdi_CUtilsMemFree(state->memory, state->temporaryPath);
  state->temporaryPath = nullptr;
  return 0;
}

// A frame's record goes. An unfinished frame file that this save began is
// deleted (its name was made free for this save); so is the page's own
// temporary file when the top document goes unfinished.
void freeFrame(DeSavePageState* state, DeSaveFrame* frame) {
  if (frame->stream != nullptr) {
    zdd_FileClose(frame->stream);
    frame->stream = nullptr;
    if (frame->parent != nullptr) {
      zdd_FileDelete(state->fileSystem, frame->outputName);
    } else {
      dropTemporary(state);
    }
  }
  if (frame->bytesOwned == 1) zdi_CUtilsMemFree(state->memory, frame->bytes);
  zdi_CUtilsMemFree(state->memory, frame->outputName);
  zdi_CUtilsMemFree(state->memory, frame);
}

void freeStack(DeSavePageState* state) {
  while (state->frames != nullptr) {
    DeSaveFrame* parent = state->frames->parent;
    // The top document's stream is the state's output too.
    if (state->frames->stream == state->output) state->output = nullptr;
    freeFrame(state, state->frames);
    state->frames = parent;
  }
}

// Ends the kind-0 output: kept, it takes the chosen name once its last
// block is out (the status says whether it did); otherwise it goes.
int32_t closeOutput(DeSavePageState* state, bool keep) {
  int32_t status = closeWritten(&state->output);
  if (keep && status == 0 && state->outputPath != nullptr) {
    status = publishTemporary(state, state->outputPath);
  } else {
    dropTemporary(state);
  }
  zdi_CUtilsMemFree(state->memory, state->outputPath);
  state->outputPath = nullptr;
  return status;
}

bool budgetUsed(const DeSavePageState* state) {
  return state->budgetMs != 0 && zdd_GetTickCount() - state->callStart >= state->budgetMs;
}

int32_t rewriteStyle(DeSavePageState* state, const std::u16string& folder, const std::u16string& inlineFolder,
                     const char16_t* base, const uint8_t* b, uint32_t length, Writer& w, uint32_t depth);

// Writes a style sheet or a resource into its file.
int32_t writeResource(DeSavePageState* state, DeDataNode* node, const std::u16string& path, bool sheet,
                      uint32_t depth) {
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  uint8_t owned = 0;
  int32_t status = nodeBytes(state, node, &bytes, &length, &owned);
  if (status != 0) return status;
  std::FILE* file = zdd_FileOpen(state->fileSystem, path.c_str(), ZDD_FILE_CREATE);
  if (file == nullptr) {
    if (owned == 1) zdi_CUtilsMemFree(state->memory, bytes);
    return kDeFileOpenFailed;
  }
  auto* w = static_cast<Writer*>(zdi_CUtilsMemAlloc(state->memory, 1, sizeof(Writer)));
  if (w == nullptr) {
    status = kDeOutOfMemory;
  } else {
    w->file = file;
    if (sheet) {
      status = rewriteStyle(state, folderOf(path), folderOf(path), node->uri, bytes, length, *w, depth);
    } else {
      put(*w, bytes, length);
    }
    flush(*w);
    if (status == 0) status = w->status;
    zdi_CUtilsMemFree(state->memory, w);
  }
  const int32_t closed = closeWritten(&file);
  if (status == 0) status = closed;
  // A resource that is not whole is no copy of it; its name was free.
  if (status != 0) zdd_FileDelete(state->fileSystem, path.c_str());
  if (owned == 1) zdi_CUtilsMemFree(state->memory, bytes);
  return status;
}

// The local copy of an available resource, saved now when it was not yet.
int32_t localCopy(DeSavePageState* state, const std::u16string& inlineFolder, DeDataNode* node, RefKind kind,
                  uint32_t depth, std::u16string* outPath) {
  if (const DeSavedName* s = savedName(state, node)) {
    *outPath = s->path;
    return 0;
  }
  const char* prefix = kind == kRefSheet ? "Css" : (kind == kRefObject ? "Object" : "Image");
  int32_t status = makeFileName(state, node, prefix, inlineFolder, outPath);
  if (status == 0) status = rememberName(state, node, *outPath);
  if (status == 0) status = writeResource(state, node, *outPath, kind == kRefSheet && isCss(node), depth + 1);
  return status;
}

// folder: where the file holding the text lies (references are relative to
// it); inlineFolder: where the resources it refers to are saved.
int32_t rewriteStyle(DeSavePageState* state, const std::u16string& folder, const std::u16string& inlineFolder,
                     const char16_t* base, const uint8_t* b, uint32_t length, Writer& w, uint32_t depth) {
  uint32_t copyStart = 0;
  uint32_t i = 0;
  while (i < length && w.status == 0) {
    bool import = false;
    uint32_t p;
    if (matchAt(b, length, i, "@import")) {
      import = true;
      p = i + 7;
      while (p < length && !oneOf(b[p], "\"'(;")) ++p;
      if (p >= length) break;
      const uint8_t opener = b[p++];
      if (opener == '(') {
        while (p < length && isSpace(b[p])) ++p;
        if (p < length && (b[p] == '"' || b[p] == '\'')) ++p;
      }
    } else if (matchAt(b, length, i, "url(")) {
      p = i + 4;
      while (p < length && isSpace(b[p])) ++p;
      if (p < length && (b[p] == '"' || b[p] == '\'')) ++p;
    } else {
      ++i;
      continue;
    }
    uint32_t q = p;
    while (q < length && !oneOf(b[q], "\"')>")) ++q;
    uint32_t vs = p, ve = q;
    while (vs < ve && isSpace(b[vs])) ++vs;
    while (ve > vs && isSpace(b[ve - 1])) --ve;
    const RefKind kind = import ? kRefSheet : kRefImage;
    if (!(import && depth >= kDeSaveMaxSheetDepth)) {
      if (DeDataNode* node = findFromBase(state, base, b + vs, ve - vs)) {
        std::u16string path;
        const int32_t status = localCopy(state, inlineFolder, node, kind, depth, &path);
        if (status != 0) return status;
        put(w, b + copyStart, vs - copyStart);
        put(w, relativeReference(folder, path));
        copyStart = ve;
      }
    }
    i = q > i ? q : i + 1;
  }
  put(w, b + copyStart, length - copyStart);
  return w.status;
}

struct Attribute {
  uint32_t nameStart, nameEnd, valueStart, valueEnd;
  bool hasValue;
};

constexpr int kMaxAttributes = 64;

int parseAttributes(const uint8_t* tag, uint32_t length, uint32_t from, Attribute* out) {
  int count = 0;
  uint32_t i = from;
  while (i < length && count < kMaxAttributes) {
    while (i < length && (isSpace(tag[i]) || tag[i] == '/')) ++i;
    if (i >= length || tag[i] == '>') break;
    Attribute a{};
    a.nameStart = i;
    while (i < length && !isSpace(tag[i]) && tag[i] != '=' && tag[i] != '>') ++i;
    a.nameEnd = i;
    uint32_t j = i;
    while (j < length && isSpace(tag[j])) ++j;
    if (j < length && tag[j] == '=') {
      ++j;
      while (j < length && isSpace(tag[j])) ++j;
      uint8_t quote = 0;
      if (j < length && (tag[j] == '"' || tag[j] == '\'')) quote = tag[j++];
      a.valueStart = j;
      while (j < length && (quote != 0 ? tag[j] != quote : (!isSpace(tag[j]) && tag[j] != '>'))) ++j;
      a.valueEnd = j;
      a.hasValue = true;
      if (quote != 0 && j < length) ++j;
      i = j;
    }
    if (a.nameEnd == a.nameStart) {
      ++i;
      continue;
    }
    out[count++] = a;
  }
  return count;
}

const Attribute* attribute(const uint8_t* tag, const Attribute* list, int count, const char* name) {
  for (int i = 0; i < count; ++i) {
    if (list[i].hasValue && sameName(tag + list[i].nameStart, list[i].nameEnd - list[i].nameStart, name)) {
      return &list[i];
    }
  }
  return nullptr;
}

DePageContext* framePage(DeContext* context, const DeSaveFrame* document, const DeDataNode* node) {
  for (DePageContext* p = context->topPage; p != nullptr; p = p->next) {
    if (p == document->page || (document->page != nullptr && p->parent != document->page)) continue;
    if (p->contentNode == node || (p->firstDataRef != nullptr && p->firstDataRef->node == node)) return p;
  }
  return nullptr;
}

struct Replacement {
  uint32_t start, end;
  std::string text;
};

// Writes one element, with its references to available resources replaced.
int32_t deSaveRewriteRef(DeSavePageState* state, DeSaveFrame* document, const uint8_t* tag, uint32_t length,
                         uint32_t nameEnd, RefKind kind, Writer& w, bool* outFrame) {
  Attribute list[kMaxAttributes];
  const int count = parseAttributes(tag, length, nameEnd, list);
  const uint8_t wml = document->page != nullptr && document->page->document != nullptr &&
                      (document->page->document->kind == 0 || document->page->document->kind == 1);
  const Attribute* main = nullptr;
  switch (kind) {
    case kRefImage:
      if (wml) main = attribute(tag, list, count, "localsrc");
      if (wml && main == nullptr) main = attribute(tag, list, count, "wml:localsrc");
      if (main == nullptr) main = attribute(tag, list, count, "src");
      break;
    case kRefObject: main = attribute(tag, list, count, "data"); break;
    case kRefSheet: main = attribute(tag, list, count, "href"); break;
    case kRefFrame: main = attribute(tag, list, count, "src"); break;
    default: break;
  }
  const std::u16string outputName = document->outputName;
  const std::u16string folder = folderOf(outputName);
  const std::u16string inlineFolder = besideFolder(outputName, u"Inline", state->folders);
  Replacement replacements[3];
  int used = 0;
  auto resource = [&](const Attribute* a, RefKind what) -> int32_t {
    if (a == nullptr || used >= 3) return 0;
    DeDataNode* node = deSaveFindResource(state, document, tag + a->valueStart, a->valueEnd - a->valueStart);
    if (node == nullptr) return 0;
    std::u16string path;
    if (what == kRefFrame) {
      if (const DeSavedName* s = savedName(state, node)) {
        path = s->path;
      } else {
        if (depthOf(state) >= static_cast<int32_t>(kDeSaveMaxFrameDepth)) return 0;
        int32_t status = makeFileName(state, node, "Frame", besideFolder(outputName, u"Frame", state->folders), &path);
        if (status == 0) status = rememberName(state, node, path);
        if (status != 0) return status;
        auto* frame = static_cast<DeSaveFrame*>(zdi_CUtilsMemAlloc(state->memory, 1, sizeof(DeSaveFrame)));
        char16_t* name = frame != nullptr ? dupWide(state->memory, path) : nullptr;
        if (name == nullptr) {
          zdi_CUtilsMemFree(state->memory, frame);
          return kDeOutOfMemory;
        }
        frame->outputName = name;
        frame->node = node;
        frame->page = framePage(state->context, document, node);
        frame->parent = state->frames;
        state->frames = frame;
        *outFrame = true;
      }
    } else {
      const int32_t status = localCopy(state, inlineFolder, node, what, 0, &path);
      if (status != 0) return status;
    }
    replacements[used++] = {a->valueStart, a->valueEnd, relativeReference(folder, path)};
    return 0;
  };
  int32_t status = 0;
  // A background given beside the main reference is rewritten as well.
  const Attribute* background = attribute(tag, list, count, "background");
  if (background != nullptr && background != main) status = resource(background, kRefImage);
  if (status == 0 && main != nullptr) status = resource(main, kind);
  // A style attribute's background image.
  const Attribute* style = attribute(tag, list, count, "style");
  if (status == 0 && style != nullptr) {
    const uint8_t* v = tag + style->valueStart;
    const uint32_t n = style->valueEnd - style->valueStart;
    const uint32_t bg = findWord(v, n, 0, "background");
    const uint32_t url = bg < n ? findWord(v, n, bg, "url(") : n;
    if (url < n) {
      uint32_t p = url + 4;
      while (p < n && (isSpace(v[p]) || v[p] == '"' || v[p] == '\'')) ++p;
      uint32_t q = p;
      while (q < n && !oneOf(v[q], "\"')>") && !isSpace(v[q])) ++q;
      Attribute a{0, 0, style->valueStart + p, style->valueStart + q, true};
      status = resource(&a, kRefImage);
    }
  }
  if (status != 0) return status;
  // In the order they stand in the element.
  for (int i = 0; i < used; ++i) {
    for (int j = i + 1; j < used; ++j) {
      if (replacements[j].start < replacements[i].start) std::swap(replacements[i], replacements[j]);
    }
  }
  uint32_t at = 0;
  for (int i = 0; i < used; ++i) {
    if (replacements[i].start < at) continue;
    put(w, tag + at, replacements[i].start - at);
    put(w, replacements[i].text);
    at = replacements[i].end;
  }
  put(w, tag + at, length - at);
  return w.status;
}

RefKind classify(const uint8_t* name, uint32_t n) {
  if (sameName(name, n, "img") || sameName(name, n, "image")) return kRefImage;
  if (sameName(name, n, "object")) return kRefObject;
  if (sameName(name, n, "link") || sameName(name, n, "?xml-stylesheet")) return kRefSheet;
  if (sameName(name, n, "frame") || sameName(name, n, "iframe")) return kRefFrame;
  if (sameName(name, n, "base")) return kRefBase;
  if (sameName(name, n, "input")) return kRefImage;  // only with its "src"
  return kRefOther;
}

// Scans the document of the top record from its resume offset: 0 at its
// end, kDeSaveNotFinished when a frame was reached (or the budget used up).
int32_t scanDocument(DeSavePageState* state, DeSaveFrame* document) {
  auto* w = static_cast<Writer*>(zdi_CUtilsMemAlloc(state->memory, 1, sizeof(Writer)));
  if (w == nullptr) return kDeOutOfMemory;
  w->file = document->stream;
  const uint8_t* b = document->bytes;
  const uint32_t length = document->length;
  uint32_t pos = document->resumeOffset > length ? length : document->resumeOffset;
  uint32_t copyStart = pos;
  int32_t result = 0;
  const std::u16string outputName = document->outputName;
  while (pos < length && w->status == 0) {
    if (b[pos] != '<') {
      ++pos;
      continue;
    }
    const uint32_t ns = pos + 1;
    uint32_t ne = ns;
    while (ne < length && !isSpace(b[ne]) && b[ne] != '>' && b[ne] != '<') ++ne;
    const bool spaced = ne < length && isSpace(b[ne]);
    const bool closed = ne < length && b[ne] == '>';
    if (sameName(b + ns, ne - ns, "script") && (spaced || closed)) {
      pos = findWord(b, length, ne, "</script");
      continue;
    }
    if (sameName(b + ns, ne - ns, "style") && (spaced || closed)) {
      uint32_t tagEnd = ne;
      while (tagEnd < length && b[tagEnd] != '>') ++tagEnd;
      if (tagEnd >= length) {
        pos = length;
        break;
      }
      put(*w, b + copyStart, tagEnd + 1 - copyStart);
      const uint32_t contentStart = tagEnd + 1;
      const uint32_t close = findWord(b, length, contentStart, "</style");
      result = rewriteStyle(state, folderOf(outputName), besideFolder(outputName, u"Inline", state->folders),
                            documentBase(document), b + contentStart, close - contentStart, *w, 0);
      if (result != 0) break;
      pos = copyStart = close;
      continue;
    }
    if (!spaced) {
      pos = ne > pos + 1 ? ne : pos + 1;
      continue;
    }
    uint32_t tagEnd = ne;
    while (tagEnd < length && b[tagEnd] != '>') ++tagEnd;
    if (tagEnd >= length) {
      pos = length;
      break;
    }
    RefKind kind = classify(b + ns, ne - ns);
    if (kind == kRefBase) {
      // Left out, so the rewritten relative references hold.
      put(*w, b + copyStart, pos - copyStart);
      pos = copyStart = tagEnd + 1;
      continue;
    }
    if (kind == kRefFrame) ++document->framesSeen;
    put(*w, b + copyStart, pos - copyStart);
    bool frame = false;
    result = deSaveRewriteRef(state, document, b + pos, tagEnd + 1 - pos, ne - pos, kind, *w, &frame);
    pos = copyStart = tagEnd + 1;
    if (result != 0) break;
    if (frame || budgetUsed(state)) {
      flush(*w);
      document->resumeOffset = pos;
      result = w->status != 0 ? w->status : kDeSaveNotFinished;
      zdi_CUtilsMemFree(state->memory, w);
      return result;
    }
  }
  if (result == 0) {
    put(*w, b + copyStart, length - copyStart);
    flush(*w);
    result = w->status;
  }
  zdi_CUtilsMemFree(state->memory, w);
  return result;
}

// ---- The three kinds.

bool listed(const DeContext* context, const DeDataNode* node) {
  for (const DeDataNode* n = context->firstData; n != nullptr; n = n->next) {
    if (n == node) return true;
  }
  return false;
}

int32_t saveRaw(DeContext* context, DeSavePageState* state, const DeSaveRequest* request) {
  DeDataNode* node = context->firstData;
  if (node == nullptr || !intact(node)) return kDeSaveNothing;
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  uint8_t owned = 0;
  int32_t status = nodeBytes(state, node, &bytes, &length, &owned);
  if (status != 0) return status;
  // A save begun before and not finished is given up, as a fresh save of
  // the other kinds gives it up.
  freeStack(state);
  closeOutput(state, false);
  forgetNames(state);
  std::FILE* file = nullptr;
  status = openTemporary(state, request->outputPath, &file);
  if (status == 0) {
    if (length > 0 && zdd_FileWrite(bytes, 1, length, file) != static_cast<int32_t>(length)) {
      status = kDeFileWriteFailed;
    }
    const int32_t closed = closeWritten(&file);
    if (status == 0) status = closed;
    if (status == 0) {
      status = publishTemporary(state, request->outputPath);
    } else {
      dropTemporary(state);
    }
  }
  if (owned == 1) zdi_CUtilsMemFree(state->memory, bytes);
  return status;
}

std::string lineSafe(const char* text) {
  std::string s = text != nullptr ? text : "";
  for (char& c : s) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return s;
}

int32_t saveMultipart(DeContext* context, DeSavePageState* state, const DeSaveRequest* request) {
  const bool fresh = request->resume == kDeSaveStart;
  if (request->resume == kDeSaveCancel) {
    closeOutput(state, false);
    return 0;
  }
  if (fresh) {
    freeStack(state);
    closeOutput(state, false);
    state->outputPath = zdi_CUtilsWStrDup(state->memory, request->outputPath);
    if (state->outputPath == nullptr) return kDeOutOfMemory;
    const int32_t opened = openTemporary(state, request->outputPath, &state->output);
    if (opened != 0) {
      zdi_CUtilsMemFree(state->memory, state->outputPath);
      state->outputPath = nullptr;
      return opened;
    }
    state->kind = kDeSaveMultipart;
    state->nextNode = context->firstData;
    DeDataNode* page = follow(context, context->firstData);
    const char* type = page != nullptr ? page->contentType : nullptr;
    state->multipartHeader =
        (type != nullptr && findWord(reinterpret_cast<const uint8_t*>(type), static_cast<uint32_t>(std::strlen(type)),
                                     0, "multipart/related") < std::strlen(type))
            ? 0
            : 1;
  } else if (state->output == nullptr || state->kind != kDeSaveMultipart) {
    return kDeBadArgument;
  } else if (state->nextNode != nullptr && !listed(context, state->nextNode)) {
    closeOutput(state, false);
    return kDeSaveNothing;
  }
  auto* w = static_cast<Writer*>(zdi_CUtilsMemAlloc(state->memory, 1, sizeof(Writer)));
  if (w == nullptr) {
    closeOutput(state, false);
    return kDeOutOfMemory;
  }
  w->file = state->output;
  int32_t status = 0;
  if (fresh && state->multipartHeader == 1) {
    DeDataNode* page = follow(context, context->firstData);
    put(*w, std::string("Content-Type: multipart/related; boundary=\"") + kDeSaveBoundary + "\"; type=\"" +
                lineSafe(page != nullptr ? page->contentType : nullptr) + "\"");
  }
  uint32_t parts = 0;
  bool suspended = false;
  DeDataNode* n = state->nextNode;
  for (; n != nullptr && status == 0 && w->status == 0; n = n->next) {
    if (!intact(n)) continue;
    char* uri = nullptr;
    if (n->uri != nullptr && zdi_CUtilsWStrToStrAlloc(state->memory, n->uri, &uri) != 0) {
      status = kDeOutOfMemory;
      break;
    }
    put(*w, std::string("\r\n\r\n--") + kDeSaveBoundary + "\r\nContent-Type: " + lineSafe(n->contentType) +
                "\r\nContent-Location: " + lineSafe(uri) + "\r\n\r\n");
    zdi_CUtilsMemFree(state->memory, uri);
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    uint8_t owned = 0;
    status = nodeBytes(state, n, &bytes, &length, &owned);
    if (status != 0) break;
    put(*w, bytes, length);
    if (owned == 1) zdi_CUtilsMemFree(state->memory, bytes);
    ++parts;
    if (budgetUsed(state) && n->next != nullptr) {
      state->nextNode = n->next;
      suspended = true;
      break;
    }
  }
  if (status == 0 && !suspended && parts == 0 && fresh) status = kDeSaveNothing;
  if (status == 0 && !suspended && state->multipartHeader == 1) {
    put(*w, std::string("\r\n\r\n--") + kDeSaveBoundary + "--");
  }
  flush(*w);
  if (status == 0) status = w->status;
  zdi_CUtilsMemFree(state->memory, w);
  if (status != 0) {
    closeOutput(state, false);
    return status;
  }
  if (suspended) return kDeSaveNotFinished;
  state->nextNode = nullptr;
  return closeOutput(state, true);
}

int32_t saveWithFiles(DeContext* context, DeSavePageState* state, const DeSaveRequest* request) {
  if (request->resume != kDeSaveResume) {
    freeStack(state);
    closeOutput(state, false);
    forgetNames(state);
    if (request->resume == kDeSaveCancel) return 0;
  } else if (state->kind != kDeSaveWithFiles) {
    freeStack(state);
    forgetNames(state);
  } else {
    // A node that went while the save waited ends it: nothing of it is read.
    for (const DeSaveFrame* f = state->frames; f != nullptr; f = f->parent) {
      if (!listed(context, f->node)) {
        freeStack(state);
        forgetNames(state);
        return kDeSaveNothing;
      }
    }
  }
  state->kind = kDeSaveWithFiles;
  if (state->frames == nullptr) {
    DeDataNode* node = context->firstData;
    if ((node->flags & kDeDataPlaceholder) != 0) node = follow(context, node);
    if (node == nullptr) return 0;
    if (node->httpStatus != kDeHttpOk || node->errorCode != 0 || (node->flags & kDeDataMoreData) != 0) {
      return kDeSaveNothing;
    }
    state->folders = request->folders;
    auto* top = static_cast<DeSaveFrame*>(zdi_CUtilsMemAlloc(state->memory, 1, sizeof(DeSaveFrame)));
    if (top == nullptr) return kDeOutOfMemory;
    top->outputName = zdi_CUtilsWStrDup(state->memory, request->outputPath);
    top->node = node;
    top->page = context->topPage;
    if (top->outputName == nullptr) {
      zdi_CUtilsMemFree(state->memory, top);
      return kDeOutOfMemory;
    }
    state->frames = top;
    const int32_t status = rememberName(state, node, top->outputName);
    if (status != 0) {
      freeStack(state);
      return status;
    }
  }
  const int32_t status = deSaveDocument(state);
  if (status == kDeSaveNotFinished) return status;
  freeStack(state);
  forgetNames(state);
  return status;
}

}  // namespace

int32_t deSaveDocument(DeSavePageState* state) {
  if (state == nullptr) return kDeBadArgument;
  while (state->frames != nullptr) {
    DeSaveFrame* document = state->frames;
    // The bytes are read before the output is made, so nothing read can be
    // the file just emptied.
    if (document->bytes == nullptr && document->node != nullptr) {
      const int32_t status = nodeBytes(state, document->node, &document->bytes, &document->length,
                                       &document->bytesOwned);
      if (status != 0) return status;
    }
    if (document->stream == nullptr) {
      // The page's own file replaces an older one only once it is whole; a
      // frame's name was made free for this save.
      if (document->parent == nullptr) {
        const int32_t opened = openTemporary(state, document->outputName, &document->stream);
        if (opened != 0) return opened;
      } else {
        document->stream = zdd_FileOpen(state->fileSystem, document->outputName, ZDD_FILE_CREATE);
      }
      if (document->stream == nullptr) {
        zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deSavePage: Error creating file");
        return kDeFileOpenFailed;
      }
      if (document->parent == nullptr) state->output = document->stream;
    }
    int32_t status = scanDocument(state, document);
    if (status != 0) return status;
    // The document is done: its file is closed (its last block goes out
    // here) and takes its name, its record goes, and the parent goes on.
    if (document->stream == state->output) state->output = nullptr;
    status = closeWritten(&document->stream);
    if (status == 0 && document->parent == nullptr) status = publishTemporary(state, document->outputName);
    if (status != 0) {
      if (document->parent != nullptr) zdd_FileDelete(state->fileSystem, document->outputName);
      dropTemporary(state);
      return status;
    }
    state->frames = document->parent;
    freeFrame(state, document);
  }
  return 0;
}

DeDataNode* deSaveFindResource(DeSavePageState* state, const DeSaveFrame* document, const uint8_t* value,
                               uint32_t length) {
  if (state == nullptr || document == nullptr || value == nullptr) return nullptr;
  return findFromBase(state, documentBase(document), value, length);
}

int32_t deSavePageInit(DeContext* context, DeSavePageState** outState) {
  if (outState == nullptr) return kDeBadArgument;
  *outState = nullptr;
  if (context == nullptr) return kDeBadArgument;
  auto* state = static_cast<DeSavePageState*>(zdi_CUtilsMemAlloc(context->memory, 1, sizeof(DeSavePageState)));
  if (state == nullptr) return kDeOutOfMemory;
  // This product gives save page no time budget.
  state->budgetMs = 0;
  state->memory = context->memory;
  state->context = context;
  if (zdd_FileSystemInit(&state->fileSystem) != 0) {
    zdi_CUtilsMemFree(context->memory, state);
    return kDeFileSystemFailed;
  }
  *outState = state;
  return 0;
}

void deSavePageGone(DeSavePageState* state) {
  if (state == nullptr) return;
  // An unfinished file is useless without the rest of it: it goes, and an
  // older file of the chosen name stays as it was.
  freeStack(state);
  closeOutput(state, false);
  forgetNames(state);
  state->nextNode = nullptr;
}

void deSavePageFree(DeSavePageState* state) {
  if (state == nullptr) return;
  deSavePageGone(state);
  zdd_FileSystemRelease(state->fileSystem);
  zdi_CUtilsMemFree(state->memory, state);
}

int32_t deSavePage(DeContext* context, DeSavePageState* state, const DeSaveRequest* request) {
  if (context == nullptr || state == nullptr || request == nullptr || request->outputPath == nullptr ||
      request->outputPath[0] == 0) {
    return kDeBadArgument;
  }
  if (context->firstData == nullptr) return kDeBadArgument;
  if (request->resume > kDeSaveCancel) return kDeBadArgument;
  // The received bodies live in the temporary folder: a save into it could
  // overwrite the very bodies it reads.
  if (context->tempFolder != nullptr) {
    const auto folder = components(context->tempFolder);
    const auto output = components(request->outputPath);
    bool inside = !folder.empty() && output.size() > folder.size();
    for (size_t i = 0; inside && i < folder.size(); ++i) inside = sameComponent(folder[i], output[i]);
    if (inside) return kDeBadArgument;
  }
  state->context = context;
  state->callStart = zdd_GetTickCount();
  int32_t status;
  switch (request->kind) {
    case kDeSaveMultipart: status = saveMultipart(context, state, request); break;
    case kDeSaveWithFiles: status = saveWithFiles(context, state, request); break;
    case kDeSaveRaw: status = saveRaw(context, state, request); break;
    default: return kDeBadArgument;
  }
  if (status != 0 && status != kDeSaveNotFinished) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "deSavePage: Error - %x",
            static_cast<unsigned>(-status));
  }
  return status;
}
