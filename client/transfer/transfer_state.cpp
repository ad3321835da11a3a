// The texts of a transfer's direction and status; see transfer_state.hpp.
#include "client/transfer/transfer_state.hpp"

namespace tessaryn::client {

// Maps directions and statuses to fixed texts, and finds a direction by comparing against those
// same texts, so writing and reading back cannot drift apart.
std::string_view transfer_direction_name(TransferDirection direction) {
  switch (direction) {
    case TransferDirection::Send:
      return "send";
    case TransferDirection::Receive:
      return "receive";
  }
  return "";
}

std::optional<TransferDirection> transfer_direction_from_name(std::string_view name) {
  // A new direction has to be added to this list too, or its text is not recognised. The match is
  // exact, so "Send" gives none.
  for (TransferDirection direction : {TransferDirection::Send, TransferDirection::Receive})
    if (transfer_direction_name(direction) == name) return direction;
  return std::nullopt;
}

std::string_view transfer_status_name(TransferStatus status) {
  switch (status) {
    case TransferStatus::Pending:
      return "pending";
    case TransferStatus::Transferring:
      return "transferring";
    case TransferStatus::Complete:
      return "complete";
    case TransferStatus::Error:
      return "error";
    case TransferStatus::Interrupted:
      return "interrupted";
  }
  return "";
}

}  // namespace tessaryn::client
