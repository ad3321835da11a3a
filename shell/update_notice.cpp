// The update notice and its timer; see update_notice.hpp.
#include "shell/update_notice.hpp"

#include "client/runtime/logger.hpp"

namespace tessaryn {
namespace {

// Gives spawn a task without a result. Dropping the result loses nothing, since check() has
// already logged a failure or updated the notice, and `notice` is not touched after the await.
client::Task<void> check_and_forget(UpdateNotice& notice) { (void)co_await notice.check(); }

}  // namespace

void UpdateNotice::addTo(BridgeCalls& calls) {
  calls.addFacility("updater.check", [this](Json) -> client::Task<Result<Json>> {
    auto found = co_await check();
    if (!found) co_return std::move(found).take_error();
    co_return *found ? (*found)->toJson() : Json(nullptr);
  });
  calls.addFacility("update.notice", [this](Json) -> client::Task<Result<Json>> { co_return current(); });
  calls.addFacility("update.dismiss", [this](Json) -> client::Task<Result<Json>> {
    dismiss();
    co_return Json(nullptr);
  });
}

void UpdateNotice::startChecking() {
  if (timer_.pending()) return;
  timer_ = client::Timer::every(kCheckInterval, [this] { client::spawn(check_and_forget(*this)); });
  client::spawn(check_and_forget(*this));
}

void UpdateNotice::stopChecking() {
  timer_.cancel();
  // A check still waiting for its answer compares this count with the one it started under, so it
  // cannot refill the notice cleared here.
  ++layout_;
  const bool shown = version_.has_value();
  version_.reset();
  dismissed_ = false;
  held_.reset();
  if (shown) observable.notify();
}

client::Task<Result<std::optional<Update>>> UpdateNotice::check() {
  // Both values must be taken before the await. The notice may be destroyed while the check runs,
  // so `alive` is tested before any member is touched again.
  const client::Watch alive = lifetime_.watch();
  const std::uint64_t layout = layout_;
  auto found = co_await check_for_update();
  if (!alive) co_return found;
  if (!found) {
    client::logger().app.warn("update check failed", "(" + found.error() + ")");
    co_return found;
  }
  // A check that outlived its layout leaves the next one's notice alone.
  if (!*found || layout != layout_) co_return found;
  held_ = **found;
  // The update is replaced even for a known version, so changed notes get through. An empty
  // version_ differs from every string, so the first offer also enters here.
  if (version_ != held_->version) {
    version_ = held_->version;
    dismissed_ = false;
  }
  client::logger().app.info("update available:", held_->version);
  observable.notify();
  co_return found;
}

void UpdateNotice::dismiss() {
  if (dismissed_) return;
  dismissed_ = true;
  observable.notify();
}

Json UpdateNotice::current() const {
  return Json{{"version", version_ ? Json(*version_) : Json(nullptr)},
              {"dismissed", dismissed_},
              {"update", held_ ? held_->toJson() : Json(nullptr)}};
}

}  // namespace tessaryn
