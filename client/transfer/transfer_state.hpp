// The direction and the status of a transfer as the manager holds them. Their
// texts ("send", "transferring", ...) belong to the records' JSON, the
// transfer journal and the bridge, and are read and written only here.
#pragma once

#include <optional>
#include <string_view>

namespace tessaryn::client {

enum class TransferDirection { Send, Receive };

// The transitions and the functions that make them are listed in
// file_transfer_manager.hpp.
enum class TransferStatus { Pending, Transferring, Complete, Error, Interrupted };

std::string_view transfer_direction_name(TransferDirection direction);
// None for a text that names no direction.
std::optional<TransferDirection> transfer_direction_from_name(std::string_view name);
std::string_view transfer_status_name(TransferStatus status);

}  // namespace tessaryn::client
