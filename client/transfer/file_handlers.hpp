// The handlers of the file kinds: each takes the validated message apart and
// hands it, with its sender, to the session's FileTransferManager.
#pragma once

namespace tessaryn::client {

class Dispatcher;

void register_file_handlers(Dispatcher& dispatcher);

}  // namespace tessaryn::client
