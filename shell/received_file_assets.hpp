// ReceivedFileAssets: the bytes of a finished transfer's file for the page
// (image previews on file cards), so the page never needs a file:// address.
// Only a path that is the saved path of a complete transfer of the running
// session is served; any other path is "not found", whatever it names.
#pragma once

#include <libsoup/soup.h>

#include <optional>
#include <string>

namespace tessaryn {

class SessionHost;

class ReceivedFileAssets {
 public:
  explicit ReceivedFileAssets(SessionHost& session) : session_(session) {}

  // Answers a GET or HEAD of /received-file?path=… (the caller has checked the token).
  void serve(SoupServerMessage* message, GHashTable* query) const;

 private:
  bool isCompleteTransfer(const std::string& path) const;
  SessionHost& session_;
};

}  // namespace tessaryn
