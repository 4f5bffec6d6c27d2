// The compiled unit loader and verifier.
//
// A unit is read front to back through one cursor, the context's unit
// bytes, size and read position (wmlsReadByte and the readers built on it);
// no other code touches the unit bytes. Its sections follow each other
// without lengths of their own: header, constant pool, pragma pool,
// function names, functions.
//
// Each pool loader makes two passes over its section. The first walks the
// section through the cursor, checks that every byte it needs is there and
// measures what the second will store; only then is memory taken, one
// block per loader call for the records, their texts or code, and the
// index table that makes every entry reachable in constant time. The
// second pass reads the same bytes again and fills the block. So a cut or
// lying unit allocates nothing, a count or length can never ask for more
// memory than the unit could fill, load time stays linear in the unit, and
// a loader that fails leaves its list as it was.
//
// The format's quirks are kept, since units in the field rely on them: a
// constant of unknown kind takes only its kind byte and makes no entry (so
// later constants sit one index lower), a pragma of unknown kind takes only
// its kind byte, a function declared with code size 0 still takes one code
// byte, and a function count or name count that cannot be read is zero.
#include "wmls_loader.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "wmls_interp.h"
#include "wmls_value.h"

// Storage of one loader call: a header followed by its records, texts or
// code, and index table.
struct WmlsUnitBlock {
  WmlsUnitBlock* next;
  alignas(std::max_align_t) unsigned char payload[1];
};

namespace {

// The only version of the unit format.
constexpr int32_t kWmlsUnitVersion = 1;

// Smallest encodings, by which a count is checked against the bytes left
// before anything is allocated: a constant or pragma is at least its kind
// byte, a function name its index and length bytes, a function its two
// count bytes, one size byte and one code byte.
constexpr uint32_t kMinConstantBytes = 1;
constexpr uint32_t kMinPragmaBytes = 1;
constexpr uint32_t kMinFunctionNameBytes = 2;
constexpr uint32_t kMinFunctionBytes = 4;

uint32_t bytesLeft(const WmlsContext* c) {
  if (c->readPosition >= c->unitSize) return 0;
  return static_cast<uint32_t>(c->unitSize - c->readPosition);
}

// The cursor's status form of a multi-byte integer.
int32_t readMb(WmlsContext* c, uint32_t* out) {
  uint32_t value = 0;
  for (;;) {
    int32_t b = wmlsReadByte(c);
    if (b < 0) return kWmlsReadFailed;
    value = (value << 7) | (static_cast<uint32_t>(b) & 0x7F);
    if ((b & 0x80) == 0) break;
  }
  *out = value;
  return 0;
}

int32_t readUint(WmlsContext* c, uint32_t bytes, uint32_t* out) {
  if (bytesLeft(c) < bytes) return kWmlsReadFailed;
  uint32_t value = 0;
  for (uint32_t i = 0; i < bytes; ++i) value = (value << 8) | static_cast<uint32_t>(wmlsReadByte(c));
  *out = value;
  return 0;
}

// Takes count bytes, or fails with the position unchanged.
int32_t skipBytes(WmlsContext* c, uint32_t count, const uint8_t** at) {
  if (bytesLeft(c) < count) return kWmlsReadFailed;
  *at = c->unitBytes + c->readPosition;
  c->readPosition += static_cast<int32_t>(count);
  return 0;
}

// A zero-filled block for one loader call, laid out as [records][table]
// [bytes]; none when the sizes overflow or memory runs out.
struct BlockLayout {
  size_t recordsAt, tableAt, bytesAt, total;
};

BlockLayout layoutBlock(size_t records, size_t recordSize, size_t tableEntries, size_t bytes) {
  BlockLayout l{};
  l.recordsAt = offsetof(WmlsUnitBlock, payload);
  l.tableAt = l.recordsAt + records * recordSize;
  l.tableAt = (l.tableAt + alignof(void*) - 1) & ~(alignof(void*) - 1);
  l.bytesAt = l.tableAt + tableEntries * sizeof(void*);
  l.total = l.bytesAt + bytes;
  return l;
}

WmlsUnitBlock* newBlock(WmlsContext* c, const BlockLayout& l) {
  auto* block = static_cast<WmlsUnitBlock*>(calloc(1, l.total));
  if (block == nullptr) return nullptr;
  block->next = c->unitBlocks;
  c->unitBlocks = block;
  return block;
}

template <typename T>
T* at(WmlsUnitBlock* block, size_t offset) {
  return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(block) + offset);
}

// A new table of old + added entries, the old ones copied.
template <typename T>
T** growTable(WmlsUnitBlock* block, const BlockLayout& l, T** old, uint32_t oldCount) {
  T** table = at<T*>(block, l.tableAt);
  if (oldCount != 0) std::memcpy(table, old, oldCount * sizeof(T*));
  return table;
}

char* copyText(const char* text) {
  size_t n = std::strlen(text);
  auto* out = static_cast<char*>(calloc(n + 1, 1));
  if (out != nullptr) std::memcpy(out, text, n);
  return out;
}

// Constants: the first pass counts entries and text bytes.
int32_t scanConstants(WmlsContext* c, int32_t count, uint32_t* entries, size_t* textBytes) {
  for (int32_t i = 0; i < count; ++i) {
    int32_t kind = wmlsReadByte(c);
    if (kind < 0) return kWmlsReadFailed;
    uint32_t skip = 0;
    uint32_t length = 0;
    const uint8_t* bytes = nullptr;
    switch (kind) {
      case kWmlsConstInt8: skip = 1; break;
      case kWmlsConstInt16: skip = 2; break;
      case kWmlsConstInt32:
      case kWmlsConstFloat32: skip = 4; break;
      case kWmlsConstUtf8:
      case kWmlsConstCharset:
        if (readMb(c, &length) != 0) return kWmlsReadFailed;
        skip = length;
        *textBytes += size_t{length} + 1;
        break;
      case kWmlsConstEmpty:
        *textBytes += 1;
        break;
      default:
        continue;  // its kind byte only, and no entry
    }
    if (skipBytes(c, skip, &bytes) != 0) return kWmlsReadFailed;
    ++*entries;
  }
  return 0;
}

int32_t scanPragmas(WmlsContext* c, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    int32_t kind = wmlsReadByte(c);
    if (kind < 0) return kWmlsReadFailed;
    int indices = kind == kWmlsPragmaAccessDomain || kind == kWmlsPragmaAccessPath ? 1
                  : kind == kWmlsPragmaUaProperty                                  ? 2
                  : kind == kWmlsPragmaUaPropertyScheme                            ? 3
                                                                                   : 0;
    uint32_t index;
    for (int k = 0; k < indices; ++k) {
      if (readMb(c, &index) != 0) return kWmlsReadFailed;
    }
  }
  return 0;
}

int32_t scanFunctionNames(WmlsContext* c, int32_t count, size_t* nameBytes) {
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* bytes;
    if (wmlsReadByte(c) < 0) return kWmlsReadFailed;
    int32_t length = wmlsReadByte(c);
    if (length < 0 || skipBytes(c, static_cast<uint32_t>(length), &bytes) != 0) {
      return kWmlsReadFailed;
    }
    *nameBytes += static_cast<size_t>(length) + 1;
  }
  return 0;
}

// A declared size of 0 still takes one byte as code.
uint32_t codeBytesTaken(uint32_t declared) { return declared == 0 ? 1 : declared; }

int32_t scanFunctions(WmlsContext* c, int32_t count, size_t* codeBytes) {
  for (int32_t i = 0; i < count; ++i) {
    uint32_t size;
    const uint8_t* bytes;
    if (wmlsReadByte(c) < 0 || wmlsReadByte(c) < 0) return kWmlsReadFailed;
    if (readMb(c, &size) != 0) return kWmlsReadFailed;
    if (skipBytes(c, codeBytesTaken(size), &bytes) != 0) return kWmlsReadFailed;
    *codeBytes += codeBytesTaken(size);
  }
  return 0;
}

// Runs the two passes of a loader: scan measures and checks, fill stores.
template <typename Scan, typename Fill>
int32_t twoPass(WmlsContext* c, Scan scan, Fill fill) {
  int32_t start = c->readPosition;
  int32_t status = scan();
  if (status != 0) {
    c->readPosition = start;
    return status;
  }
  int32_t end = c->readPosition;
  c->readPosition = start;
  status = fill();
  c->readPosition = status == 0 ? end : start;
  return status;
}

}  // namespace

int32_t wmlsReadByte(WmlsContext* context) {
  if (context->readPosition < 0 || context->readPosition >= context->unitSize) return -1;
  return context->unitBytes[context->readPosition++];
}

uint32_t wmlsReadMbUint(WmlsContext* context) {
  uint32_t value;
  return readMb(context, &value) == 0 ? value : 0xFFFFFFFFu;
}

int32_t wmlsReadFloat32(WmlsContext* context, float* out) {
  uint32_t bits;
  if (readUint(context, 4, &bits) != 0) return kWmlsReadFailed;
  std::memcpy(out, &bits, sizeof bits);
  return 0;
}

int32_t wmlsLoadConstants(WmlsContext* c, int32_t count) {
  if (count < 1) return 0;
  if (static_cast<uint32_t>(count) / kMinConstantBytes > bytesLeft(c)) return kWmlsReadFailed;
  uint32_t entries = 0;
  size_t textBytes = 0;
  return twoPass(
      c, [&] { return scanConstants(c, count, &entries, &textBytes); },
      [&]() -> int32_t {
        if (entries == 0) return 0;
        BlockLayout l = layoutBlock(entries, sizeof(WmlsConstant), c->constantCount + entries, textBytes);
        WmlsUnitBlock* block = newBlock(c, l);
        if (block == nullptr) return kWmlsOutOfMemory;
        auto* records = at<WmlsConstant>(block, l.recordsAt);
        WmlsConstant** table = growTable(block, l, c->constantTable, c->constantCount);
        char* text = at<char>(block, l.bytesAt);
        uint32_t n = 0;
        for (int32_t i = 0; i < count; ++i) {
          int32_t kind = wmlsReadByte(c);
          WmlsConstant* k = &records[n];
          uint32_t value = 0;
          uint32_t length = 0;
          const uint8_t* bytes = nullptr;
          switch (kind) {
            case kWmlsConstInt8:
              readUint(c, 1, &value);
              k->integer = static_cast<int8_t>(value);
              break;
            case kWmlsConstInt16:
              readUint(c, 2, &value);
              k->integer = static_cast<int16_t>(value);
              break;
            case kWmlsConstInt32:
              readUint(c, 4, &value);
              k->integer = static_cast<int32_t>(value);
              break;
            case kWmlsConstFloat32:
              wmlsReadFloat32(c, &k->floatValue);
              break;
            case kWmlsConstUtf8:
            case kWmlsConstCharset:
              readMb(c, &length);
              skipBytes(c, length, &bytes);
              [[fallthrough]];
            case kWmlsConstEmpty:
              k->text = text;
              k->textLength = length;
              if (length != 0) std::memcpy(text, bytes, length);
              text += size_t{length} + 1;
              break;
            default:
              continue;
          }
          k->kind = kind;
          table[c->constantCount + n] = k;
          if (n > 0) records[n - 1].next = k;
          ++n;
        }
        if (c->constantsTail != nullptr) {
          c->constantsTail->next = records;
        } else {
          c->constants = records;
        }
        c->constantsTail = &records[n - 1];
        c->constantTable = table;
        c->constantCount += n;
        return 0;
      });
}

int32_t wmlsLoadPragmas(WmlsContext* c, int32_t count) {
  if (count < 1) return 0;
  if (static_cast<uint32_t>(count) / kMinPragmaBytes > bytesLeft(c)) return kWmlsReadFailed;
  return twoPass(
      c, [&] { return scanPragmas(c, count); },
      [&]() -> int32_t {
        BlockLayout l = layoutBlock(static_cast<size_t>(count), sizeof(WmlsPragma), 0, 0);
        WmlsUnitBlock* block = newBlock(c, l);
        if (block == nullptr) return kWmlsOutOfMemory;
        auto* records = at<WmlsPragma>(block, l.recordsAt);
        for (int32_t i = 0; i < count; ++i) {
          WmlsPragma* p = &records[i];
          p->kind = wmlsReadByte(c);
          int indices = p->kind == kWmlsPragmaAccessDomain || p->kind == kWmlsPragmaAccessPath ? 1
                        : p->kind == kWmlsPragmaUaProperty                                     ? 2
                        : p->kind == kWmlsPragmaUaPropertyScheme                               ? 3
                                                                                               : 0;
          for (int k = 0; k < indices; ++k) readMb(c, &p->index[k]);
          if (i > 0) records[i - 1].next = p;
        }
        if (c->pragmasTail != nullptr) {
          c->pragmasTail->next = records;
        } else {
          c->pragmas = records;
        }
        c->pragmasTail = &records[count - 1];
        c->pragmaCount += static_cast<uint32_t>(count);
        return 0;
      });
}

int32_t wmlsLoadFunctionNames(WmlsContext* c, int32_t count) {
  if (count < 1) return 0;
  if (static_cast<uint32_t>(count) > bytesLeft(c) / kMinFunctionNameBytes) return kWmlsReadFailed;
  size_t nameBytes = 0;
  return twoPass(
      c, [&] { return scanFunctionNames(c, count, &nameBytes); },
      [&]() -> int32_t {
        uint32_t total = c->functionNameCount + static_cast<uint32_t>(count);
        BlockLayout l = layoutBlock(static_cast<size_t>(count), sizeof(WmlsFunctionName), total, nameBytes);
        WmlsUnitBlock* block = newBlock(c, l);
        if (block == nullptr) return kWmlsOutOfMemory;
        auto* records = at<WmlsFunctionName>(block, l.recordsAt);
        WmlsFunctionName** table = growTable(block, l, c->functionNameTable, c->functionNameCount);
        char* name = at<char>(block, l.bytesAt);
        for (int32_t i = 0; i < count; ++i) {
          WmlsFunctionName* f = &records[i];
          const uint8_t* bytes = nullptr;
          f->functionIndex = static_cast<uint8_t>(wmlsReadByte(c));
          auto length = static_cast<uint32_t>(wmlsReadByte(c));
          skipBytes(c, length, &bytes);
          if (length != 0) std::memcpy(name, bytes, length);
          f->name = name;
          name += length + 1;
          table[c->functionNameCount + static_cast<uint32_t>(i)] = f;
          if (i > 0) records[i - 1].next = f;
        }
        if (c->functionNamesTail != nullptr) {
          c->functionNamesTail->next = records;
        } else {
          c->functionNames = records;
        }
        c->functionNamesTail = &records[count - 1];
        c->functionNameTable = table;
        c->functionNameCount = total;
        return 0;
      });
}

int32_t wmlsLoadFunctions(WmlsContext* c, int32_t count) {
  if (count < 1) return 0;
  if (static_cast<uint32_t>(count) > bytesLeft(c) / kMinFunctionBytes) return kWmlsReadFailed;
  size_t codeBytes = 0;
  return twoPass(
      c, [&] { return scanFunctions(c, count, &codeBytes); },
      [&]() -> int32_t {
        uint32_t total = c->functionCount + static_cast<uint32_t>(count);
        // The interpreter's reading of every function (a record per code
        // byte and one for its end) comes first, then the code bytes.
        const size_t decodedCount = codeBytes + static_cast<size_t>(count);
        const size_t decodedBytes = decodedCount * sizeof(WmlsInstruction);
        BlockLayout l = layoutBlock(static_cast<size_t>(count), sizeof(WmlsFunction), total, decodedBytes + codeBytes);
        WmlsUnitBlock* block = newBlock(c, l);
        if (block == nullptr) return kWmlsOutOfMemory;
        auto* records = at<WmlsFunction>(block, l.recordsAt);
        WmlsFunction** table = growTable(block, l, c->functionTable, c->functionCount);
        auto* decoded = at<WmlsInstruction>(block, l.bytesAt);
        auto* code = at<uint8_t>(block, l.bytesAt + decodedBytes);
        for (int32_t i = 0; i < count; ++i) {
          WmlsFunction* f = &records[i];
          const uint8_t* bytes = nullptr;
          f->argumentCount = static_cast<uint8_t>(wmlsReadByte(c));
          f->localCount = static_cast<uint8_t>(wmlsReadByte(c));
          readMb(c, &f->codeSize);
          uint32_t taken = codeBytesTaken(f->codeSize);
          skipBytes(c, taken, &bytes);
          std::memcpy(code, bytes, taken);
          f->code = code;
          code += taken;
          wmlsDecodeCode(c, f->code, f->codeSize, decoded);
          f->decoded = decoded;
          decoded += f->codeSize + 1;
          table[c->functionCount + static_cast<uint32_t>(i)] = f;
          if (i > 0) records[i - 1].next = f;
        }
        if (c->functionsTail != nullptr) {
          c->functionsTail->next = records;
        } else {
          c->functions = records;
        }
        c->functionsTail = &records[count - 1];
        c->functionTable = table;
        c->functionCount = total;
        return 0;
      });
}

const WmlsConstant* wmlsGetConstant(const WmlsContext* context, uint32_t index) {
  return context != nullptr && index < context->constantCount ? context->constantTable[index] : nullptr;
}

const WmlsFunction* wmlsGetFunction(const WmlsContext* context, uint32_t index) {
  return context != nullptr && index < context->functionCount ? context->functionTable[index] : nullptr;
}

const WmlsFunctionName* wmlsGetFunctionName(const WmlsContext* context, uint32_t index) {
  return context != nullptr && index < context->functionNameCount ? context->functionNameTable[index]
                                                                  : nullptr;
}

void wmlsFreeUnitData(WmlsContext* context) {
  if (context == nullptr) return;
  while (WmlsUnitBlock* block = context->unitBlocks) {
    context->unitBlocks = block->next;
    free(block);
  }
  context->constants = nullptr;
  context->pragmas = nullptr;
  context->functions = nullptr;
  context->functionNames = nullptr;
  context->constantsTail = nullptr;
  context->pragmasTail = nullptr;
  context->functionsTail = nullptr;
  context->functionNamesTail = nullptr;
  context->constantTable = nullptr;
  context->functionTable = nullptr;
  context->functionNameTable = nullptr;
  context->constantCount = 0;
  context->functionCount = 0;
  context->functionNameCount = 0;
  context->pragmaCount = 0;
  wmlsFreeVariables(context->variables);
  context->variables = nullptr;
  wmlsFreeStack(context);
  while (WmlsFrame* frame = context->frames) {
    context->frames = frame->next;
    wmlsFreeVariables(frame->savedVariables);
    free(frame);
  }
  wmlsdetail::freeSpareRecords(context);
  // The pending request body is the host interface's to free; it is set
  // only while a resume handler runs, never across a load.
}

void wmlsFreeContext(WmlsContext* context) {
  if (context == nullptr) return;
  free(context->referringUrl);
  free(context->scriptUrl);
  free(context->callText);
  wmlsFreeUnitData(context);
  free(context);
}

int32_t wmlsLoadUnit(int32_t unitSize, const uint8_t* unitBytes, const char* referringUrl,
                     const char* scriptUrl, WmlsScriptCall* scriptCall, WmlsContext** out) {
  if (out != nullptr) *out = nullptr;
  if (unitBytes == nullptr || referringUrl == nullptr || scriptUrl == nullptr ||
      scriptCall == nullptr || out == nullptr) {
    return kWmlsNullArgument;
  }
  auto* c = static_cast<WmlsContext*>(calloc(1, sizeof(WmlsContext)));
  if (c == nullptr) return kWmlsOutOfMemory;
  c->unitBytes = unitBytes;
  c->unitSize = unitSize;
  c->referringUrl = copyText(referringUrl);
  c->scriptUrl = c->referringUrl != nullptr ? copyText(scriptUrl) : nullptr;
  int32_t status = 0;
  uint32_t codeSize = 0, constants = 0, charset = 0;
  const char* hash = std::strchr(scriptUrl, '#');
  if (c->scriptUrl == nullptr) {
    status = kWmlsOutOfMemory;
  } else if (wmlsReadByte(c) != kWmlsUnitVersion) {
    status = kWmlsBadVersion;
  } else if (hash == nullptr) {
    status = kWmlsBadArgument;
  } else if ((c->callText = copyText(hash + 1)) == nullptr) {
    status = kWmlsOutOfMemory;
  } else {
    c->scriptCall = scriptCall;
    if (readMb(c, &codeSize) != 0 || static_cast<int32_t>(codeSize) <= 0 ||
        readMb(c, &constants) != 0 || readMb(c, &charset) != 0) {
      status = kWmlsBadArgument;
    }
  }
  uint32_t pragmas = 0;
  int32_t functions = 0, names = 0;
  if (status == 0 && wmlsLoadConstants(c, static_cast<int32_t>(constants)) != 0) {
    status = kWmlsBadConstants;
  }
  if (status == 0 && (readMb(c, &pragmas) != 0 ||
                      wmlsLoadPragmas(c, static_cast<int32_t>(pragmas)) != 0)) {
    status = kWmlsBadPragmas;
  }
  if (status == 0) {
    // Counts that cannot be read are zero.
    functions = wmlsReadByte(c);
    if (functions < 0) functions = 0;
    names = wmlsReadByte(c);
    if (names < 0) names = 0;
    if (wmlsLoadFunctionNames(c, names) != 0) status = kWmlsBadFunctionNames;
  }
  if (status == 0 && wmlsLoadFunctions(c, functions) != 0) status = kWmlsBadFunctions;
  if (status == 0 && wmlsCheckAccess(c) != 0) status = kWmlsAccessRefused;
  if (status != 0) {
    wmlsFreeContext(c);
    return status;
  }
  *out = c;
  return 0;
}

int32_t wmlsExecute(int32_t unitSize, const uint8_t* unitBytes, const char* referringUrl,
                    const char* scriptUrl, WmlsScriptCall* scriptCall) {
  WmlsContext* context = nullptr;
  int32_t status = wmlsLoadUnit(unitSize, unitBytes, referringUrl, scriptUrl, scriptCall, &context);
  if (status != 0) return status;
  // The unit bytes are the caller's and need not outlive this call.
  context->unitBytes = nullptr;
  context->unitSize = 0;
  auto* bottom = static_cast<WmlsFrame*>(calloc(1, sizeof(WmlsFrame)));
  if (bottom == nullptr) {
    wmlsFreeContext(context);
    return kWmlsOutOfMemory;
  }
  bottom->kind = kWmlsFrameBottom;
  wmlsPushFrame(bottom, context);
  status = wmlsCallEntry(context);
  if (status == kWmlsSuspended) return status;
  wmlsFreeContext(context);
  return status;
}
