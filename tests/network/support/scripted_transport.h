// A scripted transport task for the communicator's tests: a thread of its
// own that owns queue 10 and answers the channel's requests as the
// transport does (901, 907, 911/913/915 for each part of a held fetch, 918
// for body data, 920 then 922 parts each after the previous
// acknowledgement, 925, 927 ...). What each URL answers is set by the test.
// It lives in tests/ only, so it is never linked beside the real transport.
//
// The UI side of the tests runs on the test's own thread: UiQueue owns
// queue 0 and hands what arrives to zdi_CommunicationEventHandler.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "zdi_communicator.h"
#include "zdd_queue.h"

namespace kivotest {

// One record as the transport received it (the payload copied).
struct SeenEvent {
  uint32_t eventId = 0;
  uint32_t sourceQueueId = 0;
  uint32_t sourceSubId = 0;
  uint32_t destQueueId = 0;
  uint32_t destSubId = 0;
  std::vector<uint8_t> payload;
  uint32_t word(uint32_t offset) const;
  uint8_t byte(uint32_t offset) const { return payload.at(offset); }
  std::string text(uint32_t offset) const;  // zero-terminated text at offset
};

// What the transport does with a fetch of one URL.
struct ScriptedResponse {
  int32_t urlStatus = 0;   // status of 911
  bool respond = true;     // false: accept the fetch and send nothing more
  int32_t error = 0;       // non-zero: one error indication instead of a response
  uint32_t uploadPiece = 0;  // >0: ask the body in pieces of this size (918) first
  uint32_t uploadPieces = 0;  // >0: ask no more than this many pieces
  std::string headers = "Content-Type: text/html\r\n";
  uint32_t httpStatus = 200;
  std::string contentType = "text/html";
  std::vector<std::string> bodyParts{"<p>hi</p>"};
};

class ScriptedTransport {
public:
  static constexpr uint32_t kSessionId = 7;

  // Starts the task and waits until queue 10 exists.
  ScriptedTransport();
  // Posts the shutdown request and waits for the task to end.
  ~ScriptedTransport();
  ScriptedTransport(const ScriptedTransport&) = delete;
  ScriptedTransport& operator=(const ScriptedTransport&) = delete;

  // Responses for a URL are used in the order added; the last one stays.
  void addResponse(const std::string& url, const ScriptedResponse& response);
  void setProfileStatus(int32_t status);

  std::vector<SeenEvent> seen() const;
  // The ids of the records received, in order.
  std::vector<uint32_t> seenIds() const;
  // The received records with this id, in order.
  std::vector<SeenEvent> seenOf(uint32_t eventId) const;
  // Body bytes that 919 replies delivered for a request.
  std::string uploaded(uint32_t requestId) const;
  // Waits (real time) until `count` records of this id arrived.
  bool waitFor(uint32_t eventId, size_t count, int timeoutMs = 5000) const;

private:
  struct Fetch {
    std::string url;
    uint32_t bodyLength = 0;
    uint32_t queueId = 0;
    uint32_t subId = 0;
    ScriptedResponse response;
    size_t nextPart = 0;
    uint32_t uploadOffset = 0;
    uint32_t piecesAsked = 0;
  };

  static void TaskProc();
  void run();
  void handle(zdd_Event& ev);
  void post(uint32_t queueId, uint32_t subId, uint32_t eventId, std::vector<uint8_t> payload);
  void replyStatus(const SeenEvent& req, uint32_t eventId, uint32_t requestId, int32_t status);
  void start(uint32_t requestId);
  void askUpload(uint32_t requestId);
  void sendHeaders(uint32_t requestId);
  void sendNextBody(uint32_t requestId);
  ScriptedResponse takeResponse(const std::string& url);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<SeenEvent> seen_;
  std::map<std::string, std::deque<ScriptedResponse>> responses_;
  std::map<uint32_t, std::string> uploads_;
  int32_t profileStatus_ = 0;
  bool ready_ = false;
  zdd_TaskHandle task_ = nullptr;
  // Touched by the task's thread only.
  std::map<uint32_t, Fetch> fetches_;
};

// Queue 0 on the calling thread, feeding the communicator.
class UiQueue {
public:
  UiQueue();
  ~UiQueue();
  // Hands every record that arrives to the session's event handler until
  // `done` is true or timeoutMs (real time) have passed; false on time-out.
  bool runUntil(CommSession* session, const std::function<bool()>& done, int timeoutMs = 5000);
  // Takes records for a short while, for checks that nothing more comes.
  void drain(CommSession* session, int forMs = 100);
  // Takes records for a while without handling them (their session is
  // gone), frees their payloads and returns their ids.
  std::vector<uint32_t> discard(int forMs);
  // Statuses the event handler returned, in order.
  std::vector<int32_t> results;
};

}  // namespace kivotest
