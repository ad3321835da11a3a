// The envelope function: version stamp and serialisation.
#include "client/protocol/wire.hpp"

namespace tessaryn::client {

std::string wire(Json message) {
  message["v"] = kProtocolVersion;
  return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tessaryn::client
