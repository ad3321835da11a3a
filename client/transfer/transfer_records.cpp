// The records as the views and the bridge read them.
#include "client/transfer/transfer_records.hpp"

namespace tessaryn::client {
namespace {

// Turns the records into JSON objects with a fixed set of keys, writing an unset optional as null
// instead of leaving its key out.
Json optional_number(const std::optional<std::int64_t>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

Json TransferRecord::toJson() const {
  Json out = Json::object();
  out["fileId"] = fileId;
  out["fileName"] = fileName;
  out["fileSize"] = fileSize;
  out["peerId"] = peerId;
  out["direction"] = transfer_direction_name(direction);
  out["progress"] = progress;
  out["status"] = transfer_status_name(status);
  out["savedPath"] = savedPath;
  out["totalChunks"] = optional_number(totalChunks);
  out["receivedChunks"] = optional_number(receivedChunks);
  out["bytesDone"] = bytesDone;
  out["bytesPerSecond"] = bytesPerSecond;
  // Not passed through optional_number, which takes whole numbers and would cut 2.7 seconds to 2.
  out["secondsLeft"] = secondsLeft ? Json(*secondsLeft) : Json(nullptr);
  return out;
}

Json FileOfferRecord::toJson() const {
  return Json{{"fileId", fileId}, {"fileName", fileName}, {"fileSize", fileSize}, {"fromPeerId", fromPeerId}};
}

Json DirOfferRecord::toJson() const {
  // Made an array from the start, so that an offer without files gives an empty list; a default
  // Json would be null.
  Json list = Json::array();
  for (const DirOfferFile& file : files) list.push_back(Json{{"name", file.name}, {"size", file.size}});
  return Json{{"dirId", dirId}, {"dirName", dirName}, {"files", std::move(list)}, {"fromPeerId", fromPeerId}};
}

}  // namespace tessaryn::client
