// The answers that come back later for a suspended script: dialogs (events
// 34-36) and telephony (37, 38). Each writes the answer into the holder's
// block and resumes the run it belongs to.
#include <cstdlib>

#include "cutils_charset.h"
#include "de_display.h"
#include "de_script.h"
#include "de_status.h"
#include "wmls_status.h"
#include "zdd_log.h"

namespace {

// Turns a display-engine event number and its untyped record into a typed answer for the run that
// waits on it. deHandleScriptAnswer picks the handler, which goes from the record's holder to its
// dialog or telephony block, stores any outcome there and calls deResumeWMLScript last, since the
// answer has to be in the block before the run continues. A record without its holder or block is
// refused before anything is written.
constexpr const char* kSource = "de_script_answers";

WmlsDialogBlock* dialogOf(WmlsRequest* holder) {
  return holder != nullptr && holder->body != nullptr ? holder->body->dialog : nullptr;
}

WmlsTelephonyBlock* telephonyOf(WmlsRequest* holder) {
  return holder != nullptr && holder->body != nullptr ? holder->body->telephony : nullptr;
}

// The prompt's text as UTF-8 on the heap; an empty or missing text is empty.
int32_t promptText(const char16_t* text, char** out) {
  *out = nullptr;
  if (text == nullptr) text = u"";
  int32_t count = 0;
  // With no output buffer this call only measures, so "output too small" is an expected status
  // here and not a failure.
  int32_t status = zdi_CUtilsCharsetEncodeUtf8(text, nullptr, &count, nullptr);
  if (status != 0 && status != kCUtilsCharsetOutputTooSmall) return status;
  // Even an empty text needs one byte for its terminator, so a smaller count is refused.
  if (count < 1) return kDeScriptBadArgument;
  auto* bytes = static_cast<char*>(std::calloc(static_cast<size_t>(count), 1));
  if (bytes == nullptr) return kDeOutOfMemory;
  status = zdi_CUtilsCharsetEncodeUtf8(text, nullptr, &count, bytes);
  if (status != 0) {
    std::free(bytes);
    return status;
  }
  *out = bytes;
  return 0;
}

int32_t telephonyAnswer(const DeTelephonyAnswer* record, int32_t failure, DeContext* context) {
  WmlsTelephonyBlock* block = record != nullptr ? telephonyOf(record->holder) : nullptr;
  if (block == nullptr) return kDeScriptNoHolder;
  // Whatever non-zero result the phone side reports becomes the one failure code the caller chose;
  // zero stays zero.
  block->result = record->result != 0 ? failure : 0;
  return deResumeWMLScript(record->holder, context);
}

}  // namespace

int32_t deAlertAnswer(const DeAlertAnswer* record, DeContext* context) {
  if (record == nullptr || dialogOf(record->holder) == nullptr) return kDeScriptBadArgument;
  return deResumeWMLScript(record->holder, context);
}

int32_t deConfirmAnswer(const DeConfirmAnswer* record, DeContext* context) {
  WmlsDialogBlock* block = record != nullptr ? dialogOf(record->holder) : nullptr;
  if (block == nullptr) return kDeScriptBadArgument;
  // Only exactly 1 counts as OK; 0, 2 or -1 all read as cancelled.
  block->answerFlag = record->answer == 1 ? 1 : 0;
  return deResumeWMLScript(record->holder, context);
}

int32_t dePromptAnswer(const DePromptAnswer* record, DeContext* context) {
  WmlsDialogBlock* block = record != nullptr ? dialogOf(record->holder) : nullptr;
  if (block == nullptr) return kDeScriptBadArgument;
  // The block owns its answer text from malloc-family memory, so an earlier answer is freed before
  // the fields are reset. A cancelled prompt therefore leaves no text and flag 0.
  std::free(block->answerText);
  block->answerText = nullptr;
  block->answerFlag = 0;
  if (record->answer == 1) {
    char* text = nullptr;
    int32_t status = promptText(record->text, &text);
    if (status != 0) {
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
              "dePromptAnswer: Error converting the answer - %x", static_cast<unsigned>(-status));
      return status;
    }
    // The block takes over the heap text from promptText; the flag is set only once the text
    // exists.
    block->answerText = text;
    block->answerFlag = 1;
  }
  return deResumeWMLScript(record->holder, context);
}

int32_t deMakeCallAnswer(const DeTelephonyAnswer* record, DeContext* context) {
  return telephonyAnswer(record, kWmlsCallFailed, context);
}

int32_t dePhoneBookAnswer(const DeTelephonyAnswer* record, DeContext* context) {
  return telephonyAnswer(record, kWmlsPhoneBookFailed, context);
}

int32_t deHandleScriptAnswer(DeContext* context, int32_t event, void* data) {
  switch (event) {
    case kDeEventAlertAnswer:
      return deAlertAnswer(static_cast<const DeAlertAnswer*>(data), context);
    case kDeEventConfirmAnswer:
      return deConfirmAnswer(static_cast<const DeConfirmAnswer*>(data), context);
    case kDeEventPromptAnswer:
      return dePromptAnswer(static_cast<const DePromptAnswer*>(data), context);
    case kDeEventMakeCallAnswer:
      return deMakeCallAnswer(static_cast<const DeTelephonyAnswer*>(data), context);
    case kDeEventPhoneBookAnswer:
      return dePhoneBookAnswer(static_cast<const DeTelephonyAnswer*>(data), context);
    default:
      // Tells the caller that the event is not a script answer, as distinct from a handler's
      // failure.
      return kDeEventNotHandled;
  }
}
