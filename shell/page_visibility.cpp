// The visibility reports of the pages; see page_visibility.hpp.
#include "shell/page_visibility.hpp"

#include "shell/call_args.hpp"

namespace tessaryn {

void PageVisibility::addTo(BridgeCalls& calls) {
  calls.addClientFacility(
      "page.setVisible",
      [this](const void* page, Json json) -> client::Task<Result<Json>> {
        const CallArgs args("page.setVisible", json);
        auto visible = args.flag("visible");
        if (!visible) co_return std::move(visible).take_error();
        // The set holds each page once, so repeating a report changes nothing and a single
        // "hidden" undoes several "visible" ones. A malformed report has returned by now and
        // leaves the page's last state standing.
        if (*visible)
          visible_.insert(page);
        else
          visible_.erase(page);
        co_return Json(nullptr);
      },
      [this](const void* page) { visible_.erase(page); });
}

}  // namespace tessaryn
