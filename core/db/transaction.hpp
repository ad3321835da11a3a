// A deferred transaction on one connection that rolls back unless committed,
// so every early return of a multi-statement command leaves nothing behind.
#pragma once

#include "core/db/connection.hpp"

namespace tessaryn::db {

class Transaction {
 public:
  // "begin transaction failed: " and the database's text on failure.
  static Result<Transaction> begin(Connection& conn) {
    if (auto r = conn.exec("BEGIN DEFERRED"); !r) return prefixed("begin transaction failed: ", r);
    return Transaction(conn);
  }

  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction() {
    if (conn_) (void)conn_->exec("ROLLBACK");
  }

  // "commit failed: " and the database's text; a failed commit is rolled back.
  Result<void> commit() {
    if (auto r = conn_->exec("COMMIT"); !r) return prefixed("commit failed: ", r);
    conn_ = nullptr;
    return {};
  }

 private:
  explicit Transaction(Connection& conn) : conn_(&conn) {}
  Connection* conn_;
};

}  // namespace tessaryn::db
