// Fuzz target: db_apply_changes against a real replicated database with the
// change-tracking extension loaded. An input that starts with '[' is a change
// list's JSON text (the corpus holds real ones); any other input builds a list
// from its bytes: known and unknown tables and columns, quoted keys of every
// form, values and versions. Whatever the list, the command answers (a version
// or an error) and the database still reads its changes back afterwards.
#include <dlfcn.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/app/bounded_json.hpp"
#include "tests/crr/replica_site.hpp"
#include "tests/support/process.hpp"

namespace {

using tessaryn::Json;
using tessaryn::test::ReplicaSite;

constexpr int kInputsPerDatabase = 500;  // a fresh file now and then keeps each input cheap

const char* const kColumns[] = {"*",      "id",        "sender_peer_id", "sender_name",  "recipient_peer_id",
                                "body",   "timestamp", "encrypted",      "message_type", "reply_to",
                                "edited", "edited_at", "delivered",      "expires_at",   "-1"};
const char* const kSites[] = {"0A1B2C3D4E5F60718293A4B5C6D7E8F9", "00000000000000000000000000000000",
                              "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"};

struct Database {
  tessaryn::test::TempDir dir;
  std::unique_ptr<ReplicaSite> site;
  int inputs = 0;

  ReplicaSite& next() {
    if (!site || ++inputs % kInputsPerDatabase == 0) {
      site.reset();
      std::filesystem::remove(dir / "site.db");
      site = std::make_unique<ReplicaSite>(dir / "site.db");
    }
    return *site;
  }
};

std::string primary_key(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
      return "'" + in.ConsumeRandomLengthString(24) + "'";
    case 1:
      return std::to_string(in.ConsumeIntegral<std::int64_t>());
    case 2:
      return "X'" + in.ConsumeRandomLengthString(16) + "'";
    case 3:
      return "X'01030000000" + std::to_string(in.ConsumeIntegralInRange(0, 3)) + "6D3" +
             std::to_string(in.ConsumeIntegralInRange(0, 3)) + "'";  // packed like the site's own keys
    default:
      return in.ConsumeRandomLengthString(24);
  }
}

Json value(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return nullptr;
    case 1:
      return std::to_string(in.ConsumeIntegral<std::int64_t>());
    case 2:
      return Json(in.ConsumeIntegral<std::int64_t>());  // a type the command refuses
    default:
      return in.ConsumeRandomLengthString(64);
  }
}

std::int64_t version(FuzzedDataProvider& in) {
  return in.ConsumeBool() ? in.ConsumeIntegralInRange<std::int64_t>(-2, 8)
                          : in.ConsumeIntegral<std::int64_t>();
}

Json built_changes(FuzzedDataProvider& in) {
  Json changes = Json::array();
  const int count = in.ConsumeIntegralInRange(0, 24);
  for (int i = 0; i < count && in.remaining_bytes(); ++i) {
    Json change = {{"table", in.ConsumeIntegralInRange(0, 7) ? "messages" : in.ConsumeRandomLengthString(12)},
                   {"pk", primary_key(in)},
                   {"cid", in.ConsumeIntegralInRange(0, 15) ? in.PickValueInArray(kColumns)
                                                            : in.ConsumeRandomLengthString(12)},
                   {"val", value(in)},
                   {"colVersion", version(in)},
                   {"dbVersion", version(in)},
                   {"siteId", in.ConsumeIntegralInRange(0, 7) ? in.PickValueInArray(kSites)
                                                              : in.ConsumeRandomLengthString(34)},
                   {"cl", version(in)},
                   {"seq", version(in)}};
    if (in.ConsumeIntegralInRange(0, 15) == 0) change.erase(change.begin());  // a key missing
    changes.push_back(std::move(change));
  }
  return changes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Each database loads the extension; pinned here, its coverage counters stay mapped.
  if (!dlopen(tessaryn::test::kExtension.c_str(), RTLD_NOW | RTLD_NODELETE)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Database database;
  Json changes;
  if (size > 0 && data[0] == '[') {
    auto parsed = tessaryn::parse_bounded_json(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;
    changes = std::move(*parsed);
  } else {
    FuzzedDataProvider in(data, size);
    changes = built_changes(in);
  }
  ReplicaSite& site = database.next();
  auto applied = site.call("db_apply_changes", {{"changes", changes}});
  if (applied && !applied->is_number_integer()) std::abort();
  if (!site.call("db_get_changes_since", {{"peerSiteId", "00"}, {"sinceVersion", 0}})) std::abort();
  return 0;
}
