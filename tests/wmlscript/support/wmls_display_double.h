// A double of the display engine's side of script runs: a DeContext with
// the real WML variable store, the pending script list, recorded fetches
// and redraws, a scripted application callback for events 18-23, and the
// glue that starts, resumes and chains runs as the display engine does
// (answers 34-38, fetched units for CALL_URL, fetched texts).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "de_context.h"
#include "wmls_context.h"
#include "wmls_host.h"

namespace wmlstest {

struct DisplayDouble {
  // The outcome of a run the glue ended (not one serving a CALL_URL).
  struct Ended {
    int32_t code;
    std::string goUrl{};  // applied
    bool prev = false;  // applied
    bool redraw = false;
    bool exitFlag = false;
    std::string result = "none";  // when wantResults is set
  };

  DisplayDouble();
  ~DisplayDouble();
  DisplayDouble(const DisplayDouble&) = delete;
  DisplayDouble& operator=(const DisplayDouble&) = delete;

  DeContext de{};
  // Replies of the application, by event; an event without one answers 0.
  // The handler may fill the event's answer fields.
  std::map<int32_t, std::function<int32_t(void* data)>> app;
  std::vector<int32_t> events;       // every event raised, in order
  std::vector<std::string> fetched;  // URLs asked for, narrowed
  int32_t sendReply = 0;             // what deSendToTransport answers
  std::vector<uint32_t> redrawReasons;
  std::vector<Ended> ended;
  // Units the "network" serves, by URL without fragment.
  std::map<std::string, std::vector<uint8_t>> units;
  std::string referrer = "http://srv.test/c/deck.wml#start";
  // Started runs keep their results, so tests can read them.
  bool wantResults = false;

  // deCallWMLScript: starts a unit at scriptUrl (with "#call").
  int32_t Call(const std::vector<uint8_t>& unit, const std::string& scriptUrl,
               WmlsRequest* callerRequest = nullptr);
  // deResumeWMLScript.
  int32_t Resume(WmlsRequest* request);
  // The newest pending request, taken off the list (none when empty).
  WmlsRequest* TakeNewest();
  // The oldest pending request answering the URL, taken off the list.
  WmlsRequest* TakeFor(const std::string& url);
  // Serves every pending unit load from `units` until none is left or one
  // is not there; returns the last code.
  int32_t ServeUnits();
  // deProcessWMLSCRequest for a load string.
  int32_t DeliverString(int32_t status, const char* type, const char* body);
  // Events 34-38.
  int32_t AlertClosed(WmlsRequest* request);
  int32_t ConfirmAnswered(WmlsRequest* request, int32_t answer);
  int32_t PromptAnswered(WmlsRequest* request, int32_t flag, const char16_t* text);
  int32_t CallDone(int32_t result, WmlsRequest* request);
  int32_t PhoneBookDone(int32_t result, WmlsRequest* request);
  // Drops every suspended run (new page): frees them as the display
  // engine does.
  void DropAll();
  size_t Pending() const;
  // A WML variable's stored value, narrowed ("" when unknown).
  std::string Var(const std::string& name);

 private:
  int32_t Finish(int32_t code, WmlsScriptCall* call);
};

// The UTF-8 text of a UTF-16 text.
std::string Narrow(const char16_t* text);

}  // namespace wmlstest
