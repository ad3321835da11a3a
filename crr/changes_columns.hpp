// The columns of the crsql_changes virtual table, in their declared order.
#pragma once

namespace crr {

enum ChangesColumn {
  kTable,
  kPk,
  kCid,
  kVal,
  kColVersion,
  kDbVersion,
  kSiteId,
  kCl,
  kSeq,
  kChangesColumnCount
};

inline constexpr const char* kChangesSchema =
    "CREATE TABLE x(\"table\" TEXT, pk BLOB, cid TEXT, val ANY, col_version INTEGER, db_version INTEGER, "
    "site_id BLOB, cl INTEGER, seq INTEGER)";

}  // namespace crr
