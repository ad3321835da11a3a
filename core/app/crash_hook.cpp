// Writes native panics into crash_reports; see crash_hook.hpp.
#include "core/app/crash_hook.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <source_location>
#include <string>

#include "core/app/panic.hpp"
#include "core/db/connection.hpp"

namespace tessaryn {
namespace {

// Stores a crash as one database row. record_native_crash can be called directly with a caught
// exception's text, or by on_terminate, which std::terminate runs once install_crash_hook has
// stored the path and the replaced handler in these two globals. They have no lock, so the hook
// has to be installed before other threads can terminate.
std::filesystem::path g_hook_db_path;
std::terminate_handler g_previous_terminate = nullptr;

std::string hex(uint64_t value) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(value));
  return buf;
}

[[noreturn]] void on_terminate() {
  std::string message = "unknown panic";
  std::string location = location_text(std::source_location::current());
  // Without an active exception the default texts stay. Only a Panic brings its own location;
  // other exceptions keep that of this handler.
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const Panic& p) {
      message = p.what();
      location = location_text(p.where());
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
  }
  record_native_crash(g_hook_db_path, message, location);
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

}  // namespace

void record_native_crash(const std::filesystem::path& db_path, std::string_view message,
                         std::string_view location, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto since_epoch = now.time_since_epoch();
  // A clock set before 1970 gives 0; a negative count would turn into a huge unsigned number in
  // the id.
  const int64_t millis = std::max<int64_t>(0, duration_cast<milliseconds>(since_epoch).count());
  const int64_t seconds = std::max<int64_t>(0, duration_cast<std::chrono::seconds>(since_epoch).count());

  auto conn = db::Connection::open(db_path);
  if (!conn) return;
  auto stmt = conn->prepare(
      "INSERT OR IGNORE INTO crash_reports (id, timestamp, error, stack, app_version, os, source)\n"
      "                         VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'core-panic')");
  if (!stmt) return;
  // The id comes from the milliseconds, so 1000 gives "crash-3e8", while the timestamp column gets
  // whole seconds.
  stmt->bind_all("crash-" + hex(static_cast<uint64_t>(millis)), seconds, message, location, kAppVersion,
                 kPlatformTag);
  (void)stmt->run();
}

void install_crash_hook(const std::filesystem::path& db_path) {
  g_hook_db_path = db_path;
  auto previous = std::set_terminate(on_terminate);
  // On a second install set_terminate returns on_terminate itself; storing that would make the
  // handler call itself without end.
  if (previous != on_terminate) g_previous_terminate = previous;
}

}  // namespace tessaryn
