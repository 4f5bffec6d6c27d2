// Doubles for the script glue's tests: the page tasks the script glue and
// the timers call (go, prev, element tasks) until they land, recording what
// they are asked; and, in display_tests, a double of the WMLScript
// interpreter that plays runs needing the WMLScript libraries (go, prev,
// dialogs, loadString, telephony) that are not built yet. Any run not
// scripted here goes to the real interpreter.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "de_context.h"
#include "wmls_context.h"

namespace detest {

struct TaskCall {
  uint32_t kind;
  std::string url;
  std::string element;  // the element's name, "" for none
};

// One scripted run of the interpreter double.
struct ScriptPlay {
  int32_t status = 0;    // the run's end
  bool exitFlag = false;  // Lang.exit
  bool go = false;
  std::string goUrl;
  bool prev = false;
  // A request the run suspends on first (kWmlsEv...; 0 none), and for
  // loadString the URL it asks for.
  int32_t suspendOn = 0;
  std::string loadUrl;
  // When the run ends, this variable (if named) gets what the script got
  // back: the prompt's text ("invalid" on Cancel), "true"/"false" for a
  // confirm, the loaded text or status for loadString, the telephony result.
  std::string resultVariable;
};

struct ScriptDoubles {
  // Set by resetScriptDoubles: the task calls below are recorded instead of run.
  bool holdsTasks = false;
  std::vector<TaskCall> tasks;          // deSendTaskRequest
  int32_t taskReply = 0;
  // Send each task on as a page navigation (what the task module does), so
  // that it reaches the application as a request.
  bool forwardTasks = false;
  std::vector<std::string> prevTasks;   // deRunPrevTask, by element
  std::vector<std::string> elementTasks;  // deRunElementTask, by element
  // The interpreter double.
  std::deque<ScriptPlay> plays;
  std::vector<std::string> referrers;   // every wmlsExecute, played or real
  std::vector<std::string> scriptUrls;
  std::vector<std::string> answers;     // what each played run got back
  WmlsRequest* lastHolder = nullptr;    // the newest suspended played request
  std::vector<uint8_t> scriptNavigation;  // the flag as each task was sent
};

// The recorder, emptied.
ScriptDoubles& scriptDoubles();
void resetScriptDoubles();
// A WML variable of the instance as UTF-8, empty when unset.
std::string wmlVarText(DeContext* de, const char* name);

}  // namespace detest
