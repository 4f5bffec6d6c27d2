// The records of the WMLScript engine: the run's context with its loaded
// pools, the values and variables of the interpreter, call frames, and the
// records the display engine shares with the engine (the script call, the
// pending request with its body and blocks).
//
// These are in-memory records; no byte layout is implied. Texts are
// NUL-terminated 8-bit (UTF-8) bytes unless a field says otherwise.
#pragma once

#include <cstdint>

struct DeContext;  // the display engine's instance (display/)

// Value types; the same numbers are TYPEOF's results.
inline constexpr int32_t kWmlsTypeInteger = 0;
inline constexpr int32_t kWmlsTypeFloat = 1;
inline constexpr int32_t kWmlsTypeString = 2;
inline constexpr int32_t kWmlsTypeBoolean = 3;
inline constexpr int32_t kWmlsTypeInvalid = 4;

// One entry of the operand stack. Strings, booleans and invalid share one
// form: a text, so pushing a text re-types it by its content.
struct WmlsValue {
  int32_t type;
  int32_t integer;    // type 0, else 0
  float floatValue;   // type 1, else 0.0
  char* text;         // types 2-4: owned; none for 0 and 1
  WmlsValue* next;    // the value below
  uint32_t heldBytes; // what the value counts against its run's memory while on the stack
};

// An argument or local variable of the running function; the list order
// gives the variable index.
struct WmlsVariable {
  char* text;         // the value's text; a running function's integers and
                      // floats keep none until read (wmlsMaterializeText)
  int32_t integer;
  float floatValue;
  int32_t type;
  WmlsVariable* next;
};

// Constant kinds of the unit's constant pool.
inline constexpr int32_t kWmlsConstInt8 = 0;
inline constexpr int32_t kWmlsConstInt16 = 1;
inline constexpr int32_t kWmlsConstInt32 = 2;
inline constexpr int32_t kWmlsConstFloat32 = 3;
inline constexpr int32_t kWmlsConstUtf8 = 4;
inline constexpr int32_t kWmlsConstEmpty = 5;
inline constexpr int32_t kWmlsConstCharset = 6;

struct WmlsConstant {
  int32_t kind;
  int32_t integer;     // kinds 0-2
  float floatValue;    // kind 3
  uint32_t textLength; // bytes of text before its terminator (it may hold NULs)
  char* text;          // kinds 4-6, NUL-terminated; else none
  WmlsConstant* next;
};
// A unit may hold a constant per byte: keep the record small.
static_assert(sizeof(WmlsConstant) == 32);

// Pragma kinds.
inline constexpr int32_t kWmlsPragmaAccessDomain = 0;
inline constexpr int32_t kWmlsPragmaAccessPath = 1;
inline constexpr int32_t kWmlsPragmaUaProperty = 2;
inline constexpr int32_t kWmlsPragmaUaPropertyScheme = 3;

struct WmlsPragma {
  int32_t kind;
  uint32_t index[3];   // constant indices, as read
  WmlsPragma* next;
};

// The interpreter's reading of the instruction that starts at one code
// byte, made once at load (wmlsDecodeCode): what runs when the pc reaches
// that byte, its operands taken out and its targets counted. Every byte has
// its own, so a jump into the middle of an instruction reads the bytes
// there as the opcodes they are.
struct WmlsInstruction {
  uint8_t handler;   // the interpreter's own numbering
  uint8_t opcode;    // the operator of a comparison or arithmetic
  uint8_t first;     // a variable, function or argument count
  uint8_t second;
  uint32_t next;     // the pc after the instruction
  uint32_t target;   // the pc a jump takes (at most the code size)
  int32_t operand;   // a constant or library index, a variable, an integer
};
static_assert(sizeof(WmlsInstruction) == 16);

struct WmlsFunction {
  uint8_t argumentCount;
  uint8_t localCount;
  const uint8_t* code;  // one byte per code byte; at least one byte is kept
  uint32_t codeSize;    // as declared (0 for a declared size of 0)
  WmlsFunction* next;
  // codeSize + 1 instructions, the last one ending the function.
  const WmlsInstruction* decoded;
};

struct WmlsFunctionName {
  uint8_t functionIndex;
  char* name;
  WmlsFunctionName* next;
};

// Frame kinds.
inline constexpr int32_t kWmlsFrameBottom = 0;
inline constexpr int32_t kWmlsFrameEntry = 5;
inline constexpr int32_t kWmlsFrameCall = 6;

struct WmlsFrame {
  const uint8_t* code;  // the function's code, not owned
  uint32_t codeSize;
  uint32_t pc;
  int32_t kind;
  WmlsVariable* savedVariables;  // the caller's, set aside while the callee runs
  WmlsFrame* next;
  const WmlsInstruction* decoded;  // the function's, or none (decoded when run)
};

struct WmlsRequest;

// Made zero-filled and owned by the display engine, one per started script;
// the engine writes the run's results into it.
struct WmlsScriptCall {
  int32_t exitFlag;        // set by Lang.exit only
  int32_t resultWanted;    // 1: the script serves another script's CALL_URL
  char* goUrl;             // owned; set by WMLBrowser.go
  DeContext* displayEngine;
  WmlsValue* result;       // owned; only when resultWanted is set
  uint8_t prevFlag;
  uint8_t goFlag;
  WmlsRequest* callerRequest;
};

// Event codes of a pending request.
inline constexpr int32_t kWmlsEvPrompt = -5011;
inline constexpr int32_t kWmlsEvConfirm = -5012;
inline constexpr int32_t kWmlsEvAlert = -5013;
inline constexpr int32_t kWmlsEvLoadString = -5014;
inline constexpr int32_t kWmlsEvRefresh = -5015;
inline constexpr int32_t kWmlsEvCallUrl = -5016;
inline constexpr int32_t kWmlsEvMakeCall = -5020;
inline constexpr int32_t kWmlsEvAddPbEntry = -5021;

struct WmlsDialogBlock {
  char* message;
  char* defaultText;   // prompt
  char* okLabel;       // confirm
  char* cancelLabel;   // confirm
  char* answerText;    // prompt
  int32_t answerFlag;  // 1: confirmed or entered
};

struct WmlsUnitLoadBlock {
  char* callerUrl;             // the calling unit's URL
  char* target;                // url#function(arguments)
  WmlsScriptCall* calleeCall;  // filled by the display engine when the callee ended
};

struct WmlsLoadStringBlock {
  char* url;
  char* receivedType;
  char* requestedType;
  int32_t httpStatus;
  char* body;
};

inline constexpr int32_t kWmlsTelMakeCall = 0;
inline constexpr int32_t kWmlsTelPhoneBookEntry = 1;

struct WmlsTelephonyBlock {
  int32_t kind;
  char* name;
  char* number;
  int32_t spare;   // unused; keeps the block's five words
  int32_t result;  // 0, kWmlsCallFailed or kWmlsPhoneBookFailed
};

struct WmlsRequestBody {
  int32_t eventCode;
  WmlsDialogBlock* dialog;
  WmlsUnitLoadBlock* unitLoad;
  WmlsLoadStringBlock* loadString;
  WmlsTelephonyBlock* telephony;
  char* refreshMarker;
};

// Kinds of a pending request, for the display engine.
inline constexpr int32_t kWmlsRequestAlert = 0;
inline constexpr int32_t kWmlsRequestPrompt = 1;
inline constexpr int32_t kWmlsRequestConfirm = 2;
inline constexpr int32_t kWmlsRequestUnitLoad = 3;
inline constexpr int32_t kWmlsRequestLoadString = 4;

struct WmlsContext;

struct WmlsRequest {
  WmlsContext* context;
  WmlsRequestBody* body;
  WmlsScriptCall* scriptCall;
  int32_t kind;
  WmlsRequest* next;  // the display engine's list of pending script requests
};

struct WmlsUnitBlock;  // storage of the loaded pools (the loader's own)

// One per run, zero-filled at creation.
struct WmlsContext {
  const uint8_t* unitBytes;  // the caller's buffer; read only while loading
  int32_t unitSize;
  int32_t readPosition;
  char* referringUrl;
  char* scriptUrl;
  char* callText;            // everything after the first "#" of the script URL
  WmlsScriptCall* scriptCall;  // not owned
  WmlsConstant* constants;
  WmlsPragma* pragmas;
  WmlsFunction* functions;
  WmlsFunctionName* functionNames;
  WmlsVariable* variables;
  WmlsValue* stack;           // top first
  // The stack's storage: values held in place, bottom first, stack
  // naming the top one (each entry's next still names the one below).
  WmlsValue* stackSlots;
  uint32_t stackDepth;
  uint32_t stackCapacity;
  WmlsFrame* frames;          // top first
  WmlsRequestBody* pendingRequest;

  // The run's work: instructions executed, and bytes of text that
  // operators and library functions read or wrote (a step per 64).
  uint64_t stepCount;
  uint64_t textBytes;
  // Bytes of values, texts, variables, frames and requests the run holds.
  uint64_t bytesHeld;
  // Calls inside the unit now nested (CALL frames on the frame stack).
  uint32_t callDepth;
  // Records of ended calls, kept for the run's next calls (linked by next;
  // each a heap record of its own).
  WmlsFrame* spareFrames;
  WmlsVariable* spareVariables;

  // The loader's working form: the pools' records sit in blocks of their
  // own, linked as the lists above, and are reachable by index through
  // these tables.
  WmlsUnitBlock* unitBlocks;
  WmlsConstant** constantTable;
  uint32_t constantCount;
  WmlsFunction** functionTable;
  uint32_t functionCount;
  WmlsFunctionName** functionNameTable;
  uint32_t functionNameCount;
  uint32_t pragmaCount;
  WmlsConstant* constantsTail;
  WmlsPragma* pragmasTail;
  WmlsFunction* functionsTail;
  WmlsFunctionName* functionNamesTail;
};
