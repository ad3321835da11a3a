// CallVideoStream: the pictures of the running call for the page, as one
// endless multipart JPEG response (an <img> plays it) per request of
// /call-video?peer=…&side=local|remote. A picture goes out only when it is
// new and the previous one has been written, so a slow reader skips
// pictures instead of piling them up; the response ends with the call.
#pragma once

#include <libsoup/soup.h>

namespace tessaryn {

class SessionHost;

class CallVideoStream {
 public:
  explicit CallVideoStream(SessionHost& session) : session_(session) {}

  // Answers a GET (the caller has checked the token): 404 unless a call with
  // that peer runs, 400 for a side other than "local" or "remote".
  void serve(SoupServerMessage* message, GHashTable* query) const;

 private:
  SessionHost& session_;
};

}  // namespace tessaryn
