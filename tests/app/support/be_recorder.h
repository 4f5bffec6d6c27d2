// A recording double of the engine's interface for the shell's tests: every call is noted with
// its code, and the answers a test needs (page information, the history store, results) are set
// beforehand. Transport records handed to the router have their payload freed, as the
// communicator does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "be_instance.h"

struct BeCall {
  std::string name;
  std::uint32_t code = 0;
  std::vector<std::uint32_t> words;  // the record's words where the call carries one
  std::u16string text;               // the address of a fetch
  std::u16string user, password;
  std::uint8_t scheme = 0;
  std::string host;  // the proxy host of beSetProxy
  // The credentials of a fetch: "server" or "proxy", then scheme, user, realm, nonce and qop, and
  // whether a password came (never the password itself); empty without credentials.
  std::string credentials{};
  std::string post{};  // the post data of a fetch
};

struct BeRecorder {
  std::vector<BeCall> calls;
  std::int32_t createResult = 0;
  const char16_t* pageUrl = nullptr;
  const char16_t* pageTitle = nullptr;
  // The store beGetHistory hands out: a real one, or when null a bare store whose first group
  // is `groups` (sites linked by hand through their next links).
  HistoryStore* history = nullptr;
  HistoryGroup* groups = nullptr;
  // What beFindText answers. Its calls are noted with the kind as the code, the record's two
  // words and its four option bytes as one little-endian word in words, and its text: the find
  // request {operation, mode, text, options} and the save request {mode, 0, path, byte} share
  // that layout.
  std::int32_t findResult = 0;
  // Answered before findResult, first to last, one per call (a save in rounds).
  std::vector<std::int32_t> findResults;
  std::uint32_t nextAppRequest = 7;
  std::int32_t zoomResult = 0;  // what option 6 answers
  std::int32_t fetchResult = 0;
  // What the focused-element calls answer.
  const char16_t* focusedLink = nullptr;
  std::int32_t mimeResult = -0x20201;
  std::uint32_t mimeInFile = 0;
  const void* mimeBody = nullptr;
};

BeRecorder& Recorder();
void RecorderReset();
// A handle the shell can keep as its engine.
BeInstance* RecorderEngine();
std::vector<std::string> RecordedNames();
